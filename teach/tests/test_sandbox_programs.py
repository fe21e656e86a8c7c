"""The sandbox's programs, their pure parts: the launcher's arguments as
teach/sandbox.py writes them and as the launcher reads them, the limits it
lowers, its seccomp filter run on the calls it must stop and let by, what
it reports on the status pipe; the reaper's arguments and which processes
it counts as the user's; which declarations the syntax-tree filter keeps.
Nothing here starts a process (teach/tests/integration/ runs them)."""

import json
import os
import resource
import stat
import tempfile
import unittest

from teach import launcher, reaper, sandbox, syntax_filter
from teach.launcher import I386, SECCOMP_RET_ALLOW, SECCOMP_RET_USER_NOTIF, X86_64


def run_filter(code, arch, nr):
    """What the classic BPF program returns for a call, as the kernel runs
    it on struct seccomp_data (nr at offset 0, arch at offset 4)."""
    data = {0: nr, 4: arch}
    pc, accumulator = 0, 0
    while True:
        op, jt, jf, k = code[pc]
        if op == 0x20:  # BPF_LD | BPF_W | BPF_ABS
            accumulator = data[k]
        elif op == 0x15:  # BPF_JMP | BPF_JEQ | BPF_K
            pc += jt if accumulator == k else jf
        elif op == 0x06:  # BPF_RET | BPF_K
            return k
        else:
            raise AssertionError(f"unexpected instruction {op:#x}")
        pc += 1


class LauncherArguments(unittest.TestCase):
    def test_the_command_line_sandbox_writes_is_the_one_the_launcher_reads(self):
        limits = {"CPU": 60, "NOFILE": 256, "AS": 1 << 30}
        env = {"PATH": "/usr/bin", "ASAN_OPTIONS": "a=1:b=2", "EMPTY": ""}
        for watch, user, directory in [(True, None, None), (False, None, None),
                                       (True, 2000000001, "/tmp/run dir")]:
            with self.subTest(watch=watch, user=user):
                argv = sandbox.launcher(7, limits, env, ["prog", "--", "x=y"], watch_execs=watch,
                                        user=user, directory=directory)
                self.assertEqual(argv[:3], [sandbox.SYSTEM_PYTHON, "-I", "-S"])
                self.assertEqual(launcher.parse(argv[3:]),
                                 (7, watch, user, directory, limits, env, ["prog", "--", "x=y"]))

    def test_no_limits_and_no_environment(self):
        self.assertEqual(launcher.parse(["launcher.py", "3", "-", "-", "-", "", "", "--",
                                         "/bin/true"]),
                         (3, False, None, None, {}, {}, ["/bin/true"]))

    def test_a_limit_is_lowered_to_the_hard_one_it_inherits_never_raised(self):
        for value, hard, wanted in [(60, resource.RLIM_INFINITY, 60), (60, 30, 30),
                                    (60, 90, 60), (0, 10, 0)]:
            with self.subTest(value=value, hard=hard):
                self.assertEqual(launcher.lowered(value, hard), wanted)


class ExecWatch(unittest.TestCase):
    def test_each_exec_and_every_other_architecture_go_to_the_listener(self):
        code = launcher.exec_filter()
        cases = {(X86_64, 59): SECCOMP_RET_USER_NOTIF,  # execve
                 (X86_64, 322): SECCOMP_RET_USER_NOTIF,  # execveat
                 (X86_64, 0x40000208): SECCOMP_RET_USER_NOTIF,  # x32's execve
                 (X86_64, 0x40000221): SECCOMP_RET_USER_NOTIF,  # x32's execveat
                 (X86_64, 0): SECCOMP_RET_ALLOW,  # read
                 (X86_64, 57): SECCOMP_RET_ALLOW,  # fork
                 (X86_64, 58): SECCOMP_RET_ALLOW,  # vfork, beside execve
                 (X86_64, 323): SECCOMP_RET_ALLOW,
                 (I386, 11): SECCOMP_RET_USER_NOTIF,  # i386's execve
                 (I386, 3): SECCOMP_RET_USER_NOTIF,  # i386's read: any i386 call
                 (0xC00000B7, 221): SECCOMP_RET_USER_NOTIF}  # aarch64's execve
        for (arch, nr), wanted in cases.items():
            with self.subTest(arch=hex(arch), nr=nr):
                self.assertEqual(run_filter(code, arch, nr), wanted)

    def test_instructions_are_laid_out_as_struct_sock_filter(self):
        # code (16 bits), jt (8), jf (8), k (32), little-endian in one word.
        self.assertEqual(launcher.filter_words([(0x15, 1, 2, X86_64)]),
                         [0x15 | 1 << 16 | 2 << 24 | X86_64 << 32])

    def test_the_status_pipe_holds_the_wait_status_then_each_exec_tagged(self):
        self.assertEqual(launcher.report(256, []), b"256")
        execs = [launcher.tagged(b"/bin/sh", first=True), launcher.tagged(b"/tmp/x y", first=False)]
        self.assertEqual(launcher.report(9, execs), b"9\0+/bin/sh\0+/tmp/x y")

    def test_an_unread_first_exec_is_the_watchs_blindness_a_later_one_the_programs_hiding(self):
        self.assertEqual(launcher.tagged("/proc/9/mem: Permission denied", first=True),
                         b"?/proc/9/mem: Permission denied")
        self.assertEqual(launcher.tagged("/proc/9/mem: Permission denied", first=False),
                         b"!/proc/9/mem: Permission denied")


class Reaper(unittest.TestCase):
    def test_arguments(self):
        self.assertEqual(reaper.parse(["reaper.py", "2000000001", "/usr/bin/setpriv", "--", "x"]),
                         (2000000001, ["/usr/bin/setpriv", "--", "x"]))

    def test_the_users_live_processes_are_its_own(self):
        cases = [({"State": " S (sleeping)", "Uid": "\t2000\t2000\t2000\t2000"}, True),
                 ({"State": " R (running)", "Uid": "\t0\t2000\t0\t0"}, True),  # effective
                 ({"State": " Z (zombie)", "Uid": "\t2000\t2000\t2000\t2000"}, False),
                 ({"State": " S (sleeping)", "Uid": "\t20000\t20000\t20000\t20000"}, False),
                 ({"State": " S (sleeping)", "Uid": "\t200\t200\t200\t200"}, False),
                 ({}, False)]
        for fields, wanted in cases:
            with self.subTest(fields=fields):
                self.assertEqual(reaper.holds(fields, 2000), wanted)


def dump(*declarations):
    """clang's JSON dump of a translation unit, indented by two as clang
    writes it, with the given top-level declarations, as its lines."""
    unit = {"kind": "TranslationUnitDecl", "inner": list(declarations)}
    return [line.encode() + b"\n" for line in json.dumps(unit, indent=2).splitlines()]


def declaration(name, loc, inner=()):
    node = {"id": name, "kind": "VarDecl", "loc": loc, "range": {"begin": loc, "end": loc},
            "name": name}
    if inner:
        node["inner"] = list(inner)
    return node


class SyntaxFilter(unittest.TestCase):
    OWN = {"offset": 40, "line": 3, "col": 5}
    INCLUDED = {"offset": 9, "file": "/usr/include/x.h", "includedFrom": {"file": "main.cpp"}}

    def test_only_the_versions_own_declarations_are_kept(self):
        kept = declaration("kept", self.OWN)
        lines = dump(declaration("header", self.INCLUDED), declaration("implicit", {}), kept,
                     declaration("header_last", self.INCLUDED))
        self.assertEqual(list(syntax_filter.own_declarations(lines)),
                         [json.dumps(kept, separators=(",", ":"))])

    def test_the_last_declaration_and_what_lies_inside_one_are_kept(self):
        # What a declaration holds may come from a header (a macro's
        # expansion): its own location alone decides.
        inner = declaration("inner", self.INCLUDED)
        kept = declaration("kept", self.OWN, [inner])
        self.assertEqual([json.loads(line)["name"] for line in
                          syntax_filter.own_declarations(dump(declaration("a", self.OWN), kept))],
                         ["a", "kept"])

    def test_the_exit_status_is_clangs(self):
        for status, wanted in [(0, 0), (1, 1), (-9, 137), (-11, 139)]:
            with self.subTest(status=status):
                self.assertEqual(syntax_filter.exit_status(status), wanted)


class Copies(unittest.TestCase):
    def test_the_programs_run_from_a_copy_every_user_reads_and_none_writes(self):
        directory = sandbox.programs_directory()
        self.assertEqual(sandbox.programs_directory(), directory)
        self.assertNotEqual(os.path.dirname(launcher.__file__), directory)
        self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o755)
        for name in sandbox.PROGRAMS:
            path = sandbox.program(name)
            with self.subTest(name):
                self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o444)
                with open(path, "rb") as copy, \
                        open(os.path.join(os.path.dirname(launcher.__file__), name), "rb") as own:
                    self.assertEqual(copy.read(), own.read())
        self.assertEqual(sandbox.programs_bind(), ["--ro-bind", directory, directory])

    def test_a_tool_from_a_tree_no_one_else_enters_is_copied_where_every_user_reads(self):
        with tempfile.TemporaryDirectory() as closed:  # mode 0700
            tool = os.path.join(closed, "tool")
            os.makedirs(os.path.join(tool, "lib", "obj.target"))
            for name, mode in [("run.mjs", 0o600), ("lib/parser.node", 0o700),
                               ("lib/parser.c", 0o644), ("lib/obj.target/parser.o", 0o644)]:
                with open(os.path.join(tool, name), "w") as written:
                    written.write(name)
                os.chmod(os.path.join(tool, name), mode)
            os.symlink("/etc/passwd", os.path.join(tool, "lib", "outside"))
            copy = sandbox.readable_copy(tool, ("*.c", "obj.target"))
            self.assertEqual(sandbox.readable_copy(tool + "/"), copy)
            kept = {os.path.relpath(os.path.join(where, name), copy): stat.S_IMODE(
                os.lstat(os.path.join(where, name)).st_mode)
                for where, directories, files in os.walk(copy) for name in directories + files}
            self.assertEqual(kept, {"run.mjs": 0o444, "lib": 0o755, "lib/parser.node": 0o555})
            with open(os.path.join(copy, "run.mjs")) as read:
                self.assertEqual(read.read(), "run.mjs")
            parent = os.path.dirname(copy)
            self.assertFalse(parent.startswith(closed))
            self.assertEqual(stat.S_IMODE(os.stat(parent).st_mode), 0o755)


if __name__ == "__main__":
    unittest.main()

"""The sandbox's programs run as the sandbox runs them, by path from their
copy with the system's Python, outside bubblewrap: what the launcher reports
on its status pipe (an exit status, a signal, each exec of the command's own
process), the limits and the environment the command gets; the reaper ending
what a run left of its user's; the syntax-tree filter around a stand-in for
clang."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from teach import sandbox

SH = shutil.which("sh", path="/usr/bin:/bin")


def launched(command, limits=None, env=None, watch_execs=False, user=None, directory=None,
             wrapper=()):
    """(the status pipe's bytes, standard output) of the launcher's run of
    `command`, the launcher run by `wrapper` when given."""
    status_read, status_write = os.pipe()
    argv = sandbox.launcher(status_write, limits or {"CORE": 0}, env or {"PATH": "/usr/bin:/bin"},
                            command, watch_execs, user, directory)
    done = subprocess.run([*wrapper, *argv], pass_fds=[status_write], capture_output=True,
                          timeout=30)
    os.close(status_write)
    with os.fdopen(status_read, "rb") as pipe:
        return pipe.read(), done.stdout.decode()


class Launcher(unittest.TestCase):
    def test_the_status_pipe_tells_an_exit_status_from_a_signal(self):
        for script, ended in [("exit 3", lambda s: os.WIFEXITED(s) and os.WEXITSTATUS(s) == 3),
                              ("kill -SEGV $$", lambda s: os.WIFSIGNALED(s) and
                               os.WTERMSIG(s) == signal.SIGSEGV)]:
            with self.subTest(script):
                status, _ = launched([SH, "-c", script])
                self.assertTrue(ended(int(status)), status)

    def test_the_command_gets_the_limits_and_the_environment_alone(self):
        status, out = launched([SH, "-c", "ulimit -n; ulimit -c; env | sort"],
                               limits={"NOFILE": 64, "CORE": 0}, env={"PATH": "/bin", "A": "b=c"})
        self.assertEqual(int(status), 0)
        self.assertEqual(out.split("\n")[:2], ["64", "0"])
        self.assertEqual(sorted(line for line in out.split("\n")[2:] if line and
                                not line.startswith(("PWD=", "SHLVL=", "_="))),
                         ["A=b=c", "PATH=/bin"])

    def test_watched_execs_of_the_commands_own_process_follow_the_status(self):
        status, _ = launched([SH, "-c", "/bin/true; exec /bin/true"], watch_execs=True)
        parts = status.split(b"\0")
        self.assertEqual(int(parts[0]), 0)
        # The command's own exec and its last; the child's /bin/true is not its own.
        self.assertEqual(parts[1:], [b"+" + SH.encode(), b"+/bin/true"])

    def test_a_command_that_cannot_run_is_status_127(self):
        status, _ = launched(["/nonexistent/program"])
        self.assertEqual(os.WEXITSTATUS(int(status)), 127)


@unittest.skipUnless(os.geteuid() == 0 and sandbox.private_users_wanted(bubblewrap=False),
                     "the reaper ends a private user's processes: as root only")
class Reaper(unittest.TestCase):
    def test_nothing_of_the_run_outlives_it_and_its_ending_is_passed_on(self):
        uid = sandbox.private_user(bubblewrap=False)
        try:
            command = [sandbox.SYSTEM_PYTHON, "-I", "-S", sandbox.program("reaper.py"), str(uid),
                       *sandbox.as_private_user(uid), SH, "-c", "sleep 60 & exit 7"]
            done = subprocess.run(command, capture_output=True, timeout=30)
            self.assertEqual(done.returncode, 7, done.stderr)
            self.assertFalse(any(uid in sandbox.ids_of(pid) for pid in sandbox.process_ids()))
        finally:
            sandbox.end_processes(uid)


@unittest.skipUnless(os.geteuid() == 0 and sandbox.private_users_wanted(bubblewrap=False),
                     "the launcher takes a private user as root only")
class PrivateUser(unittest.TestCase):
    # What forks as many children as it can, up to 40, and says how many.
    FORKS = ("import os, time\nforked = 0\nfor _ in range(40):\n    try:\n"
             "        if os.fork() == 0:\n            time.sleep(2)\n            os._exit(0)\n"
             "        forked += 1\n    except OSError:\n        pass\n"
             "print(forked, os.getuid(), os.getcwd())\n")

    def test_the_command_runs_as_the_user_bound_by_its_process_limit_with_its_execs_seen(self):
        uid = sandbox.private_user(bubblewrap=False)
        try:
            # Its exec read as the user's, by a launcher without CAP_SYS_PTRACE,
            # as in a container with Docker's default capabilities.
            status, out = launched(
                [SH, "-c", f"exec {sandbox.SYSTEM_PYTHON} -I -S -c '{self.FORKS}'"],
                limits={"NPROC": 16, "CORE": 0}, watch_execs=True, user=uid, directory="/",
                wrapper=["/usr/bin/setpriv", "--bounding-set", "-sys_ptrace", "--inh-caps",
                         "-sys_ptrace", "--"])
            forked, user, directory = out.split()
            self.assertLess(int(forked), 16)
            self.assertEqual((int(user), directory), (uid, "/"))
            self.assertEqual(status.split(b"\0")[1:],
                             [b"+" + SH.encode(), b"+" + sandbox.SYSTEM_PYTHON.encode()])
        finally:
            sandbox.end_processes(uid)


class SyntaxFilter(unittest.TestCase):
    def test_it_passes_on_the_own_declarations_and_clangs_status(self):
        lines = ['{', '  "kind": "TranslationUnitDecl",', '  "inner": [', '    {',
                 '      "kind": "VarDecl",', '      "loc": {"offset": 4},', '      "range": {}',
                 '    },', '    {', '      "kind": "VarDecl",',
                 '      "loc": {"offset": 1, "includedFrom": {}},', '      "range": {}', '    }',
                 '  ]', '}']
        with tempfile.NamedTemporaryFile("w", suffix=".json") as dump:
            dump.write("\n".join(lines) + "\n")
            dump.flush()
            done = subprocess.run([sandbox.SYSTEM_PYTHON, "-I", "-S",
                                   sandbox.program("syntax_filter.py"), SH, "-c",
                                   f"cat {dump.name}; exit 5"],
                                  capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stdout),
                         (5, '{"kind":"VarDecl","loc":{"offset":4},"range":{}}\n'))


if __name__ == "__main__":
    unittest.main()

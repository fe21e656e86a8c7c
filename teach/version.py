"""A version of the exercise, built and run: the one way every teaching tool
makes, builds and runs one.

A version is some text of main.cpp: the project's own, main.cpp with a
classic mistake's edits applied, or a student's file. Each gets a copy of
the tree of its own, where that text stands in for main.cpp (the project's
own files are never touched), and is built there with the `trace` preset:
the program, its sanitizer build and its traced build, all in Debug, with
the project's flags. Warnings do not stop the build; they are kept, with
their lines, and a version with any is one that warnings as errors, as the
presets build, would refuse.

Code that is not the project's own (a student's file, or a teacher's thirty)
may do anything, and so may its build: a source can include any file. So
every build and every run of a version happens inside a sandbox made with
bubblewrap (teach/sandbox.py): the whole file tree read-only (or, isolated,
only the system's directories and the version's own copy) but for the
version's build directory and a small private /tmp, no network, its own
process, IPC and user namespaces, as an unprivileged user, an environment
by allow-list, and limits on CPU time, processes, open files, the size of
a file written and the output kept. A test driver run by `judge` puts each
run of the program in a sandbox of its own besides. A run that does not
end within its time is killed, with everything it started.

    from teach.version import Version
    version = Version.of_file("student.cpp", scratch)
    version.build()
    done = version.run(version.programs.plain, input="3\\n10\\n20\\n12\\n")
"""

import fcntl
import functools
import hashlib
import itertools
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import threading
from dataclasses import dataclass, field, replace
from pathlib import Path

from teach import edit_file, gallery, registry, sandbox, scratch as disk
from teach.gallery import WORKED_EXAMPLE
from teach.readers.compiler import (compiler_json, compiler_records, compiler_words, first_error,
                                    first_json_error_record, out_of_memory, told_records,
                                    warnings_begun, warnings_in_text)

ROOT = Path(__file__).resolve().parent.parent

# The files of the tree that building a version needs, beside main.cpp.
TREE_FILES = ("CMakeLists.txt", "CMakePresets.json", "tests/CMakeLists.txt",
              "tests/allocation_trace.cpp")
PRESET = "trace"
BUILD_DIR = "build-trace"

# The three builds of a version, by CMake target.
PLAIN, SANITIZED, TRACED = "pointer-array-sum", "pointer-array-sum-asan", "pointer-array-sum-traced"
# Each build by the name the tools give it: its target, and the directory
# of the build tree that declares it (tests/CMakeLists.txt declares the
# other two, with main.cpp one directory up).
BUILDS = {"plain": (PLAIN, ""), "sanitized": (SANITIZED, "tests"), "traced": (TRACED, "tests")}


def object_of(build):
    """Where in the build directory CMake writes a build's object of
    main.cpp: in its target's directory, a source one directory up
    written `__`."""
    target, directory = BUILDS[build]
    return str(Path(directory, "CMakeFiles", f"{target}.dir", "__" if directory else "",
                    "main.cpp.o"))


# The object of main.cpp each build compiles, by build, in the build directory.
OBJECTS = {build: object_of(build) for build in BUILDS}

# The compiler's flag that has it write its diagnostics as JSON, one array
# on a line of its own for each file it compiles, on standard error.
JSON_DIAGNOSTICS = "-fdiagnostics-format=json"

# Limits inside the sandbox. The sanitizer build reserves terabytes of
# address space, so that is not limited; CPU time is, and the wall clock
# (each run's own time-out).
LIMITS = {
    "CPU": 300,  # seconds of CPU time, for a whole build or one run
    "NPROC": 256,  # processes of the sandbox at once: a build runs make, compilers, the linker
    "NOFILE": 1024,
    "FSIZE": 512 << 20,  # bytes in any one file written
    "CORE": 0,  # no core files: a version that aborts leaves nothing behind
}
# A build also has a limit on its address space: a compiler that a source
# makes grow without end is stopped there, not by the machine.
BUILD_LIMITS = {**LIMITS, "AS": 4 << 30}
OUTPUT_LIMIT = 4 << 20  # bytes kept of each standard stream; more ends the run
BUILD_SECONDS = 300
# The most compiles of one version's build at once: its three objects of
# main.cpp and the allocation tracer. Each compile's output is written
# whole, when it ends (make's --output-sync), so that no two compilers'
# diagnostics are mixed in the log.
BUILD_JOBS = 4
FLOOD_SECONDS = 20  # the build in text that tells whether a silent, stopped build flooded
# A version of this exercise is a page or two of code; a source above this
# is refused before anything reads or builds it.
SOURCE_LIMIT = 1 << 20

# Each version's copy of the tree is named by a number of its own, never by
# the version's name: a student's file name may be too long for a directory
# or hold any byte.
TREE_NUMBERS = itertools.count()

# Every run without address randomisation (setarch is in util-linux), so
# that what a version reads from freed memory is the same from run to run.
FIXED_ADDRESSES = ["setarch", "-R"]


@functools.cache
def fixed_addresses():
    """FIXED_ADDRESSES where setarch can turn the randomisation off, else
    nothing: a container's seccomp filter (Docker's default) refuses the
    personality it asks for, and every run there would end at once."""
    if shutil.which("setarch") is None:
        return []
    try:
        done = subprocess.run([*FIXED_ADDRESSES, "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return []
    return FIXED_ADDRESSES if done.returncode == 0 else []


class VersionError(Exception):
    """A version that cannot be made: a missing file, an edit that no longer
    applies. The message is one line, or the code it quotes."""


@dataclass
class Run:
    """How one run ended and what it wrote."""
    out: str
    err: str
    code: int = None  # the exit status, when it exited
    signal: str = None  # "SIGSEGV", when a signal ended it
    timed_out: float = None  # the time-out, when it was still running then
    flooded: str = None  # "standard output", when a stream passed OUTPUT_LIMIT
    filled: str = None  # without bubblewrap: how it filled the disk, when it did

    @property
    def status(self):
        if self.filled:
            return f"stopped: {self.filled}"
        if self.flooded:
            return f"cut off after writing more than {OUTPUT_LIMIT >> 20} MiB on its {self.flooded}"
        if self.timed_out is not None:
            return f"still running after {self.timed_out:g} s"
        if self.signal:
            return f"killed by {self.signal}"
        return f"exit {self.code}"


def give_to_sandbox(path, user=None, bubblewrap=True):
    """Lets the sandbox's user (or the private `user` of runs without
    bubblewrap, whose group has its number) write `path` (a directory we
    made)."""
    if user is not None:
        os.chown(path, user, user)
        return
    uid = sandbox_user(bubblewrap)
    if uid is not None:
        os.chown(path, uid, pwd.getpwuid(uid).pw_gid)


def sandbox_user(bubblewrap=True):
    """The user to run versions as: nobody when we are root, unless there
    is no sandbox (a container without user namespaces may know no other
    user)."""
    return sandbox.sandbox_user() if bubblewrap else None


def require_sandbox(bubblewrap=True):
    needed = ("bwrap", "cmake", "make") if bubblewrap else ("cmake", "make")
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if missing:
        raise VersionError(f"{', '.join(missing)} not installed; ./setup.sh test installs it")


def sandboxed(status_fd, argv, readable=(), writable=(), cwd=None, isolated=False, env=None,
              limits=LIMITS, user=None, bubblewrap=True):
    """The command that runs argv in the sandbox, with only the given
    directories writable; how argv ended is written to status_fd. The
    sandbox's /tmp is its own, and small: `readable` names what it sees of
    the real one (a version's copy of the tree, which lies in a temporary
    directory). The whole file tree is seen read-only, or, when isolated,
    only the system's directories and `readable`. The environment is the
    allow-list's, with `env` added. Without bubblewrap (--no-sandbox) the
    launcher alone runs argv, with the same limits and environment."""
    if not bubblewrap:  # as root, as the private user given
        argv = [*sandbox.as_private_user(user), *argv]
    launched = sandbox.launcher(status_fd, limits, sandbox.environment(**(env or {})), argv)
    if not bubblewrap:
        return launched
    command = ["bwrap", *(sandbox.system_binds() if isolated else ["--ro-bind", "/", "/"])]
    command += ["--dev", "/dev", "--proc", "/proc",
                "--size", str(sandbox.TMP_BYTES), "--tmpfs", "/tmp",
                "--size", str(sandbox.SHM_BYTES), "--tmpfs", "/dev/shm", *sandbox.programs_bind()]
    for path in readable:
        command += ["--ro-bind", str(path), str(path)]
    for path in writable:
        command += ["--bind", str(path), str(path)]
    command += ["--unshare-all", "--die-with-parent", "--new-session", "--clearenv"]
    if cwd is not None:
        command += ["--chdir", str(cwd)]
    return [*command, "--", *launched]


def run(argv, input=None, timeout=60, readable=(), writable=(), cwd=None, sandboxed_run=True,
        env=None, isolated=False, limits=LIMITS, keep_fds=(), as_user=None, bubblewrap=True):
    """Runs argv, in the sandbox unless sandboxed_run=False (for the
    project's own tools), to its end, its time-out or OUTPUT_LIMIT,
    whichever comes first. An isolated sandbox sees only the system's
    directories and `readable`; `env` is added to the allow-list's;
    `keep_fds` are descriptors argv gets as they are numbered here.
    Without bubblewrap, as root, it runs as the private user `as_user`
    (0: as root, for the project's own drivers), or as a fresh one whose
    every process is ended with the run, and which alone (with root) may
    read its working directory, the caller's fresh scratch. A private user
    writes within its allowance (teach/scratch.py), its writable
    directories counted; past it, the run is stopped, as `filled` says.
    `bubblewrap` False (--no-sandbox) runs without it."""
    fresh = sandboxed_run and as_user is None and sandbox.private_users_wanted(bubblewrap)
    private = sandbox.private_user(bubblewrap) if fresh else as_user or None
    if fresh and cwd is not None and os.stat(cwd).st_uid == 0:
        disk.closed(cwd, private)
    watched = private if sandboxed_run and not bubblewrap else None
    build = limits is BUILD_LIMITS
    allowance = disk.BUILD_DISK_BYTES if build else disk.RUN_DISK_BYTES
    with disk.WATCH.held(watched, allowance, writable) as holder:
        done = run_held(argv, input, timeout, readable, writable, cwd, sandboxed_run, env,
                        isolated, limits, keep_fds, private, bubblewrap)
    if holder is not None and holder.over:
        done.filled = disk.filled_words(holder, build)
    return done


def run_held(argv, input, timeout, readable, writable, cwd, sandboxed_run, env, isolated, limits,
             keep_fds, private, bubblewrap):
    """run's own work, as its private user `private` (or None)."""
    status_read, status_write = os.pipe()
    if sandboxed_run:
        argv = sandboxed(status_write, argv, readable, writable, cwd, isolated, env, limits,
                         private, bubblewrap)
    # Start it: bubblewrap as the sandbox's user, or the command in place.
    user = sandbox_user(bubblewrap) if sandboxed_run else None
    in_place = not sandboxed_run or not bubblewrap
    try:
        process = subprocess.Popen(
            argv, cwd=cwd if in_place else None,
            env=sandbox.environment() if sandboxed_run else env or project_environment(),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True, user=user, group=None if user is None else
            pwd.getpwuid(user).pw_gid, extra_groups=None if user is None else [],
            pass_fds=(status_write, *keep_fds))
    except OSError as error:
        os.close(status_read)
        os.close(status_write)
        return Run("", f"cannot run {argv[0]}: {error.strerror}\n", code=127)
    os.close(status_write)
    # Feed it, keep what it writes up to the limit, and wait for its end.
    done = communicated(process, input, timeout)
    sandbox.end_processes(private)
    # How it ended: as the sandbox saw the command end, when it ran to its
    # own end inside one; else as the process itself ended.
    with os.fdopen(status_read, "rb") as reported:
        status = reported.read()
    if sandboxed_run and status and not done.flooded and done.timed_out is None:
        wait_status = int(status)
        if os.WIFSIGNALED(wait_status):
            done.signal = signal_name(os.WTERMSIG(wait_status))
        else:
            done.code = os.WEXITSTATUS(wait_status)
    elif process.returncode < 0:
        done.signal = signal_name(-process.returncode)
    else:
        done.code = process.returncode
    return done


def communicated(process, input, timeout):
    """Writes `input` to the process and keeps each of its standard streams
    up to OUTPUT_LIMIT (more kills it), until it ends or `timeout` passes
    (which kills it too): the Run, without its ending."""
    streams = {"standard output": bytearray(), "standard error": bytearray()}
    flooded = []

    def collect(pipe, name):
        kept = streams[name]
        while chunk := pipe.read1(65536):
            if len(kept) + len(chunk) > OUTPUT_LIMIT:
                kept += chunk[:OUTPUT_LIMIT - len(kept)]
                flooded.append(name)
                kill(process)
                break
            kept += chunk
        pipe.close()

    def feed():
        try:
            if input:
                process.stdin.write(input.encode())
            process.stdin.close()
        except (BrokenPipeError, OSError):
            pass

    threads = [threading.Thread(target=collect, args=(process.stdout, "standard output")),
               threading.Thread(target=collect, args=(process.stderr, "standard error")),
               threading.Thread(target=feed)]
    for thread in threads:
        thread.start()
    timed_out = None
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        timed_out = timeout
        kill(process)
        process.wait()
    for thread in threads:
        thread.join()
    return Run(streams["standard output"].decode(errors="replace"),
               streams["standard error"].decode(errors="replace"),
               timed_out=timed_out, flooded=flooded[0] if flooded else None)


def project_environment():
    """What the project's own tools (CMake building the drivers) see: the
    caller's environment in the C locale, without the options that would
    change how they build."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("MAKEFLAGS", "CMAKE_BUILD_PARALLEL_LEVEL")}
    env["LC_ALL"] = "C"
    return env


def signal_name(number):
    """"SIGSEGV" for 11; a signal with no name of its own (a real-time one)
    by its number."""
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def kill(process):
    """Ends a run and everything it started (its session, and in the sandbox
    its whole process namespace, which dies with bubblewrap)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@dataclass
class Programs:
    plain: Path
    sanitized: Path
    traced: Path


@dataclass
class Version:
    name: str  # how the tools name it: a file name, a mistake's name
    source: str  # the text that stands in for main.cpp
    scratch: Path  # where its copy of the tree goes
    words: str = ""  # a mistake's own words: what the student did
    input: str = WORKED_EXAMPLE  # the input that shows a mistake
    rule: str = ""  # a mistake's lesson: the rule it breaks, in the student's terms,
    why: str = ""  # why the tools see what they see,
    fix: str = ""  # and what to change back
    # A student's file as its bytes read, line ends and all, which the build
    # compiles; `source`, its text with every line end a newline, is what
    # the tools quote and read.
    as_given: str = None
    built: bool = False
    warnings: list = field(default_factory=list)  # (line, text) of each warning
    diagnostics: str = ""  # the compiler's own lines about it, as printed
    error: str = ""  # the compiler's first error, when it does not build
    build_records: list = field(default_factory=list)  # compiler.CompilerRecords the check tells
    # When isolated, its runs see only the system, its own copy of the tree
    # and `sees` (the drivers' directory), not the other versions' copies.
    isolated: bool = False
    sees: list = field(default_factory=list)
    number: int = field(default_factory=lambda: next(TREE_NUMBERS))
    # Whether its builds and runs are inside bubblewrap (not with --no-sandbox)
    bubblewrap: bool = True
    # Without bubblewrap, as root: the private user its builds and runs take.
    user: int = None

    def __post_init__(self):
        if self.user is None:
            self.user = sandbox.private_user(self.bubblewrap)

    @classmethod
    def own(cls, scratch):
        """The project's own main.cpp."""
        return cls("main.cpp", (ROOT / "main.cpp").read_text(), scratch)

    @classmethod
    def of_file(cls, path, scratch, name=None, bubblewrap=True):
        """A student's file, named as given."""
        try:
            with open(path, encoding="utf-8", errors="replace", newline="") as file:
                as_given = file.read()
            source = as_given.replace("\r\n", "\n").replace("\r", "\n")
            return cls(name or str(path), source, scratch, bubblewrap=bubblewrap,
                       as_given=as_given)
        except OSError as error:
            raise VersionError(f"cannot read {path}: {error.strerror}")

    @classmethod
    def of_mistake(cls, path, scratch):
        """main.cpp with the edits of a mistake file applied."""
        try:
            mistake = gallery.read(path)
        except gallery.MistakeError as error:
            raise VersionError(str(error))
        source = plant(mistake.name, mistake.edits, (ROOT / "main.cpp").read_text())
        return cls(mistake.name, source, scratch, words=mistake.words, input=mistake.input,
                   rule=mistake.rule, why=mistake.why, fix=mistake.fix)

    def write_source(self, path):
        """Writes the file the compiler reads: a student's bytes as given,
        Windows line ends included."""
        path.write_text(self.source if self.as_given is None else self.as_given,
                        encoding="utf-8", newline="")

    @property
    def tree(self):
        return self.scratch / f"tree-{self.number:03d}"

    @property
    def programs(self):
        built = self.tree / BUILD_DIR
        return Programs(**{build: built / directory / target
                           for build, (target, directory) in BUILDS.items()})

    @property
    def run_directory(self):
        """The working directory of the version's runs, the one place they
        may write; files put there beforehand are theirs to read."""
        scratch = self.tree / "run"
        scratch.mkdir(parents=True, exist_ok=True)
        give_to_sandbox(scratch, self.user, self.bubblewrap)
        return scratch

    def build(self, targets=(PLAIN, SANITIZED, TRACED), shown=False, seconds=BUILD_SECONDS,
              jobs=1):
        """Builds the three programs (or those of `targets` alone) in the
        version's own copy of the tree, inside the sandbox, `jobs` compiles
        at once. Sets built, warnings and diagnostics, or error. The
        compiler writes its diagnostics as JSON, read by one reader;
        `shown`, for a tool that shows gcc's own text to a person (the
        gallery), has it write its text instead. `seconds` limits each
        step's wall-clock time."""
        require_sandbox(self.bubblewrap)
        self.tree.mkdir(parents=True, exist_ok=True)
        if self.user is not None:  # no other version's user reads the tree
            disk.closed(self.tree, self.user)
        for name in TREE_FILES:
            (self.tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(ROOT / name, self.tree / name)
        self.write_source(self.tree / "main.cpp")
        build_dir = self.tree / BUILD_DIR
        build_dir.mkdir(exist_ok=True)
        give_to_sandbox(build_dir, self.user, self.bubblewrap)
        configure = ["cmake", "--preset", PRESET, "--compile-no-warning-as-error"]
        if not shown:
            configure.append(f"-DCMAKE_CXX_FLAGS={JSON_DIAGNOSTICS}")
        steps = [configure,
                 ["cmake", "--build", BUILD_DIR, "--target", *targets, "--",
                  "-k", f"-j{max(1, min(jobs, BUILD_JOBS))}", "--output-sync=target"]]
        log, failure = "", None
        for step in steps:
            done = run(step, timeout=seconds, readable=[self.tree], writable=[build_dir],
                       cwd=self.tree, isolated=self.isolated, limits=BUILD_LIMITS,
                       as_user=self.user, bubblewrap=self.bubblewrap)
            self.end_processes()
            log += done.out + done.err
            if done.filled:
                self.error = done.filled
                break
            if done.code != 0:
                # The compiler's error, kept as its record, when it is what
                # failed the build; else a limit's, the linker's or CMake's words.
                failure = None if shown or stopped(done, shown) else first_json_error_record(log)
                self.error = (stopped(done, shown) or (failure and failure.heading()) or
                              first_error(log) or f"the build ended: {done.status}")
                if not shown and stopped_silent(done):
                    self.error = self.flood_in_text(targets) or self.error
                break
        self.diagnostics = compiler_words(log)
        records = compiler_records(log) if shown else compiler_json(log)
        for record in records:
            said = (record.line, record.headline + (f" [{record.flag}]" if record.flag else ""))
            if record.kind == "warning" and said not in self.warnings:
                self.warnings.append(said)
        self.build_records = told_records(records, failure)
        self.built = not self.error
        return self.built

    def flood_in_text(self, targets):
        """Why a build that a limit stopped before it wrote anything was
        stopped, when that is a flood of diagnostics, or "": gcc writes its
        JSON only when a compile ends, so a compile that floods it is cut
        off by time or memory first, silent. Its text is written as it goes,
        so a build of the plain program in text, given 20 s, shows the
        flood; a build slow for another reason keeps its own words."""
        again = replace(self, number=next(TREE_NUMBERS), warnings=[], error="")
        if again.build(targets=targets[:1], shown=True, seconds=FLOOD_SECONDS) or \
                "its compiler wrote more than" not in again.error:
            return ""
        return again.error

    def run(self, program, input=None, timeout=60, under=(), keep_fds=()):
        """Runs one of the version's programs (or a driver that runs it, or
        a tool over it: `under` goes in front), in the sandbox, without
        address randomisation; `keep_fds` are handed to it."""
        argv = [*fixed_addresses(), *map(str, under), str(program)]
        scratch = self.run_directory
        readable = [self.tree, *self.sees] if self.isolated else [self.scratch]
        return run(argv, input=input, timeout=timeout, readable=readable, writable=[scratch],
                   cwd=scratch, isolated=self.isolated, keep_fds=keep_fds, as_user=self.user,
                   bubblewrap=self.bubblewrap)

    def judge(self, argv, judge, timeout, env):
        """Runs a test driver (trusted: the project's own) against the
        version, in a sandbox that sees the version's tree and `judge`, the
        directory the driver writes its results to, and nothing else of the
        machine. The driver starts each run of the program in a sandbox of
        its own (env names the command), which does not see `judge`."""
        argv = [*fixed_addresses(), *map(str, argv)]
        return run(argv, timeout=timeout, readable=[self.tree, *self.sees], writable=[judge],
                   cwd=self.run_directory, isolated=True, env=env, as_user=0,
                   bubblewrap=self.bubblewrap)

    def end_processes(self):
        """Without bubblewrap, as root: ends every process of the version's
        private user (what its build or runs left behind)."""
        sandbox.end_processes(self.user)

    def run_argv(self, argv, input=None, timeout=60):
        """Runs a whole command line against the version (a test driver and
        its arguments) in the sandbox, without address randomisation."""
        return self.run(argv[-1], input=input, timeout=timeout, under=argv[:-1])


def source_too_big(path):
    """Why a source is refused before it is read or built (it is larger
    than SOURCE_LIMIT), or "" when it is not."""
    size = os.stat(path).st_size
    if size <= SOURCE_LIMIT:
        return ""
    return (f"the source is {size / 1e6:.3g} MB; a version of this exercise is under "
            f"{SOURCE_LIMIT / 1e6:.3g} MB, so it was not built")


def stopped(done, shown=True):
    """What a limit did to a build it stopped (its time, its CPU time, its
    memory, its output), or "" when the build ended by itself. A build cut
    off for its output is killed, so that comes first: it is not a limit of
    time or CPU. `shown`: the compiler wrote its text, not JSON."""
    if done.flooded:
        said = done.out + done.err
        warnings = warnings_in_text(said) if shown else warnings_begun(said)
        return (f"the build was stopped: its compiler wrote more than {OUTPUT_LIMIT >> 20} MiB "
                f"on its {done.flooded} ({warnings} warnings by then), more than the checker "
                f"reads; a version of this exercise builds with a few lines at most")
    if out_of_memory(done.err):
        return f"the build was stopped at its limit of {BUILD_LIMITS['AS'] >> 30} GiB of memory"
    if done.timed_out is not None:
        return f"the build was stopped at its time limit, {done.timed_out:g} s"
    if done.signal in ("SIGXCPU", "SIGKILL"):
        return f"the build was stopped ({done.signal}) at its limit of {LIMITS['CPU']} s of CPU time"
    return ""


def stopped_silent(done):
    """Whether a build was stopped by its time, CPU or memory limit before
    its compiler wrote more than a few lines."""
    limit = done.timed_out is not None or done.signal in ("SIGXCPU", "SIGKILL") or \
        out_of_memory(done.err)
    return bool(limit) and not done.flooded and len(done.err) < 1 << 16


def planted_file(path, kind="mistake", keys=()):
    """A TOML file of edits to main.cpp, `[[edit]] code = ... becomes = ...`
    (a classic mistake's, or a version the checker's own check makes), with
    the other `keys` it must have, read by teach/edit_file.py: its table,
    and main.cpp with its edits. A file with a `base` plants its edits in
    that file instead, named from the file's own directory (a student's
    program that other versions change in one place)."""
    try:
        read = edit_file.read(path, kind, keys)
    except edit_file.EditFileError as error:
        raise VersionError(str(error))
    data = read.data
    base = read.path.parent / data["base"] if "base" in data else ROOT / "main.cpp"
    try:
        source = base.read_text()
    except OSError as error:
        raise VersionError(f"{read.path.name}: cannot read its base {base.name}: "
                           f"{error.strerror}")
    return data, plant(read.name, read.edits, source, kind)


def plant(name, edits, source, kind="mistake"):
    """main.cpp with a mistake's edits (or those of another `kind` of file);
    refuses, naming the mistake, an edit whose code is not found exactly once
    as whole lines, or that quotes a comment (comments change; the edits
    stand on code alone)."""
    lines = source.splitlines(keepends=True)
    spans = []
    for number, (code, becomes) in enumerate(edits, 1):
        wanted = code.splitlines(keepends=True)
        where = f"{kind} {name}, edit {number}"
        if not wanted or any(line.strip().startswith("//") for line in wanted):
            raise VersionError(f"{where}: the code to replace must be lines of code, "
                               f"not empty or a comment")
        found = [at for at in range(len(lines) - len(wanted) + 1)
                 if lines[at:at + len(wanted)] == wanted]
        if len(found) != 1:
            raise VersionError(f"{where} no longer applies: its code is found {len(found)} "
                               f"times in main.cpp, not once:\n{code}")
        spans.append((found[0], found[0] + len(wanted), becomes.splitlines(keepends=True)))
    spans.sort()
    for (_, end, _), (start, _, _) in zip(spans, spans[1:]):
        if start < end:
            raise VersionError(f"{kind} {name}: two of its edits overlap")
    for start, end, becomes in reversed(spans):
        lines[start:end] = becomes
    return "".join(lines)


def mistake_file(name):
    """The mistake file for a name: its file name without .toml, or its
    number alone ("5" or "05")."""
    try:
        return gallery.find(name).path
    except gallery.MistakeError as error:
        raise VersionError(str(error))


def mistake_files():
    return [mistake.path for mistake in gallery.read_all().values()]


# The project's test drivers, each run against a version's build: those
# the registry's runs name, each once.
DRIVERS = tuple(dict.fromkeys(run.driver for run in registry.DRIVER_RUNS))


# What the drivers are built from, beside every file of tests/: the tree's
# build files and the module that writes their header of finding kinds.
DRIVER_INPUTS = ("CMakeLists.txt", "CMakePresets.json", "teach/kinds.py")
# Where the last build of the drivers wrote what it was built from.
DRIVERS_STAMP = "drivers.stamp"


def drivers_inputs():
    """The hash of every file the drivers are built from, in order of name:
    a change to any of them means building them again."""
    digest = hashlib.sha256()
    paths = sorted(ROOT / "tests" / name for name in os.listdir(ROOT / "tests"))
    for path in [*paths, *(ROOT / name for name in DRIVER_INPUTS)]:
        if path.is_file():
            digest.update(str(path.relative_to(ROOT)).encode() + b"\0")
            digest.update(hashlib.sha256(path.read_bytes()).digest())
    return digest.hexdigest()


def drivers_built(built):
    """What the drivers in `built` (build-test/tests) are now: each one's
    size and time of change, or None when one is missing."""
    try:
        return [[name, (built / name).stat().st_size, (built / name).stat().st_mtime_ns]
                for name in DRIVERS]
    except OSError:
        return None


def drivers_current(stamp, inputs, built):
    """Whether the drivers in `built` are those the stamp says were built
    from `inputs`: the same inputs, and not one driver changed since."""
    try:
        said = json.loads(stamp.read_text())
    except (OSError, ValueError):
        return False
    now = drivers_built(built)
    return now is not None and said == {"inputs": inputs, "drivers": now}


def build_drivers(scratch):
    """Builds the project's own test drivers (the `test` preset) in the
    project's tree, outside the sandbox: they are the project's own code.
    They run inside it, against a version, so they are copied where the
    sandbox's user can run them. Returns driver name -> its copy. Two
    checkers at once in one tree take turns at the build directory, so that
    neither copies a driver the other is writing. When nothing they are
    built from changed since the last build (its stamp), CMake is not
    started at all: hashing the few inputs costs less than a stat of
    CMake's whole tree."""
    (ROOT / "build-test").mkdir(exist_ok=True)
    built = ROOT / "build-test" / "tests"
    stamp = ROOT / "build-test" / DRIVERS_STAMP
    turn = os.open(ROOT / "build-test", os.O_RDONLY)
    try:
        fcntl.flock(turn, fcntl.LOCK_EX)
        inputs = drivers_inputs()
        if not drivers_current(stamp, inputs, built):
            stamp.unlink(missing_ok=True)
            for step in (["cmake", "--preset", "test"], ["cmake", "--build", "--preset", "test"]):
                done = run(step, timeout=BUILD_SECONDS * 2, cwd=ROOT, sandboxed_run=False)
                if done.code != 0:
                    raise VersionError(f"{' '.join(step)} failed:\n{done.out[-4000:]}"
                                       f"{done.err[-4000:]}")
            stamp.write_text(json.dumps({"inputs": inputs, "drivers": drivers_built(built)}))
        copies = Path(scratch) / "drivers"
        copies.mkdir(exist_ok=True)
        drivers = {}
        for name in DRIVERS:
            drivers[name] = copies / name
            shutil.copy(built / name, drivers[name])
    finally:
        os.close(turn)
    return drivers


def scratch_directory(prefix):
    """A temporary directory for versions' trees, which the sandbox's user
    can enter. Use it as a context manager."""
    directory = tempfile.TemporaryDirectory(prefix=prefix)
    os.chmod(directory.name, 0o755)
    return directory

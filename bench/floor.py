"""The floor under the checker's time: by hand, the work that any checker of
the same checks must do on a version, and nothing more, so that
bench/checker.py can say how far above it teach/check.py stands.

For each version: the three builds of the `trace` preset, with the very
compile and link lines CMake writes for them (read once, from a tree
configured before any timing), run straight from here; clang's view of the
source, once, as teach/conventions.py and teach/instruments.py ask for it;
and every run of the version that the test drivers make by the exercise's
rules, with the drivers' inputs (the dialogue, flush and allocation tables
are read from the drivers' sources), tools and options: the dialogue plain,
under the sanitizers and under memcheck, the flushes under strace, the
allocation order traced, and the open cases of tests/program_test.cpp.
Every job is a process session of its own (setsid), with its outputs kept
in memory, and the jobs go side by side, as many at once as asked. What the
checker adds around that work (sandboxes, its own drivers, its reading and
judging) is left out; so are the limits that only stop a version that
misbehaves, but for each run's CPU time and its output, which bound every
run here as the drivers bound theirs.

    python3 -m bench.floor [--jobs N] VERSION.cpp...
"""

import argparse
import codecs
import concurrent.futures
import ctypes
import json
import os
import re
import selectors
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, replace
from pathlib import Path

from teach.conventions import CLANG, CLANG_FLAGS
from teach.readers.valgrind import MEMCHECK
from teach.sandbox import SANITIZER_RSS_MB, SYSTEM_PYTHON
from teach.version import BUILD_DIR, JSON_DIAGNOSTICS, PLAIN, PRESET, SANITIZED, TRACED, TREE_FILES

ROOT = Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"

# What the drivers give each run (tests/exercise_rules.cpp, program_test.cpp):
# CPU seconds, twice that under memcheck, and the wall clock six times that
# as a backstop; output past 64 MiB ends a run.
PATIENCE = 5
MEMCHECK_PATIENCE = 10
PROMPT_PATIENCE = 10
OUT_OF_MEMORY_PATIENCE = 30
WALL_PER_CPU = 6
OUTPUT_LIMIT = 64 << 20
# The address space under which an allocation of the open cases fails.
SMALL_ADDRESS_SPACE = 64 << 20
SANITIZER_OPTIONS = f"hard_rss_limit_mb={SANITIZER_RSS_MB}:max_allocation_size_mb={SANITIZER_RSS_MB}"
ENVIRONMENT = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C", "HOME": "/tmp",
               "TMPDIR": "/tmp"}
# The descriptors the drivers hand a run: memcheck's XML, the trace socket.
XML_FD = 4
TRACE_FD = 4
STRACE = ["-ff", "--seccomp-bpf", "-qq", "-e", "trace=write,writev,execve", "-e", "signal=none",
          "-xx", "-s", "1000000"]
WORKED_EXAMPLE = "3\n10\n20\n12\n"
# Where strace's traces go: a file system in memory, as the driver's /tmp is.
MEMORY = "/dev/shm"
# Python ignores these; a shell starts every program with their default.
DEFAULT_SIGNALS = (signal.SIGPIPE, signal.SIGXFSZ)
ADDR_NO_RANDOMIZE = 0x0040000

# Each table's row starts `{"Name", "input"`, the name and input perhaps on
# lines of their own.
ROW = re.compile(r'\{"(\w+)",\s*"((?:[^"\\]|\\.)*)"')


def table_inputs(driver, table):
    """The inputs of one case table of a driver's source, in its order."""
    text = (TESTS / driver).read_text()
    start = text.index(f"{table}[] = {{")
    body = text[start:text.index("\n};", start)]
    return [codecs.decode(raw, "unicode_escape") for _, raw in ROW.findall(body)]


@dataclass
class Job:
    """One run of a version: its build, its command around the program,
    its input, and how the drivers run it."""
    build: str
    before: tuple = ()  # tools in front of the program
    after: tuple = ()  # arguments after it
    input: str = WORKED_EXAMPLE
    cpu: float = PATIENCE
    shell: str = ""  # a shell line that runs the program, named "$@"
    address_space: int = 0  # an RLIMIT_AS for the run, or 0
    xml: bool = False  # memcheck's XML on XML_FD
    strace: bool = False  # strace in front, its traces in memory
    traced: bool = False  # the trace socket on TRACE_FD
    reader_goes: bool = False  # the reader of its output goes after the count prompt
    origins: bool = False  # run again with --track-origins=yes where a value was unset


def jobs():
    """Every run the drivers make of one version by the exercise's rules."""
    dialogue = table_inputs("dialogue_test.cpp", "dialogues")
    flushes = table_inputs("flush_test.cpp", "flushes")
    traces = table_inputs("allocation_order_test.cpp", "traces")
    memcheck = ("valgrind", *MEMCHECK, "--xml=yes", f"--xml-fd={XML_FD}")
    found = [Job(PLAIN, input=given) for given in dialogue]
    found.append(Job(PLAIN))  # the worked example again, for the rows whose sum is open
    found += [Job(SANITIZED, input=given) for given in dialogue]
    found += [Job(PLAIN, memcheck, input=given, cpu=MEMCHECK_PATIENCE, xml=True, origins=True)
              for given in dialogue]
    found += [Job(PLAIN, input=given, strace=True) for given in flushes]
    found += [Job(TRACED, input=given, traced=True) for given in traces]
    found.append(Job(TRACED, input="6500000\n", address_space=SMALL_ADDRESS_SPACE, traced=True))
    # tests/program_test.cpp's open cases: out of memory, streams that fail,
    # a reader that goes away, a full disk under memcheck; and a count of 0
    # to tell a run that needed nothing.
    found += [Job(PLAIN, input=given, cpu=OUT_OF_MEMORY_PATIENCE,
                  address_space=SMALL_ADDRESS_SPACE)
              for given in ("100000000\n", "99999999999\n", "6500000\n")]
    found.append(Job(PLAIN, input="0\n", cpu=OUT_OF_MEMORY_PATIENCE))
    found += [Job(PLAIN, input=given, shell=f'exec "$@" {redirection}')
              for redirection, given in ((">/dev/full", WORKED_EXAMPLE), (">/dev/full", "0\n"),
                                         (">&-", WORKED_EXAMPLE), ("</", ""))]
    found += [Job(PLAIN, shell=line, cpu=PROMPT_PATIENCE, reader_goes=True)
              for line in ('exec "$@"', "trap '' PIPE; exec \"$@\"")]
    found.append(Job(PLAIN, ("valgrind", *MEMCHECK, "--xml=yes", f"--xml-fd={XML_FD}"),
                     shell='exec "$@" >/dev/full', cpu=MEMCHECK_PATIENCE, xml=True))
    return found


@dataclass
class Ran:
    out: bytes
    err: bytes
    status: int


def session_cpu(session):
    """The CPU seconds of every process of a session, their reaped
    children's too, as /proc shows them."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            line = Path(f"/proc/{name}/stat").read_text()
        except OSError:
            continue
        fields = line[line.rindex(")") + 2:].split()
        if int(fields[3]) == session:
            total += sum(int(value) for value in fields[11:15]) / ticks
    return total


def reading_input(pid):
    """Whether a process is blocked in read(2) on its standard input."""
    try:
        call = Path(f"/proc/{pid}/syscall").read_text().split()
    except OSError:
        return False
    return call[:2] == ["0", "0x0"]


def run(argv, input="", env=ENVIRONMENT, passed=(), cpu=PATIENCE, side=None, reader_goes=False):
    """Runs argv to its end in a session of its own, its standard streams
    (and `side`, a socket read as it goes) kept in memory; `passed` maps
    the child's descriptor numbers to ours. A run past its CPU time, its
    wall clock's backstop or the output limit is killed. `reader_goes`
    closes our end of its output once the count prompt came, or once it
    waits on its input, or ended, and only then sends the input."""
    # Started in a session of its own, its standard streams on pipes.
    in_r, in_w = os.pipe()
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, in_r, 0), (os.POSIX_SPAWN_DUP2, out_w, 1),
               (os.POSIX_SPAWN_DUP2, err_w, 2),
               *((os.POSIX_SPAWN_DUP2, ours, theirs) for theirs, ours in passed)]
    pid = os.posix_spawn(shutil.which(argv[0]) or argv[0], argv, env, file_actions=actions,
                         setsid=True, setsigdef=DEFAULT_SIGNALS, setsigmask=())
    for fd in (in_r, out_w, err_w):
        os.close(fd)
    streams = {out_r: bytearray(), err_r: bytearray()}
    watched = selectors.DefaultSelector()
    for fd in streams:
        watched.register(fd, selectors.EVENT_READ)
    if side is not None:
        side.setblocking(False)
        watched.register(side, selectors.EVENT_READ)
    kept = bytearray()

    def send():
        try:
            os.write(in_w, input.encode())
        except BrokenPipeError:
            pass
        os.close(in_w)

    # Its input sent, and what it writes read until both streams end or a
    # limit ends the run.
    if not reader_goes:
        send()
    reader_gone = False
    started = time.monotonic()
    next_look = started + 0.25
    ended = True
    open_streams = set(streams)
    while open_streams:
        waiting = reader_goes and out_r in open_streams
        for key, _ in watched.select(0.01 if waiting else 0.25):
            if key.fileobj is side:
                kept += side.recv(1 << 16)
                continue
            chunk = os.read(key.fileobj, 1 << 16)
            if not chunk:
                watched.unregister(key.fileobj)
                open_streams.discard(key.fileobj)
                continue
            streams[key.fileobj] += chunk
            if sum(map(len, streams.values())) > OUTPUT_LIMIT:
                open_streams.clear()
                ended = False
        if reader_goes and (b"( ex: 4 )" in streams[out_r] or reading_input(pid) or
                            out_r not in open_streams):
            reader_goes = False
            if out_r in open_streams:
                watched.unregister(out_r)
                open_streams.discard(out_r)
            os.close(out_r)
            reader_gone = True
            send()
        now = time.monotonic()
        if open_streams and now >= next_look:
            next_look = now + 0.25
            if now - started > WALL_PER_CPU * cpu or session_cpu(pid) > cpu:
                open_streams.clear()
                ended = False
    # How it ended, and the rest of the trace socket.
    if not ended:
        os.killpg(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    if side is not None:
        try:
            while chunk := side.recv(1 << 16, socket.MSG_DONTWAIT):
                kept += chunk
        except BlockingIOError:
            pass
    watched.close()
    os.close(err_r)
    if not reader_gone:
        os.close(out_r)
    if reader_goes:  # it ended before its input was sent
        os.close(in_w)
    return Ran(bytes(streams[out_r]) + bytes(kept), bytes(streams[err_r]), status)


def run_job(job, programs):
    """One of the drivers' runs of a version, with what the driver would
    hand it and read back."""
    argv = [*job.before, str(programs[job.build]), *job.after]
    if job.shell:
        argv = ["/bin/sh", "-c", job.shell, "sh", *argv]
    if job.address_space:
        argv = ["prlimit", f"--as={job.address_space}", "--", *argv]
    env = {**ENVIRONMENT, "ASAN_OPTIONS": SANITIZER_OPTIONS} if job.build == SANITIZED \
        else ENVIRONMENT
    passed, side, theirs, xml, traces = [], None, None, None, None
    if job.xml:
        xml = os.memfd_create("memcheck-xml")
        passed.append((XML_FD, xml))
    if job.traced:
        side, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 << 20)
        passed.append((TRACE_FD, theirs.fileno()))
    if job.strace:
        traces = Path(tempfile.mkdtemp(prefix="floor-strace-", dir=MEMORY))
        argv = ["strace", "-o", f"{traces}/trace", *STRACE, *argv]
    done = run(argv, job.input, env, passed, job.cpu, side, job.reader_goes)
    # What the tools wrote beside the run, read as the drivers read it.
    if xml is not None:
        os.lseek(xml, 0, os.SEEK_SET)
        while chunk := os.read(xml, 1 << 16):
            done.err += chunk
        os.close(xml)
    if traces is not None:
        for trace in traces.iterdir():
            done.out += trace.read_bytes()
        shutil.rmtree(traces)
    if side is not None:
        side.close()
        theirs.close()
    # Where memcheck tells of an uninitialised value, the run again that
    # says where the value came from, as tests/dialogue_test.cpp takes it.
    if job.origins and b"uninitialised" in done.err:
        again = replace(job, before=(job.before[0], "--track-origins=yes", *job.before[1:]),
                        origins=False)
        return run_job(again, programs)
    return done


def build_lines(scratch):
    """The compile and link lines of the three builds, by target, as CMake
    writes them for a tree configured once under `scratch` (its path in
    them is replaced by each version's own): [(directory, argv)] each."""
    probe = Path(scratch) / "probe"
    for name in (*TREE_FILES, "main.cpp"):
        (probe / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / name, probe / name)
    subprocess.run(["cmake", "--preset", PRESET, "--compile-no-warning-as-error",
                    f"-DCMAKE_CXX_FLAGS={JSON_DIAGNOSTICS}", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                   cwd=probe, check=True, stdout=subprocess.DEVNULL)
    built = probe / BUILD_DIR
    compiles, links = {}, {}
    for entry in json.loads((built / "compile_commands.json").read_text()):
        target = re.search(r"CMakeFiles/([^/]+)\.dir/", entry["command"])[1]
        compiles.setdefault(target, []).append((entry["directory"],
                                                shlex.split(entry["command"])))
    for target in (PLAIN, SANITIZED, TRACED):
        [link] = built.glob(f"**/CMakeFiles/{target}.dir/link.txt")
        links[target] = (str(link.parent.parent.parent), shlex.split(link.read_text()))
    return str(probe), compiles, links


def absolute(directory, argv):
    """A compile or link line with every path in it made absolute: each word
    after the compiler that is not an option is a path from `directory`."""
    return [argv[0], *(word if word.startswith("-") or word.startswith("/") else
                       os.path.join(directory, word) for word in argv[1:])]


def floor(path, tree, lines, pool):
    """All of one version's work, on `pool`: the number of runs it made
    (none when it does not build)."""
    probe, compiles, links = lines
    (tree / "tests").mkdir(parents=True)
    (tree / "main.cpp").write_text(Path(path).read_text(errors="replace"))
    shutil.copy(TESTS / "allocation_trace.cpp", tree / "tests")

    def mine(directory, argv):
        argv = absolute(directory.replace(probe, str(tree)),
                        [word.replace(probe, str(tree)) for word in argv])
        output = Path(argv[argv.index("-o") + 1])
        output.parent.mkdir(parents=True, exist_ok=True)
        return argv, output

    clang = pool.submit(run, [SYSTEM_PYTHON, "-I", "-S", str(ROOT / "teach" / "syntax_filter.py"),
                              shutil.which(CLANG), *CLANG_FLAGS, str(tree / "main.cpp")],
                        cpu=30)
    objects = {target: [pool.submit(run, mine(*line)[0], cpu=300) for line in compiles[target]]
               for target in compiles}
    programs = {target: mine(*links[target])[1] for target in links}
    every = jobs()

    def build_and_run(target):
        if any(os.waitstatus_to_exitcode(job.result().status) != 0 for job in objects[target]):
            return None
        linked = pool.submit(run, mine(*links[target])[0], cpu=300).result()
        if os.waitstatus_to_exitcode(linked.status) != 0:
            return None
        return [pool.submit(run_job, job, programs) for job in every
                if job.build == target]

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(links)) as builds:
        runs = list(builds.map(build_and_run, links))
    clang.result()
    if any(made is None for made in runs):
        return 0
    return sum(len([job.result() for job in made]) for made in runs)


def fixed_addresses():
    """Turns off address randomisation for this process and what it starts,
    as `setarch -R` does for the drivers and every run of theirs."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.personality(libc.personality(0xFFFFFFFF) | ADDR_NO_RANDOMIZE)


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m bench.floor",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("versions", nargs="+", metavar="VERSION.cpp")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="jobs at once (default: the cores this process may use)")
    args = parser.parse_args(argv)
    fixed_addresses()
    with tempfile.TemporaryDirectory(prefix="floor-") as scratch:
        lines = build_lines(scratch)
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool, \
                concurrent.futures.ThreadPoolExecutor(max_workers=len(args.versions)) as versions:
            made = list(versions.map(
                lambda numbered: floor(numbered[1], Path(scratch) / f"tree-{numbered[0]:03d}",
                                       lines, pool),
                enumerate(args.versions)))
        took = time.monotonic() - started
    for name, count in zip(args.versions, made):
        print(f"{name}: {count} runs" if count else f"{name}: does not build, no runs")
    print(f"{took:.2f} s")


if __name__ == "__main__":
    main(sys.argv[1:])

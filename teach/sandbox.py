"""The sandbox the versions run in, and the care taken with what comes out.

Two layers, both bubblewrap. The outer one holds a build, or a test driver
with the program it judges: it sees the system's directories and the
version's copy of the tree, read-only, and writes only what it is given.
The inner one is made afresh by the driver for every run of the program
(PROGRAM_LAUNCHER names its command, see tests/child_process.hpp): its own
process, user and mount namespaces, so that the program cannot see, signal,
trace or open the memory of the driver that judges it, nor the directory
the driver writes its results to. Its working directory and /tmp are small
file systems of its own, and its memory is limited. The launcher at the
heart of each layer sets the limits, starts the command with an environment
by allow-list and reports how it ended on a pipe (teach/launcher.py).

Whether versions run inside bubblewrap at all is the `bubblewrap` argument
of the functions here and in teach/version.py: --no-sandbox makes it False,
for a caller that already runs each submission in a container of its own.

What a version could have written is read by `read_planted`, which follows
no link and takes only a regular file of bounded size; whatever a version
or a tool wrote is shown through `shown` (text), `cell` (Markdown) or JSON.
"""

import atexit
import os
import shutil
import tempfile
import stat
import subprocess
import sys
import threading
import time
import unicodedata

SYSTEM_PYTHON = shutil.which("python3", path="/usr/bin:/bin") or sys.executable

# What an isolated sandbox sees of the machine: the system's programs and
# libraries, and nothing of anyone's files (homes, other trees, /work).
SYSTEM_DIRS = ("/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32")

# The environment every build and run gets, whatever the caller's holds.
PATH = "/usr/local/bin:/usr/bin:/bin"

# Each run of the program: the sizes of its file systems, and its memory.
# The sanitizer build reserves terabytes of address space for its shadow,
# so it gets the sanitizer's own limits instead: on resident memory (checked
# by a thread of its own, a few times a second) and on any one allocation.
RUN_DIRECTORY_BYTES = 64 << 20
RUN_TMP_BYTES = 64 << 20
SHM_BYTES = 16 << 20
ADDRESS_SPACE = 1 << 30
SANITIZER_RSS_MB = 1024
PROGRAM_LIMITS = {"CPU": 60, "NPROC": 16, "NOFILE": 256, "FSIZE": 64 << 20, "CORE": 0}

# A build's or a driver's own /tmp (a driver keeps strace's traces there).
TMP_BYTES = 256 << 20

# What a results file may hold before it is refused, unread.
PLANTED_LIMIT = 16 << 20

# The programs that run inside the sandbox or around a run, each a module of
# this package run by path with the system's Python: the launcher, the
# reaper and the filter of clang's syntax tree.
PROGRAMS = ("launcher.py", "reaper.py", "syntax_filter.py")
_programs = []
_programs_lock = threading.Lock()


def programs_directory():
    """Where the sandbox's programs are run from: a copy of them, made once
    per process in a fresh directory that is the caller's, readable by every
    user and bound read-only into each sandbox. The project's tree may lie
    where the sandbox's user cannot read (a home of mode 0700), and a
    version may write its own tree: a copy apart is neither. Removed when
    the process ends."""
    with _programs_lock:
        if not _programs:
            directory = tempfile.mkdtemp(prefix="teach-programs-")
            atexit.register(shutil.rmtree, directory, ignore_errors=True)
            for name in PROGRAMS:
                shutil.copyfile(os.path.join(os.path.dirname(__file__), name),
                                os.path.join(directory, name))
                os.chmod(os.path.join(directory, name), 0o444)
            os.chmod(directory, 0o755)
            _programs.append(directory)
        return _programs[0]


_copies = {}
_copies_lock = threading.Lock()


def readable_copy(source, ignore=()):
    """A copy of the directory `source`, but for its files and directories
    whose names match a pattern of `ignore` (and its links), for a tool the
    sandbox runs from the project's tree: the tree may lie where the
    sandbox's user cannot enter (under a directory of mode 0700), and a copy
    made once per process in a fresh directory, read-only and readable by
    every user, is reached from anywhere. Removed when the process ends."""
    source = os.path.realpath(source)
    with _copies_lock:
        if source not in _copies:
            directory = tempfile.mkdtemp(prefix="teach-copy-")
            atexit.register(shutil.rmtree, directory, ignore_errors=True)
            copy = os.path.join(directory, os.path.basename(source))
            skipped = shutil.ignore_patterns(*ignore)

            def left_out(where, names):
                return skipped(where, names) | {
                    name for name in names if os.path.islink(os.path.join(where, name))}

            shutil.copytree(source, copy, ignore=left_out)
            # Everything readable, nothing writable but by us; programs stay
            # programs.
            for where, _, files in os.walk(copy):
                os.chmod(where, 0o755)
                for name in files:
                    path = os.path.join(where, name)
                    os.chmod(path, 0o555 if os.stat(path).st_mode & 0o100 else 0o444)
            os.chmod(directory, 0o755)
            _copies[source] = copy
        return _copies[source]


def program(name):
    """The path of one of the sandbox's programs, "launcher.py" say."""
    return os.path.join(programs_directory(), name)


def programs_bind():
    """bubblewrap's arguments that show the programs' directory, read-only."""
    return ["--ro-bind", programs_directory(), programs_directory()]


def environment(home="/tmp", **extra):
    """The environment by allow-list: PATH, the C locale (so that the
    compiler's quotes and the tools' words are the same everywhere), a HOME
    and TMPDIR of the sandbox's own, and what the caller names."""
    return {"PATH": PATH, "LC_ALL": "C", "HOME": home, "TMPDIR": "/tmp", **extra}


def launcher(status_fd, limits, env, argv, watch_execs=False, user=None, directory=None):
    """The launcher's command line; `watch_execs` reports the command's execs;
    a `user` runs the command as that user id, in `directory` when given."""
    return [SYSTEM_PYTHON, "-I", "-S", program("launcher.py"), str(status_fd),
            "execs" if watch_execs else "-", "-" if user is None else str(user),
            "-" if directory is None else str(directory), ",".join(limits),
            ",".join(str(value) for value in limits.values()),
            *(f"{name}={value}" for name, value in env.items()), "--", *map(str, argv)]


def system_binds():
    """bubblewrap's arguments that show the system's directories, read-only."""
    binds = []
    for path in SYSTEM_DIRS:
        if os.path.islink(path):
            binds += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            binds += ["--ro-bind", path, path]
    return binds


def program_prefix(tree, run_directory, sanitized, user=None, bubblewrap=True):
    """The command a driver puts in front of each run of the program: a
    sandbox of its own inside the driver's, which sees the system and the
    version's tree read-only, works in a fresh small run directory, has a
    fresh small /tmp, and a limit on its memory. Without bubblewrap (with
    --no-sandbox) only the launcher's limits are left, and, as root, the
    private `user` the runs take, in the run directory."""
    limits = dict(PROGRAM_LIMITS)
    tools = {}
    if sanitized:
        tools["ASAN_OPTIONS"] = (f"hard_rss_limit_mb={SANITIZER_RSS_MB}:"
                                 f"max_allocation_size_mb={SANITIZER_RSS_MB}")
    else:
        limits["AS"] = ADDRESS_SPACE
    env = environment(**tools)
    if not bubblewrap and user is None:
        # The runs keep the caller's own user, whose every process the
        # limit on processes would count, the checker's too: a busy caller
        # would make the launcher's own fork fail. There is no limit to give.
        del limits["NPROC"]
    if not bubblewrap:
        # The reaper outside the launcher, so that the launcher's exec watch
        # sees the program's own process; the launcher itself takes the
        # private user, so that the program's first exec is already that
        # user's, and its path can be read without CAP_SYS_PTRACE.
        reaped = [SYSTEM_PYTHON, "-I", "-S", program("reaper.py"), str(user)] \
            if user is not None else []
        return [*reaped, *launcher(3, limits, env, [], watch_execs=True, user=user,
                                   directory=run_directory if user is not None else None)]
    # /tmp first: the tree lies in a temporary directory, shown over it.
    # /dev is the driver's, already bubblewrap's few devices: made anew, it
    # would be bound from the machine's /dev/null afresh, which fails once
    # something has replaced that file since the driver's sandbox began.
    command = [shutil.which("bwrap") or "/usr/bin/bwrap", *system_binds(),
               "--dev-bind", "/dev", "/dev", "--proc", "/proc",
               "--size", str(RUN_TMP_BYTES), "--tmpfs", "/tmp",
               "--size", str(SHM_BYTES), "--tmpfs", "/dev/shm",
               "--ro-bind", str(tree), str(tree), *programs_bind(),
               "--size", str(RUN_DIRECTORY_BYTES), "--tmpfs", str(run_directory),
               "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent",
               "--new-session", "--as-pid-1", "--clearenv", "--chdir", str(run_directory), "--"]
    return command + launcher(3, limits, env, [], watch_execs=True)


def problem(bubblewrap=True):
    """Why the sandbox cannot start here, in one line, or None when it can
    (always, without bubblewrap). Tried once, with a command that does
    nothing."""
    if not bubblewrap:
        return None
    if shutil.which("bwrap") is None:
        return "bubblewrap (bwrap) is not installed; ./setup.sh test installs it"
    command = ["bwrap", *system_binds(), "--proc", "/proc", "--dev", "/dev", "--unshare-all",
               "--die-with-parent", "--", "/bin/true"]
    # As ourselves first, so that a sandbox that cannot start at all is told
    # as that, then as the user the versions run as.
    for user in dict.fromkeys([None, sandbox_user()]):
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=30,
                                  env=environment(), user=user, group=group_of(user),
                                  extra_groups=None if user is None else [])
        except (OSError, subprocess.SubprocessError) as error:
            return f"the versions' user, nobody, cannot be taken here: {error}"
        if done.returncode != 0:
            said = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
            return shown(said)
    return None


def sandbox_user():
    """The user id to run versions as: ours, or nobody's when we are root
    (root is not bound by the limit on processes)."""
    import pwd
    if os.geteuid() != 0:
        return None
    return pwd.getpwnam("nobody").pw_uid


def group_of(user):
    import pwd
    return None if user is None else pwd.getpwuid(user).pw_gid


class Planted(Exception):
    """A file that is not safe to read: a link, a FIFO, a directory, or too
    big. The message says which."""


def read_planted(path, limit=PLANTED_LIMIT):
    """The bytes of a file a version could have written, or made in its
    place: opened without following a link and without waiting on a FIFO,
    and read only when it is a regular file of at most `limit` bytes."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC |
                     getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise Planted(f"{os.path.basename(path)}: {error.strerror}") from None
    with os.fdopen(fd, "rb") as opened:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            raise Planted(f"{os.path.basename(path)} is not a regular file")
        data = opened.read(limit + 1)
    if len(data) > limit:
        raise Planted(f"{os.path.basename(path)} holds more than {limit >> 20} MiB")
    return data


def shown(text):
    """Text from a version or a tool as a terminal may show it: every
    control character (line ends and tabs too), and the characters that
    reorder or hide text, as a visible escape."""
    out = []
    for c in text:
        code = ord(c)
        if c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code < 0xA0 or unicodedata.category(c) in ("Cf", "Zl", "Zp", "Co", "Cs"):
            out.append(f"\\u{code:04x}")
        else:
            out.append(c)
    return "".join(out)


def cell(text):
    """Text for one cell of a Markdown table: shown escaped, with `|` as
    `\\|`, so that no byte adds a column or a row."""
    return shown(text).replace("|", "\\|")


# Without bubblewrap, as root: each build, each driver's runs of the
# program and each conventions parse run as a user id of their own, one
# that no account, no file and no process holds, dropped to by setpriv
# (no groups, no new privileges). Such a user cannot write, signal or trace
# what is root's, cannot open an ancestor's descriptors through /proc, and
# is bound by RLIMIT_NPROC; every process it holds is ended once its runs
# are done, before anything it wrote is believed.
PRIVATE_UID_START = 2_000_000_000
PRIVATE_UID_COUNT = 1_000_000
_private_taken = set()
_private_lock = threading.Lock()


def private_users_wanted(bubblewrap=True):
    """Whether runs take a private user: without bubblewrap, as root, where
    ids besides root's are mapped (a user namespace that maps root alone
    has no other user to take: there the runs stay root's)."""
    return not bubblewrap and os.geteuid() == 0 and len(private_window()) > 0


def private_window():
    """The ids private users are taken from: mapped both as users and as
    groups here."""
    users, groups = mapped_window("/proc/self/uid_map"), mapped_window("/proc/self/gid_map")
    return range(max(users.start, groups.start), min(users.stop, groups.stop))


def mapped_window(path):
    """The ids to choose private users from, inside what /proc's map gives
    this process (all of them, for real root; 65536, in many containers)."""
    ranges = []
    with open(path) as lines:
        for line in lines:
            inside, _, count = map(int, line.split())
            ranges.append((inside, inside + count))
    for low, high in ranges:
        if low <= PRIVATE_UID_START and PRIVATE_UID_START + PRIVATE_UID_COUNT <= high:
            return range(PRIVATE_UID_START, PRIVATE_UID_START + PRIVATE_UID_COUNT)
    low, high = max(ranges, key=lambda pair: pair[1] - pair[0])
    return range(max(low, high - 20000), high - 2)  # below nobody (65534) in a 65536 map


def private_user(bubblewrap=True):
    """A fresh user id (and the group of the same number) for one build or
    one driver's runs, or None when runs keep the caller's user (always,
    inside bubblewrap)."""
    import grp
    import pwd
    if not private_users_wanted(bubblewrap):
        return None
    window = private_window()
    busy = {uid for pid in process_ids() for uid in ids_of(pid)}
    with _private_lock:
        start = (os.getpid() * 7919 + len(_private_taken) * 131) % len(window)
        for step in range(len(window)):
            uid = window[(start + step) % len(window)]
            if uid in _private_taken or uid in busy or uid in (65534, 65535):
                continue
            try:
                pwd.getpwuid(uid)
                continue
            except KeyError:
                pass
            try:
                grp.getgrgid(uid)
                continue
            except KeyError:
                pass
            _private_taken.add(uid)
            return uid
    raise OSError("no free user id to run a version as")


def as_private_user(uid, chdir=None):
    """The words that run a command as `uid` (and its group alone), with no
    way back to more privilege, in `chdir` when given."""
    if uid is None:
        return []
    words = [shutil.which("setpriv", path="/usr/bin:/bin") or "/usr/bin/setpriv",
             f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--no-new-privs", "--"]
    env = shutil.which("env", path="/usr/bin:/bin") or "/usr/bin/env"
    return words + ([env, "-C", str(chdir), "--"] if chdir else [])


def process_ids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def ids_of(pid):
    """The real, effective and saved user ids of a live process (none for a
    zombie, which can do nothing, or one already gone)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
    except OSError:
        return set()
    if fields.get("State", "").strip().startswith(("Z", "X")):
        return set()
    return set(map(int, fields.get("Uid", "").split()[:3]))


def end_processes(uid):
    """Ends every process of `uid`: a process of that user kills all it may
    signal (kill(-1): every process of the user at once, however it left
    its session or parent), again until /proc shows none, since one may
    fork while the others die. True when none is left."""
    if uid is None:
        return True
    for _ in range(50):
        if not any(uid in ids_of(pid) for pid in process_ids()):
            return True
        subprocess.run([SYSTEM_PYTHON, "-S", "-c", "import os; os.kill(-1, 9)"],
                       user=uid, group=uid, extra_groups=[], env={}, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.02)
    return False


def end_private_users():
    """Ends every process of every private user taken so far."""
    with _private_lock:
        taken = set(_private_taken)
    alive = {uid for pid in process_ids() for uid in ids_of(pid)} & taken
    return all([end_processes(uid) for uid in sorted(alive)])

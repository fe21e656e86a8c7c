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
by allow-list and reports how it ended on a pipe.

What a version could have written is read by `read_planted`, which follows
no link and takes only a regular file of bounded size; whatever a version
or a tool wrote is shown through `shown` (text), `cell` (Markdown) or JSON.
"""

import os
import shutil
import stat
import subprocess
import sys
import threading
import time
import unicodedata

# Whether versions run inside bubblewrap at all: --no-sandbox turns it off,
# for a caller that already runs each submission in a container of its own.
ENABLED = True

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

# Runs inside a sandbox around the real command: sets the limits, lowering
# those it inherits and never raising one, gives every signal its default
# action, makes itself non-dumpable (so that what it runs cannot open its
# descriptors or memory through /proc), runs the command with the given
# environment and reports its wait status on the pipe, since bubblewrap's
# own exit status cannot tell a signal from an exit status. Asked to watch
# execs, it also sees every exec the command's own process makes (a seccomp
# filter hands each execve and execveat to it first) and reports their
# paths after the status, each after a NUL byte: a program that replaced
# itself with another did not end as itself. Its arguments: the pipe's
# descriptor, "execs" or "-", the limits' names and values, the
# environment's NAME=VALUE entries up to "--", the command.
LAUNCHER = """
import ctypes, os, resource, select, signal, struct, sys
status_fd = int(sys.argv[1])
for name, value in zip(sys.argv[3].split(","), sys.argv[4].split(",")):
    which = getattr(resource, "RLIMIT_" + name)
    soft, hard = resource.getrlimit(which)
    value = int(value) if hard == resource.RLIM_INFINITY else min(int(value), hard)
    resource.setrlimit(which, (value, value))
for number in range(1, signal.NSIG):
    try:
        signal.signal(number, signal.SIG_DFL)
    except (OSError, ValueError):
        pass
libc = ctypes.CDLL(None, use_errno=True)
libc.prctl(4, 0, 0, 0, 0)
end = sys.argv.index("--")
env = dict(entry.split("=", 1) for entry in sys.argv[5:end])
argv = sys.argv[end + 1:]

# The exec watch: a filter that hands x86-64's execve and execveat (and
# their x32 forms) and any call of another architecture to this launcher.
X86_64, I386 = 0xC000003E, 0x40000003
EXECS = {(X86_64, 59): 0, (X86_64, 322): 1, (X86_64, 0x40000208): 0, (X86_64, 0x40000221): 1,
         (I386, 11): 0, (I386, 358): 1}  # the call -> the argument that holds the path
listener = -1
if sys.argv[2] == "execs":
    NOTIFY, ALLOW = 0x7FC00000, 0x7FFF0000
    calls = [nr for arch, nr in EXECS if arch == X86_64]
    code = [(0x20, 0, 0, 4), (0x15, 1, 0, X86_64), (0x06, 0, 0, NOTIFY), (0x20, 0, 0, 0)]
    code += [(0x15, len(calls) - k, 0, nr) for k, nr in enumerate(calls)]
    code += [(0x06, 0, 0, ALLOW), (0x06, 0, 0, NOTIFY)]
    words = (ctypes.c_uint64 * len(code))(*(c | t << 16 | f << 24 | k << 32 for c, t, f, k in code))
    program = struct.pack("HxxxxxxP", len(code), ctypes.addressof(words))
    libc.prctl(38, 1, 0, 0, 0)
    listener = libc.syscall(317, 1, 8, program)

def thread_group(tid):
    try:
        with open(f"/proc/{tid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("Tgid:"))
    except (OSError, StopIteration, ValueError):
        return -1

def path_at(tid, address):
    try:
        fd = os.open(f"/proc/{tid}/mem", os.O_RDONLY)
        try:
            return os.pread(fd, 256, address).split(b"\\0")[0]
        finally:
            os.close(fd)
    except (OSError, OverflowError):
        return b"?"

pid = os.fork()
if pid == 0:
    try:
        os.close(status_fd)
        libc.prctl(4, 1, 0, 0, 0)  # dumpable, as any exec makes it: its path can be read
        os.execvpe(argv[0], argv, env)
    except OSError as error:
        os.write(2, f"cannot run {argv[0]}: {error.strerror}\\n".encode())
        os._exit(127)

# Each exec waits until it is noted (those of the command's own process)
# and let go on, until the command ends.
execs = []
ended = os.pidfd_open(pid)
poller = select.poll()
poller.register(ended, select.POLLIN)
if listener >= 0:
    poller.register(listener, select.POLLIN)
while ended not in dict(poller.poll()):
    notice = ctypes.create_string_buffer(80)
    if libc.ioctl(listener, 0xC0502100, notice) != 0:
        continue
    call, tid, _, nr, arch = struct.unpack_from("QIIiI", notice)
    if (arch, nr) in EXECS and len(execs) < 16 and thread_group(tid) == pid:
        execs.append(path_at(tid, struct.unpack_from("6Q", notice, 32)[EXECS[arch, nr]]))
    libc.ioctl(listener, 0xC0182101, struct.pack("QqiI", call, 0, 0, 1))
while True:
    try:
        _, status = os.waitpid(pid, 0)
        break
    except InterruptedError:
        pass
os.write(status_fd, str(status).encode() + b"".join(b"\\0" + path for path in execs))
os._exit(0)
"""


def environment(home="/tmp", **extra):
    """The environment by allow-list: PATH, the C locale (so that the
    compiler's quotes and the tools' words are the same everywhere), a HOME
    and TMPDIR of the sandbox's own, and what the caller names."""
    return {"PATH": PATH, "LC_ALL": "C", "HOME": home, "TMPDIR": "/tmp", **extra}


def launcher(status_fd, limits, env, argv, watch_execs=False):
    """The launcher's command line; `watch_execs` reports the command's execs."""
    return [SYSTEM_PYTHON, "-S", "-c", LAUNCHER, str(status_fd),
            "execs" if watch_execs else "-", ",".join(limits),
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


def program_prefix(tree, run_directory, sanitized, user=None):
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
    if not ENABLED:
        # The reaper outside the launcher, so that the launcher's exec watch
        # still sees the program's own process: setpriv's and env's execs
        # lead, then the program's.
        reaped = [SYSTEM_PYTHON, "-S", "-c", REAPER, str(user)] if user is not None else []
        return [*reaped, *launcher(3, limits, env, as_private_user(user, run_directory),
                                   watch_execs=True)]
    # /tmp first: the tree lies in a temporary directory, shown over it.
    # /dev is the driver's, already bubblewrap's few devices: made anew, it
    # would be bound from the machine's /dev/null afresh, which fails once
    # something has replaced that file since the driver's sandbox began.
    command = [shutil.which("bwrap") or "/usr/bin/bwrap", *system_binds(),
               "--dev-bind", "/dev", "/dev", "--proc", "/proc",
               "--size", str(RUN_TMP_BYTES), "--tmpfs", "/tmp",
               "--size", str(SHM_BYTES), "--tmpfs", "/dev/shm",
               "--ro-bind", str(tree), str(tree),
               "--size", str(RUN_DIRECTORY_BYTES), "--tmpfs", str(run_directory),
               "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent",
               "--new-session", "--as-pid-1", "--clearenv", "--chdir", str(run_directory), "--"]
    return command + launcher(3, limits, env, [], watch_execs=True)


def problem():
    """Why the sandbox cannot start here, in one line, or None when it can.
    Tried once, with a command that does nothing."""
    if not ENABLED:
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


# Without bubblewrap, as root, around each run of the program: made the
# subreaper of what the run starts, it runs the command (the private user's
# setpriv), and once the command has ended, kills every process of that
# user, however it left, before it ends the same way the command did, so
# that nothing of one run outlives it, holds its streams open or meets the
# next. Its arguments: the user id, the command.
REAPER = """
import ctypes, os, signal, sys
uid = int(sys.argv[1])
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status = os.waitpid(pid, 0)
def alive():
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            lines = open(f"/proc/{entry}/status").read().splitlines()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in lines if ":" in line)
        if not fields.get("State", "").strip().startswith(("Z", "X")) and \\
                str(uid) in fields.get("Uid", "").split():
            return True
    return False
for _ in range(50):
    if not alive():
        break
    killer = os.fork()
    if killer == 0:
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
        os.kill(-1, signal.SIGKILL)
        os._exit(0)
    os.waitpid(killer, 0)
try:
    while os.waitpid(-1, os.WNOHANG)[0] > 0:
        pass
except ChildProcessError:
    pass
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
os._exit(os.WEXITSTATUS(status))
"""


def private_users_wanted():
    """Whether runs take a private user: without bubblewrap, as root, where
    ids besides root's are mapped (a user namespace that maps root alone
    has no other user to take: there the runs stay root's)."""
    return not ENABLED and os.geteuid() == 0 and len(private_window()) > 0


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


def private_user():
    """A fresh user id (and the group of the same number) for one build or
    one driver's runs, or None when runs keep the caller's user."""
    import grp
    import pwd
    if not private_users_wanted():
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

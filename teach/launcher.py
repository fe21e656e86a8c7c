"""The launcher: the process at the heart of every sandbox, around the real
command. Run by path with the system's Python (`python3 -I -S launcher.py`),
from a copy the version cannot write (teach/sandbox.py makes it).

What it guards against: a command that inherits raised limits, ignored or
blocked signals, or the launcher's own memory and descriptors; and a
bubblewrap exit status that cannot tell a signal from an exit status. So it
sets the limits, lowering those it inherits and never raising one, gives
every signal its default action, makes itself non-dumpable (so that what it
runs cannot open its descriptors or memory through /proc), runs the command
with the given environment alone and reports its wait status on a pipe.

Asked to watch execs, it also sees every exec the command's own process
makes (a seccomp filter hands each execve and execveat, and any call of
another architecture, to it first) and reports their paths after the
status, each after a NUL byte: a program that replaced itself with another
did not end as itself.

Given a user, as root without bubblewrap, it runs the command as that user
(its group alone, no other groups, no new privileges) in the directory
given, dropped to in its own child, so that the command's first exec is
already the user's and dumpable. It reads the path of each exec with its
file-system ids set to those of the process that made it: the kernel then
lets it open that process's memory as its owner would, without
CAP_SYS_PTRACE, which a container's root often lacks (Docker's default
capabilities leave it out).

Each path on the pipe is tagged by its first byte: "+" a path read; "?"
the command's first exec could not be read, so the watch is blind here
(the reason follows), which says nothing of the program; "!" a later exec
could not be read, where the first could: the process hid it (it made
itself not dumpable, say).

Its arguments:

    STATUS_FD WATCH USER DIRECTORY NAMES VALUES NAME=VALUE... -- COMMAND...

STATUS_FD is the pipe's descriptor; WATCH is "execs" or "-"; USER is the
user id to run the command as, or "-" to keep the launcher's; DIRECTORY is
where the command starts, or "-" to stay; NAMES and VALUES are the limits,
comma-separated (CPU,NOFILE and 60,256: RLIMIT_CPU and RLIMIT_NOFILE); then
the environment's entries, "--" and the command.
"""

import ctypes
import os
import resource
import select
import signal
import struct
import sys

# The calls the exec watch stops: (audit architecture, call number) -> the
# argument that holds the path. x86-64's execve and execveat, their x32
# forms, and i386's.
X86_64, I386 = 0xC000003E, 0x40000003
EXECS = {(X86_64, 59): 0, (X86_64, 322): 1, (X86_64, 0x40000208): 0, (X86_64, 0x40000221): 1,
         (I386, 11): 0, (I386, 358): 1}

# The constants of prctl(2), seccomp(2) and seccomp_unotify(2) used here.
PR_SET_DUMPABLE, PR_SET_NO_NEW_PRIVS = 4, 38
SYS_SECCOMP, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER = 317, 1, 8
SECCOMP_RET_USER_NOTIF, SECCOMP_RET_ALLOW = 0x7FC00000, 0x7FFF0000
NOTIF_RECV, NOTIF_SEND = 0xC0502100, 0xC0182101
NOTIF_FLAG_CONTINUE = 1
MOST_EXECS = 16  # paths reported at most


def parse(argv):
    """The launcher's arguments: (status descriptor, whether execs are
    watched, the user id or None, the directory or None, limits by name,
    environment, command)."""
    status_fd = int(argv[1])
    user = None if argv[3] == "-" else int(argv[3])
    directory = None if argv[4] == "-" else argv[4]
    names = argv[5].split(",") if argv[5] else []
    values = [int(value) for value in argv[6].split(",")] if argv[6] else []
    end = argv.index("--")
    env = dict(entry.split("=", 1) for entry in argv[7:end])
    return (status_fd, argv[2] == "execs", user, directory, dict(zip(names, values)), env,
            argv[end + 1:])


def lowered(value, hard):
    """The value a limit is set to, soft and hard alike: never above the
    hard limit it inherits."""
    return value if hard == resource.RLIM_INFINITY else min(value, hard)


def exec_filter():
    """The seccomp filter's classic BPF program, as (code, jt, jf, k)
    instructions: a call of another architecture, and each exec call of
    x86-64's, go to the listener; any other call is allowed."""
    calls = [nr for arch, nr in EXECS if arch == X86_64]
    load_arch, load_nr, jump_eq, ret = 0x20, 0x20, 0x15, 0x06
    code = [(load_arch, 0, 0, 4), (jump_eq, 1, 0, X86_64), (ret, 0, 0, SECCOMP_RET_USER_NOTIF),
            (load_nr, 0, 0, 0)]
    code += [(jump_eq, len(calls) - k, 0, nr) for k, nr in enumerate(calls)]
    code += [(ret, 0, 0, SECCOMP_RET_ALLOW), (ret, 0, 0, SECCOMP_RET_USER_NOTIF)]
    return code


def filter_words(code):
    """The instructions as struct sock_filter lays them out, one 64-bit
    word each."""
    return [c | t << 16 | f << 24 | k << 32 for c, t, f, k in code]


def report(status, execs):
    """What goes on the status pipe: the wait status in decimal, then each
    exec's tagged path after a NUL byte."""
    return str(status).encode() + b"".join(b"\0" + path for path in execs)


def tagged(path, first):
    """An exec's entry on the pipe: its path read (bytes), or the reason it
    could not be read (str), told as the watch's blindness when it was the
    command's first exec and as the process's hiding when it was a later
    one."""
    if isinstance(path, bytes):
        return b"+" + path
    return (b"?" if first else b"!") + path.encode(errors="replace")


def thread_group(tid):
    try:
        with open(f"/proc/{tid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("Tgid:"))
    except (OSError, StopIteration, ValueError):
        return -1


def ids(tid):
    """A thread's effective user and group ids, from /proc."""
    with open(f"/proc/{tid}/status") as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return int(fields["Uid"].split()[1]), int(fields["Gid"].split()[1])


def path_at(libc, tid, address):
    """The path an exec call names, read from the calling thread's memory
    with the file-system ids of that thread (the launcher's own again
    after), or the reason it could not be read."""
    try:
        uid, gid = ids(tid)
    except (OSError, KeyError, IndexError, ValueError) as error:
        return f"its ids are not in /proc: {error}"
    own_uid, own_gid = os.geteuid(), os.getegid()
    libc.setfsgid(gid)
    libc.setfsuid(uid)
    try:
        fd = os.open(f"/proc/{tid}/mem", os.O_RDONLY)
        try:
            return os.pread(fd, 256, address).split(b"\0")[0]
        finally:
            os.close(fd)
    except (OSError, OverflowError) as error:
        return f"/proc/{tid}/mem: {getattr(error, 'strerror', None) or error}"
    finally:
        libc.setfsuid(own_uid)
        libc.setfsgid(own_gid)


def become(user, directory):
    """In the command's process: the user alone (its group, no other groups,
    no way back), dumpable again (a change of user clears it), in the
    directory given."""
    if user is not None:
        os.setgroups([])
        os.setresgid(user, user, user)
        os.setresuid(user, user, user)
    if directory is not None:
        os.chdir(directory)


def main(argv):
    status_fd, watch, user, directory, limits, env, command = parse(argv)

    # The limits, then the signals' default actions, then no dumping.
    for name, value in limits.items():
        which = getattr(resource, "RLIMIT_" + name)
        _, hard = resource.getrlimit(which)
        value = lowered(value, hard)
        resource.setrlimit(which, (value, value))
    for number in range(1, signal.NSIG):
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)

    # The exec watch: the filter, installed here, is inherited by the command.
    listener = -1
    if watch:
        words = filter_words(exec_filter())
        program_words = (ctypes.c_uint64 * len(words))(*words)
        program = struct.pack("HxxxxxxP", len(words), ctypes.addressof(program_words))
        libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
        listener = libc.syscall(SYS_SECCOMP, SECCOMP_SET_MODE_FILTER,
                                SECCOMP_FILTER_FLAG_NEW_LISTENER, program)
        if listener < 0:
            # Unwatched, a command could replace itself unseen: it is not run.
            why = os.strerror(ctypes.get_errno())
            os.write(2, f"launcher: the exec watch cannot be installed: {why}\n".encode())
            sys.exit(125)

    # The command, as its user, dumpable again as any exec makes it, so
    # that its path can be read.
    pid = os.fork()
    if pid == 0:
        try:
            os.close(status_fd)
            become(user, directory)
            libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
            libc.prctl(PR_SET_DUMPABLE, 1, 0, 0, 0)
            os.execvpe(command[0], command, env)
        except OSError as error:
            os.write(2, f"cannot run {command[0]}: {error.strerror}\n".encode())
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
        if libc.ioctl(listener, NOTIF_RECV, notice) != 0:
            continue
        call, tid, _, nr, arch = struct.unpack_from("QIIiI", notice)
        if (arch, nr) in EXECS and len(execs) < MOST_EXECS and thread_group(tid) == pid:
            path = path_at(libc, tid, struct.unpack_from("6Q", notice, 32)[EXECS[arch, nr]])
            execs.append(tagged(path, first=not execs))
        libc.ioctl(listener, NOTIF_SEND, struct.pack("QqiI", call, 0, 0, NOTIF_FLAG_CONTINUE))

    # How it ended, on the pipe.
    while True:
        try:
            _, status = os.waitpid(pid, 0)
            break
        except InterruptedError:
            pass
    os.write(status_fd, report(status, execs))
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv)

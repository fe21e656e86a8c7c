"""The reaper: without bubblewrap, as root, around each run of the program.
Run by path with the system's Python (`python3 -I -S reaper.py`), from a
copy the version cannot write (teach/sandbox.py makes it).

What it guards against: a run that leaves processes behind (forked, its
session or parent left) to hold its streams open, outlive it or meet the
next run. Made the subreaper of what the run starts, it runs the command
(the launcher, which takes the private user), and once the command has
ended, kills every process of that user, however it left, before it ends
the same way the command did.

Its arguments:

    UID COMMAND...

UID is the private user whose every process is ended; COMMAND is run by
its path as given.
"""

import ctypes
import os
import resource
import signal
import sys

PR_SET_CHILD_SUBREAPER = 36
ROUNDS = 50  # kill(-1) again while one forks as the others die


def parse(argv):
    """The reaper's arguments: (the user id, the command)."""
    return int(argv[1]), argv[2:]


def holds(fields, uid):
    """Whether a process, by the fields of its /proc status, is a live one
    of `uid` (by its real, effective, saved or file-system id)."""
    return not fields.get("State", "").strip().startswith(("Z", "X")) and \
        str(uid) in fields.get("Uid", "").split()


def alive(uid):
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/status") as status:
                lines = status.read().splitlines()
        except OSError:
            continue
        if holds(dict(line.split(":", 1) for line in lines if ":" in line), uid):
            return True
    return False


def main(argv):
    uid, command = parse(argv)

    # The command, with what it starts reaped here.
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    pid = os.fork()
    if pid == 0:
        os.execv(command[0], command)
    # Orphans the run leaves are reaped as they end, so that none stays a
    # zombie counted against the user's process limit, until the command's
    # own end.
    while True:
        try:
            ended, status = os.waitpid(-1, 0)
        except InterruptedError:
            continue
        if ended == pid:
            break

    # Every process of the user, killed by one of that user's own.
    for _ in range(ROUNDS):
        if not alive(uid):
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

    # The command's own ending, passed on; the reaper sits outside the
    # launcher's limits, so it writes no core file of its own.
    if os.WIFSIGNALED(status):
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    os._exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main(sys.argv)

"""Where the versions write without bubblewrap, and how much.

Inside bubblewrap each run writes only small file systems of its own.
Without it (--no-sandbox), as root, each build and each driver's runs take
a private user (teach/sandbox.py), which can write the directories given to
it and the machine's shared ones (/tmp, /var/tmp, /dev/shm...), where the
checker's own files lie too: one version that filled them would leave every
version of the class, its own included, unjudged, and its files behind.

What guards against that, with no mount, quota or namespace (a container
with default capabilities allows none):
- each user given directories is watched, a few times a second: what it
  holds there, in the shared places and in files it still holds open after
  removing them is added up, and a user past its allowance (in bytes or in
  files) has every process ended and all it wrote removed at once; whoever
  ran it is told it filled the disk (`Holder.over`);
- a user is given its allowance only when the disk has room for it beside
  every other user's whole allowance and the checker's own reserve: else
  it waits for the others to end, and, with none left, is refused
  (`DiskShort`), so that a disk already short is told as the checker's;
- when its run ends, every process of the user is ended and its files in
  the shared places are removed, found by owner without following a link.
RLIMIT_FSIZE (the launcher's) bounds each file besides.
"""

import contextlib
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

from teach import sandbox

# The machine's directories any user may write: what a private user holds
# there is counted, and removed when its run ends.
SHARED_PLACES = ("/tmp", "/var/tmp", "/dev/shm", "/dev/mqueue", "/run/lock")

# What each kind of user may write in all: a driver's runs as much as one
# run of the sandbox has (its run directory and its /tmp), a build what a
# build of this exercise could ever need (it writes 2 MB).
RUN_DISK_BYTES = sandbox.RUN_DIRECTORY_BYTES + sandbox.RUN_TMP_BYTES
BUILD_DISK_BYTES = 256 << 20
MOST_FILES = 10000  # files and directories a user may hold: each takes an inode

# Free space the checker keeps for its own files (results, traces) beside
# every allowance given; what a user may write past its allowance before the
# watch sees it (a run writes some GB/s; measured on a busy machine, under
# 128 MiB); and the time between two looks at the users.
RESERVE_BYTES = 128 << 20
OVERSHOOT_BYTES = 128 << 20
WATCH_SECONDS = 0.025
PROCESS_SECONDS = 0.25
WATCH_NICENESS = -10  # the watch's thread's priority (root may raise it)
ROOM_WAIT_SECONDS = 1.0  # between two looks for room, while others hold it


class DiskShort(Exception):
    """The disk has no room for an allowance, and no other user holds any
    that could be given back."""


class Holder:
    """One private user's allowance while it runs: its own directories (the
    checker's, given to it), its allowance and what it was last seen to
    hold, and, once it passed the allowance, why it was stopped."""

    def __init__(self, uid, allowance, directories):
        self.uid = uid
        self.allowance = allowance
        self.directories = [str(path) for path in directories]
        self.used = 0
        self.over = ""


class Watch:
    """The users given an allowance, and the threads that watch them."""

    def __init__(self):
        self.changed = threading.Condition()
        self.holders = {}
        self.thread = None
        self.opened = {}  # uid -> bytes its processes hold open with no name, as last seen

    @contextlib.contextmanager
    def held(self, uid, allowance, directories=()):
        """While the block runs, `uid` may write `allowance` bytes in all, in
        `directories` and the shared places; on its end every process of the
        user is ended and its files in the shared places are removed. Yields
        the Holder (None for no private user: nothing to watch)."""
        if uid is None:
            yield None
            return
        holder = Holder(uid, allowance, directories)
        with self.changed:
            while True:
                free = room(self.places(holder))
                given = sum(max(0, other.allowance + OVERSHOOT_BYTES - other.used)
                            for other in self.holders.values())
                if free - given - RESERVE_BYTES >= allowance + OVERSHOOT_BYTES:
                    break
                if not self.holders:
                    need = (allowance + OVERSHOOT_BYTES + RESERVE_BYTES) >> 20
                    raise DiskShort(f"the disk where the checker works has {free >> 20} MiB free, "
                                    f"less than the {need} MiB it keeps for a version's build "
                                    f"or runs and its own files")
                self.changed.wait(ROOM_WAIT_SECONDS)
            self.holders[uid] = holder
            if self.thread is None:
                self.thread = threading.Thread(target=self.watch, daemon=True)
                self.thread.start()
                threading.Thread(target=self.tidy, daemon=True).start()
        try:
            yield holder
        finally:
            # What the user left is gone before its allowance is given back,
            # so that a user waiting for room never finds the disk still full
            # of it with no one left holding any (and gives up).
            try:
                sandbox.end_processes(uid)
                remove_shared(uid)
            finally:
                with self.changed:
                    del self.holders[uid]
                    self.changed.notify_all()

    def places(self, holder):
        """The directories whose file systems an allowance is taken from."""
        return [tempfile.gettempdir(), *holder.directories]

    def watch(self):
        """Every WATCH_SECONDS: what each user holds. One past its allowance
        is stopped: from then on, until its run ends, every process of its
        seen is killed at each look (a run the driver starts after it is
        stopped too). Nothing slower is done here: `tidy` removes files."""
        # Ahead of the runs it watches, however busy the machine: a run that
        # writes while the watch waits for a core fills the disk meanwhile.
        with contextlib.suppress(OSError):
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), WATCH_NICENESS)
        while True:
            time.sleep(WATCH_SECONDS)
            with self.changed:
                holders = dict(self.holders)
            if not holders:
                continue
            sizes, files = usage(holders)
            for uid, holder in holders.items():
                sizes[uid] += self.opened.get(uid, 0)
                holder.used = sizes[uid]
                if holder.over or (sizes[uid] <= holder.allowance and files[uid] <= MOST_FILES):
                    continue
                holder.over = (f"{files[uid]} files, more than the {MOST_FILES}"
                               if files[uid] > MOST_FILES else
                               f"{sizes[uid] >> 20} MiB, more than the {holder.allowance >> 20} MiB")
            stopped = {uid for uid, holder in holders.items() if holder.over}
            if stopped:
                for pid in processes_of(stopped):
                    with contextlib.suppress(OSError):
                        os.kill(pid, signal.SIGKILL)

    def tidy(self):
        """Every PROCESS_SECONDS: what each user's processes hold open with
        no name (/proc is slow to read), and everything a stopped user
        wrote, removed (removing big files is slow too)."""
        while True:
            time.sleep(PROCESS_SECONDS)
            with self.changed:
                holders = dict(self.holders)
            if not holders:
                continue
            self.opened = held_open(set(holders))
            for holder in holders.values():
                if holder.over:
                    for directory in holder.directories:
                        empty(directory)
                    remove_shared(holder.uid)


WATCH = Watch()


def room(directories):
    """The free bytes of the fullest file system among `directories`'."""
    free = []
    for directory in directories:
        try:
            found = os.statvfs(directory)
        except OSError:
            continue
        free.append(found.f_bavail * found.f_frsize)
    return min(free, default=0)


def usage(holders):
    """Bytes and files each user of `holders` holds in its directories and
    in the shared places (the same file counted once)."""
    sizes = dict.fromkeys(holders, 0)
    files = dict.fromkeys(holders, 0)
    seen = set()

    def count(uid, path):
        for status in tree_of(path):
            files[uid] += 1
            if (status.st_dev, status.st_ino) not in seen:
                seen.add((status.st_dev, status.st_ino))
                sizes[uid] += status.st_blocks * 512

    for uid, holder in holders.items():
        for directory in holder.directories:
            count(uid, directory)
    for uid, path, _ in shared_entries(set(holders)):
        count(uid, path)
    return sizes, files


def held_open(uids):
    """Bytes each user of `uids` holds in files its processes have open
    with no name left (removed while open, or never named: a memfd), each
    file counted once."""
    sizes, seen = {}, set()
    for pid in sandbox.process_ids():
        found = sandbox.ids_of(pid) & uids
        if not found:
            continue
        for status in removed_open(pid):
            if (status.st_dev, status.st_ino) not in seen:
                seen.add((status.st_dev, status.st_ino))
                sizes[min(found)] = sizes.get(min(found), 0) + status.st_blocks * 512
    return sizes


def processes_of(uids):
    """The live processes of the users of `uids`."""
    return [pid for pid in sandbox.process_ids() if sandbox.ids_of(pid) & uids]


def tree_of(path):
    """The status of `path` and of everything under it, no link followed."""
    stack = [path]
    while stack:
        where = stack.pop()
        try:
            status = os.lstat(where)
        except OSError:
            continue
        yield status
        if stat.S_ISDIR(status.st_mode):
            try:
                stack.extend(os.path.join(where, name) for name in os.listdir(where))
            except OSError:
                pass


def removed_open(pid):
    """The status of each regular file a process holds open that has no
    name left (removed while open, or never named: a memfd)."""
    found = []
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for fd in descriptors:
        try:
            status = os.stat(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if stat.S_ISREG(status.st_mode) and status.st_nlink == 0:
            found.append(status)
    return found


def shared_places():
    """The shared places of this machine, each once, and the caller's own
    temporary directory (TMPDIR) when it is another."""
    places, seen = [], set()
    for place in (*SHARED_PLACES, tempfile.gettempdir()):
        try:
            status = os.stat(place)
        except OSError:
            continue
        if (status.st_dev, status.st_ino) not in seen:
            seen.add((status.st_dev, status.st_ino))
            places.append(place)
    return places


def shared_entries(uids):
    """(uid, path, status) of each entry that a user of `uids` holds in the
    shared places: walked without following a link, into each directory
    another user may write (one writable by all), since those are the only
    ones where a user can make an entry that is not under one of its own."""
    for place in shared_places():
        stack = [place]
        while stack:
            where = stack.pop()
            try:
                names = os.listdir(where)
            except OSError:
                continue
            for name in names:
                path = os.path.join(where, name)
                try:
                    status = os.lstat(path)
                except OSError:
                    continue
                if status.st_uid in uids:
                    yield status.st_uid, path, status
                elif stat.S_ISDIR(status.st_mode) and status.st_mode & stat.S_IWOTH:
                    stack.append(path)


def remove_shared(uid):
    """Removes every entry `uid` holds in the shared places (its processes
    ended first, so that none writes meanwhile)."""
    for _, path, status in list(shared_entries({uid})):
        remove(path, status)


def empty(directory):
    """Removes everything in `directory`, which stays."""
    try:
        names = os.listdir(directory)
    except OSError:
        return
    for name in names:
        path = os.path.join(directory, name)
        try:
            remove(path, os.lstat(path))
        except OSError:
            pass


def remove(path, status):
    """Removes one entry, a whole directory with what it holds, following
    no link: rm's own walk, which takes a tree of any depth."""
    if stat.S_ISDIR(status.st_mode):
        subprocess.run([shutil.which("rm", path="/usr/bin:/bin") or "/bin/rm", "-rf",
                        "--one-file-system", "--", path],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return
    try:
        os.unlink(path)
    except OSError:
        pass


def closed(path, user):
    """Makes a directory of the checker's readable by root and by `user`'s
    group alone (a private user's group has its number), written by root
    alone."""
    os.chown(path, 0, user)
    os.chmod(path, 0o750)


def filled_words(holder, build=False):
    """What a check says of a version whose user passed its allowance: its
    runs', or its build's."""
    if build:
        return (f"the build filled the disk: it wrote {holder.over} a build may (in its "
                f"directory and /tmp), so it was stopped and all it wrote removed; a version "
                f"of this exercise builds in 2 MB")
    return (f"the version filled the disk: its runs wrote {holder.over} a driver's runs may "
            f"(in their run directory, /tmp, /var/tmp and /dev/shm, with strace's traces of what "
            f"they write), so they were stopped and all they wrote removed. To change: write no "
            f"file; the exercise needs none")

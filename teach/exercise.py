"""What teach/heap.py and teach/step.py share: reading their arguments,
the file they write (teach/mistakes.py and bench/bench.py write theirs
the same way), running one of the project's own tools (gnuplot) within a
time limit, and laying heap blocks out to scale. Building and running a
version of main.cpp is teach/version.py's.

Every failure ends the script with one line, "TOOL: what went wrong".
"""

import argparse
import atexit
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# More entries than this make the heap picture's blocks too narrow for
# their labels; the step-through page, which lists its blocks, shows more.
MAX_ENTRIES = 8
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
DECIMAL = re.compile(r"[+-]?[0-9]+")
# The exercise's texts, each as the step of its dialogue it begins (the
# banner's typo is the exercise's own).
TEXTS = {"the banner": "Dyanmic Memory: Arrays",
         "the count prompt": "How many numbers would you like to add?",
         "entry prompt": "Enter a number: ", "the sum line": "The sum is ",
         "the release announcement": "Now we can delete...",
         "notice": "   Deleting integer number ",
         "the array's notice": "Now we can delete the array of pointers",
         "the closing lines": "Done!"}


class Parser(argparse.ArgumentParser):
    """argparse, with each error on one line and no usage text."""

    def error(self, message):
        sys.exit(f"{self.prog}: {message}")


def fail(message):
    """End the script with one line naming it."""
    sys.exit(f"{Path(sys.argv[0]).name}: {message}")


def entries_from(arguments, most=MAX_ENTRIES):
    """The entries as integers; a bad one, or more than `most`, ends the
    script with one line."""
    if len(arguments) > most:
        fail(f"{len(arguments)} entries is too many to draw; give at most {most}")
    entries = []
    for argument in arguments:
        if not DECIMAL.fullmatch(argument) or not INT32_MIN <= int(argument) <= INT32_MAX:
            fail(f"'{argument}' is not a decimal 32-bit integer")
        entries.append(int(argument))
    return entries


def dialogue(entries):
    """What a user types for these entries: the count, then each entry, a line each."""
    return "".join(f"{n}\n" for n in [len(entries), *entries])


def wrapped(total):
    """A sum as the program's 32-bit sum shows it, wrapped modulo 2^32."""
    return (total + 2**31) % 2**32 - 2**31


def require(tools, job):
    for tool in tools:
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed; ./setup.sh {job} installs it")


# A link into /proc that stands for an open file descriptor, as /dev/stdout
# and /dev/fd/N do: /proc/PID/fd/N (or a thread's /proc/PID/task/TID/fd/N).
DESCRIPTOR_LINK = re.compile(r"/proc/(\d+)(?:/task/\d+)?/fd/(\d+)")


def followed(path):
    """Where a path leads once every symbolic link on the way is followed:
    (the path it names, or None where the last link names an open file
    descriptor, and that descriptor's link)."""
    here = os.path.abspath(path)
    for _ in range(40):
        here = os.path.join(os.path.realpath(os.path.dirname(here)), os.path.basename(here))
        if not os.path.islink(here):
            return here, None
        if DESCRIPTOR_LINK.fullmatch(here):
            return None, here
        here = os.path.join(os.path.dirname(here), os.readlink(here))
    fail(f"cannot write {path}: too many levels of symbolic links")


class OutputFile:
    """The file a script writes, checked before any work is done.

    A regular file, or a name that is not there yet, is replaced whole:
    opening makes a temporary file beside it, so that a place that cannot be
    written is refused at once, and write() renames it into place once the
    text is complete; a run that fails on the way leaves the old file as it
    was and no temporary behind. A symbolic link is followed, and the file
    it leads to is what is written, the same way, in that file's directory;
    the link stays. Anything else, a device, a FIFO or a terminal, is opened
    for writing at once (a FIFO waits for its reader here) and written
    through, as tee does, never replaced. A link that names one of this
    process's file descriptors (/dev/stdout, /dev/fd/N) is written through
    that descriptor. Every refusal is one line.
    """

    def __init__(self, path):
        self.path, self.temporary, self.through = str(path), None, None
        atexit.register(self.close)
        if not self.path:
            fail("the name of the file to write is empty")
        target, descriptor = followed(self.path)
        try:
            if descriptor:
                pid, number = map(int, DESCRIPTOR_LINK.fullmatch(descriptor).groups())
                self.through = (os.dup(number) if pid == os.getpid()
                                else os.open(descriptor, os.O_WRONLY | os.O_CLOEXEC))
                self.check_open_for_writing()
                return
            if os.path.isdir(target):
                fail(f"{self.path} is a directory; give the name of a file to write")
            if os.path.exists(target) and not os.path.isfile(target):
                self.through = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
                return
            if not os.path.isdir(os.path.dirname(target)):
                fail(f"cannot write {self.path}: there is no directory {os.path.dirname(target)}")
            self.target = target
            handle, self.temporary = tempfile.mkstemp(dir=os.path.dirname(target),
                                                      prefix=f".{os.path.basename(target)}.")
            os.close(handle)
        except OSError as error:
            fail(f"cannot write {self.path}: {error.strerror}")

    def check_open_for_writing(self):
        flags = fcntl.fcntl(self.through, fcntl.F_GETFL) & os.O_ACCMODE
        if flags == os.O_RDONLY:
            fail(f"cannot write {self.path}: it is open for reading only")

    def __enter__(self):
        return self

    def write(self, text):
        data = text.encode()
        try:
            if self.through is not None:
                # What the script printed before must come out first.
                sys.stdout.flush()
                view = memoryview(data)
                while view:
                    view = view[os.write(self.through, view):]
                return
            # The mode a new file would get; a file replaced keeps its own.
            mode = (os.stat(self.target).st_mode & 0o7777 if os.path.isfile(self.target)
                    else 0o666 & ~current_umask())
            Path(self.temporary).write_bytes(data)
            os.chmod(self.temporary, mode)
            os.replace(self.temporary, self.target)
        except OSError as error:
            fail(f"cannot write {self.path}: {error.strerror}")

    def close(self):
        if self.through is not None:
            os.close(self.through)
            self.through = None
        if self.temporary and os.path.exists(self.temporary):
            os.remove(self.temporary)

    def __exit__(self, *_):
        self.close()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def run(command, timeout, **options):
    """subprocess.run in the project's root within a time limit; a time-out,
    or a failure where check=True, ends the script with one line."""
    shown = " ".join(map(str, command))
    try:
        return subprocess.run(command, cwd=ROOT, timeout=timeout, **options)
    except subprocess.TimeoutExpired:
        fail(f"{shown} did not finish in {timeout} seconds")
    except subprocess.CalledProcessError as failed:
        fail(f"{shown} failed with status {failed.returncode}")


def lay_out(blocks):
    """Give each block its extent in bytes, for drawing them to scale.

    A block's extent reaches the next block's address. The last one has
    nothing after it: when the block before it asked for as many bytes it
    gets that block's extent ("extent_from_neighbour"), as malloc serves
    equal requests from equal chunks; otherwise its extent stays None.
    Each block is a dict with "address" (an int) and "asked" (bytes).
    """
    in_place = sorted(blocks, key=lambda b: b["address"])
    for block, after in zip(in_place, in_place[1:]):
        block["extent"] = after["address"] - block["address"]
    if not in_place:
        return
    last = in_place[-1]
    last["extent"] = None
    if len(in_place) >= 2 and in_place[-2]["asked"] == last["asked"]:
        last["extent"] = in_place[-2]["extent"]
        last["extent_from_neighbour"] = True

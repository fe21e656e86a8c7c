"""What teach/heap.py and teach/step.py share: reading their arguments,
the file they write, building the program, running a command within a time
limit, and laying heap blocks out to scale.

Every failure ends the script with one line, "TOOL: what went wrong".
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# More entries than this make the blocks too narrow for their labels.
MAX_ENTRIES = 8
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
DECIMAL = re.compile(r"[+-]?[0-9]+")


class Parser(argparse.ArgumentParser):
    """argparse, with each error on one line and no usage text."""

    def error(self, message):
        sys.exit(f"{self.prog}: {message}")


def fail(message):
    """End the script with one line naming it."""
    sys.exit(f"{Path(sys.argv[0]).name}: {message}")


def entries_from(arguments):
    """The entries as integers; a bad one ends the script with one line."""
    if len(arguments) > MAX_ENTRIES:
        fail(f"{len(arguments)} entries is too many to draw; give at most {MAX_ENTRIES}")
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


class OutputFile:
    """The file a script writes, checked before any work is done.

    Opening it makes a temporary file beside the destination, so that a path
    that cannot be written (a directory, a place such as /proc) is refused
    at once; write() then puts the text in place whole, and a run that
    fails on the way leaves no file behind.
    """

    def __init__(self, path):
        self.path = Path(path)
        if self.path.is_dir():
            fail(f"{path} is a directory; give the name of a file to write")
        try:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            handle, self.temporary = tempfile.mkstemp(dir=self.path.parent,
                                                      prefix=f".{self.path.name}.")
            os.close(handle)
        except OSError as error:
            fail(f"cannot write {path}: {error.strerror}")

    def __enter__(self):
        return self

    def write(self, text):
        try:
            Path(self.temporary).write_text(text)
            os.chmod(self.temporary, 0o644)
            os.replace(self.temporary, self.path)
        except OSError as error:
            fail(f"cannot write {self.path}: {error.strerror}")

    def __exit__(self, *_):
        if os.path.exists(self.temporary):
            os.remove(self.temporary)


def build(preset):
    """Configure (once) and build a CMake preset. Its tools' output is hidden;
    when a step fails the compiler's messages show above the one line."""
    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    binary_dir = next(p["binaryDir"] for p in presets if p["name"] == preset)
    if not Path(binary_dir.replace("${sourceDir}", str(ROOT)), "CMakeCache.txt").exists():
        run(["cmake", "--preset", preset], timeout=300, check=True, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", preset], timeout=600, check=True,
        stdout=subprocess.DEVNULL)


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

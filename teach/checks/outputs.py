"""Check how the scripts write their output file, whatever the path names.

The shared OutputFile (teach/exercise.py) is put through each kind of path
in a temporary directory: a regular file and a new name are replaced whole,
only once the text is complete; a symbolic link is followed and its target
written, the link left a link; a FIFO, a character device made with mknod
(root only: a node of this check's own, never the machine's /dev) and
/dev/stdout (first through a link of the check's own made as it is) are
written through, never replaced; an empty name, a
directory, a missing directory and a place that cannot be written are each
refused in one line. Then each script that writes a file (heap.py, step.py,
mistakes.py, bench.py) is run with each refused name, to show that it
refuses in one line before any work.

    python3 -m teach.checks.outputs

Needs what the scripts check for before they look at the name: cmake,
gnuplot and awk (./setup.sh bench docs installs them).
"""

import os
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
from teach.exercise import OutputFile

# Larger than a pipe's buffer, so that a reader that got it all got it from
# more than one write.
TEXT = "".join(f"line {n} of the page\n" for n in range(40_000))
IS_ROOT = os.geteuid() == 0
# A place no one may create a file in. Root is not stopped by permissions,
# but sysfs refuses to create files for root too.
UNWRITABLE_DIRECTORY = "/sys" if IS_ROOT else None
# A refusal comes before any work: the scripts build and run nothing first.
REFUSAL_SECONDS = 10

failures = []
passed = 0


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
        print(f"ok    {name}")
    else:
        failures.append(name)
        print(f"FAIL  {name}{': ' + detail if detail else ''}")


def refusal(path):
    """The one line OutputFile ends the script with for this path, or None
    when it accepted the path."""
    try:
        OutputFile(path).close()
    except SystemExit as refused:
        return str(refused.code)
    return None


def leftovers(directory, *expected):
    """Files in a directory besides the expected ones: a temporary left behind."""
    return sorted(set(os.listdir(directory)) - set(expected))


def regular_file(scratch):
    page = scratch / "page.html"
    page.write_text("the old page\n")
    page.chmod(0o640)
    with OutputFile(str(page)) as out:
        check("a regular file is untouched until the text is complete",
              page.read_text() == "the old page\n")
        out.write(TEXT)
    check("a regular file is replaced by the whole text", page.read_text() == TEXT)
    check("a regular file keeps its mode", stat.S_IMODE(page.stat().st_mode) == 0o640,
          oct(page.stat().st_mode))
    check("a regular file leaves no temporary behind", not leftovers(scratch, "page.html"),
          str(leftovers(scratch, "page.html")))

    with OutputFile(str(page)):
        pass  # a run that fails before it writes
    check("a run that writes nothing leaves the file as it was, and no temporary",
          page.read_text() == TEXT and not leftovers(scratch, "page.html"))


def new_path(scratch):
    page = scratch / "new.svg"
    with OutputFile(str(page)) as out:
        out.write(TEXT)
    mask = os.umask(0)
    os.umask(mask)
    check("a new name becomes a file holding the text",
          page.is_file() and page.read_text() == TEXT)
    check("a new file gets the mode the umask leaves",
          stat.S_IMODE(page.stat().st_mode) == 0o666 & ~mask, oct(page.stat().st_mode))


def symbolic_link(scratch):
    elsewhere = scratch / "elsewhere"
    elsewhere.mkdir()
    target = elsewhere / "target.svg"
    target.write_text("the old picture\n")
    link = scratch / "link.svg"
    link.symlink_to(os.path.relpath(target, scratch))
    with OutputFile(str(link)) as out:
        out.write(TEXT)
    check("a symbolic link stays a link to the same target",
          link.is_symlink() and os.readlink(link) == os.path.relpath(target, scratch))
    check("a symbolic link's target is written", target.read_text() == TEXT)
    check("a link's target leaves no temporary in its directory",
          not leftovers(elsewhere, "target.svg"), str(leftovers(elsewhere, "target.svg")))

    dangling = scratch / "dangling.svg"
    dangling.symlink_to(elsewhere / "not-yet.svg")
    with OutputFile(str(dangling)) as out:
        out.write(TEXT)
    check("a link to a name not there yet creates its target, and stays a link",
          dangling.is_symlink() and (elsewhere / "not-yet.svg").read_text() == TEXT)


def fifo(scratch):
    path = scratch / "fifo"
    os.mkfifo(path)
    received = []
    reader = threading.Thread(target=lambda: received.append(path.read_text()), daemon=True)
    reader.start()
    with OutputFile(str(path)) as out:
        out.write(TEXT)
    reader.join(timeout=20)
    check("a FIFO's reader gets the whole text", received == [TEXT],
          f"got {len(received[0]) if received else 'nothing'} of {len(TEXT)} characters")
    check("a FIFO stays a FIFO", stat.S_ISFIFO(os.stat(path).st_mode))


def devices(scratch):
    if not IS_ROOT:
        print("skip  character devices: mknod needs root")
        return
    # Nodes of this check's own that stand for /dev/null (1, 3) and /dev/full
    # (1, 7): written through, they must stay devices.
    null, full = scratch / "null", scratch / "full"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    with OutputFile(str(null)) as out:
        out.write(TEXT)
    after = os.stat(null)
    check("a character device is written through and stays that device",
          stat.S_ISCHR(after.st_mode) and after.st_rdev == os.makedev(1, 3))
    check("a character device leaves no temporary beside it",
          not leftovers(scratch, "null", "full"), str(leftovers(scratch, "null", "full")))
    try:
        with OutputFile(str(full)) as out:
            out.write(TEXT)
        said = None
    except SystemExit as refused:
        said = str(refused.code)
    check("a device that refuses the text ends the script in one line",
          said == f"outputs.py: cannot write {full}: No space left on device", repr(said))
    check("a device that refuses the text stays that device",
          os.stat(full).st_rdev == os.makedev(1, 7))


def standard_output(scratch):
    """/dev/stdout, in a child whose standard output is a pipe, then a file
    opened for appending: the text must arrive as printed output would.

    The name tried first is a link of this check's own, made as /dev/stdout
    is (to /proc/self/fd/1), so that an OutputFile that replaces what it is
    given replaces that link, not the machine's; /dev/stdout itself is tried
    only once the link has passed."""
    link = scratch / "stdout"
    link.symlink_to(os.readlink("/dev/stdout") if os.path.islink("/dev/stdout")
                    else "/proc/self/fd/1")
    log = scratch / "log"
    for name, path in (("a link made as /dev/stdout is", link), ("/dev/stdout", "/dev/stdout")):
        command = [sys.executable, "-m", "teach.checks.programs.prints_then_writes", str(path)]
        piped = subprocess.run(command, cwd=ROOT, input=TEXT, capture_output=True, text=True, timeout=20)
        check(f"{name} on a pipe prints the text after what was printed before",
              piped.returncode == 0 and piped.stdout == "printed first\n" + TEXT,
              piped.stderr.strip() or f"{len(piped.stdout)} characters")
        log.write_text("earlier lines\n")
        with open(log, "a") as appended:
            done = subprocess.run(command, cwd=ROOT, input=TEXT, stdout=appended,
                                  stderr=subprocess.PIPE, text=True, timeout=20)
        check(f"{name} on a file opened for appending adds the text to it",
              done.returncode == 0 and log.read_text() == "earlier lines\nprinted first\n" + TEXT,
              done.stderr.strip())
        if path == link:
            check("a link made as /dev/stdout is stays a link", link.is_symlink())
            if failures:
                print("skip  /dev/stdout itself: the link made as it is was not written through")
                return


def refusals(scratch):
    """Each name OutputFile must refuse, with the one line it must say."""
    cases = [
        ("an empty name", "", "the name of the file to write is empty"),
        ("a directory", str(scratch), f"{scratch} is a directory; give the name of a file to write"),
        ("a missing directory", str(scratch / "no" / "page.html"),
         f"cannot write {scratch / 'no' / 'page.html'}: there is no directory {scratch / 'no'}"),
    ]
    if UNWRITABLE_DIRECTORY:
        cases.append(("a directory no one may write (sysfs)", f"{UNWRITABLE_DIRECTORY}/page.html",
                      f"cannot write {UNWRITABLE_DIRECTORY}/page.html: Permission denied"))
    else:
        locked = scratch / "locked"
        locked.mkdir(mode=0o555)
        cases.append(("a read-only directory", str(locked / "page.html"),
                      f"cannot write {locked / 'page.html'}: Permission denied"))
    for name, path, said in cases:
        got = refusal(path)
        check(f"{name} is refused in one line", got == f"outputs.py: {said}", repr(got))
    return cases


def scripts_refuse(cases):
    """Every script that writes a file refuses each of these names at once."""
    scripts = [
        ("teach.heap", ["--out"], ["1", "2"]),
        ("teach.step", ["--out"], ["1", "2"]),
        ("teach.mistakes", ["--out"], []),
        ("bench.bench", ["--plot"], ["--runs", "1"]),
    ]
    for script, option, rest in scripts:
        for name, path, said in cases:
            started = time.monotonic()
            done = subprocess.run([sys.executable, "-m", script, *option, path, *rest], cwd=ROOT,
                                  capture_output=True, text=True, timeout=REFUSAL_SECONDS * 3,
                                  stdin=subprocess.DEVNULL)
            took = time.monotonic() - started
            expected = f"{script.rsplit('.', 1)[1]}.py: {said}"
            check(f"{script} refuses {name} in one line, at once",
                  done.returncode == 1 and done.stderr == expected + "\n" and not done.stdout
                  and took < REFUSAL_SECONDS,
                  f"status {done.returncode} after {took:.1f} s, said {done.stderr!r}")


def main():
    with tempfile.TemporaryDirectory(prefix="outputs-") as name:
        scratch = Path(name)
        for case in (regular_file, new_path, symbolic_link, fifo, devices, standard_output):
            place = scratch / case.__name__
            place.mkdir()
            case(place)
        place = scratch / "refusals"
        place.mkdir()
        scripts_refuse(refusals(place))
    print(f"{passed} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

"""How long the checker takes a student and a teacher: teach/check.py on one
version alone, and on a class of versions, pinned to the cores given.

The test drivers are built first, once, so that only the checking is
timed. The class is the versions of teach/checks/versions/ (the .cpp files)
and main.cpp, repeated until there are as many as asked.

    python3 -m bench.checker                          # one version, every core
    python3 -m bench.checker --cores 0,1              # one version on two cores
    python3 -m bench.checker --cores 0,1 --class 30   # and thirty versions
"""

import argparse
import itertools
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CHECK = ["-m", "teach.check"]  # run from ROOT
VERSIONS = ROOT / "teach" / "checks" / "versions"


def build_drivers():
    for step in (["cmake", "--preset", "test"], ["cmake", "--build", "--preset", "test"]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def seconds(cores, files):
    """Wall-clock seconds of one check.py run over `files` on `cores`."""
    pinned = ["taskset", "-c", cores] if cores else []
    jobs = len(cores.split(",")) if cores else len(os.sched_getaffinity(0))
    start = time.monotonic()
    subprocess.run([*pinned, sys.executable, *CHECK, "--jobs", str(jobs), *map(str, files)],
                   cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def a_class(count, scratch):
    """`count` versions: the checker's own, then again, each under its own name."""
    sources = [ROOT / "main.cpp", *sorted(VERSIONS.glob("*.cpp"))]
    files = []
    for number, source in zip(range(count), itertools.cycle(sources)):
        copy = Path(scratch) / f"{number:02d}-{source.name}"
        copy.write_text(source.read_text())
        files.append(copy)
    return files


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m bench.checker", description=__doc__.split("\n\n")[0])
    parser.add_argument("--cores", default="", help="cores to pin to, as taskset -c takes them")
    parser.add_argument("--class", dest="size", type=int, default=0,
                        help="also time a class of this many versions")
    args = parser.parse_args()
    if args.size < 0:
        parser.error("--class must be 0 or more")
    build_drivers()
    where = f"on cores {args.cores}" if args.cores else f"on {len(os.sched_getaffinity(0))} cores"
    print(f"one version (main.cpp) {where}: {seconds(args.cores, [ROOT / 'main.cpp']):.1f} s")
    if args.size:
        with tempfile.TemporaryDirectory(prefix="bench-class-") as scratch:
            files = a_class(args.size, scratch)
            print(f"{args.size} versions {where}: {seconds(args.cores, files):.0f} s")


if __name__ == "__main__":
    main()

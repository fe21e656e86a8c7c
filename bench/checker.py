"""How long the checker takes a student and a teacher, against its floor:
teach/check.py on one version alone, and on a class of versions, pinned to
the cores given, each run paired with one of bench/floor.py on the same
files and cores (the work any checker of the same checks must do).

The pairs go checker, floor, checker, floor..., so that both meet the same
load on a busy machine, and each figure is a pair's checker/floor: the
least and most of them are printed, with the seconds they came from. The
test drivers are built first, once, so that only the checking is timed; the
checker's time is its whole run, the floor's the work it reports (without
its start and the configuring it does once to read the build lines). The
class is the versions of teach/checks/versions/ (the .cpp files) and
main.cpp, repeated until there are as many as asked.

    python3 -m bench.checker                                     # one version, every core
    python3 -m bench.checker --cores 0,1                         # one version on two cores
    python3 -m bench.checker --cores 0,1 --class 30 --pairs 3    # and thirty versions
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
FLOOR = ["-m", "bench.floor"]
VERSIONS = ROOT / "teach" / "checks" / "versions"


def build_drivers():
    for step in (["cmake", "--preset", "test"], ["cmake", "--build", "--preset", "test"]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def pinned(cores, module, files):
    """The command that runs a module over `files` on `cores`, as many jobs
    at once as there are cores."""
    jobs = len(cores.split(",")) if cores else len(os.sched_getaffinity(0))
    return [*(["taskset", "-c", cores] if cores else []), sys.executable, *module,
            "--jobs", str(jobs), *map(str, files)]


def checker_seconds(cores, files):
    """Wall-clock seconds of one check.py run over `files` on `cores`."""
    start = time.monotonic()
    subprocess.run(pinned(cores, CHECK, files), cwd=ROOT, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def floor_seconds(cores, files):
    """The seconds bench/floor.py reports for its work over `files` on
    `cores` (its last line)."""
    done = subprocess.run(pinned(cores, FLOOR, files), cwd=ROOT, capture_output=True, text=True,
                          check=True)
    return float(done.stdout.split()[-2])


def paired(cores, files, pairs):
    """(checker, floor) seconds of each pair, run one after the other."""
    return [(checker_seconds(cores, files), floor_seconds(cores, files)) for _ in range(pairs)]


def said(what, where, pairs):
    """One line of figures: the pairs' least and most checker/floor, and
    the seconds of each side."""
    ratios = [checker / floor for checker, floor in pairs]
    checkers = [checker for checker, _ in pairs]
    floors = [floor for _, floor in pairs]
    return (f"{what} {where}: checker/floor {min(ratios):.2f} to {max(ratios):.2f} "
            f"({len(pairs)} pairs; checker {min(checkers):.1f} to {max(checkers):.1f} s, "
            f"floor {min(floors):.1f} to {max(floors):.1f} s)")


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
    parser.add_argument("--pairs", type=int, default=3,
                        help="checker and floor runs of each, in turn (default 3)")
    args = parser.parse_args()
    if args.size < 0:
        parser.error("--class must be 0 or more")
    if args.pairs < 1:
        parser.error("--pairs must be at least 1")
    build_drivers()
    where = f"on cores {args.cores}" if args.cores else f"on {len(os.sched_getaffinity(0))} cores"
    one = paired(args.cores, [ROOT / "main.cpp"], args.pairs)
    print(said("one version (main.cpp)", where, one), flush=True)
    if args.size:
        with tempfile.TemporaryDirectory(prefix="bench-class-") as scratch:
            files = a_class(args.size, scratch)
            print(said(f"{args.size} versions", where, paired(args.cores, files, args.pairs)))


if __name__ == "__main__":
    main()

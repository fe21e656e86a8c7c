#!/usr/bin/env python3
"""How long the class page takes to make for a class, beyond the checking
itself: the versions' recorded runs (teach/tests/runs/) are judged first,
untimed, as the checker would have; then the page is written from their
results, and timed, the median of a few runs: Dolos's measure of how
alike the versions are, and the rest.

    python3 -m bench.class_page              # 30 versions, 3 runs
    python3 -m bench.class_page --class 30 --runs 5
"""

import argparse
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

from teach import class_page
from teach.judgement import judged
from teach.model import VersionRuns

ROOT = Path(__file__).resolve().parent.parent
RUNS = ROOT / "teach" / "tests" / "runs"


def class_of(size, scratch):
    """(file, VersionResult) of `size` versions: the recorded runs of the
    checker's versions, each source written to scratch, judged."""
    records = sorted(path for path in RUNS.glob("*.json")
                     if "versions" in json.loads(path.read_text()).get("file", "")
                     or path.stem == "main")
    rows = []
    for number in range(size):
        path = records[number % len(records)]
        runs = VersionRuns.of_entry(json.loads(path.read_text()))
        source = Path(scratch) / f"{number:02d}-{path.stem}.cpp"
        source.write_text(runs.source)
        rows.append((str(source), judged(runs)))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--class", dest="size", type=int, default=30, help="versions in the class")
    parser.add_argument("--runs", type=int, default=3, help="runs (at least 1)")
    args = parser.parse_args()
    if args.runs < 1 or args.size < 1:
        sys.exit("class_page.py: --runs and --class must be at least 1")
    with tempfile.TemporaryDirectory() as scratch:
        rows = class_of(args.size, scratch)
        page = Path(scratch) / "class.html"
        paths = [path for path, _ in rows]
        measure, rest = [], []
        for _ in range(args.runs):
            # Dolos's measure alone, then the rest of the page with that
            # measure already made.
            started = time.monotonic()
            found = class_page.similarity(paths)
            measure.append(time.monotonic() - started)
            started = time.monotonic()
            class_page.write(page, rows, measured=found)
            rest.append(time.monotonic() - started)
        if not found["measured"]:
            sys.exit(f"class_page.py: similarity not measured: {found['why']}")
        dolos, others = statistics.median(measure), statistics.median(rest)
        print(f"the class page of {args.size} versions: {dolos + others:.2f} s, of which "
              f"Dolos's measure {dolos:.2f} s and the rest {others:.2f} s (medians of "
              f"{args.runs}); the page is {page.stat().st_size // 1024} KiB")

if __name__ == "__main__":
    main()

"""How long teach/step.py takes to write a page: of 8 entries for main.cpp
and for a classic mistake, and of 20 (the most a page shows) for main.cpp,
each the median of a few runs, build included.

    python3 -m bench.step_page            # 3 runs each
    python3 -m bench.step_page --runs 1
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
STEP = ["-m", "teach.step"]  # run from ROOT
EIGHT = [str(n) for n in range(10, 90, 10)]
TWENTY = [str(n) for n in range(1, 21)]
CASES = [("main.cpp, 8 entries", [*EIGHT]), ("mistake 5, 8 entries", ["--mistake", "5", *EIGHT]),
         ("main.cpp, 20 entries", [*TWENTY])]


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m bench.step_page", description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of each case (at least 1)")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("step_page.py: --runs must be at least 1")
    with tempfile.TemporaryDirectory() as scratch:
        page = str(Path(scratch, "page.html"))
        print(f"{'page':<22} {'median s':>9} {'steps':>6}")
        for name, arguments in CASES:
            seconds, said = [], ""
            for _ in range(args.runs):
                started = time.monotonic()
                done = subprocess.run([sys.executable, *STEP, "--out", page, *arguments], cwd=ROOT,
                                      capture_output=True, text=True)
                seconds.append(time.monotonic() - started)
                if done.returncode != 0:
                    sys.exit(f"step_page.py: {name}: {done.stderr.strip()}")
                said = done.stderr.split(": ", 1)[-1].split(" steps")[0]
            print(f"{name:<22} {statistics.median(seconds):>9.1f} {said:>6}")


if __name__ == "__main__":
    main()

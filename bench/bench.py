"""What one number costs the exercise: time, write calls and memory.

Builds the optimised program if needed, makes seeded inputs of random 32-bit
entries, and runs the whole program on each, input from a file and output to
/dev/null. Every figure is per entry, above a run with a count of 0, so the
cost of starting a process is left out. awk summing the same input is shown
for scale.

    python3 -m bench.bench                      # the table, at 10^4, 10^5, 10^6
    python3 -m bench.bench --sizes 10000 --runs 1
    python3 -m bench.bench --plot docs/memory.svg
"""

import argparse
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The file the plot goes to is written as the teaching tools write theirs.
from teach.exercise import OutputFile

PROGRAM = ROOT / "build-release" / "pointer-array-sum"
INPUTS = ROOT / "bench" / "inputs"
SEED = 20261220
GNU_TIME = "/usr/bin/time"

# What the program should reach: one write when each entry's read flushes
# its prompt and one for each release notice; one 8-byte pointer slot plus
# glibc's smallest heap chunk (32 bytes) for each 4-byte number.
TARGET_WRITES = 2
TARGET_BYTES = 40
TARGET_GROWTH = 1.3


def build():
    for step in (["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def input_file(count):
    """A file with the count, then `count` seeded random entries, one a line.

    The file is written under a temporary name and renamed when complete, so
    that a run cut short leaves no half-written input for the next run.
    """
    INPUTS.mkdir(parents=True, exist_ok=True)
    path = INPUTS / f"entries-{count}.txt"
    if not path.exists():
        rng = random.Random(SEED + count)
        lines = [str(count)]
        lines += (str(rng.randint(-(2**31), 2**31 - 1)) for _ in range(count))
        with tempfile.NamedTemporaryFile("w", dir=INPUTS, prefix=path.name + ".",
                                         delete=False) as partial:
            partial.write("\n".join(lines) + "\n")
        Path(partial.name).replace(path)
    return path


def seconds(command, path, runs):
    """Median wall seconds of `runs` runs of `command` < path."""
    results = []
    for _ in range(runs):
        with open(path, "rb") as stdin:
            start = time.perf_counter()
            subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
            results.append(time.perf_counter() - start)
    return statistics.median(results)


def peak_kib(path, runs):
    """Median peak resident KiB of the program on `path`, from GNU time.

    The child's own getrusage figure would not do: a child spawned from this
    script starts out as a copy of it, and that copy's size counts towards
    its peak. GNU time forks its child from a process of a few pages.
    """
    results = []
    with tempfile.NamedTemporaryFile(mode="r", suffix=".time") as report:
        for _ in range(runs):
            with open(path, "rb") as stdin:
                subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, str(PROGRAM)],
                               stdin=stdin, stdout=subprocess.DEVNULL, check=True)
            report.seek(0)
            results.append(int(report.read().split()[-1]))
    return statistics.median(results)


def write_calls(path):
    """How many write(2) calls one run makes, counted by strace."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as report, \
            open(path, "rb") as stdin:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=write", "-o", report.name,
                        str(PROGRAM)], stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        for line in report.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "write":
                return int(fields[3])
    return 0


def table(sizes, runs):
    have_strace = shutil.which("strace") is not None
    have_time = Path(GNU_TIME).exists()
    program = [str(PROGRAM)]
    awk = ["awk", "{ s += $1 } END { print s }"]
    empty = input_file(0)
    base_seconds = seconds(program, empty, runs)
    awk_base_seconds = seconds(awk, empty, runs)
    base_writes = write_calls(empty) if have_strace else None
    base_kib = peak_kib(empty, runs) if have_time else None

    print(f"per entry, above a run with count 0; median of {runs} run(s)")
    print(f"{'entries':>10} {'ns':>8} {'writes':>8} {'bytes':>8} {'awk ns':>8}")
    print(f"{'target':>10} {'':>8} {TARGET_WRITES:>8} {'~' + str(TARGET_BYTES):>8} {'':>8}")
    per_entry_ns = {}
    for count in sizes:
        path = input_file(count)
        ns = (seconds(program, path, runs) - base_seconds) / count * 1e9
        per_entry_ns[count] = ns
        writes = f"{(write_calls(path) - base_writes) / count:.2f}" if have_strace else "n/a"
        nbytes = f"{(peak_kib(path, runs) - base_kib) * 1024 / count:.1f}" if have_time else "n/a"
        awk_ns = (seconds(awk, path, runs) - awk_base_seconds) / count * 1e9
        print(f"{count:>10} {ns:>8.0f} {writes:>8} {nbytes:>8} {awk_ns:>8.0f}")

    if not have_strace:
        print("writes: n/a, strace is not installed")
    if not have_time:
        print(f"bytes: n/a, GNU time ({GNU_TIME}) is not installed")
    smallest, largest = min(sizes), max(sizes)
    if largest != smallest:
        growth = per_entry_ns[largest] / per_entry_ns[smallest]
        verdict = "within" if growth <= TARGET_GROWTH else "NOT within"
        print(f"time per entry at {largest} is {growth:.2f}x that at {smallest}: "
              f"{verdict} the {TARGET_GROWTH}x target")


def plot(out, runs):
    """Peak memory above a count-0 run against the count, beside 4 bytes a number."""
    counts = list(range(0, 1_000_001, 100_000))
    base_kib = peak_kib(input_file(0), runs)
    rows = []
    for count in counts:
        above = (peak_kib(input_file(count), runs) - base_kib) / 1024
        rows.append(f"{count} {above:.2f} {count * 4 / 2**20:.2f}")
    script = f"""
set terminal svg size 720,440 dynamic font "sans,13" background rgb "white"
set title "Peak memory of the exercise against the count of numbers"
set xlabel "numbers entered"
set ylabel "MiB above a run with count 0"
set format x "%.0s%c"
set key top left Left reverse
set yrange [0:*]
set grid
$data << EOD
{chr(10).join(rows)}
EOD
plot $data using 1:2 with linespoints lw 2 pt 7 title "measured: a pointer slot and a heap block per number", \\
     $data using 1:3 with lines lw 2 dt 2 title "the numbers alone, 4 bytes each"
"""
    drawn = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True,
                           check=True).stdout
    out.write(drawn)
    print(f"wrote {out.path}", file=sys.stderr)


def positive(text):
    """A whole number of at least 1: every figure is per entry and a median."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is less than 1")
    return value


class Parser(argparse.ArgumentParser):
    """argparse, with each error on one line and no usage text."""

    def error(self, message):
        sys.exit(f"{self.prog}: {message}")


def main():
    parser = Parser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=positive, nargs="+", default=[10_000, 100_000, 1_000_000],
                        help="counts of entries to measure, each at least 1")
    parser.add_argument("--runs", type=positive, default=7, help="runs per figure (median)")
    parser.add_argument("--plot", metavar="SVG", help="also draw peak memory against the count")
    args = parser.parse_args()
    for tool in ("cmake", "awk") + (("gnuplot",) if args.plot is not None else ()):
        if shutil.which(tool) is None:
            sys.exit(f"bench.py: {tool} is not installed; ./setup.sh bench installs it")
    # A place that cannot be written is refused now, before any measuring.
    out = OutputFile(args.plot) if args.plot is not None else None

    try:
        build()
        table(args.sizes, args.runs)
        if out:
            plot(out, min(args.runs, 3))
    except subprocess.CalledProcessError as failed:
        sys.exit(f"bench.py: {' '.join(map(str, failed.cmd))} failed "
                 f"with status {failed.returncode}")


if __name__ == "__main__":
    main()

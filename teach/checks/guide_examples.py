"""Writes the example runs shown in README.md and the guides from real
runs, and with --check fails when a page's block is not what a run gives.

Each example lies in its page between two markers, which Markdown does not
show:

    <!-- example: NAME -->

        $ COMMAND
        what it printed

    <!-- end of example -->

The block is the command and what it printed (both streams, as a terminal
shows them), indented as a code block; an example that shows an excerpt
names the lines it shows, and `...` stands for those left out between
them. --check compares the page's block with this run's, the temporary
directories' names taken out of both, and prints the difference.

    python3 -m teach.checks.guide_examples [--check] [--given NAME=FILE] [NAME...]

NAME limits the run to those examples; --given takes an example's output
from FILE, where a run of its command that CI makes anyway saved it. The program's own runs need it
built (the README's run line: cmake --preset default && cmake --build
--preset default), which this script does first; the checker's need
./setup.sh test.
"""

import argparse
import difflib
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from teach.version import ROOT

START = "<!-- example: {} -->"
END = "<!-- end of example -->"
# What differs from one machine or run to the next: a temporary directory's
# name, as tempfile makes them.
TEMPORARY = re.compile(r"/tmp/([\w.-]+?-)?[a-z0-9_]{8}\b")
RUN_SECONDS = 600  # one example's run, at most


@dataclass(frozen=True)
class Example:
    name: str
    page: str  # relative to the project's root
    command: str  # as the page shows it, run by bash from the project's root
    program: bool = False  # runs ./build/pointer-array-sum, which must be built first
    # An excerpt: for each line shown, a pattern that the first line it
    # shows begins with; the line is cut after what it matches, with `...`.
    # No patterns: every line.
    shown: tuple = ()


EXAMPLES = (
    Example("run", "README.md", r"printf '3\n10\n20\n12\n' | ./build/pointer-array-sum",
            program=True),
    Example("full", "guide/tests.md",
            r"printf '3\n10\n20\n12\n' | ./build/pointer-array-sum > /dev/full; echo $?",
            program=True),
    Example("check", "guide/checker.md",
            "python3 -m teach.check teach/checks/versions/textbook.cpp "
            "teach/checks/versions/printf_scanf.cpp main.cpp"),
    Example("conventions", "guide/checker.md",
            "python3 -m teach.conventions main.cpp teach/checks/conventions/other_names.cpp"),
    Example("consumers", "guide/checker.md",
            "./setup.sh test formats && /usr/bin/python3 -m teach.checks.consumers",
            shown=(r"junitparser: .* #2: .*",
                   r"LibreOffice Calc: ana_maria\.cpp: .*?\(`std::int32_t`\): ", r"OK: .*")),
)


def build_program():
    """The program as the README's run line builds it, quietly."""
    for step in (["cmake", "--preset", "default"], ["cmake", "--build", "--preset", "default"]):
        done = subprocess.run(step, cwd=ROOT, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"FAIL: {' '.join(step)}: {done.stdout}{done.stderr}")


def output(example):
    """What the example's command prints, both streams as one."""
    done = subprocess.run(["bash", "-c", example.command], cwd=ROOT, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=RUN_SECONDS)
    return done.stdout


def excerpt(example, lines):
    """The lines the example shows: all of them, or for each of its
    patterns the first line that begins with it, cut after it (`...`), and
    `...` for the lines left out between two shown."""
    if not example.shown:
        return lines
    chosen, last = [], None
    for pattern in example.shown:
        at, found = next(((at, re.match(pattern, line)) for at, line in enumerate(lines)
                          if re.match(pattern, line)), (None, None))
        if found is None:
            sys.exit(f"FAIL: {example.name}: no line of its run begins with {pattern!r}")
        if last is not None and at > last + 1:
            chosen.append("...")
        cut = found.end() < len(lines[at])
        chosen.append(found[0] + ("..." if cut else ""))
        last = at
    return chosen


def block(example, printed):
    """The example's block: the command and what it printed (or the part
    shown), indented, with a blank line before and after it."""
    lines = [f"$ {example.command}", *excerpt(example, printed.rstrip("\n").split("\n"))]
    return ["", *(f"    {line}".rstrip() for line in lines), ""]


def located(text, example):
    """The lines of the page and where its example's block starts and ends
    (the markers' lines excluded)."""
    lines = text.split("\n")
    try:
        start = lines.index(START.format(example.name)) + 1
        end = lines.index(END, start)
    except ValueError:
        sys.exit(f"FAIL: {example.page} has no {START.format(example.name)} ... {END}")
    return lines, start, end


def normalised(lines):
    return [TEMPORARY.sub("/tmp/TEMPORARY", line) for line in lines]


def main(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.checks.guide_examples", description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="fail when a page's block is not what this run gives")
    parser.add_argument("--given", action="append", default=[], metavar="NAME=FILE",
                        help="the example's output, saved from a run of its command")
    parser.add_argument("names", nargs="*", metavar="NAME")
    args = parser.parse_args(argv)
    given = dict(item.partition("=")[::2] for item in args.given)
    unknown = (set(args.names) | set(given)) - {example.name for example in EXAMPLES}
    if unknown:
        parser.error(f"no example {', '.join(sorted(unknown))}: "
                     f"{', '.join(example.name for example in EXAMPLES)}")
    chosen = [example for example in EXAMPLES if not args.names or example.name in args.names]

    # The program first, for the examples that run it.
    if any(example.program and example.name not in given for example in chosen):
        build_program()

    # Each example run, and its block compared with the page's or written
    # in its place.
    faults = []
    for example in chosen:
        page = ROOT / example.page
        lines, start, end = located(page.read_text(), example)
        printed = Path(given[example.name]).read_text() if example.name in given else \
            output(example)
        got = block(example, printed)
        if not args.check:
            page.write_text("\n".join(lines[:start] + got + lines[end:]))
            print(f"{example.page}: wrote the example {example.name}")
        elif normalised(lines[start:end]) != normalised(got):
            difference = difflib.unified_diff(lines[start:end], got,
                                              f"{example.page} ({example.name})", "this run",
                                              lineterm="")
            faults.append("\n".join(difference))
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        return 1
    if args.check:
        print(f"OK: {len(chosen)} examples are what their runs give")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

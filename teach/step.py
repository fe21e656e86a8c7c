#!/usr/bin/env python3
"""Write a page that steps through one real run, one line of main at a time.

Runs the Debug program (CMake preset "default") under gdb with the entries
given, typed at a pseudo-terminal as a user would type them, and records
before every line of main that runs: the line, main's locals as gdb prints
them, the heap blocks main has taken with operator new (with what a live
block holds) and the terminal's screen. The page shows main.cpp, the
variables, the heap drawn to scale and the screen at each step; it is one
HTML file that needs nothing else and opens from disk.

    python3 teach/step.py --out /tmp/step.html 10 20 12
    python3 teach/step.py --out /tmp/bad.html --input '3\\n10\\nten\\n'

--input gives the exact text typed instead, "\\n" standing for Enter (and
"\\\\" for a backslash). Whenever the program reads and nothing typed is left,
the user presses Ctrl-D: the end of the input. Needs gdb and cmake.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from exercise import (MAX_ENTRIES, ROOT, OutputFile, Parser, build, dialogue, entries_from, fail,
                      lay_out, require, run)

SOURCE = ROOT / "main.cpp"
PROGRAM = ROOT / "build" / "pointer-array-sum"
STEPPER = Path(__file__).with_name("step_gdb.py")
TEMPLATE = Path(__file__).with_name("step_page.html")
# The local that holds the count as the program read it.
COUNT_LOCAL = "totalNumbers"
# gdb steps through a run of 8 entries in well under a second.
RUN_SECONDS = 60
ESCAPE = re.compile(r"\\(.?)", re.DOTALL)


def typed_text(argument):
    """--input's text with its escapes read; only text a user types at the
    terminal is taken (other control characters would be echoed as ^X)."""
    def escape(match):
        if match[1] not in ("n", "\\"):
            fail(f"--input: '\\{match[1]}' is not an escape; use \\n for Enter, \\\\ for \\")
        return "\n" if match[1] == "n" else "\\"
    text = ESCAPE.sub(escape, argument)
    if any(ord(c) < 32 and c not in "\n\t" or ord(c) == 127 for c in text):
        fail("--input: only printable text, tabs and \\n (Enter) can be typed")
    return text


def steps_of(typed):
    """The steps of one run under gdb, as teach/step_gdb.py records them."""
    with tempfile.TemporaryDirectory() as scratch:
        result = Path(scratch, "steps.json")
        request = {"input": typed, "result": str(result), "count": [COUNT_LOCAL, MAX_ENTRIES]}
        gdb = run(["gdb", "-nx", "-batch", "-q", "-x", str(STEPPER), str(PROGRAM)],
                  timeout=RUN_SECONDS, env={**os.environ, "STEP_REQUEST": json.dumps(request)},
                  stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if not result.exists():
            last = (gdb.stderr.strip().splitlines() or ["no message"])[-1]
            fail(f"gdb did not step through the run: {last}")
        answer = json.loads(result.read_text())
    if "error" in answer:
        fail(answer["error"])
    return answer["steps"]


def layout(steps):
    """Where each block of the run lies, in bytes from the first block taken,
    and how far it reaches; the page draws every step at these places."""
    blocks = [{"address": int(b["address"], 16), "asked": b["bytes"]} for b in steps[-1]["blocks"]]
    lay_out(blocks)
    origin = blocks[0]["address"] if blocks else 0
    return {f"{b['address']:#x}": {"offset": b["address"] - origin, "extent": b["extent"],
                                   "from_neighbour": b.get("extent_from_neighbour", False)}
            for b in blocks}


def inline_json(value):
    """JSON that can stand inside a <script> element."""
    return json.dumps(value, separators=(",", ":")).replace("</", "<\\/").replace("<!--", "<\\!--")


def page(typed, steps):
    data = {"source": SOURCE.read_text().splitlines(), "input": typed, "steps": steps}
    return (TEMPLATE.read_text()
            .replace("{{steps}}", inline_json(data))
            .replace("{{layout}}", inline_json(layout(steps))))


def main():
    parser = Parser(description=__doc__.splitlines()[0],
                    epilog=f"At most {MAX_ENTRIES} entries, so that the heap fits the page.")
    parser.add_argument("--out", required=True, metavar="HTML", help="the page to write")
    parser.add_argument("--input", metavar="TEXT",
                        help="the exact text typed, \\n for Enter, instead of entries")
    parser.add_argument("entries", nargs="*", metavar="N",
                        help="a decimal 32-bit integer, entered as one number")
    # "--input TEXT" is read as "--input=TEXT", so that typed text may start
    # with a minus sign ("-3\n" is not a number to argparse, so not a value).
    arguments = sys.argv[1:]
    for k in range(len(arguments) - 1):
        if arguments[k] == "--input":
            arguments[k:k + 2] = [f"--input={arguments[k + 1]}"]
            break
    args = parser.parse_args(arguments)
    if args.input is not None and args.entries:
        fail("give either entries or --input, not both")
    typed = typed_text(args.input) if args.input is not None else dialogue(
        entries_from(args.entries))
    require(["cmake", "gdb"], "docs")

    with OutputFile(args.out) as out:
        build("default")
        steps = steps_of(typed)
        out.write(page(typed, steps))
    print(f"wrote {args.out}: {len(steps)} steps", file=sys.stderr)


if __name__ == "__main__":
    main()

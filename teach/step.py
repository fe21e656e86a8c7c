#!/usr/bin/env python3
"""Write a page that steps through one real run, one statement at a time.

Builds a version of the exercise (the project's main.cpp, a student's
--source FILE.cpp, or a classic --mistake), in Debug with the project's
flags, and runs it under valgrind's memcheck, stepped by gdb over memcheck's
gdb server, inside the version's sandbox, with the entries given typed at a
pseudo-terminal as a user would type them. Before every statement of the
version's own functions it records the frames and their locals, the heap
blocks the version's code has taken with new, new[] or malloc (with what a
live block holds) and the terminal's screen; where memcheck reports that
the run breaks a rule of memory, it records the error at the statement that
did it, in memcheck's words. The page shows the source, the variables, the
heap drawn to scale, the screen and the errors at each step; it is one HTML
file that needs nothing else and opens from disk.

    python3 teach/step.py --out /tmp/step.html 10 20 12
    python3 teach/step.py --mistake 5 --out /tmp/m5.html 10 20 12
    python3 teach/step.py --source mine.cpp --out /tmp/mine.html --input '3\\n10\\nten\\n'

--input gives the exact text typed instead, "\\n" standing for Enter (and
"\\\\" for a backslash). Whenever the program reads and nothing typed is left,
the user presses Ctrl-D: the end of the input. Needs gdb, valgrind,
bubblewrap and cmake.
"""

import json
import re
import shutil
import sys
from pathlib import Path

from exercise import MAX_ENTRIES, OutputFile, Parser, dialogue, entries_from, fail, lay_out, require
from sandbox import Planted, read_planted, shown
from version import Version, VersionError, mistake_file, scratch_directory, PLAIN

STEPPER = Path(__file__).with_name("step_gdb.py")
TEMPLATE = Path(__file__).with_name("step_page.html")
# The local that holds the count as the program read it.
COUNT_LOCAL = "totalNumbers"
# A run that has not ended by then is cut; the page says so.
MAX_STEPS = 1000
# memcheck steps through a run of 8 entries in a few seconds.
RUN_SECONDS = 120
ESCAPE = re.compile(r"\\(.?)", re.DOTALL)
NOT_SET = "not set"
ADDRESS = re.compile(r"0x[0-9a-f]+")
INTEGER = re.compile(r"-?\d+")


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


def step_through(version, typed):
    """The run under gdb and memcheck, as teach/step_gdb.py records it."""
    here = version.run_directory
    shutil.copy(STEPPER, here / STEPPER.name)
    request = {"input": typed, "count": [COUNT_LOCAL, MAX_ENTRIES], "max_steps": MAX_STEPS,
               "program": str(version.programs.plain)}
    (here / "step_request.json").write_text(json.dumps(request))
    result = here / "step_result.json"
    done = version.run(version.programs.plain, timeout=RUN_SECONDS,
                       under=["gdb", "-nx", "-batch", "-q", "-x", here / STEPPER.name])
    # The version could have written the file, or left a link or a FIFO in
    # its place: it is read as a regular file only, and shown escaped.
    try:
        answer = json.loads(read_planted(result))
    except (Planted, ValueError) as error:
        last = (done.err.strip().splitlines() or [done.status])[-1]
        fail(shown(f"gdb did not step through the run ({done.status}): {last} ({error})"))
    if not isinstance(answer, dict) or "steps" not in answer and "error" not in answer:
        fail("gdb's record of the run is not one")
    if "error" in answer:
        fail(shown(str(answer["error"])))
    return answer


# One step per statement.

def code_of(line):
    """A line without its comment and the text of its literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split("//")[0].strip()


def statements(source):
    """Line -> (first, last) line of the statement it is part of: a line whose
    brackets are still open, or that ends in an operator, goes on into the
    next, and so does a line the next continues with an operator."""
    spans, first, depth = {}, None, 0
    lines = [code_of(line) for line in source]
    for number, code in enumerate(lines, 1):
        if first is None:
            first = number
        depth += code.count("(") - code.count(")")
        following = next((c for c in lines[number:] if c), "")
        goes_on = depth > 0 or re.search(r"(<<|>>|[-+*/%=,&|?:(]|&&|\|\|)$", code) and \
            not code.endswith("::") and not re.search(r"\b(public|private|protected|default)\s*:$|"
                                                    r"\bcase\b.*:$", code) or \
            following.startswith(("<<", ">>", ".", "->", "+", "?", "&&", "||")) and code and \
            not code.endswith((";", "{", "}"))
        if code.startswith("#") or not goes_on:
            for n in range(first, number + 1):
                spans[n] = (first, number)
            first, depth = None, 0
    return spans


def one_per_statement(steps, spans):
    """Steps whose line is another piece of the statement of the step before
    (in the same frames) are folded into it: their errors go to it."""
    kept, pc = [], 0
    for step in steps:
        first, last = spans.get(step["line"], (step["line"], step["line"]))
        functions = [frame["function"] for frame in step["frames"]]
        # A stop at or before the last one is the statement run anew (a loop).
        at = step.pop("pc")
        later, pc = at > pc, at
        if kept and kept[-1]["lines"] == [first, last] and later and \
                [f["function"] for f in kept[-1]["frames"]] == functions:
            kept[-1]["errors"] += step["errors"]
            for block in step["blocks"]:
                if block.get("leaked"):
                    kept[-1] = step | {"line": first, "lines": [first, last],
                                       "errors": kept[-1]["errors"]}
            continue
        step["line"], step["lines"] = first, [first, last]
        for frame in step["frames"]:
            frame["line"] = spans.get(frame["line"], (frame["line"],))[0]
        kept.append(step)
    return kept


# One name for each block.

def names_of(steps):
    """A name for each block, as the program itself would say it: an array
    of pointers is "the array of pointers"; a block whose address was stored
    in slot k of an array is "integer number k" (when it holds an integer);
    any other block is named by the line that took it."""
    last = steps[-1]["blocks"] if steps else []
    arrays = [b for b in last if b["form"] == "new[]"]
    names, kind = {}, {}
    for block in last:
        seen = [b["contents"] for s in steps for b in s["blocks"]
                if b["address"] == block["address"] and b["contents"]]
        values = [v for contents in seen for v in contents if v != NOT_SET]
        kind[block["address"]] = ("pointer" if values and all(ADDRESS.fullmatch(v) for v in values)
                                  else "integer" if all(INTEGER.fullmatch(v) for v in values)
                                  else "block")
    for number, array in enumerate(arrays, 1):
        what = "array of pointers" if kind[array["address"]] == "pointer" else "array"
        names[array["address"]] = f"the {what}" + (f" {number}" if len(arrays) > 1 else "")
    for step in steps:
        for array in step["blocks"]:
            if array["address"] not in names or array["form"] != "new[]" or not array["contents"]:
                continue
            for slot, value in enumerate(array["contents"]):
                if value in kind and value not in names and kind[value] != "pointer":
                    names[value] = f"{kind[value]} number {slot}"
    others = [b for b in last if b["address"] not in names]
    for block in others:
        slots = max((len(b["contents"]) for st in steps for b in st["blocks"]
                     if b["address"] == block["address"] and b["contents"]), default=0)
        word = "array" if slots > 1 else "integer" if kind[block["address"]] == "integer" \
            else "block"
        same = [b for b in others if b["taken_at"] == block["taken_at"]]
        count = f" ({ordinal(same.index(block) + 1)})" if len(same) > 1 else ""
        names[block["address"]] = f"the {word} taken at line {block['taken_at']}{count}"
    return names


def ordinal(n):
    return f"{n}{'th' if 10 <= n % 100 <= 20 else {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')}"


# One sentence for each step.

def quoted(text, most=60):
    text = text.replace("\n", "\u23ce")
    return "\u201c" + (text if len(text) <= most else text[:most - 1] + "\u2026") + "\u201d"


def sentence(before, after, names):
    """What the statement of `before` did, in words, from what changed
    between the two steps: the heap, the slots and integers, the variables
    and the screen."""
    said = []
    was = {b["address"]: b for b in before["blocks"]}
    now = {b["address"]: b for b in after["blocks"]}
    taken = [a for a in now if a not in was]
    given = [a for a in now if a in was and now[a]["released"] and not was[a]["released"]]
    holders = {}  # address -> where it is held now
    for address, block in now.items():
        if block["contents"] and not block["released"]:
            for slot, value in enumerate(block["contents"]):
                holders.setdefault(value, []).append((address, slot))
    for frame in after["frames"]:
        for name, value in frame["locals"].items():
            holders.setdefault(value, []).append((None, name))
    for address in taken:
        block = now[address]
        said.append(f"took {block['bytes']} bytes at {address} with {block['form']} for "
                    f"{names.get(address, 'a block')}")
    for address in given:
        block = now[address]
        said.append(f"gave back {names.get(address, 'a block')} with "
                    f"{block.get('released_by') or 'its release'}")
        for holder, where in holders.get(address, []):
            place = f"{where}" if holder is None else f"slot {where}"
            said.append(f"{place} still holds its address: it dangles")
    for address, block in now.items():
        old = was.get(address)
        if not old or block["released"] or old["contents"] == block["contents"]:
            continue
        for slot, value in enumerate(block["contents"] or []):
            if old["contents"] and slot < len(old["contents"]) and old["contents"][slot] == value:
                continue
            what = names.get(address, "a block")
            target = names.get(value)
            if target and value in taken:
                said.append(f"slot {slot} of {what} now holds its address")
            elif target:
                said.append(f"slot {slot} of {what} now holds the address of {target}")
            elif len(block["contents"]) > 1:
                said.append(f"slot {slot} of {what} now holds {value}")
            else:
                said.append(f"{what} now holds {value}")
    for frame_before, frame_after in zip(reversed(before["frames"]), reversed(after["frames"])):
        if frame_before["function"] != frame_after["function"]:
            break
        for name, value in frame_after["locals"].items():
            old = frame_before["locals"].get(name)
            if value is not None and value != old:
                target = names.get(value)
                if target and value in taken:
                    said.append(f"{name} now holds its address")
                else:
                    said.append(f"{name} is now {value}" + (f", the address of {target}"
                                                            if target else ""))
    calls = [f["function"] for f in after["frames"]]
    called = [f["function"] for f in before["frames"]]
    if len(calls) > len(called):
        said.append(f"called {calls[0]}")
    elif len(calls) < len(called):
        said.append(f"{called[0]} returned to {calls[0]}")
    shown = after["screen"][len(before["screen"]):] if after["screen"].startswith(
        before["screen"]) else after["screen"]
    if shown:
        said.append(f"the terminal shows {quoted(shown)}")
    line = before["lines"][0]
    head = f"Line {line}"
    if not said:
        return f"{head} ran; nothing it changed shows here."
    text = "; ".join(said)
    return f"{head}: {text[0].lower()}{text[1:]}."


# What each kind of error means, in words made from the step's data.

KINDS = {
    "released-block": "{access} {part}{name}, which was given back{where}: a block that is "
                      "given back is no longer the program's to use",
    "outside-block": "{access} {part}{name}{outside}",
    "double-release": "gives back {name}, which was already given back{where}",
    "wrong-form": "gives back {name}, taken with {form}, with the wrong form: what new[] takes "
                  "goes back with delete[], what new takes with delete, what malloc takes "
                  "with free",
    "uninitialised": "decides or prints something from a value that nothing has stored yet "
                     "(shown as \u201cnot set\u201d)",
    "never-released": "{name} was never given back, and the program has ended: it leaks",
    "signal": "the program is killed by a signal: the run ends here",
    "other": "breaks a rule of memory",
}


def explain(steps, names):
    """Each error's sentence: what the line did, in the names of the page."""
    released_at, shape = {}, {}
    for index, step in enumerate(steps):
        for block in step["blocks"]:
            if block["released"] and block["address"] not in released_at:
                released_at[block["address"]] = steps[index - 1]["line"] if index else step["line"]
            if block["contents"] and not block["released"]:
                shape[block["address"]] = (block["bytes"], len(block["contents"]), block["form"])
    for step in steps:
        for error in step["errors"]:
            block = error["block"]
            name = names.get(block, "a block") if block else \
                f"the address {error.get('address', '?')}, which lies in no block"
            part = ""
            if "offset" in error and block in shape:
                size, count, _ = shape[block]
                each = size // count if count else 0
                if count > 1 and each:
                    slot = error["offset"] // each
                    part = f"slot {slot} of " if slot < count else \
                        f"slot {slot} (there are {count}, 0 to {count - 1}) of "
            access = {"read": "reads", "write": "writes"}.get(error.get("access"),
                                                              "reads or writes")
            where = f" at line {released_at[block]}" if block in released_at else ""
            form = shape.get(block, (0, 0, "?"))[2]
            words = KINDS.get(error["kind"], KINDS["other"]).format(
                name=name, where=where, form=form, access=access, part=part,
                outside=", outside the bytes it asked for" if block else "")
            if error["kind"] == "never-released":
                error["said"] = f"{words[0].upper()}{words[1:]}."
            elif error["kind"] == "signal":
                error["said"] = f"Running line {step['line']}, {words}."
            else:
                error["said"] = f"Line {step['line']} {words}."


def layout(steps, names):
    """Where each block of the run lies, in bytes from the first block taken,
    and how far it reaches; the page draws every step at these places."""
    blocks = [{"address": int(b["address"], 16), "asked": b["bytes"], "form": b["form"]}
              for b in steps[-1]["blocks"]] if steps else []
    lay_out(blocks)
    origin = min((b["address"] for b in blocks), default=0)
    return {f"{b['address']:#x}": {"offset": b["address"] - origin, "extent": b["extent"],
                                   "from_neighbour": b.get("extent_from_neighbour", False),
                                   "name": names.get(f"{b['address']:#x}", "a block")}
            for b in blocks}


def inline_json(value):
    """JSON that can stand inside a <script> element, whatever its strings
    hold: no `<` is left to open a tag or a comment."""
    return json.dumps(value, separators=(",", ":")).replace("<", "\\u003c")


def page_data(version, typed, answer, plain):
    source = version.source.splitlines()
    steps = one_per_statement(answer["steps"], statements(source))
    names = names_of(steps)
    for step in steps:
        for block in step["blocks"]:
            block["name"] = names.get(block["address"], "a block")
    for index, step in enumerate(steps):
        step["said"] = ("The run starts: main is about to run its first statement."
                        if index == 0 else sentence(steps[index - 1], step, names))
    explain(steps, names)
    return {"source": source, "source_name": version.name, "input": typed,
            "delivered": answer["delivered"], "ctrl_d": answer["ctrl_d"], "cut": answer["cut"],
            "max_steps": MAX_STEPS, "plain": plain, "warnings": version.warnings,
            "steps": steps}, layout(steps, names)


def page(data, places):
    return (TEMPLATE.read_text()
            .replace("{{steps}}", inline_json(data))
            .replace("{{layout}}", inline_json(places)))


def plain_run(version, typed):
    """How the same program ends without memcheck, its input piped in."""
    done = version.run(version.programs.plain, input=typed, timeout=10)
    last = (done.out.rstrip("\n").splitlines() or [""])[-1]
    return {"status": done.status, "last_line": last,
            "said": (done.err.strip().splitlines() or [""])[0]}


def main():
    parser = Parser(description=__doc__.splitlines()[0],
                    epilog=f"At most {MAX_ENTRIES} entries, so that the heap fits the page.")
    parser.add_argument("--out", required=True, metavar="HTML", help="the page to write")
    parser.add_argument("--input", metavar="TEXT",
                        help="the exact text typed, \\n for Enter, instead of entries")
    parser.add_argument("--source", metavar="FILE.cpp",
                        help="step through this source instead of main.cpp")
    parser.add_argument("--mistake", metavar="NAME",
                        help="step through a classic mistake (teach/mistakes/NAME.toml, or its number)")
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
    if args.source is not None and args.mistake is not None:
        fail("give either --source or --mistake, not both")
    typed = typed_text(args.input) if args.input is not None else dialogue(
        entries_from(args.entries))
    require(["cmake", "gdb", "valgrind", "bwrap"], "docs")

    with OutputFile(args.out) as out, scratch_directory("step-") as scratch:
        try:
            if args.source is not None:
                if not Path(args.source).is_file():
                    fail(f"{args.source}: no such file")
                version = Version.of_file(args.source, Path(scratch), name=Path(args.source).name)
            elif args.mistake is not None:
                version = Version.of_mistake(mistake_file(args.mistake), Path(scratch))
            else:
                version = Version.own(Path(scratch))
        except VersionError as error:
            fail(str(error).splitlines()[0])
        # A student's file may do anything: it sees only the system and
        # its own copy of the tree, as the checker's versions do.
        version.isolated = True
        if not version.build(targets=[PLAIN]):
            fail(shown(f"{version.name} does not build: {version.error}"))
        answer = step_through(version, typed)
        plain = None if answer["cut"] else plain_run(version, typed)
        data, places = page_data(version, typed, answer, plain)
        out.write(page(data, places))
    errors = sum(len(step["errors"]) for step in data["steps"])
    print(f"wrote {args.out}: {len(data['steps'])} steps, {errors} errors", file=sys.stderr)


if __name__ == "__main__":
    main()

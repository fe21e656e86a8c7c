"""Write a page that steps through one real run, one statement at a time.

Builds a version of the exercise (the project's main.cpp, a student's
--source FILE.cpp, or a classic --mistake), in Debug with the project's
flags, and runs it under valgrind's memcheck, stepped by gdb over memcheck's
gdb server, inside the version's sandbox, with the entries given typed at a
pseudo-terminal as a user would type them. Before every statement of the
version's own functions it records the frames and their locals (each from
the start of its scope), the heap blocks the version's code has taken with
new, new[] or malloc (with what a live block holds), the terminal's screen
and what waits in the output buffer; where memcheck reports that the run
breaks a rule of memory, it records the error at the statement that did
it, in memcheck's words. The page shows the source, the variables, the heap
drawn to scale, the screen and the errors at each step, a sentence on what
each statement did, and how the run ended; a mistake's page starts with its
lesson. It is one HTML file that needs nothing else and opens from disk.

    python3 -m teach.step --out /tmp/step.html 10 20 12
    python3 -m teach.step --mistake 5 --out /tmp/m5.html 10 20 12
    python3 -m teach.step --source mine.cpp --out /tmp/mine.html --input '3\\n10\\nten\\n'

--input gives the exact text typed instead, "\\n" standing for Enter (and
"\\\\" for a backslash). Whenever the program reads and nothing typed is left,
the user presses Ctrl-D: the end of the input. Needs gdb, valgrind,
bubblewrap and cmake.
"""

import copy
import difflib
import json
import os
import re
import shutil
import sys
from pathlib import Path

from teach.exercise import OutputFile, Parser, dialogue, entries_from, fail, lay_out, require
from teach.gallery import find
from teach.sandbox import Planted, read_planted, shown
from teach.template import fill
from teach.version import Version, VersionError, mistake_file, scratch_directory, source_too_big, PLAIN

STEPPER = Path(__file__).with_name("step_gdb.py")
# What gdb's script imports: memcheck's reader, copied beside it in the same
# layout as in the tree.
STEPPER_FILES = ["teach/__init__.py", "teach/step_gdb.py", "teach/readers/__init__.py",
                 "teach/readers/records.py", "teach/readers/valgrind.py"]
MAIN = Path(__file__).resolve().parent.parent / "main.cpp"
GALLERY = Path(__file__).resolve().parent.parent / "docs" / "mistakes.md"
TEMPLATE = Path(__file__).with_name("step_page.html")
# The local that holds the count as the program read it.
COUNT_LOCAL = "totalNumbers"
# A run that has not ended by then is cut; the page says so.
MAX_STEPS = 1000
# The most entries a page shows: the heap's blocks stay legible at 800
# pixels, and the run is stepped through in seconds.
MAX_COUNT = 20
# What a pipe would have got by each step is given up to this many
# characters in all (a run that floods its output would repeat it at every
# step).
MAX_PIPED = 1 << 21
# memcheck steps through a run of 8 entries in a few seconds.
RUN_SECONDS = 120
ESCAPE = re.compile(r"\\(.?)", re.DOTALL)
NOT_SET = "not set"
UNDEFINED = "undefined"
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
    """The run under gdb and memcheck, as teach/step_gdb.py records it.
    gdb writes its record through a descriptor to a file beside the
    version's tree, which the sandbox (the program's as well as gdb's)
    does not show: whatever the program writes in its directory, or
    wherever it can, is not the record."""
    here = version.run_directory
    stepper = copy_stepper(version.tree / "stepper")
    result = version.scratch / f"record-{version.number:03d}.json"
    record = os.open(result, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    request = {"input": typed, "count": [COUNT_LOCAL, MAX_COUNT], "max_steps": MAX_STEPS,
               "program": str(version.programs.plain), "record_fd": record}
    (here / "step_request.json").write_text(json.dumps(request))
    try:
        done = version.run(version.programs.plain, timeout=RUN_SECONDS, keep_fds=[record],
                           under=["gdb", "-nx", "-batch", "-q", "-x", stepper])
    finally:
        os.close(record)
    # gdb's own file, but what gdb wrote is read with care all the same
    # (a size cap) and shown escaped.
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


def copy_stepper(directory):
    """gdb's script and the reader it imports, copied into the version's
    tree, which its runs may read but not write: the sandbox shows them
    nothing of the project's own tree. Returns the script's path there."""
    for name in STEPPER_FILES:
        (directory / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(STEPPER.parents[1] / name, directory / name)
    return directory / "teach" / STEPPER.name


# One step per statement.

def code_of(line):
    """A line without its comment and the text of its literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split("//")[0].strip()


def written_code(line):
    """A line without its comment, its literals as written."""
    blanked = re.sub(r'"(\\.|[^"\\])*"', lambda m: "_" * len(m[0]), line)
    blanked = re.sub(r"'(\\.|[^'\\])*'", lambda m: "_" * len(m[0]), blanked)
    comment = blanked.find("//")
    return (line if comment < 0 else line[:comment]).strip()


def statements(source):
    """Line -> (first, last) line of the statement it is part of: a line whose
    brackets are still open, or that ends in an operator, goes on into the
    next, and so does a line the next continues with an operator."""
    spans, first, depth = {}, None, 0
    lines = [code_of(line) for line in source]
    # The code of the next line that has any, for each line: one pass from
    # the end, so that the whole is linear in the lines.
    after, following_code = [""] * len(lines), ""
    for number in range(len(lines) - 1, -1, -1):
        after[number] = following_code
        following_code = lines[number] or following_code
    for number, code in enumerate(lines, 1):
        if first is None:
            first = number
        depth += code.count("(") - code.count(")")
        following = after[number - 1]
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
            kept[-1]["reads"] += step["reads"]
            kept[-1]["typed"] += step["typed"]
            kept[-1]["releases"] += step["releases"]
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


# A declaration that runs no code is a step of its own.

DECLARATION = re.compile(r"(?:(?:const|static|unsigned|signed|long|short|struct)\s+)*"
                         r"[A-Za-z_][\w:]*(?:\s*<[^;()]*>)?[\s*&]+\s*[A-Za-z_]\w*\s*"
                         r"(?:\[[^\]]*\])?(?:\s*,\s*\**\s*[A-Za-z_]\w*\s*(?:\[[^\]]*\])?)*;")
NOT_TYPES = ("return", "delete", "throw", "goto", "break", "continue", "using", "typedef",
             "case", "else", "do", "namespace")


def declared_names(code):
    """The names a declaration without a value declares, or []."""
    if not DECLARATION.fullmatch(code) or code.split()[0] in NOT_TYPES:
        return []
    declarators = re.sub(r"\[[^\]]*\]", "", code[:-1]).split(",")
    return [re.findall(r"[A-Za-z_]\w*", part)[-1] for part in declarators]


def with_declarations(steps, source):
    """The steps with one more for each declaration without a value that the
    run passed: such a line makes no code, so gdb never stops there. Its
    step shows the state the next step shows, as the declaration changes
    nothing; it lies before that step, in the same block."""
    kept = []
    for index, step in enumerate(steps):
        now = [f["function"] for f in step["frames"]]
        was = [f["function"] for f in steps[index - 1]["frames"]] if index else []
        # Back from a call: the caller goes on from the line of its call,
        # past the declarations above it, which ran before the call.
        returned = len(was) > len(now) and was[len(was) - len(now):] == now
        entered = index == 0 or was != now and not returned
        floor = 0 if entered else steps[index - 1]["frames"][len(was) - len(now)]["line"] \
            if returned else steps[index - 1]["lines"][1]
        lines = []
        for number in range(step["lines"][0] - 1, floor, -1):
            code = code_of(source[number - 1]) if number <= len(source) else ""
            if "{" in code or "}" in code:
                break
            if declared_names(code):
                lines.insert(0, number)
        for number in lines:
            twin = copy.deepcopy(step)
            twin.update(line=number, lines=[number, number], errors=[], reads=0, typed=[],
                        releases=[], declared=declared_names(code_of(source[number - 1])))
            if twin["frames"]:
                twin["frames"][0]["line"] = number
            kept.append(twin)
        kept.append(step)
    return kept


# One name for each block.

def names_of(steps):
    """A name for each block, as the program itself would say it: an array
    of pointers is "the array of pointers", an array of structures "the
    array of Slot", a std::vector's storage "the elements of numbers"; a
    block whose address was stored in slot k of an array (or in a member of
    its element k) is "integer number k" (when it holds an integer); any
    other block is named by the line that took it."""
    last = steps[-1]["blocks"] if steps else []
    seen = {}
    for step in steps:
        for block in step["blocks"]:
            seen.setdefault(block["address"], []).append(block)
    # The storage of a std::vector (a std::unique_ptr's array stays an array).
    container = {address: next((b["expression"] for b in shown if b.get("container") and
                                b["container"] != "unique_ptr"), None)
                 for address, shown in seen.items()}
    names, kind = {}, {}
    for block in last:
        values = [v for b in seen[block["address"]] for v in b["contents"] or [] if v != NOT_SET]
        # A block with no values yet is known by the type it was read as.
        typed = next((b.get("type") for b in seen[block["address"]] if b.get("type")), None) or ""
        kind[block["address"]] = ("pointer" if values and all(ADDRESS.fullmatch(v) for v in values)
                                  or not values and typed.endswith("*")
                                  else "integer" if all(INTEGER.fullmatch(v) for v in values)
                                  else "structure" if any(v.startswith("{") for v in values)
                                  else "block", typed)
    # An array: what new[] takes, a vector's storage, or a block malloc
    # took for pointers.
    arrays = [b for b in last if b["form"] == "new[]" or container.get(b["address"]) or
              b["form"] == "malloc" and kind[b["address"]][0] == "pointer"]
    arrays_only = [b for b in arrays if not container.get(b["address"])]
    for array in arrays:
        what, typed = kind[array["address"]]
        if container.get(array["address"]):
            # A vector that grows takes new storage each time and gives the
            # old back: each is numbered, in the order taken.
            holder = container[array["address"]]
            same = [b for b in arrays if container.get(b["address"]) == holder]
            names[array["address"]] = f"the elements of {holder}" if len(same) == 1 else \
                f"storage {same.index(array) + 1} of {holder}"
            continue
        number = arrays_only.index(array) + 1
        what = "array of pointers" if what == "pointer" else f"array of {typed}" \
            if what == "structure" and re.fullmatch(r"[A-Za-z_][\w:]*", typed) else "array"
        names[array["address"]] = f"the {what}" + (f" {number}" if len(arrays_only) > 1 else "")
    for step in steps:
        for array in step["blocks"]:
            if array["address"] not in names or array["address"] not in {a["address"] for a in arrays} \
                    or not array["contents"]:
                continue
            held = list(enumerate(array["contents"])) + \
                [(slot, value) for slot, _, _, value in array.get("places", [])]
            for slot, value in held:
                if value in kind and value not in names and kind[value][0] != "pointer":
                    word = "integer" if kind[value][0] == "integer" else "block"
                    names[value] = f"{word} number {slot}"
    # A block whose address an element of a local array holds (a
    # std::array's pair[1]) is numbered by that element, as for a slot.
    used = set(names.values())
    for step in steps:
        for frame in step["frames"]:
            for expression, value in frame.get("held", []):
                element = re.fullmatch(r"[A-Za-z_]\w*\[(\d+)\]", expression)
                if element and value in kind and value not in names and \
                        kind[value][0] == "integer" and f"integer number {element[1]}" not in used:
                    names[value] = f"integer number {element[1]}"
                    used.add(names[value])
    others = [b for b in last if b["address"] not in names]
    for block in others:
        slots = max((len(b["contents"]) for b in seen[block["address"]] if b["contents"]),
                    default=0)
        word = "array" if slots > 1 else "integer" if kind[block["address"]][0] == "integer" \
            else "block"
        same = [b for b in others if b["taken_at"] == block["taken_at"]]
        count = f" ({ordinal(same.index(block) + 1)})" if len(same) > 1 else ""
        names[block["address"]] = f"the {word} taken at line {block['taken_at']}{count}"
    return names


def ordinal(n):
    return f"{n}{'th' if 10 <= n % 100 <= 20 else {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')}"


# One sentence for each step.

def quoted(text, most=60):
    """Text the program wrote or the user typed, in words: each piece between
    line ends in quotes, every line end said as such (no glyph stands for it,
    so that a screen reader says it too)."""
    if len(text) > most:
        text = text[:most - 1] + "\u2026"
    pieces = []
    for number, piece in enumerate(text.split("\n")):
        if number:
            pieces.append("a line end")
        if piece:
            pieces.append("\u201c" + piece + "\u201d")
    return " and ".join(pieces) if len(pieces) <= 2 else \
        ", ".join(pieces[:-1]) + " and " + pieces[-1]


def holders_of(step):
    """Address -> the places that hold it at this step: (block or None, slot
    or the C++ expression of the place). A slot of an array of pointers is
    its index; a member of an element (`slots[3].number`) and an element of
    a std::vector's storage (`numbers[1]`) are their expressions."""
    holders = {}
    for block in step["blocks"]:
        if block["released"]:
            continue
        if block["contents"] and not block.get("container"):
            for slot, value in enumerate(block["contents"]):
                holders.setdefault(value, []).append((block["address"], slot))
        for slot, expression, path, value in block.get("places", []):
            if path or block.get("container"):
                holders.setdefault(value, []).append((block["address"], expression))
        # A block shown as its bytes: the block addresses its words hold.
        for slot, value in block.get("holds", []):
            holders.setdefault(value, []).append((block["address"], slot))
    for frame in step["frames"]:
        for name, value in frame["locals"].items():
            holders.setdefault(value, []).append((None, name))
        # A structure (a std::vector, a std::unique_ptr) holds them inside.
        for expression, value in frame.get("held", []):
            holders.setdefault(value, []).append((None, expression))
    return holders


def unreached(step):
    """The live blocks whose address nothing the program can still read holds:
    no local, no slot of a live block."""
    holders = holders_of(step)
    return [b["address"] for b in step["blocks"] if not b["released"]
            and b["address"] not in holders]


def place_name(holder, where, names):
    if holder is None or isinstance(where, str):
        return where
    return f"slot {where} of {names.get(holder, 'a block')}"


def value_words(value):
    if value == UNDEFINED:
        return "no defined value: it was computed from one nothing stored"
    if value == NOT_SET:
        return "no value: nothing has stored one"
    if value == "0x0":
        return "null (0x0): the address of no block"
    return value


def reading(before, after):
    """What the reads of the statement did, or why they stored nothing."""
    said = []
    typed = before.get("typed", [])
    was, now = before.get("input") or {}, after.get("input") or {}
    if was.get("failed"):
        return ["the read stored nothing: an earlier read failed, and a stream that has failed "
                "reads nothing more"]
    if was.get("ended"):
        return ["the read stored nothing: the input had already ended, and a read at its end "
                "fails"]
    for text in typed:
        if text == "":
            said.append("then Ctrl-D again: the input has ended" if said else
                        "the user pressed Ctrl-D: the input has ended")
        elif text.endswith("\n"):
            said.append(f"the user typed {quoted(text[:-1])} and Enter" if text != "\n"
                        else "the user pressed Enter")
        else:
            said.append(f"the user typed {quoted(text)} and Ctrl-D, which passes it on "
                        f"without an Enter")
    if not typed:
        said.append("the read took its number from what the user had typed before, "
                    "without waiting")
    if now.get("failed") and now.get("ended") and not changed_values(before, after):
        said.append("it stored nothing: the input had ended")
    elif now.get("failed"):
        said.append("what was typed is not a 32-bit number, so the read failed: every later "
                    "read stores nothing")
    return said


def changed_values(before, after):
    """Whether the statement changed a value in a block or a local."""
    was = {b["address"]: b["contents"] for b in before["blocks"]}
    if any(b["contents"] != was.get(b["address"]) for b in after["blocks"]
           if b["address"] in was and not b["released"]):
        return True
    return any(f["locals"] != g["locals"] for f, g in zip(before["frames"], after["frames"]))


# The C library's reads of standard input.
C_READS = re.compile(r"\b(?:std::)?(?:scanf|getchar|fgets|getc|fgetc|fscanf|getline|fread)\s*\(")


def writing(before, after, typed, code=""):
    """What the statement wrote: into the output buffer, and whether it
    reached the screen; a read's flush as its library does it."""
    c_read = bool(C_READS.search(code)) and not re.search(r"std::cin|>>", code)
    shown = after["screen"][len(before["screen"]):] if after["screen"].startswith(
        before["screen"]) else after["screen"]
    echo = "".join(typed)
    if echo and shown.endswith(echo):
        shown = shown[:len(shown) - len(echo)]
    waiting, left = before.get("buffer", ""), after.get("buffer", "")
    said = []
    if typed or before.get("reads"):
        if waiting and shown.startswith(waiting) and c_read:
            said.append(f"the C library flushed standard output before the read waited at the "
                        f"terminal, as it does for a terminal's line-buffered output, so "
                        f"{quoted(waiting)} reached the screen; at a pipe it would still wait "
                        f"in the output buffer")
        elif waiting and shown.startswith(waiting):
            said.append(f"the read flushed the output buffer before it waited (std::cin is tied "
                        f"to std::cout), so {quoted(waiting)} reached the screen")
        elif waiting and left.startswith(waiting):
            said.append(f"the read did not flush the output buffer: {quoted(waiting)} still "
                        f"waits there")
        return said
    total = shown + left
    written = total[len(waiting):] if total.startswith(waiting) else total
    if not written:
        return said
    if not shown:
        said.append(f"wrote {quoted(written)} into the output buffer; it is not on the screen "
                    f"yet: it waits there for a line end, a flush or the next read")
    elif not left:
        how = "at its line end" if written.endswith("\n") else "with a flush"
        earlier = f", after {quoted(waiting)}, which had waited in the output buffer" \
            if waiting and shown.startswith(waiting) else ""
        said.append(f"wrote {quoted(written)}; it reached the screen {how}{earlier}")
        if how == "at its line end" and after.get("pipe", "") != after.get("written", ""):
            said.append("that is a terminal's way: at a pipe it would still wait in the output "
                        "buffer, as a line end flushes only at a terminal")
    else:
        said.append(f"wrote {quoted(written)}; {quoted(shown)} reached the screen, "
                    f"{quoted(left)} waits in the output buffer")
    return said


def sentence(before, after, names, homes, source):
    """What the statement of `before` did, in words, from what changed
    between the two steps: the output and the input, the heap, the slots
    and integers, the variables and their scopes, the blocks nothing
    reaches, the calls, and what a condition decided or a return gave."""
    if before.get("declared"):
        return declared_words(before, after)
    was = {b["address"]: b for b in before["blocks"]}
    now = {b["address"]: b for b in after["blocks"]}
    taken = [a for a in now if a not in was]
    said = writing(before, after, before.get("typed", []), statement_text(before, source))
    if before.get("reads") or before.get("typed"):
        said += reading(before, after)
    said += heap_words(before, was, now, taken, names, homes, holders_of(after))
    said += slot_words(was, now, taken, names, homes)
    code = statement_text(before, source)
    written = " ".join(written_code(source[n - 1]) for n in
                       range(before["lines"][0], before["lines"][1] + 1) if 0 < n <= len(source))
    counter = ended_counter(before, after, source, code)
    if counter:
        # The next loop's variable of the same name is another one: at the
        # end of this loop, this one leaves scope.
        after = copy.deepcopy(after)
        after["frames"][0]["locals"].pop(counter, None)
    said += local_words(before, after, taken, names)
    said += undefined_decision(before, after, code,
                               decision_words(before, after, source, code, written)) + \
        return_words(before, code, after)
    said += scope_words(before, after, names)
    said += reach_words(before, after, taken, names)
    calls = call_words(before, after, code)
    if len(after["frames"]) < len(before["frames"]) and calls:
        # Back in the caller: the return came first, then the rest of its line.
        said = return_words(before, code, after) + calls + \
            [part for part in said if part not in return_words(before, code, after)]
    else:
        said += calls
    head = f"Line {before['lines'][0]}"
    if not said:
        return f"{head} ran {quoted_code(code)}: {plain_effect(code)}."
    text = "; ".join(said)
    return f"{head}: {text[0].lower()}{text[1:]}."


def heap_words(before, was, now, taken, names, homes, holders):
    """Blocks taken and given back, releases of what no allocation returned,
    and what still holds a given-back block's address."""
    said = []
    for address in taken:
        block = now[address]
        said.append(f"took {block['bytes']} bytes at {address} with {block['form']} for "
                    f"{names.get(address, 'a block')}")
    for release in before.get("releases", []):
        if release["address"] not in now and release["address"] != "0x0":
            local = homes.get(release["address"])
            what = f"the address of {local[0]}, a local variable," if local else \
                f"the address {release['address']},"
            said.append(f"gave {release['form']} {what} which no allocation returned")
    for address in (a for a in now if a in was and now[a]["released"] and not was[a]["released"]):
        said.append(f"gave back {names.get(address, 'a block')} with "
                    f"{now[address].get('released_by') or 'its release'}")
        places = [place_name(holder, where, names) for holder, where in holders.get(address, [])]
        if places:
            said.append(f"{' and '.join(places)} still {'holds' if len(places) == 1 else 'hold'} "
                        f"its address: {'it dangles' if len(places) == 1 else 'they dangle'}")
        else:
            said.append("nothing holds its address any more")
    return said


def slot_words(was, now, taken, names, homes):
    """The values the statement stored in the slots and entries of blocks."""
    said = []
    for address, block in now.items():
        old = was.get(address)
        if old is None and block.get("container") and block["contents"]:
            # A vector's new storage: what its elements hold from the start.
            old = dict(block, contents=[NOT_SET] * len(block["contents"]))
        # A block first read as its type now (a pointer to it came into
        # scope) shows its values, where it showed bytes: nothing was stored.
        if not old or block["released"] or old["contents"] == block["contents"] or \
                old.get("type") != block.get("type"):
            continue
        for slot, whole in enumerate(block["contents"] or []):
            before = old["contents"][slot] if old["contents"] and slot < len(old["contents"]) \
                else None
            if before == whole:
                continue
            # A structure's members, each a place of its own (slots[0].number).
            # An element nothing had set had each member not set.
            earlier = members(before) or {}
            changed = [(f"{element_name(block, slot)}.{member}", value) for member, value in
                       (members(whole) or {}).items()
                       if earlier.get(member, NOT_SET if before == NOT_SET else None) != value] \
                if members(whole) is not None and element_name(block, slot) else \
                [(element_name(block, slot) if block.get("container") else None, whole)]
            for place, value in changed:
                said += stored_words(place, slot, value, block, names, homes, taken)
    return grouped(said)


def grouped(said):
    """Stores of one value into places side by side, told once: "numbers[0],
    numbers[1] and numbers[2] now hold null"."""
    kept = []
    for part in said:
        found = re.fullmatch(r"(.+?) now holds (.+)", part)
        before = re.fullmatch(r"(.+?) now holds? (.+)", kept[-1][1]) if kept else None
        if found and before and kept[-1][0] and found[2] == kept[-1][2] and \
                found[2] != "its address":
            places = kept[-1][0] + [found[1]]
            kept[-1] = (places, f"{listed(places)} now hold {found[2]}", found[2])
        else:
            kept.append(([found[1]] if found else None, part, found[2] if found else None))
    return [text for _, text, _ in kept]


def element_name(block, slot):
    """The C++ expression of a block's element, where the page knows what
    holds the block: `numbers[1]` of a std::vector's storage, `slots[3]`."""
    expression = block.get("expression")
    if not expression:
        return None
    array = block["form"] == "new[]" or block.get("container") not in (None, False, "unique_ptr")
    return f"{expression}[{slot}]" if array or len(block["contents"]) > 1 else f"*{expression}"


def members(text):
    """A plain structure's members as gdb gives them, "{number = 0x4d71130,
    filled = true}": member -> value; None for any other text."""
    if not text or not re.fullmatch(r"\{[^{}]*\}", text):
        return None
    found = re.findall(r"(?:^|, )([A-Za-z_]\w*) = ([^,]*)", text[1:-1])
    return dict(found) if found else None


def stored_words(place, slot, value, block, names, homes, taken):
    """What a store into one place of a block left there."""
    said = []
    what = names.get(block["address"], "a block")
    target = names.get(value)
    local = homes.get(value)
    plain = place is None
    place = place or f"slot {slot} of {what}"
    if target and value in taken:
        said.append(f"{place} now holds its address")
    elif local:
        said.append(f"{place} now holds the address of {local[0]}, "
                    f"a local variable of {local[1]}")
    elif target:
        said.append(f"{place} now holds the address of {target}")
    elif len(block["contents"]) > 1 or not plain:
        said.append(f"{place} now holds {value_words(value)}")
    else:
        said.append(f"{what} now holds {value_words(value)}")
    return said


# An unsigned value this close above its type's largest went below 0.
WRAP_NEAR = 1 << 16


def wrap_words(value, kind):
    """What an unsigned value that went below 0 is, said plainly: 0 - 1 in
    a std::size_t is its largest value. `kind` is the local's type and
    width, for an unsigned integer."""
    if not kind or not INTEGER.fullmatch(value):
        return ""
    type_name, bits = kind
    below = (1 << bits) - int(value)
    if not 0 < below <= WRAP_NEAR:
        return ""
    article = "an" if type_name[0] in "aeiou" else "a"
    return f", which is 0 - {below} in {article} {type_name}: an unsigned type holds no value below 0, " \
        f"so a subtraction that goes below 0 wraps round from its largest value, 2^{bits} - 1"


def local_words(before, after, taken, names):
    """The locals the statement changed, each frame from main inwards."""
    said = []
    # A std::vector whose storage the heap shows is told by its elements.
    stored = {b["expression"] for b in after["blocks"] if b.get("container")}
    for frame_before, frame_after in zip(reversed(before["frames"]), reversed(after["frames"])):
        if frame_before["function"] != frame_after["function"]:
            break
        for name, value in frame_after["locals"].items():
            old = frame_before["locals"].get(name)
            if name in stored:
                if any(e == name and a in taken for e, a in frame_after.get("held", [])):
                    said.append(f"{name} now holds its address")
                continue
            # A structure or an array of the frame's own: the places inside
            # it whose address changed, each by its expression.
            inside = [(expression, address) for expression, address in frame_after.get("held", [])
                      if expression.startswith(name) and expression[len(name):][:1] in ("[", ".")
                      and [expression, address] not in frame_before.get("held", [])]
            if name in frame_before["locals"] and value != old and inside:
                said += [f"{expression} now holds its address" if address in taken else
                         f"{expression} now holds the address of {names.get(address, 'a block')}"
                         for expression, address in inside]
                continue
            if name in frame_before["locals"] and value != old:
                target = names.get(value)
                if target and value in taken:
                    said.append(f"{name} now holds its address")
                elif value == NOT_SET:
                    said.append(f"a new {name} comes into scope: not set until something "
                                f"stores a value in it")
                elif value == UNDEFINED:
                    said.append(f"{name} now holds {value_words(value)}")
                else:
                    said.append(f"{name} is now {value}" + (f", the address of {target}"
                                                            if target else "") +
                                wrap_words(value, frame_after.get("unsigned", {}).get(name)))
            elif value == UNDEFINED and name in frame_after.get("rewritten", []):
                said.append(f"{name} still holds no defined value: it was computed again from "
                            f"one nothing stored")
    return said


def scope_words(before, after, names):
    """The locals whose block ended, and the places that still hold the
    address of one: they dangle."""
    said = []
    holders = holders_of(after)
    for frame_before, frame_after in zip(reversed(before["frames"]), reversed(after["frames"])):
        gone = [name for name in frame_before["locals"] if name not in frame_after["locals"]]
        if frame_before["function"] == frame_after["function"] and gone:
            said.append(f"{' and '.join(gone)} {'goes' if len(gone) == 1 else 'go'} out of "
                        f"scope: {'its' if len(gone) == 1 else 'their'} block has ended")
            for name in gone:
                address = frame_before.get("addresses", {}).get(name)
                places = [place_name(h, w, names) for h, w in holders.get(address, [])]
                if places:
                    one = len(places) == 1
                    said.append(f"{listed(places)} still {'holds' if one else 'hold'} the address "
                                f"of {name}: {'it dangles' if one else 'they dangle'}")
    return said


def reach_words(before, after, taken, names):
    lost = [a for a in unreached(after) if a not in unreached(before) and a not in taken]
    if not lost:
        return []
    return [f"nothing the program may still use holds the address of "
            f"{listed([names.get(a, 'a block') for a in lost])} any more: "
            f"{'it' if len(lost) == 1 else 'they'} can no longer be given back correctly"]


def call_words(before, after, code):
    calls = [f.get("title", f["function"]) for f in after["frames"]]
    called = [f.get("title", f["function"]) for f in before["frames"]]
    if len(calls) > len(called):
        arguments = after["frames"][0].get("arguments_now")
        return [f"called {calls[0]}" + (f" with {arguments}" if arguments else "")]
    if len(calls) < len(called) and re.match(r"throw\b", code):
        return [f"threw an exception: it leaves {called[0]} for the handler in {calls[0]}"]
    if len(calls) < len(called):
        caller = before["frames"][len(called) - len(calls)]
        return [f"{called[0]} returned to {calls[0]}, which went on with the rest of line "
                f"{caller['line']}"]
    return []


# What a condition decided, and a return gave.

def declared_words(before, after):
    """A declaration that runs no code: what the variable holds as it starts."""
    said = []
    for name in before["declared"]:
        value = next((f["locals"][name] for f in after["frames"][:1] if name in f["locals"]), None)
        if value in (None, NOT_SET):
            said.append(f"{name} has no value yet: nothing has stored one")
        elif value == UNDEFINED:
            said.append(f"{name} has no defined value yet")
        else:
            # A declaration without a value gives none: the place the
            # compiler gives it again (a loop's next pass) keeps what was left.
            said.append(f"{name} comes into scope without a value of its own: C++ gives it "
                        f"none, and its place still holds {value}, left there before")
    text = "; ".join(said)
    return f"Line {before['lines'][0]}: {text}."


CONDITION = re.compile(r"^(?:\}\s*)?(?:else\s+)?(if|while|for)\s*\((.*)\)\s*\{?$")


def condition_of(code):
    """A statement's condition and its kind ("if", "while", "for", "do"), or
    None: a for's test is the part between its semicolons."""
    found = CONDITION.match(code)
    if not found:
        return None
    kind, inside = found[1], found[2]
    increment = ""
    if kind == "for":
        parts = inside.split(";")
        if len(parts) != 3:
            return None  # a range-for: it decides by its range, not a test
        inside, increment = parts[1].strip() or "true", parts[2]
    if kind == "while" and code.startswith("}"):
        kind = "do"
    return kind, inside.strip(), increment


def body_end(source, first, last):
    """The last line of the body of the statement on lines first..last: its
    block's closing brace, or the next statement's line."""
    code = code_of(source[last - 1]) if 0 < last <= len(source) else ""
    if not code.endswith("{"):
        return next((n for n in range(last + 1, len(source) + 1) if code_of(source[n - 1])), last)
    depth = 0
    for number in range(first, len(source) + 1):
        line = code_of(source[number - 1])
        depth += line.count("{") - line.count("}")
        if number >= last and depth <= 0:
            return number
    return len(source)


def with_values(expression, step, before=None, increment=""):
    """The condition with each local's value in its place ("3 < 3"), where
    every name in it is a local holding a number; else the condition. A
    for's counter gone out of scope with the loop's end has the value its
    increment gave it last."""
    values = dict(step["frames"][0]["locals"]) if step["frames"] else {}
    counter = re.fullmatch(r"(?:\+\+\s*(\w+)|(\w+)\s*\+\+|(\w+)\s*\+=\s*(\d+))", increment.strip())
    if counter and before and before["frames"]:
        name = counter[1] or counter[2] or counter[3]
        old = before["frames"][0]["locals"].get(name, "")
        if name not in values and INTEGER.fullmatch(old):
            values[name] = str(int(old) + int(counter[4] or 1))
    names = set(re.findall(r"[A-Za-z_]\w*", expression)) - {"true", "false", "nullptr"}
    if not names or "(" in expression or \
            any(not INTEGER.fullmatch(values.get(n, "")) for n in names):
        return expression
    return re.sub(r"[A-Za-z_]\w*", lambda m: values.get(m[0], m[0]), expression)


def ended_counter(before, after, source, code):
    """The variable a for statement declares, where this test ended its
    loop; else None."""
    condition = condition_of(code)
    declared = re.match(r"for\s*\(\s*(?:[\w:<>]+\s+)+\**\s*([A-Za-z_]\w*)\s*[={]", code)
    if not condition or condition[0] != "for" or not declared or \
            len(after["frames"]) != len(before["frames"]):
        return None
    first, last = before["lines"]
    ended = not last < after["line"] <= body_end(source, first, last)
    return declared[1] if ended and declared[1] in before["frames"][0]["locals"] else None


def undefined_decision(before, after, code, decided):
    """A condition on a value nothing stored decides nothing C++ promises:
    the words of what the run did, said so; else the words as they are."""
    condition = condition_of(code)
    if not condition or not decided:
        return decided
    # A value the statement itself stores (a for's start, a read) is no
    # value nothing stored: only what stays unset once it has run.
    values = before["frames"][0]["locals"] if before["frames"] else {}
    later = after["frames"][0]["locals"] if after["frames"] else {}
    counter = re.match(r"for\s*\(\s*(?:[\w:<>]+\s+)+\**\s*([A-Za-z_]\w*)\s*[={]", code)
    unset = [name for name, value in values.items() if value in (NOT_SET, UNDEFINED) and
             later.get(name) in (NOT_SET, UNDEFINED) and mentions(name, condition[1]) and
             not (counter and counter[1] == name)]
    if not unset:
        return decided
    test, went = decided[0].split(": ", 1)
    expression = test.rsplit(" is ", 1)[0]
    return [f"{expression} is undefined: {listed(unset)} {'holds' if len(unset) == 1 else 'hold'} "
            f"no value anything stored, so C++ does not say which way it goes; this run went "
            f"one way: {went}"]


def decision_words(before, after, source, code, written=None):
    """What a condition decided, from where the run went next, and why; the
    condition quoted as written, its literals kept."""
    condition = condition_of(code)
    if not condition or len(after["frames"]) != len(before["frames"]):
        return []
    kind, expression, increment = condition
    if written and condition_of(written):
        expression = condition_of(written)[1]
    first, last = before["lines"]
    line = after["line"]
    if kind == "do":
        held = line < first
    else:
        held = last < line <= body_end(source, first, last)
    test = f"{with_values(expression, after, before, increment)} is {'true' if held else 'false'}"
    if kind == "if":
        return [f"{test}: the block under the if {'runs' if held else 'is skipped'}"]
    return [f"{test}: {'the loop runs its body' if held else 'the loop ends'}"]


def return_words(before, code, after=None):
    """What a return gives back, and to whom: main's value is the exit status.
    A return whose value calls a function first has not returned yet."""
    found = re.fullmatch(r"return\b\s*(.*?);?", code)
    if not found or after and len(after["frames"]) > len(before["frames"]):
        return []
    expression = found[1].strip()
    function = before["frames"][0].get("title", before["frames"][0]["function"]) \
        if before["frames"] else "main()"
    value = before["frames"][0]["locals"].get(expression, expression) if before["frames"] else \
        expression
    if not expression:
        return [f"{function} returns"]
    if function.split("(")[0] == "main":
        return [f"main returns {value}: the program's exit status"]
    if value == expression and not re.fullmatch(r"-?\w+", expression):
        return [f"{function} returns the value of {expression}"]
    return [f"{function} returns {value}" + (f", the value of {expression}"
                                              if value != expression else "")]


def quoted_code(code):
    return f"\u201c{code if len(code) <= 60 else code[:59] + chr(0x2026)}\u201d"


def plain_effect(code):
    """What a statement that changed nothing the page shows did."""
    if re.search(r"\bflush\b|\bendl\b|\bfflush\b", code):
        return "it flushed the output buffer, which held nothing, so the screen stays as it was"
    if code in ("}", "{", "};"):
        return "its block ends"
    return "it stored no value the page shows and wrote nothing"


# What each kind of error means, in words made from the step's data.

TITLES = {
    "released-block": "a block used after it was given back",
    "outside-block": "outside the bytes of a block",
    "double-release": "a block given back twice",
    "wrong-form": "the wrong form of release",
    "not-from-new": "an address that new never returned",
    "uninitialised": "a value that nothing stored, or one made from it",
    "never-released": "blocks never given back: a leak",
    "dead-local": "a local used after its block ended",
    "signal": "killed by a signal",
    "other": "a rule of memory broken",
}
KINDS = {
    "released-block": "{access} {part}{name}, which was given back{where}: a block that is "
                      "given back is no longer the program's to use",
    "outside-block": "{access} {part}{name}{outside}",
    "double-release": "gives back {name}, which was already given back{where}",
    "wrong-form": "gives back {name}, taken with {form}, with the wrong form: what new[] takes "
                  "goes back with delete[], what new takes with delete, what malloc takes "
                  "with free",
    "not-from-new": "gives {release} {given}: {release} gives back only what an "
                    "allocation returned, and a local variable lives on the stack, not in "
                    "a block; memcheck calls it \u201cInvalid free()\u201d",
    "uninitialised": "decides or prints something from {values}",
    "signal": "the program is killed by a signal: the run ends here",
    "other": "breaks a rule of memory",
}
RELEASE_OF = {"new": "delete", "new[]": "delete[]", "malloc": "free"}
UNSET_WORDS = {NOT_SET: "nothing stored",
               UNDEFINED: "holds no defined value: it was computed from one nothing stored"}


def homes_of(steps):
    """Address -> the local that lived there at some step: (its name, its
    function)."""
    homes = {}
    for step in steps:
        for frame in step["frames"]:
            for name, where in frame.get("addresses", {}).items():
                homes.setdefault(where, (name, frame["function"]))
    return homes


def statement_text(step, source):
    return " ".join(code_of(source[n - 1]) for n in range(step["lines"][0], step["lines"][1] + 1)
                    if 0 < n <= len(source))


def mentions(name, text):
    return re.search(rf"(?<![\w.>]){re.escape(name)}\b", text) is not None


def unset_in(step, after, source, origin=None):
    """The values the statement names that hold nothing defined, in words,
    blamed on what memcheck's origin of the value names: for a block (its
    `new`) the entries of the blocks taken at that line still without a
    value; for a local (its function's frame) the function's locals the
    statement names that still hold no value once it has run, so that the
    one it sets is not blamed."""
    text = statement_text(step, source)
    frame = next((f for f in step["frames"] if origin and origin["function"] and
                  f["function"].split("(")[0] == origin["function"]),
                 step["frames"][0] if step["frames"] else {"function": "", "locals": {}})
    values = frame["locals"]
    named = [name for name, value in values.items()
             if value in UNSET_WORDS and mentions(name, text)]
    if origin and origin["by"] == "heap" and origin["line"]:
        entries = [b["name"] for b in step["blocks"] if b["taken_at"] == origin["line"]
                   and not b["released"] and any(v in UNSET_WORDS for v in b["contents"] or [])]
        entry = f"{listed(entries) if entries else 'a block'} (taken at line {origin['line']}), " \
                f"which nothing stored"
        computed = [name for name in named if values[name] == UNDEFINED]
        return [f"{name}, which holds no defined value: it was computed from {entry}"
                for name in computed] or [entry]
    if origin and origin["by"] == "stack":
        later = next((f["locals"] for f in (after or {}).get("frames", [])
                      if f["function"] == frame["function"]), values)
        named = [name for name in named if later.get(name) in UNSET_WORDS] or named
    found = [f"{name}, which {UNSET_WORDS[values[name]]}" for name in named]
    # No local named holds it: then it is in a block the statement reads.
    return found or [f"{block['name']}, which holds a value nothing stored"
                     for block in step["blocks"] if not block["released"]
                     and any(v in UNSET_WORDS for v in block["contents"] or [])]


def named_places(step, text):
    """The addresses the statement reads from places it names: a local's
    value, and a slot `array[index]` whose index is a number or a local."""
    values = step["frames"][0]["locals"] if step["frames"] else {}
    found = {value: name for name, value in values.items() if mentions(name, text)}
    blocks = {b["address"]: b for b in step["blocks"]}
    for array, index in re.findall(r"(\w+)\s*\[\s*(\w+)\s*\]", text):
        index = values.get(index, index)
        block = blocks.get(values.get(array))
        if block and INTEGER.fullmatch(index) and 0 <= int(index) < len(block["contents"] or []):
            found[block["contents"][int(index)]] = f"{array}[{index}]"
    return found


def repeated_block(error, step, source):
    """The block a repeat concerns: memcheck's count says it happened again,
    but not where; the released block that a place the statement names
    points at, where there is one such block, else the first time's."""
    places = named_places(step, statement_text(step, source))
    if error["kind"] == "wrong-form":
        # The block the statement gives back now: the slot it indexes.
        indexed = [value for value, place in places.items() if "[" in place and
                   any(b["address"] == value and not b["released"] for b in step["blocks"])]
        return indexed[0] if len(indexed) == 1 else error["block"]
    if error["kind"] not in ("released-block", "double-release"):
        return error["block"]
    freed = [b["address"] for b in step["blocks"] if b["released"] and b["address"] in places]
    return freed[0] if len(freed) == 1 else error["block"]


def repeated_slot(error, step, source, shape):
    """A repeat in an array reaches the slot the statement indexes now, not
    the first time's: `numbers[i]` with i at 1 is slot 1."""
    if "offset" not in error or error["block"] not in shape:
        return
    size, count, _ = shape[error["block"]]
    values = step["frames"][0]["locals"] if step["frames"] else {}
    for array, index in re.findall(r"(\w+)\s*\[\s*(\w+)\s*\]", statement_text(step, source)):
        index = values.get(index, index)
        if values.get(array) == error["block"] and INTEGER.fullmatch(index) and count:
            error["offset"] = int(index) * (size // count)
            return


def told_once(errors):
    """A step's errors, each told once: the same words again add their times
    to the first's, with memcheck's words for each."""
    kept = {}
    for error in errors:
        key = (error["kind"], error.get("said"))
        if key in kept:
            first = kept[key]
            first["times"] = first.get("times", 1) + error.get("times", 1)
            if error["text"] not in first.setdefault("texts", [first["text"]]):
                first["texts"].append(error["text"])
        else:
            kept[key] = error
    return list(kept.values())


def listed(names):
    """Names in a list: "integer number 0, 1 and 2" where they share all but
    their number."""
    numbered = [re.fullmatch(r"(.*) number (\d+)", name) for name in names]
    if len(names) > 1 and all(numbered) and len({m[1] for m in numbered}) == 1:
        names = [f"{numbered[0][1]} number {numbered[0][2]}"] + [m[2] for m in numbered[1:]]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def leak_words(blocks, names, opening):
    """One sentence for blocks never given back: where they were taken, and
    the release that never came."""
    groups = {}
    for block in blocks:
        groups.setdefault((block["form"], block["taken_at"], block["bytes"]), []).append(block)
    parts = []
    for (form, line, size), group in groups.items():
        each = f"{size} bytes" + (" each" if len(group) > 1 else "")
        parts.append(f"{listed([names.get(b['address'], 'a block') for b in group])} "
                     f"({each}, taken with {form} at line {line}): no "
                     f"{RELEASE_OF.get(form, 'release')} ever gave "
                     f"{'it' if len(group) == 1 else 'them'} back")
    many = len(blocks) > 1
    return (f"{opening} {'these blocks were' if many else 'this block was'} never given back: "
            f"{'; '.join(parts)}. {'They leak' if many else 'It leaks'}.")


def live_addresses(step):
    """The addresses of the locals in scope at this step, in every frame."""
    return {where for frame in step["frames"] for where in frame.get("addresses", {}).values()}


def dangling_locals(steps, names, homes, source):
    """Each step's places (a slot, a local) that hold the address of a local
    whose block has ended, and each read through one, an error at its step:
    memcheck sees none (the stack stays the program's), where
    AddressSanitizer calls it stack-use-after-scope."""
    for index, step in enumerate(steps):
        live = live_addresses(step)
        step["dangling"] = [
            {"place": place_name(holder, where, names), "address": address,
             "local": homes[address][0]}
            for address, places in holders_of(step).items()
            if address in homes and address not in live
            for holder, where in places]
        text = statement_text(step, source)
        values = step["frames"][0]["locals"] if step["frames"] else {}
        blocks = {b["address"]: b for b in step["blocks"]}
        for pointer, index_name in re.findall(r"\*\s*(\w+)(?:\s*\[\s*(\w+)\s*\])?", text):
            address, through = values.get(pointer), pointer
            if index_name:
                slot = values.get(index_name, index_name)
                block = blocks.get(address)
                if not block or not INTEGER.fullmatch(slot) or \
                        not 0 <= int(slot) < len(block["contents"] or []):
                    continue
                address = block["contents"][int(slot)]
                through = f"slot {slot} of {names.get(block['address'], 'a block')}"
            if address in homes and address not in live and address not in live_addresses(
                    steps[index + 1] if index + 1 < len(steps) else step):
                local, function = homes[address]
                step["errors"].append({
                    "kind": "dead-local", "block": None, "address": address,
                    "text": "the stack stays the program's to read; AddressSanitizer calls "
                            "this stack-use-after-scope",
                    "title": TITLES["dead-local"],
                    "said": f"Line {step['line']} reads through {through}, which holds the address "
                            f"of {local}, a local variable of {function} whose block has ended: "
                            f"that place is no longer {local}, and what it holds is not the "
                            f"program's to read."})


def own_name(names, address):
    """A block's name where the line that took it is told beside it."""
    name = names.get(address, "a block")
    return "a block" if name.startswith("the block taken at line") else name


def placed_leaks(steps, names, source):
    """memcheck finds the blocks never given back at the exit; the page marks
    each where it was taken, and, once for all that share it, where it
    should have been given back: the statement after which nothing the
    program may use holds its address any more, or, for one still held
    when main ends, main's return."""
    last = steps[-1] if steps else {"errors": [], "blocks": []}
    found = [e for e in last["errors"] if e["kind"] == "never-released"]
    if not found:
        return
    error = found[0]
    last["errors"].remove(error)
    leaked = [b for b in last["blocks"] if b.get("leaked")]
    ends = next((k for k in range(len(steps) - 1, -1, -1) if len(steps[k]["frames"]) == 1 and
                 re.match(r"return\b", statement_text(steps[k], source))), len(steps) - 1)
    groups = {}
    for block in leaked:
        address = block["address"]
        present = [k for k, step in enumerate(steps) if any(b["address"] == address
                                                            for b in step["blocks"])]
        taken = max(present[0] - 1, 0) if present else len(steps) - 1
        lost = next((k for k in range(taken + 1, len(steps)) if all(
            address in unreached(step) for step in steps[k:])), None)
        groups.setdefault(ends if lost is None else lost - 1, []).append(block)
        steps[taken]["errors"].append({
            # The block is drawn from the next step on, once the line has taken it.
            "kind": "never-released", "taken": address, "block": None, "blocks": [],
            "text": error["text"], "title": "a block taken here and never given back",
            "said": f"Line {steps[taken]['line']} takes {own_name(names, address)} with "
                    f"{block['form']}; no {RELEASE_OF.get(block['form'], 'release')} ever gives "
                    f"it back: it leaks."})
    for at, blocks in sorted(groups.items()):
        step = steps[at]
        # A block lost by the very line that took it has its one box there.
        for block in [b for b in blocks if any(e.get("taken") == b["address"]
                                                for e in step["errors"])]:
            blocks.remove(block)
            taken_box = next(e for e in step["errors"] if e.get("taken") == block["address"])
            taken_box["said"] = taken_box["said"].replace(
                "; no ", "; after it, nothing the program may use holds its address, and no ")
        if not blocks:
            continue
        opening = f"Line {step['line']} ends main, and" if at == ends else \
            f"After line {step['line']} nothing the program may use holds their address, and" \
            if len(blocks) > 1 else \
            f"After line {step['line']} nothing the program may use holds its address, and"
        # A block lost by the line that took it is not drawn at that line's step.
        drawn = [b["address"] for b in blocks
                 if any(d["address"] == b["address"] for d in step["blocks"])]
        step["errors"].append(error | {"block": drawn[0] if drawn else None, "blocks": drawn,
                                       "said": leak_words(blocks, names, opening)})


def explain(steps, names, source):
    """Each error's title and sentence: what the line did, in the names of
    the page."""
    released_at, shape, homes = {}, {}, homes_of(steps)
    for index, step in enumerate(steps):
        for block in step["blocks"]:
            if block["released"] and block["address"] not in released_at:
                released_at[block["address"]] = steps[index - 1]["line"] if index else step["line"]
            if block["contents"] and not block["released"]:
                shape[block["address"]] = (block["bytes"], len(block["contents"]), block["form"])
    for index, step in enumerate(steps):
        after = steps[index + 1] if index + 1 < len(steps) else None
        for error in step["errors"]:
            error["title"] = TITLES.get(error["kind"], TITLES["other"])
            if error.get("repeat"):
                error["block"] = repeated_block(error, step, source)
                repeated_slot(error, step, source, shape)
            if error["kind"] == "never-released":
                continue
            block = error["block"]
            name = names.get(block, "a block") if block else \
                "the null address (0x0, nullptr), where no block ever lies" \
                if error.get("address") == "0x0" else \
                f"the address {error.get('address', '?')}, which lies in no block"
            local = homes.get(error.get("address"))
            given = f"the address of {local[0]}, a local variable of {local[1]}" \
                if local else f"an address {error['offset']} bytes into {name}" \
                if block and error.get("offset") else name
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
            values = unset_in(step, after, source, error.get("origin"))
            words = KINDS.get(error["kind"], KINDS["other"]).format(
                name=name, where=where, form=form, access=access, part=part, given=given,
                release=error.get("release") or "its release",
                values=" and ".join(values) if values else "a value that holds nothing defined",
                outside=", outside the bytes it asked for" if block else "")
            # A statement over two lines: the line memcheck names.
            line = error.get("line") if step["lines"][0] <= (error.get("line") or 0) <= \
                step["lines"][1] else step["line"]
            if error["kind"] == "signal":
                error["said"] = f"Running line {line}, {words}."
            else:
                error["said"] = f"Line {line} {words}."
        step["errors"] = told_once(step["errors"])
        for error in step["errors"]:
            times = f", {error['times']} times," if error.get("times", 1) > 1 else ""
            if error.get("repeat"):
                error["said"] += f" memcheck counts it again here{times} without a new report: " \
                    f"it reports each error once, where it first happened."
            elif times:
                error["said"] += f" memcheck counts it here{times[:-1]}."


def verdict(answer, steps, names, run=None):
    """How the run ended, in one sentence: its exit status or signal, the
    errors memcheck found and whether every block was given back. The count
    is memcheck's own, every time an error happened, as its ERROR SUMMARY
    gives it; the page marks each error where it first happened, so more
    than it marks are its repeats."""
    marked = sum(e.get("times", 1) for s in steps for e in s["errors"]
                 if e["kind"] not in ("never-released", "signal", "dead-local"))
    dead = sum(e["kind"] == "dead-local" for s in steps for e in s["errors"])
    errors = answer.get("memcheck_errors", marked)
    repeats = errors - marked
    leaked = [b for b in (steps[-1]["blocks"] if steps else []) if b.get("leaked")]
    if answer["cut"]:
        ending = f"The run was cut after {answer['cut']} steps: it had not ended."
    elif answer.get("signal"):
        ending = f"The run was killed by {answer['signal']}."
    else:
        ending = f"The run ended with exit status {answer.get('exit_code', 0)}."
    count = f"{errors} error{'s' if errors != 1 else ''}" if errors else "no error"
    if repeats > 0:
        count += f" ({repeats} of them outside the program's own lines, where the page has " \
            f"no step)"
    lost = f"{len(leaked)} block{'s' if len(leaked) != 1 else ''} " \
        f"({sum(b['bytes'] for b in leaked)} bytes) {'was' if len(leaked) == 1 else 'were'} " \
        f"never given back"
    held = [b for b in (steps[-1]["blocks"] if steps else []) if not b["released"]]
    if answer["cut"]:
        found = f"Up to then memcheck found {count}."
    elif answer.get("signal"):
        # A killed run gives nothing back itself: the system takes its memory.
        taken = len(steps[-1]["blocks"]) if steps else 0
        blocks = f"{taken} block{'s' if taken != 1 else ''}"
        back = "none" if len(held) == taken else f"{taken - len(held)}"
        kept = f"{len(held)} ({sum(b['bytes'] for b in held)} bytes) {'was' if len(held) == 1 else 'were'}" \
            f" still taken when it died, and the system takes back a killed program's memory"
        blocks = blocks if taken else "no block"
        found = f"memcheck found {count}. Before it was killed, the program took {blocks}" + \
            (f" and gave back {back}: {kept}." if held else
             " and gave every one back." if taken else ".")
        # A signal's end flushes nothing: what waited in the buffer is lost.
        waiting = steps[-1].get("lost", "") if steps else ""
        if waiting:
            found += f" {quoted(waiting)} was still in the output buffer: it was lost with " \
                f"the run and never reached the screen."
    elif not errors and not leaked:
        found = "memcheck found no error, and every block taken was given back."
    elif not leaked:
        found = f"memcheck found {count}; every block taken was given back."
    elif not errors:
        found = f"memcheck found no error while it ran, but {lost}: " \
            f"{'it leaks' if len(leaked) == 1 else 'they leak'}."
    else:
        found = f"memcheck found {count}, and {lost}."
    plain = f" {plain_words(run, answer, errors or dead)}" if run and run["differs"] else ""
    if dead:
        plain = f" The page found {dead} read{'s' if dead > 1 else ''} through the address of a " \
            f"local whose block had ended, which memcheck does not see (AddressSanitizer's " \
            f"stack-use-after-scope).{plain}"
    return {"said": f"{ending} {found}{plain}", "clean": not errors and not leaked and
            not answer["cut"] and not answer.get("signal") and not answer.get("exit_code"),
            "errors": errors, "leaked": len(leaked), "status": answer.get("exit_code"),
            "signal": answer.get("signal")}


# glibc's words when it finds its heap misused and aborts the program.
GLIBC_REFUSES = re.compile(r"(?:free\(\)|malloc\(\)|realloc\(\)|munmap_chunk\(\)|double free|"
                           r"corrupted)[^\n]*")


def plain_words(run, answer, broken):
    """The plain run where it differs from the traced one: the first line it
    printed otherwise, and how it ended."""
    ending = f"was killed by {run['signal']}" if run["signal"] else \
        f"ended with exit status {run['status']}"
    plain, traced = run["stdout"].split("\n"), answer.get("stdout", "").split("\n")
    first = next((k for k in range(max(len(plain), len(traced)))
                  if (plain[k:k + 1] or [None]) != (traced[k:k + 1] or [None])), None)
    printed = ""
    if first is not None:
        mine = plain[first] if first < len(plain) else None
        theirs = traced[first] if first < len(traced) else None
        printed = (f" printed {quoted(mine, 80)}" if mine else " printed nothing more") + \
            (f" where this run printed {quoted(theirs, 80)}" if theirs else
             " where this run had ended its output") + ", and"
    said = f"Without valgrind, the same program on the same input{printed} {ending}"
    refused = GLIBC_REFUSES.search(run.get("said") or "")
    if run["signal"] == "SIGABRT" and refused:
        # The C library's own check of its heap stopped the run: its words.
        return f"{said}: the C library stopped it, saying \u201c{refused[0]}\u201d: it checks " \
            f"what it is given back, and refused an address that is no block it handed out, " \
            f"or a block its records show broken."
    if broken:
        return f"{said}: its mistake meets another heap there, where a block given back is " \
            f"used again at once and nothing lies between blocks, and memory nothing stored " \
            f"holds what was there before."
    if answer.get("children"):
        return f"{said}: there every process it starts runs on, where the page follows only " \
            f"its first."
    return f"{said}."


def cannot_show(answer, steps):
    """What the page cannot show of this run, in words, so that the page says
    so rather than showing it wrong."""
    said = []
    if steps and all(step.get("input") is None for step in steps):
        said.append("whether standard input has ended or failed: the program does not "
                    "read it with std::cin")
    # The null address is no block's.
    drawn = {b["address"] for step in steps for b in step["blocks"]} | {"0x0"}
    if any(value.startswith("std::") and set(ADDRESS.findall(value)) - drawn
           for step in steps for frame in step["frames"] for value in frame["locals"].values()):
        said.append("the blocks the standard library took for the program (std::vector, "
                    "std::unique_ptr, std::string and the like): the heap shows only those the "
                    "program's own code takes with new, new[] or malloc")
    if answer.get("undrawn"):
        said.append(f"the {answer['undrawn']} blocks the program took after its first "
                    f"{len(steps[-1]['blocks']) if steps else 0}: the heap draws no more")
    if answer.get("children"):
        many = answer["children"] > 1
        said.append(f"the {answer['children']} process{'es' if many else ''} the program "
                    f"started: the page follows its first, and ends each other one as it starts")
    if answer.get("elsewhere"):
        said.append(f"the {answer['elsewhere']} bytes the program wrote to files: the page "
                    f"shows only the terminal")
    return said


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


def ending_words(answer, steps):
    """What became of the output still in the buffer at the last step: the
    exit flushes it to the screen; a signal's end loses it."""
    waiting = steps[-1].get("buffer", "") if steps else ""
    if not waiting or answer["cut"] or len(steps) < 2:
        return
    if answer.get("signal"):
        said = f"{quoted(waiting)}, which waited in the output buffer, never reaches the " \
            f"screen: a program killed by a signal does not flush it"
    elif answer.get("stdout", "").endswith(waiting):
        said = f"as the program exits, the C library flushes the output buffer: " \
            f"{quoted(waiting)} reaches the screen"
    else:
        return
    steps[-1]["said"] = f"{steps[-1]['said'][:-1]}; {said}."


def frame_titles(steps):
    """A title for each frame: its function, and for a function that calls
    itself, which call it is, counted from the outermost (call 1 is the one
    made from outside it), and its arguments as they stand, so that the
    frames of one recursion are told apart."""
    recursive = {f["function"] for step in steps for f in step["frames"]
                 if [g["function"] for g in step["frames"]].count(f["function"]) > 1}
    for step in steps:
        for index, frame in enumerate(step["frames"]):
            frame["title"] = frame["function"]
            if frame["function"] not in recursive:
                continue
            depth = [f["function"] for f in step["frames"][index:]].count(frame["function"])
            arguments = ", ".join(f"{name} = {frame['locals'][name]}"
                                  for name in frame.get("arguments", []) if name in frame["locals"])
            frame["title"] = f"{frame['function'].split('(')[0]} (call {depth})"
            if arguments:
                frame["arguments_now"] = arguments


def page_data(version, typed, answer, plain, done, page_path):
    source = version.source.splitlines()
    steps = with_declarations(one_per_statement(answer["steps"], statements(source)), source)
    # A signal ends the run: no statement runs after the one it stopped.
    killed = next((k for k, step in enumerate(steps)
                   if any(e["kind"] == "signal" for e in step["errors"])), None)
    if killed is not None:
        del steps[killed + 1:]
        # What the output buffer held as the signal came: lost.
        steps[-1]["lost"] = answer.get("lost", steps[-1].get("buffer", ""))
    names, homes = names_of(steps), homes_of(steps)
    frame_titles(steps)
    for step in steps:
        for block in step["blocks"]:
            block["name"] = names.get(block["address"], "a block")
        for address in unreached(step):
            next(b for b in step["blocks"] if b["address"] == address)["unreached"] = True
    for index, step in enumerate(steps):
        step["said"] = ("The run starts: main is about to run its first statement."
                        if index == 0 else sentence(steps[index - 1], step, names, homes, source))
    ending_words(answer, steps)
    explain(steps, names, source)
    placed_leaks(steps, names, source)
    dangling_locals(steps, names, homes, source)
    run = beside(done, answer, steps) if done else None
    # What was written by each step served the sentences and the pipe's
    # outputs; the page needs neither.
    for step in steps:
        step.pop("pipe", None)
        step.pop("written", None)
    return {"plain_run": run, "screen": "terminal", "cannot_show": cannot_show(answer, steps),
            "source": source, "source_name": version.name, "input": typed,
            "delivered": answer["delivered"], "ctrl_d": answer["ctrl_d"], "cut": answer["cut"],
            "max_steps": MAX_STEPS, "plain": plain, "warnings": version.warnings,
            "verdict": verdict(answer, steps, names, run), "lesson": lesson(version, page_path),
            "edited": edited_lines(version), "steps": steps}, layout(steps, names)


# A mistake's lesson.

def lesson(version, page_path):
    """A mistake's rule, its fix and a link to its section of the gallery,
    relative to where the page is written; None for any other version."""
    if not version.rule:
        return None
    mistake = find(version.name)
    gallery = os.path.relpath(GALLERY, Path(page_path).resolve().parent)
    return {"words": mistake.words, "rule": mistake.rule.strip(), "fix": mistake.fix.strip(),
            "number": mistake.number, "link": f"{Path(gallery).as_posix()}#{mistake.anchor}"}


def edited_lines(version):
    """A mistake's edit, in the lines of its source: those it changed or
    added, and those after which it took lines away."""
    if not version.rule:
        return None
    own = MAIN.read_text().splitlines()
    changed, removed = [], []
    matcher = difflib.SequenceMatcher(None, own, version.source.splitlines(), autojunk=False)
    for kind, _, _, first, last in matcher.get_opcodes():
        if kind in ("replace", "insert"):
            changed += range(first + 1, last + 1)
        elif kind == "delete":
            removed.append(first)
    return {"changed": changed, "removed_after": removed}


def page(data, places):
    """teach/step_page.html with the run's steps and their layout."""
    return fill(TEMPLATE.read_text(), {"steps": inline_json(data), "layout": inline_json(places)})


def plain_run(version, typed):
    """How the same program ends without memcheck, its input piped in."""
    done = version.run(version.programs.plain, input=typed, timeout=10)
    last = (done.out.rstrip("\n").splitlines() or [""])[-1]
    return {"status": done.status, "last_line": last,
            "said": (done.err.strip().splitlines() or [""])[0]}, done


def beside(done, answer, steps):
    """The plain run beside the traced one: what it printed and how it ended,
    and whether that differs from the run under memcheck, where a read of
    freed, dead or unset memory finds what memcheck put there, not what the
    plain program's allocator left. The page's screen is a terminal's; where
    a pipe in its place would have got the output at other steps (a line
    end without a flush), what a pipe had got by each step goes beside it."""
    traced_status = None if answer["cut"] else (answer.get("exit_code"), answer.get("signal"))
    differs = done.out != answer.get("stdout", done.out) or \
        traced_status is not None and traced_status != (done.code, done.signal)
    run = {"stdout": done.out, "status": done.code, "signal": done.signal, "differs": differs,
           "said": (done.err.strip().splitlines() or [""])[-1][:200]}
    piped = [step.pop("pipe", "") for step in steps]
    written = [step.pop("written", "") for step in steps]
    if piped != written and sum(map(len, piped)) <= MAX_PIPED:
        run["pipe_stdout"] = piped
        # The steps where a pipe has got other than the terminal: the page
        # shows the pipe there only.
        run["pipe_differs"] = [pipe != out for pipe, out in zip(piped, written)]
    return run


def main():
    parser = Parser(description=__doc__.splitlines()[0],
                    epilog=f"At most {MAX_COUNT} entries, so that the heap fits the page.")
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
        entries_from(args.entries, MAX_COUNT))
    count = typed.split(None, 1)[0] if typed.split() else ""
    if re.fullmatch(r"\+?\d+", count) and int(count) > MAX_COUNT:
        fail(f"--input: a count of {int(count)} is more than a page can show; at most {MAX_COUNT}")
    require(["cmake", "gdb", "valgrind", "bwrap"], "docs")

    with OutputFile(args.out) as out, scratch_directory("step-") as scratch:
        try:
            if args.source is not None:
                if not Path(args.source).is_file():
                    fail(shown(f"{args.source}: no such file"))
                too_big = source_too_big(args.source)
                if too_big:
                    fail(shown(f"{args.source}: {too_big}"))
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
        plain, done = (None, None) if answer["cut"] else plain_run(version, typed)
        data, places = page_data(version, typed, answer, plain, done, args.out)
        out.write(page(data, places))
    verdict = data["verdict"]
    print(shown(f"wrote {args.out}: {len(data['steps'])} steps, {verdict['errors']} errors, "
                f"{verdict['leaked']} blocks never given back"), file=sys.stderr)
    # Where the run first breaks a rule: the step a student opens first.
    broken = next((k for k, step in enumerate(data["steps"]) if step["errors"]), None)
    if broken is not None:
        print(shown(f"the first error is at step {broken + 1}: open {args.out}#step={broken + 1}"),
              file=sys.stderr)


if __name__ == "__main__":
    main()

"""Check that the step-through page shows where a version breaks a rule of
memory, for versions of our own that each break one, and for the project's
main.cpp, which breaks none.

Builds the page (teach/step.py --source) for each version in
teach/checks/step_versions/ and checks its data: each error memcheck
counts is of the right kind at the right step (its line and its loop
pass), each told once there, an unset value blamed on what memcheck's
origin names, the blocks never given back are marked leaked at the last
step and nowhere else, marked where each was taken and told once where
they should have been given back, a read through the address of a finished
local an error, no step that says nothing of its line, the plain run told
where it differs, a function of the version's own shows as a
frame of its own, and main.cpp's run has no error; a local declared with no
value is there, "not set", from the start of its scope, and one computed
from it is "undefined"; a mistake's page carries its rule, fix and link to
the gallery, and marks its edit; the verdict counts the errors and leaks. In headless Chromium, each page at its
first error's step shows the error's kind and memcheck's words, marks its
line and its block, and logs no error; the panel beside the source shows
what each version asks of it at its step (the calls of a recursion by
their number, a dangling member, a wrapped unsigned value, the output a
signal lost), and each of those planted back in the page is caught;
every page is looked at as
teach/checks/step_page.py looks at its own, at three sizes. Then it plants
faults (an error moved one step, a kind changed, a leak not marked or told
twice, a local shown only once its line has run, a mistake without its
lesson, each error counted once, a repeat not marked at its step, a
variable blamed that the value does not come from, a plain run that
differs told as the same, a pipe told as a terminal, a page that does not
show errors) and fails unless the checks catch each. Last, every classic
mistake in teach/mistakes/ must make a page.

    python3 -m teach.checks.step_errors

Needs what teach/step.py needs and chromium; ./setup.sh docs installs them.
"""

import copy
import json
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from teach import gallery
from teach.checks.step_page import Browser, data_of, fullest, looked_at
from teach.checks.tally import reported

ROOT = Path(__file__).resolve().parents[2]
STEP = ["-m", "teach.step"]  # run from ROOT
VERSIONS = Path(__file__).resolve().parent / "step_versions"
WORKED = "3\\n10\\n20\\n12\\n"
WORKERS = 4


class Version:
    """A version to step through (a source, or a classic mistake's number)
    and what its page must show: each error as (kind, the text of its line
    or its number, the innermost i at that step or None), the names of the blocks
    leaked, a frame to find as (its function, a local it has, the text of
    the line its caller stands at), a block not set at a line, a local as
    (name, the text of the line after which it holds `value`: "not set" at
    every step before, at the first step too), words each error's sentence
    must hold, words some step's sentence must hold, the blocks that
    nothing reaches after a line, and memcheck's own count of errors (it
    counts each time one happens: the ERROR SUMMARY of valgrind run by hand
    on the same input), which the page marks each at its step. Then: words
    no error may say (a variable the value does not come from), whether
    the plain program's run differs from the traced one, the exit status,
    words of what the page says it cannot show, and a line of output that
    a pipe gets later than the terminal. Last, what the page shows in
    Chromium beside the source: (words of the sentence of the step, or ""
    for the last step, words the panel must show there)."""

    def __init__(self, source, typed, errors=(), leaked=(), frame=None, unset=None, mistake=None,
                 local=None, said=(), steps_say=(), unreached=None, counted=None, never_said=(),
                 differs=False, status=0, cannot_show=(), pipe_later=None, steps_never_say=(),
                 cannot_show_not=(), verdict_says=(), page_shows=()):
        self.source, self.typed, self.mistake, self.counted = source, typed, mistake, counted
        self.errors, self.leaked, self.frame, self.unset = list(errors), list(leaked), frame, unset
        self.local, self.said, self.unreached = local, list(said), unreached
        self.steps_say, self.never_said = list(steps_say), list(never_said)
        self.differs, self.status, self.cannot_show = differs, status, list(cannot_show)
        self.pipe_later, self.steps_never_say = pipe_later, list(steps_never_say)
        self.cannot_show_not, self.verdict_says = list(cannot_show_not), list(verdict_says)
        self.page_shows = list(page_shows)
        self.name = Path(source).name if source else f"mistake {mistake}" if mistake else "main.cpp"


# A leak is marked where each block was taken and where it should have
# been given back.
TAKEN = "numbers[i] = new int(0);"
PASSES = ("0", "1", "2")

FIXTURES = [
    # One error in each of the three passes: memcheck reports the first and
    # counts the others; each is marked at its pass. The plain program,
    # whose allocator reuses the array at once, is killed.
    Version("array_before_integers.cpp", WORKED,
            errors=[("released-block", "delete numbers[i];", i) for i in PASSES], counted=3,
            said=["slot 1 of the array of pointers", "slot 2 of the array of pointers"],
            differs=True),
    Version("integer_twice.cpp", WORKED, errors=[("double-release", "delete numbers[i];", "1")],
            differs=True),
    Version("array_with_delete.cpp", WORKED, errors=[("wrong-form", "delete numbers;", None)]),
    # The block the last pass takes is lost by the line that takes it: one
    # box there. The plain run is stopped by the C library, in its words.
    Version("one_past_end.cpp", "3\\n",
            errors=[("outside-block", TAKEN, "3"), ("never-released", TAKEN, "3")],
            leaked=["the block taken at line 11"], differs=True,
            verdict_says=["the C library stopped it, saying \u201c"]),
    # One error for all three where they are lost: a leak is told once.
    Version("leak_integers.cpp", WORKED,
            errors=[("never-released", TAKEN, i) for i in PASSES] +
            [("never-released", "delete[] numbers;", None)],
            leaked=["integer number 0", "integer number 1", "integer number 2"],
            said=["integer number 0, 1 and 2 (4 bytes each, taken with new at line 10): no "
                  "delete ever gave them back"]),
    # The last entry is never stored: the input ends after two. Printing
    # the sum made from it: six times, told once, blamed on the entry
    # memcheck's origin names.
    Version("entry_never_stored.cpp", "3\\n10\\n20\\n",
            errors=[("uninitialised", 'std::cout << "The sum is "', None)], counted=6,
            unset=('std::cout << "The sum is "', "integer number 2"),
            said=["computed from integer number 2 (taken at line 11), which nothing stored"]),
    Version("release_in_function.cpp", WORKED,
            frame=("release(int**, int)", "i", "release(numbers, count);")),
    Version("null_pointer.cpp", "",
            errors=[("outside-block", "*number = 3;", None), ("signal", "*number = 3;", None)]),
    # Every line said: the loop's last test and main's return among them.
    # A count of 0 and element 0 read all the same: the run dies there, and
    # its verdict tells the block it still held.
    # A count of 0 and its last entry read all the same: count - 1 wraps
    # round, said plainly, and the read far past the vector's storage kills
    # the run while its words still wait in the buffer: lost, not shown.
    Version("last_of_none.cpp", "0\\n",
            errors=[("outside-block", "*numbers[last]", None), ("signal", "*numbers[last]", None)],
            steps_say=["last is now 18446744073709551615, which is 0 - 1 in a std::size_t: an "
                       "unsigned type holds no value below 0"],
            verdict_says=["the program took no block. \u201cThe last entry is \u201d was still in "
                          "the output buffer: it was lost with the run and never reached the "
                          "screen"],
            page_shows=[("", "Lost: The last entry is was still in the output buffer when "
                             "SIGSEGV ended the run"), ("", "The run took no block."),
                        ("last is now", "0 \u2212 1, wrapped round: a std::size_t holds no value "
                                        "below 0")]),
    Version("empty_vector_read.cpp", "0\\n",
            errors=[("outside-block", "*numbers[0]", None), ("signal", "*numbers[0]", None)],
            said=["reads the null address (0x0, nullptr)"],
            # The line that dies wrote first: its words are lost too.
            verdict_says=["\u201cThe first is \u201d was still in the output buffer: it was lost "
                          "with the run"],
            page_shows=[("", "Lost: The first is was still in the output buffer when SIGSEGV "
                             "ended the run")]),
    Version(None, WORKED, steps_say=["3 < 3 is false: the loop ends",
                                     "myArray == nullptr is false: the block under the if is "
                                     "skipped", "main returns 0: the program's exit status"]),
    # A count declared with no value: there, not set, from main's start,
    # and said at its line.
    Version("../versions/textbook.cpp", WORKED,
            local=("totalNumbers", "std::cin >> totalNumbers;", "3"),
            steps_say=["Line 10: totalNumbers has no value yet: nothing has stored one."]),
    # The same on empty input (the second of each loop's i is not set yet
    # at its test): each error is the count's, which memcheck's
    # origin names; not the array the line sets, nor the i just set to 0.
    Version("../versions/textbook.cpp", "",
            errors=[("uninitialised", "int** myArray = new int*[totalNumbers];", None)] +
            [("uninitialised", line, "not set") for line in (16, 23, 29)],
            counted=5, said=["from totalNumbers, which nothing stored."],
            steps_say=["i < totalNumbers is undefined: totalNumbers holds no value anything "
                       "stored"], steps_never_say=["i < totalNumbers is false"],
            never_said=["myArray, which", "i, which"]),
    # Programs that are not this exercise's shape: C stdio alone, a file
    # stream beside std::cout, an exception out of a helper with smart
    # pointer and recursion (the array std::make_unique takes is drawn, and
    # given back as the exception leaves the try).
    # Its reads flush as the C library does, its condition quoted as written.
    Version("c_stdio.cpp", WORKED, cannot_show=["the program does not read it with std::cin"],
            steps_say=["the user typed \u201c12\u201d and Enter",
                       "the C library flushed standard output before the read waited at the "
                       "terminal", 'std::scanf("%d", &count) != 1 || count < 0 is false',
                       "for the array of pointers"],
            steps_never_say=["std::cin is tied", 'scanf("",'],
            # The prompt on the screen, a pipe still without it: said, not an empty box.
            page_shows=[("the C library flushed standard output", "At a pipe"),
                        ("the C library flushed standard output", "(nothing yet)")]),
    # Output with no line end at the exit: the exit's flush is told.
    Version("exit_flush.cpp", "3\\n",
            steps_say=["main returns 0: the program's exit status; as the program exits, the C "
                       "library flushes the output buffer: \u201cYou typed 3\u201d reaches the "
                       "screen"]),
    Version("file_stream.cpp", WORKED, cannot_show=["bytes the program wrote to files"]),
    # A second process is ended as it starts: the run is the first one's,
    # where the plain run prints the second's line too.
    Version("starts_a_process.cpp", WORKED, differs=True,
            cannot_show=["the 1 process the program started: the page follows its first"],
            steps_say=["wrote \u201cThe sum is 42\u201d"]),
    Version("exception_thrown.cpp", "3\\n10\\n-20\\n", status=1,
            steps_say=["-20 < 0 is true: the block under the if runs",
                       "gave back the array with delete[]",
                       "threw an exception: it leaves read_entry() for the handler in main()",
                       "wrote \u201cStopped: a negative entry\u201d"]),
    # Pointers held by a member of each element of an array of structures,
    # and by a std::vector's elements: each is a holder, named by its C++
    # expression, and a block given back still has its holder.
    Version("array_of_structs.cpp", WORKED,
            steps_say=["took 48 bytes at", "for the array of Slot",
                       "integer number 1; slots[1].number now holds its address",
                       "slots[2].filled now holds true",
                       "gave back integer number 2 with delete; slots[2].number still holds its "
                       "address: it dangles"],
            steps_never_say=["nothing holds its address", "nothing the program may still use",
                             "no defined value", "slots[0].filled now holds no value"],
            page_shows=[("gave back integer number 0", "(slots[0].number dangles: integer number "
                                                      "0 was given back)")]),
    Version("vector_of_pointers.cpp", WORKED,
            steps_say=["for the elements of numbers", "numbers[2] now holds its address",
                       "numbers[0], numbers[1] and numbers[2] now hold null (0x0)",
                       "numbers now holds its address",
                       "gave back integer number 1 with delete; numbers[1] still holds its "
                       "address: it dangles"],
            steps_never_say=["nothing holds its address", "nothing the program may still use",
                             "slot 0 of the elements", "numbers is now std::vector of length 3"],
            cannot_show_not=["std::vector"]),
    # A std::array's elements and a std::unique_ptr: each holder by its
    # expression, the array's own member not named.
    Version("array_and_owner.cpp", "10\\n20\\n",
            steps_say=["for integer number 1; pair[1] now holds its address",
                       "*total now holds 30; total now holds its address",
                       "gave back integer number 0 with delete; pair[0] still holds its address"],
            steps_never_say=["_M_elems", "total[0]", "nothing the program may still use"],
            page_shows=[("gave back integer number 0 with delete", "dangling: pair[0] holds the "
                                                               "address of integer number 0, given back")]),
    # A vector that grows: each storage named apart, the elements each
    # new one holds, and no variable of the compiler's own (a range-for's).
    Version("vector_grows.cpp", WORKED,
            steps_say=["for storage 2 of numbers; gave back storage 1 of numbers with delete",
                       "numbers[1] now holds the address of integer number 1",
                       "number is now 0x", "numbers[2] and number still hold its address"],
            steps_never_say=["__for", "the elements of numbers"]),
    # Helpers and a recursive sum: after a return the caller's own line goes
    # on, and no declaration above it is marked again; a declaration met a
    # second time keeps what its place held.
    Version("helpers.cpp", WORKED,
            steps_say=["read_entry() returned to main(), which went on with the rest of line 31",
                       "Line 30: entry comes into scope without a value of its own: C++ gives it "
                       "none, and its place still holds 10",
                       # Each call of the recursion told apart: by its number,
                       # counted from main's, and its arguments; one box for
                       # the name every call holds.
                       "Line 16: called sum_from (call 2) with numbers = 0x",
                       "first = 1, count = 3", "sum_from (call 4) returns 0",
                       "sum_from (call 4) returned to sum_from (call 3), which went on with the "
                       "rest of line 16"],
            steps_never_say=["entry starts as", "sum starts as", "returned to sum_from(int"],
            page_shows=[("sum_from (call 4) returned", "sum_from (call 3), running"),
                        ("sum_from (call 4) returned", "sum_from (call 1), called from here"),
                        ("sum_from (call 4) returned", "numbers (in 4 frames)")]),
    # Each pass's release in the wrong form names its own integer.
    Version(None, WORKED, mistake=4,
            errors=[("wrong-form", "delete[] myArray[i];", i) for i in PASSES], counted=3,
            said=["gives back integer number 1", "gives back integer number 2"]),
    # The sum printed in the statement that called for it: the output the
    # caller's line writes after the return is the caller's.
    Version("exception_thrown.cpp", WORKED,
            steps_say=["returned to main(), which went on with the rest of line 34; wrote "
                       "\u201c42\u201d"]),
    # The sum declared with no value: each addition makes a value from one
    # nothing stored.
    Version(None, WORKED, mistake=23, errors=[("uninitialised", '<< "The sum is "', None)],
            counted=6,
            local=("sum", "sum = static_cast", "undefined"),
            said=["sum, which holds no defined value: it was computed from one nothing stored"],
            steps_say=["sum now holds no defined value: it was computed from one nothing stored",
                       "sum still holds no defined value: it was computed again from one nothing "
                       "stored", "3 < 3 is false: the loop ends; i goes out of scope"],
            steps_never_say=["a new i comes into scope"]),
    Version(None, WORKED, mistake=5,
            errors=[("released-block", "delete myArray[i];", i) for i in PASSES], counted=3,
            unreached=("delete[] myArray;", ["integer number 0", "integer number 1",
                                              "integer number 2"]), differs=True),
    # A read after delete in each of the three passes: each marked, counted
    # three times, as valgrind by hand counts it; the plain program's sum
    # is not 42. The sum is a statement of two lines: memcheck names its second.
    Version(None, WORKED, mistake=8,
            errors=[("released-block", "sum = static_cast", i) for i in PASSES], counted=3,
            said=["Line 69 reads integer number 0", "reads integer number 1",
                  "reads integer number 2"], never_said=["Line 68 reads"], differs=True),
    Version(None, WORKED, mistake=1,
            errors=[("never-released", "myArray[i] = new", i) for i in PASSES] +
            [("never-released", 72, None)],
            leaked=["integer number 0", "integer number 1", "integer number 2"],
            said=["taken with new at line 37): no delete ever gave them back"]),
    # The sum reads the finished local through each slot; memcheck sees only
    # the releases.
    Version(None, WORKED, mistake=18,
            errors=[("dead-local", "sum = static_cast", i) for i in PASSES] +
            [("not-from-new", "delete myArray[i];", i) for i in PASSES], counted=3,
            said=["gives delete the address of number, a local variable of main()",
                  "\u201cInvalid free()\u201d",
                  "reads through slot 1 of the array of pointers, which holds the address of "
                  "number"],
            steps_say=["still hold the address of number: they dangle"], differs=True,
            verdict_says=["the C library stopped it, saying \u201cdouble free or corruption"]),
    # A notice ended with '\\n': at a terminal it shows at once, at a pipe
    # it waits in the buffer.
    Version(None, WORKED, mistake=24, pipe_later="   Deleting integer number 0",
            steps_say=["\u201c   Deleting integer number 0\u201d and a line end; it reached the "
                       "screen at its line end; that is a terminal's way: at a pipe it would "
                       "still wait in the output buffer"]),
]


# Faults planted in a version's page, each as pages went wrong before:
# the replacements in its HTML, and what the check must then say.
PAGE_PLANTED = [
    ("a wrapped value without its words", "last_of_none.cpp",
     [("wrapNote(value, frame && (frame.unsigned || {})[name])", "null")], "wrapped round"),
    ("output a signal lost, shown as still to come", "last_of_none.cpp",
     [('const lost = current === steps.length - 1 && run.verdict.signal ? step.lost || "" : null;',
       "const lost = null;")], "Lost:"),
    ("a run that took no block, at its end, still to take one", "last_of_none.cpp",
     [('? "The run took no block." :', '? "No block taken yet." :')], "The run took no block."),
    ("the calls of a recursion by their function alone", "helpers.cpp",
     [("(frame.title || frame.function) + (index ?", "frame.function + (index ?")],
     "sum_from (call 3), running"),
    ("a box for the name in each call", "helpers.cpp",
     [('const key = box.name + " " + box.to.address;', "const key = boxes.size;")],
     "numbers (in 4 frames)"),
    ("a pipe that has got nothing shown as an empty box", "c_stdio.cpp",
     [('if (got) $("piped-rows")', 'if (true) $("piped-rows")')], "(nothing yet)"),
    ("a dangling member in the block table shown as live", "array_of_structs.cpp",
     [("const target = at === k && path ? blockAt(step, address) : null;", "const target = null;")],
     "slots[0].number dangles"),
    ("a dangling element of a local array shown as live", "array_and_owner.cpp",
     [("if (frame) notes.push(...danglingInside(name, frame, step));", "")],
     "dangling: pair[0]"),
]


def check_page_planted(browser, jobs, scratch):
    """Each of PAGE_PLANTED, caught by the version's page_shows."""
    problems = []
    for name, source, replacements, says in PAGE_PLANTED:
        fixture, page, _ = next(job for job in jobs if job[0].source == source)
        html = Path(page).read_text()
        for old, new in replacements:
            if old not in html:
                raise AssertionError(f"{name}: the page has no {old!r}")
            html = html.replace(old, new)
        made = Path(scratch, "planted.html")
        made.write_text(html)
        found = shown_beside(browser, made, data_of(made), fixture)
        if not any(says in problem for problem in found):
            problems.append(f"{name}: not caught (the check says {found[:3]})")
    return problems


def line_of(source, text):
    """The first line that holds the text, or the line of that number."""
    if isinstance(text, int):
        return text
    return next(n for n, line in enumerate(source, 1) if text in line)


def check_data(version, data):
    """What is wrong with a page's data for this version."""
    problems = []
    steps = data["steps"]
    source = data["source"]
    expected = [(kind, line_of(source, text), i) for kind, text, i in version.errors]
    found = []
    for number, step in enumerate(steps, 1):
        innermost = step["frames"][0]["locals"] if step["frames"] else {}
        for error in step["errors"]:
            found.append((error["kind"], step["line"], innermost.get("i")))
            if not error.get("text") or not error.get("said"):
                problems.append(f"step {number}: an error without memcheck's words or its sentence")
            if error["block"] and not any(b["address"] == error["block"] for b in step["blocks"]):
                problems.append(f"step {number}: the error's block {error['block']} is not drawn")
    if found != expected:
        problems.append(f"errors (kind, line, i) are {found}, not {expected}")
    for block in (b for b in steps[-1]["blocks"] if b.get("leaked")):
        if not any(e.get("taken") == block["address"] and
                   s["line"] == block["taken_at"] for s in steps for e in s["errors"]):
            problems.append(f"{block['name']} is not marked where it was taken")
    for number, step in enumerate(steps, 1):
        if "nothing it changed shows here" in step["said"]:
            problems.append(f"step {number} says nothing of what its line did: {step['said']!r}")
        told = [(e["kind"], e.get("said")) for e in step["errors"]]
        if len(told) != len(set(told)):
            problems.append(f"step {number} tells an error twice")
    leaked = [b["name"] for b in steps[-1]["blocks"] if b.get("leaked")]
    if sorted(leaked) != sorted(version.leaked):
        problems.append(f"at the last step the leaked blocks are {leaked}, not {version.leaked}")
    if any(b.get("leaked") for step in steps[:-1] for b in step["blocks"]):
        problems.append("a block is marked leaked before the last step")
    if version.frame:
        function, local, caller = version.frame
        inside = [s for s in steps if len(s["frames"]) == 2 and s["frames"][0]["function"] == function]
        if not inside:
            problems.append(f"no step shows a frame of {function}")
        elif not any(local in s["frames"][0]["locals"] for s in inside) or not all(
                s["frames"][1]["function"] == "main()" and
                s["frames"][1]["line"] == line_of(source, caller) for s in inside):
            problems.append(f"the frames of {function} lack {local}, or main is not at the call")
    if version.unset:
        text, name = version.unset
        at = next((s for s in steps if s["line"] == line_of(source, text)), None)
        block = at and next((b for b in at["blocks"] if b["name"] == name), None)
        if not block or block["contents"] != ["not set"]:
            problems.append(f"at {text!r} {name} holds {block and block['contents']}, not 'not set'")
    if version.typed.endswith("\\n") and data["ctrl_d"] != (1 if version.unset else 0):
        problems.append(f"the page counts {data['ctrl_d']} presses of Ctrl-D")
    if version.local:
        name, text, value = version.local
        after = next(n for n, s in enumerate(steps) if text in source[s["lines"][0] - 1]) + 1
        seen = [s["frames"][-1]["locals"].get(name) for s in steps]
        if set(seen[:after]) != {"not set"} or seen[after] != value:
            problems.append(f"{name} is {seen[:after + 1]} up to the step after {text!r}, not "
                            f"\"not set\" from the first step, then {value!r}")
    for words in version.never_said:
        if any(words in e["said"] for s in steps for e in s["errors"]):
            problems.append(f"an error says {words!r}")
    run = data.get("plain_run") or {}
    if run.get("differs") != version.differs or data.get("screen") != "terminal" or \
            version.differs != ("Without valgrind" in (data.get("verdict") or {}).get("said", "")):
        problems.append(f"the plain run {run.get('status')} {run.get('signal')} "
                        f"{run.get('stdout', '')[-60:]!r} differs: {run.get('differs')}, not "
                        f"{version.differs}, or the verdict does not say so")
    for words in version.cannot_show:
        if not any(words in said for said in data.get("cannot_show", [])):
            problems.append(f"the page does not say it cannot show {words!r}: "
                            f"{data.get('cannot_show')}")
    for words in version.verdict_says:
        if words not in (data.get("verdict") or {}).get("said", ""):
            problems.append(f"the verdict does not say {words!r}: {data.get('verdict')}")
    for words in version.cannot_show_not:
        if any(words in said for said in data.get("cannot_show", [])):
            problems.append(f"the page says it cannot show {words!r}: {data.get('cannot_show')}")
    if version.pipe_later:
        piped = run.get("pipe_stdout") or []
        if len(piped) != len(steps) or not any(
                version.pipe_later in s["screen"] and version.pipe_later not in pipe
                for s, pipe in zip(steps, piped)):
            problems.append(f"no step shows {version.pipe_later!r} at the terminal and not yet "
                            f"at a pipe")
    for words in version.said:
        if not any(words in e["said"] for s in steps for e in s["errors"]):
            problems.append(f"no error says {words!r}")
    for words in version.steps_say:
        if not any(words in s["said"] for s in steps):
            problems.append(f"no step says {words!r}")
    for words in version.steps_never_say:
        told = next((s["said"] for s in steps if words in s["said"]), None)
        if told:
            problems.append(f"a step says {words!r}: {told!r}")
    if version.unreached:
        text, names = version.unreached
        after = next(n for n, s in enumerate(steps) if text in source[s["lines"][0] - 1]) + 1
        lost = sorted(b["name"] for b in steps[after]["blocks"] if b.get("unreached"))
        if lost != names or not all(n in steps[after]["said"] for n in ("integer number 0", "1 and 2")):
            problems.append(f"after {text!r} the blocks nothing reaches are {lost}, said as "
                            f"{steps[after]['said']!r}")
    if version.mistake:
        lesson = data.get("lesson") or {}
        mistake = gallery.read_all()[version.mistake]
        if lesson.get("rule") != mistake.rule.strip() or lesson.get("fix") != mistake.fix.strip() \
                or not lesson.get("link", "").endswith(f"mistakes.md#{mistake.anchor}"):
            problems.append(f"the lesson is {lesson}")
        if not (data.get("edited") or {}).get("changed") and \
                not (data.get("edited") or {}).get("removed_after"):
            problems.append("the mistake's edited lines are not marked")
    elif data.get("lesson"):
        problems.append("a page of a version that is no mistake has a lesson")
    verdict = data.get("verdict") or {}
    killed = next((n for n, s in enumerate(steps, 1) if any(e["kind"] == "signal"
                                                             for e in s["errors"])), None)
    if killed is not None and killed != len(steps):
        problems.append(f"step {killed} ends the run with a signal, and {len(steps) - killed} "
                        f"more steps follow it")
    held = [b for b in steps[-1]["blocks"] if not b["released"]]
    if killed and ("every block taken was given back" in verdict.get("said", "") or held and
                   f"{len(held)} ({sum(b['bytes'] for b in held)} bytes)" not in verdict.get("said", "")):
        problems.append(f"the verdict of a killed run that held {len(held)} blocks is "
                        f"{verdict.get('said')!r}")
    errors = version.counted or sum(e.get("times", 1) for s in steps for e in s["errors"]
                                    if e["kind"] not in ("never-released", "signal", "dead-local"))
    if verdict.get("errors") != errors or verdict.get("leaked") != len(version.leaked) or \
            verdict.get("clean") != (not version.errors and not version.status) or \
            verdict.get("status") != (None if any(k == "signal" for k, _, _ in version.errors)
                                      else version.status):
        problems.append(f"the verdict is {verdict}, for {errors} errors and {len(version.leaked)} "
                        f"blocks leaked")
    return problems


def shown_beside(browser, page, data, version):
    """Each of the version's page_shows, in the panel beside the source."""
    problems = []
    steps = data["steps"]
    for said, words in version.page_shows:
        index = len(steps) - 1 if not said else \
            next((n for n, s in enumerate(steps) if said in s["said"]), None)
        if index is None:
            problems.append(f"no step says {said!r}, to look at")
            continue
        tab, session = browser.open(f"{Path(page).resolve().as_uri()}#step={index + 1}")
        shown = browser.evaluated(session, 'document.getElementById("state").textContent')
        browser.send("Target.closeTarget", targetId=tab)
        if words not in " ".join(shown.split()):
            problems.append(f"step {index + 1} does not show {words!r}")
    return problems


def check_in_browser(browser, page, data, version=None):
    """The first error's step in Chromium: the error shown with its kind and
    memcheck's words, its line and its block marked; and what the version
    says the panel beside the source shows."""
    steps = data["steps"]
    first = next((n for n, s in enumerate(steps) if s["errors"]), None)
    problems = looked_at(browser, page, data, sorted({0, fullest(steps), len(steps) - 1} |
                                                     ({first} if first is not None else set())))
    # The pipe's box only where a pipe has got other than the terminal.
    differs = (data.get("plain_run") or {}).get("pipe_differs")
    if differs:
        for index in sorted({differs.index(False) if False in differs else 0,
                             differs.index(True) if True in differs else 0}):
            tab, session = browser.open(f"{Path(page).resolve().as_uri()}#step={index + 1}")
            hidden = browser.send("Runtime.evaluate", session, returnByValue=True, expression=
                                  'document.getElementById("piped").hidden')["result"]["value"]
            browser.send("Target.closeTarget", targetId=tab)
            if hidden == differs[index]:
                problems.append(f"step {index + 1} {'hides' if hidden else 'shows'} the pipe's "
                                f"box, where a pipe has got {'other than' if differs[index] else 'what'}"
                                f" the terminal has")
    if version:
        problems += shown_beside(browser, page, data, version)
    if first is None:
        return problems
    tab, session = browser.open(f"{Path(page).resolve().as_uri()}#step={first + 1}")
    expression = """JSON.stringify({
        errors: document.getElementById("errors").textContent,
        said: document.getElementById("said").textContent,
        live: document.getElementById("spoken").getAttribute("aria-live"),
        broke: [...document.querySelectorAll("#source li.broke")].map(e => Number(e.dataset.line)),
        rows: [...document.querySelectorAll("#blocks tr.broke td:first-child")].map(e => e.textContent)})"""
    result = browser.send("Runtime.evaluate", session, expression=expression, returnByValue=True)
    shown = json.loads(result["result"]["value"])
    step = steps[first]
    for error in step["errors"]:
        if error["title"] not in shown["errors"] or error["text"] not in shown["errors"]:
            problems.append(f"step {first + 1} does not show {error['kind']}: {error['text']!r}")
    lines = list(range(step["lines"][0], step["lines"][1] + 1))
    if shown["broke"] != lines:
        problems.append(f"step {first + 1} marks lines {shown['broke']} as breaking, not {lines}")
    names = sorted({b["name"] for e in step["errors"] for b in step["blocks"]
                    if b["address"] in e.get("blocks", [e["block"]])})
    if sorted(shown["rows"]) != names:
        problems.append(f"step {first + 1} marks the blocks {shown['rows']}, not {names}")
    if shown["said"] != step["said"] or shown["live"] != "polite":
        problems.append(f"step {first + 1} does not say its sentence in an aria-live region")
    browser.send("Target.closeTarget", targetId=tab)
    return problems


def make_page(arguments, page):
    started = time.monotonic()
    made = subprocess.run([sys.executable, *STEP, "--out", page, *arguments], cwd=ROOT,
                          capture_output=True, text=True, timeout=600)
    return made, time.monotonic() - started


def planted(fixture, data):
    """The data with each fault planted that check_data must catch."""
    faults = []
    steps = data["steps"]
    errored = next((n for n, s in enumerate(steps) if s["errors"]), None)
    if errored is not None and errored + 1 < len(steps):
        moved = copy.deepcopy(data)
        moved["steps"][errored + 1]["errors"] = moved["steps"][errored]["errors"]
        moved["steps"][errored]["errors"] = []
        faults.append(("an error moved one step", moved))
    if errored is not None:
        changed = copy.deepcopy(data)
        error = changed["steps"][errored]["errors"][0]
        error["kind"] = "double-release" if error["kind"] != "double-release" else "wrong-form"
        faults.append(("a kind changed", changed))
    if fixture.leaked:
        unmarked = copy.deepcopy(data)
        next(b for b in unmarked["steps"][-1]["blocks"] if b.get("leaked")).pop("leaked")
        faults.append(("a leak not marked", unmarked))
        repeated = copy.deepcopy(data)
        # Where it was lost, or, lost by the line that took it, its one box.
        lost = next((s for s in repeated["steps"] for e in s["errors"]
                     if e["kind"] == "never-released" and not e.get("taken")), None) or \
            next(s for s in repeated["steps"] for e in s["errors"]
                 if e["kind"] == "never-released")
        lost["errors"] *= 2
        faults.append(("a leak told twice", repeated))
    if fixture.local:
        late = copy.deepcopy(data)
        late["steps"][0]["frames"][-1]["locals"][fixture.local[0]] = None
        faults.append(("a local shown only once its line has run", late))
    if fixture.mistake:
        faults.append(("a mistake's page without its lesson", dict(data, lesson=None)))
    if fixture.counted:
        marked = sum(e["kind"] not in ("never-released", "signal", "dead-local") and
                     not e.get("repeat") for s in steps for e in s["errors"])
        faults.append(("each error counted once", dict(data, verdict=dict(data["verdict"],
                                                                          errors=marked))))
        unmarked = copy.deepcopy(data)
        for step in unmarked["steps"]:
            step["errors"] = [e for e in step["errors"] if not e.get("repeat")]
        if unmarked != data:
            faults.append(("a repeat not marked at its step", unmarked))
    if fixture.never_said:
        blamed = copy.deepcopy(data)
        error = next(e for s in blamed["steps"] for e in s["errors"])
        error["said"] += f" ({fixture.never_said[0]} nothing stored)"
        faults.append(("a variable blamed that the value does not come from", blamed))
    if fixture.differs:
        faults.append(("a plain run that differs, told as the same",
                       dict(data, plain_run=dict(data["plain_run"], differs=False))))
    if fixture.pipe_later:
        faults.append(("a pipe told as a terminal",
                       dict(data, plain_run=dict(data["plain_run"], pipe_stdout=[
                           s["screen"] for s in steps]))))
    return faults


def main():
    failures = 0

    def report(name, problems, ok):
        nonlocal failures
        failures += reported(name, problems, ok)

    with tempfile.TemporaryDirectory() as scratch:
        mistakes, jobs, pages = [], [], {}
        for number, mistake in gallery.read_all().items():
            pages[number] = str(Path(scratch, f"{mistake.name}.html"))
            mistakes.append((mistake.name, pages[number], ["--mistake", mistake.name,
                             "--input=" + mistake.input.replace("\n", "\\n")]))
        # A mistake's fixture is checked on the page made for the mistake.
        for number, fixture in enumerate(FIXTURES):
            page = str(Path(scratch, f"version{number}.html"))
            source = ["--source", str(VERSIONS / fixture.source)] if fixture.source else []
            if fixture.mistake:
                page = pages[fixture.mistake]
            jobs.append((fixture, page, [*source, f"--input={fixture.typed}"]))
        own = [job for job in jobs if not job[0].mistake]
        with ThreadPoolExecutor(WORKERS) as pool:
            made = dict(zip([page for _, page, _ in own + mistakes],
                            pool.map(lambda job: make_page(job[2], job[1]), own + mistakes)))

        browser = Browser(Path(scratch, "profile"))
        try:
            for fixture, page, _ in jobs:
                done, seconds = made[page]
                if done.returncode != 0:
                    report(fixture.name, [f"teach/step.py failed: {done.stderr.strip()}"], "")
                    continue
                data = data_of(page)
                problems = check_data(fixture, data) + check_in_browser(browser, page, data,
                                                                        fixture)
                errors = sum(len(s["errors"]) for s in data["steps"])
                report(fixture.name, problems, f"{len(data['steps'])} steps, {errors} errors, "
                       f"written in {seconds:.1f} s")
                for fault, wrong in planted(fixture, data):
                    if not check_data(fixture, wrong):
                        report(f"{fixture.name}, {fault}", ["the check does not catch it"], "")
            # A page that does not show its errors must fail in Chromium.
            fixture, page, _ = jobs[0]
            if not Path(page).exists():
                sys.exit(f"step_errors.py: {failures} failed")
            hidden = Path(scratch, "hidden.html")
            hidden.write_text(Path(page).read_text().replace(
                "showErrors(step, current === steps.length - 1);", ""))
            report("a page that hides its errors",
                   [] if check_in_browser(browser, hidden, data_of(page)) else
                   ["the check in Chromium does not catch it"], "caught, as every planted fault")
            report("faults planted in the pages", check_page_planted(browser, jobs, scratch),
                   f"{len(PAGE_PLANTED)} caught")
            problems = [f"in Chromium: {error}" for error in browser.errors()]
            report("the console", problems, "no error logged")
        finally:
            browser.close()
        for name, page, _ in mistakes:
            done, seconds = made[page]
            if done.returncode != 0:
                report(name, [f"teach/step.py failed: {done.stderr.strip()}"], "")
            else:
                errors = sum(len(s["errors"]) for s in data_of(page)["steps"])
                report(name, [], f"a page with {errors} errors, in {seconds:.1f} s")
    if failures:
        sys.exit(f"step_errors.py: {failures} failed")
    print("step errors check: every check passed")


if __name__ == "__main__":
    main()

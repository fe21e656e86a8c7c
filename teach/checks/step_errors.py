"""Check that the step-through page shows where a version breaks a rule of
memory, for versions of our own that each break one, and for the project's
main.cpp, which breaks none.

Builds the page (teach/step.py --source) for each version in
teach/checks/step_versions/ and checks its data: each error memcheck
reports is of the right kind at the right step (its line and its loop
pass), the blocks never given back are marked leaked at the last step and
nowhere else and told once, a function of the version's own shows as a
frame of its own, and main.cpp's run has no error; a local declared with no
value is there, "not set", from the start of its scope, and one computed
from it is "undefined"; a mistake's page carries its rule, fix and link to
the gallery, and marks its edit; the verdict counts the errors and leaks. In headless Chromium, each page at its
first error's step shows the error's kind and memcheck's words, marks its
line and its block, and logs no error, and every page is looked at as
teach/checks/step_page.py looks at its own, at three sizes. Then it plants
faults (an error moved one step, a kind changed, a leak not marked or told
twice, a local shown only once its line has run, a mistake without its
lesson, a page that does not show errors) and fails unless the checks
catch each. Last, every classic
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
LAST = "the last step"
WORKERS = 4


class Version:
    """A version to step through (a source, or a classic mistake's number)
    and what its page must show: each error as (kind, the text of its line
    or LAST, the innermost i at that step or None), the names of the blocks
    leaked, a frame to find as (its function, a local it has, the text of
    the line its caller stands at), a block not set at a line, a local as
    (name, the text of the line after which it holds `value`: "not set" at
    every step before, at the first step too), words each error's sentence
    must hold, words some step's sentence must hold, the blocks that
    nothing reaches after a line, and memcheck's own count of errors where
    it is more than the page marks (it counts each time one happens: the
    ERROR SUMMARY of valgrind run by hand on the same input)."""

    def __init__(self, source, typed, errors=(), leaked=(), frame=None, unset=None, mistake=None,
                 local=None, said=(), steps_say=(), unreached=None, counted=None):
        self.source, self.typed, self.mistake, self.counted = source, typed, mistake, counted
        self.errors, self.leaked, self.frame, self.unset = list(errors), list(leaked), frame, unset
        self.local, self.said, self.unreached = local, list(said), unreached
        self.steps_say = list(steps_say)
        self.name = Path(source).name if source else f"mistake {mistake}" if mistake else "main.cpp"


FIXTURES = [
    # One error in each of the three passes: memcheck marks the first, counts three.
    Version("array_before_integers.cpp", WORKED,
            errors=[("released-block", "delete numbers[i];", "0")], counted=3),
    Version("integer_twice.cpp", WORKED, errors=[("double-release", "delete numbers[i];", "1")]),
    Version("array_with_delete.cpp", WORKED, errors=[("wrong-form", "delete numbers;", None)]),
    Version("one_past_end.cpp", "3\\n",
            errors=[("outside-block", "numbers[i] = new int(0);", "3"),
                    ("never-released", LAST, None)], leaked=["the block taken at line 11"]),
    # One error for all three: a leak is told once.
    Version("leak_integers.cpp", WORKED, errors=[("never-released", LAST, None)],
            leaked=["integer number 0", "integer number 1", "integer number 2"],
            said=["integer number 0, 1 and 2 (4 bytes each, taken with new at line 10): no "
                  "delete ever gave them back"]),
    # The last entry is never stored: the input ends after two. Printing
    # the sum made from it: four reports, in four places of the library,
    # one of them three times.
    Version("entry_never_stored.cpp", "3\\n10\\n20\\n",
            errors=[("uninitialised", 'std::cout << "The sum is "', None)] * 4, counted=6,
            unset=('std::cout << "The sum is "', "integer number 2")),
    Version("release_in_function.cpp", WORKED,
            frame=("release(int**, int)", "i", "release(numbers, count);")),
    Version("null_pointer.cpp", "",
            errors=[("outside-block", "*number = 3;", None), ("signal", "*number = 3;", None)]),
    Version(None, WORKED),
    # A count declared with no value: there, not set, from main's start.
    Version("../versions/textbook.cpp", WORKED, local=("totalNumbers", "std::cin >> totalNumbers;", "3")),
    # The sum declared with no value: each addition makes a value from one
    # nothing stored.
    Version(None, WORKED, mistake=23, errors=[("uninitialised", '<< "The sum is "', None)] * 4,
            counted=6,
            local=("sum", "sum = static_cast", "undefined"),
            said=["sum, which holds no defined value: it was computed from one nothing stored"],
            steps_say=["sum now holds no defined value: it was computed from one nothing stored",
                       "sum still holds no defined value: it was computed again from one nothing "
                       "stored"]),
    Version(None, WORKED, mistake=5, errors=[("released-block", "delete myArray[i];", "0")],
            counted=3,
            unreached=("delete[] myArray;", ["integer number 0", "integer number 1",
                                              "integer number 2"])),
    # A read after delete in each of the three passes: marked once, counted
    # three times, as valgrind by hand counts it.
    Version(None, WORKED, mistake=8, errors=[("released-block", "sum = static_cast", "0")],
            counted=3),
    Version(None, WORKED, mistake=1, errors=[("never-released", LAST, None)],
            leaked=["integer number 0", "integer number 1", "integer number 2"],
            said=["taken with new at line 37): no delete ever gave them back"]),
    Version(None, WORKED, mistake=18, errors=[("not-from-new", "delete myArray[i];", "0")],
            counted=3,
            said=["gives delete the address of number, a local variable of main()",
                  "\u201cInvalid free()\u201d"]),
]


def line_of(source, text):
    return next(n for n, line in enumerate(source, 1) if text in line)


def check_data(version, data):
    """What is wrong with a page's data for this version."""
    problems = []
    steps = data["steps"]
    source = data["source"]
    expected = [(kind, steps[-1]["line"] if text == LAST else line_of(source, text), i,
                 True if text == LAST else None) for kind, text, i in version.errors]
    found = []
    for number, step in enumerate(steps, 1):
        innermost = step["frames"][0]["locals"] if step["frames"] else {}
        for error in step["errors"]:
            found.append((error["kind"], step["line"], innermost.get("i"),
                          number == len(steps) if error["kind"] == "never-released" else None))
            if not error.get("text") or not error.get("said"):
                problems.append(f"step {number}: an error without memcheck's words or its sentence")
            if error["block"] and not any(b["address"] == error["block"] for b in step["blocks"]):
                problems.append(f"step {number}: the error's block {error['block']} is not drawn")
    if found != expected:
        problems.append(f"errors (kind, line, i, at the last step) are {found}, not {expected}")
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
    for words in version.said:
        if not any(words in e["said"] for s in steps for e in s["errors"]):
            problems.append(f"no error says {words!r}")
    for words in version.steps_say:
        if not any(words in s["said"] for s in steps):
            problems.append(f"no step says {words!r}")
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
    errors = version.counted or sum(e["kind"] not in ("never-released", "signal")
                                    for s in steps for e in s["errors"])
    if verdict.get("errors") != errors or verdict.get("leaked") != len(version.leaked) or \
            verdict.get("clean") != (not version.errors):
        problems.append(f"the verdict is {verdict}, for {errors} errors and {len(version.leaked)} "
                        f"blocks leaked")
    return problems


def check_in_browser(browser, page, data):
    """The first error's step in Chromium: the error shown with its kind and
    memcheck's words, its line and its block marked."""
    steps = data["steps"]
    first = next((n for n, s in enumerate(steps) if s["errors"]), None)
    problems = looked_at(browser, page, data, sorted({0, fullest(steps), len(steps) - 1} |
                                                     ({first} if first is not None else set())))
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
        repeated["steps"][-1]["errors"] *= 2
        faults.append(("a leak told twice", repeated))
    if fixture.local:
        late = copy.deepcopy(data)
        late["steps"][0]["frames"][-1]["locals"][fixture.local[0]] = None
        faults.append(("a local shown only once its line has run", late))
    if fixture.mistake:
        faults.append(("a mistake's page without its lesson", dict(data, lesson=None)))
    if fixture.counted:
        marked = sum(e["kind"] not in ("never-released", "signal") for s in steps for e in s["errors"])
        faults.append(("each error counted once", dict(data, verdict=dict(data["verdict"],
                                                                          errors=marked))))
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
                problems = check_data(fixture, data) + check_in_browser(browser, page, data)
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

#!/usr/bin/env python3
"""Plants each classic mistake in a copy of main.cpp, shows what the
compiler, a plain run, valgrind memcheck and the sanitizers say about it,
and proves that the project's own tests catch it.

Each file in teach/mistakes/ is one mistake: what the student did, in their
words, the input that shows it (the worked example when none is given), and
one or more edits. An edit names a run of whole code lines of main.cpp that
must be found there exactly once, and what they become.

The run builds the test drivers once (the `test` preset). Then, for every
mistake at once, it builds the program, its sanitizer build and its traced
build from a patched copy of the tree with the `trace` preset (warnings as
errors; when that refuses the mistake, the compiler's words are kept and the
copy is built again with --compile-no-warning-as-error), runs the drivers
against those builds, and runs the mistake's input plainly, under valgrind
and under the sanitizers. It writes docs/mistakes.md, and fails, naming the
mistake, when an edit no longer applies or no test catches a mistake.

    python3 teach/mistakes.py [--out FILE | --check] [--jobs N]

--check writes nothing and fails when docs/mistakes.md is not what this run
would write.
"""

import argparse
import concurrent.futures
import difflib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from exercise import OutputFile

ROOT = Path(__file__).resolve().parent.parent
MISTAKES_DIR = ROOT / "teach" / "mistakes"
DOC = ROOT / "docs" / "mistakes.md"
DRIVERS_DIR = ROOT / "build-test" / "tests"
CORRECT_PROGRAM = ROOT / "build-test" / "pointer-array-sum"

WORKED_EXAMPLE = "3\n10\n20\n12\n"
RUN_TIMEOUT = 60  # seconds for one run of the program under one tool
DRIVER_TIMEOUT = 300  # seconds for one test driver's whole run
REPORT_LINES = 12  # lines of each tool's report shown per mistake

# The three builds of a patched copy, by CMake target.
PLAIN, SANITIZED, TRACED = "pointer-array-sum", "pointer-array-sum-asan", "pointer-array-sum-traced"

# The project's tests that the drivers below make up, in CTest's names.
TESTS = ("dialogue", "dialogue_sanitized", "dialogue_valgrind", "program", "allocation_order")

# Every run without address randomisation (setarch is in util-linux), so that
# what a mistake reads from freed memory, and so this page, is the same from
# run to run.
FIXED_ADDRESSES = ["setarch", "-R"] if shutil.which("setarch") else []

# The memcheck options of the tests' own valgrind runs.
MEMCHECK = ["--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
            "--error-exitcode=99"]


@dataclass
class Mistake:
    name: str  # the file's name without .toml
    words: str  # what the student did, in their words
    input: str
    edits: list  # (code, becomes) pairs
    source: str = ""  # main.cpp with the mistake in it
    tree: Path = None  # the patched copy
    refused: bool = False  # warnings as errors refused to build it
    warnings: list = field(default_factory=list)  # (line, text) of each warning
    diagnostics: str = ""  # the compiler's words, as printed
    runs: dict = field(default_factory=dict)  # tool -> Run
    # CTest test -> (failed cases, case count, what the first failure said)
    failures: dict = field(default_factory=dict)


@dataclass
class Run:
    out: str
    err: str
    status: str  # "exit 0", "killed by SIGSEGV", "still running after 60 s"


def fail(message):
    sys.exit(f"mistakes.py: {message}")


def load(path):
    try:
        data = tomllib.loads(path.read_text())
        edits = [(edit["code"], edit["becomes"]) for edit in data["edit"]]
        return Mistake(path.stem, data["mistake"], data.get("input", WORKED_EXAMPLE), edits)
    except (tomllib.TOMLDecodeError, KeyError, TypeError) as error:
        fail(f"{path.relative_to(ROOT)}: not a mistake file ({error})")


def plant(mistake, source):
    """main.cpp with the mistake's edits; fails naming the mistake when an
    edit's code is not found exactly once as whole lines, or quotes a
    comment (comments change; the edits stand on code alone)."""
    lines = source.splitlines(keepends=True)
    spans = []
    for number, (code, becomes) in enumerate(mistake.edits, 1):
        wanted = code.splitlines(keepends=True)
        where = f"mistake {mistake.name}, edit {number}"
        if not wanted or any(line.strip().startswith("//") for line in wanted):
            fail(f"{where}: the code to replace must be lines of code, not empty or a comment")
        found = [at for at in range(len(lines) - len(wanted) + 1)
                 if lines[at:at + len(wanted)] == wanted]
        if len(found) != 1:
            fail(f"{where} no longer applies: its code is found {len(found)} times in main.cpp, "
                 f"not once:\n{code}")
        spans.append((found[0], found[0] + len(wanted), becomes.splitlines(keepends=True)))
    spans.sort()
    for (_, end, _), (start, _, _) in zip(spans, spans[1:]):
        if start < end:
            fail(f"mistake {mistake.name}: two of its edits overlap")
    for start, end, becomes in reversed(spans):
        lines[start:end] = becomes
    return "".join(lines)


def run(argv, cwd=None, input_text=None, timeout=RUN_TIMEOUT):
    """Runs argv to its end or its time-out; the text of both streams and
    how it ended."""
    try:
        done = subprocess.run(argv, cwd=cwd, input=input_text, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        def text(data):
            return data.decode(errors="replace") if isinstance(data, bytes) else (data or "")
        return Run(text(expired.stdout), text(expired.stderr), f"still running after {timeout} s")
    if done.returncode < 0:
        return Run(done.stdout, done.stderr, f"killed by {signal.Signals(-done.returncode).name}")
    return Run(done.stdout, done.stderr, f"exit {done.returncode}")


def build_drivers():
    for step in (["cmake", "--preset", "test"], ["cmake", "--build", "--preset", "test"]):
        done = run(step, cwd=ROOT, timeout=None)
        if done.status != "exit 0":
            fail(f"{' '.join(step)} failed:\n{done.out}{done.err}")


def build(mistake, scratch):
    """Builds the three programs from a copy of the tree with the mistake in
    main.cpp, warnings as errors first."""
    tree = scratch / mistake.name
    (tree / "tests").mkdir(parents=True)
    for name in ("CMakeLists.txt", "CMakePresets.json"):
        shutil.copy(ROOT / name, tree / name)
    for name in ("CMakeLists.txt", "allocation_trace.cpp"):
        shutil.copy(ROOT / "tests" / name, tree / "tests" / name)
    (tree / "main.cpp").write_text(mistake.source)
    mistake.tree = tree

    def configure_and_build(*options):
        done = run(["cmake", "--preset", "trace", *options], cwd=tree, timeout=None)
        if done.status != "exit 0":
            fail(f"mistake {mistake.name}: configuring its copy failed:\n{done.out}{done.err}")
        logs, ok = [], True
        for target in (PLAIN, SANITIZED, TRACED):
            done = run(["cmake", "--build", "build-trace", "--target", target], cwd=tree,
                       timeout=None)
            logs.append(done.out + done.err)
            ok = ok and done.status == "exit 0"
        return ok, logs

    ok, logs = configure_and_build()
    if not ok:
        mistake.refused = True
        ok, logs = configure_and_build("--compile-no-warning-as-error")
        if not ok:
            fail(f"mistake {mistake.name} does not build even with warnings allowed:\n"
                 + "".join(logs))
    seen = set()
    for log in logs:
        for line, text in re.findall(r"main\.cpp:(\d+):\d+: warning: (.*)", log):
            if (line, text) not in seen:
                seen.add((line, text))
                mistake.warnings.append((int(line), text))
    mistake.diagnostics = next((compiler_words(log) for log in logs if "warning:" in log), "")


def compiler_words(log):
    """The compiler's own lines in a build log, without CMake's and make's."""
    noise = re.compile(r"^(\[ *\d+%\]|gmake|make|Consolidate compiler generated)")
    return "".join(line for line in log.splitlines(keepends=True) if not noise.match(line))


def programs(mistake):
    built = mistake.tree / "build-trace"
    return built / PLAIN, built / "tests" / SANITIZED, built / "tests" / TRACED


def run_driver(mistake, test, argv, scratch):
    """Runs one test driver: the gtest cases that failed, how many ran, and
    the first failure's message."""
    report = scratch / f"{mistake.name}.{test}.json"
    done = run([*argv, f"--gtest_output=json:{report}"], timeout=DRIVER_TIMEOUT)
    try:
        data = json.loads(report.read_text())
    except (OSError, json.JSONDecodeError):
        return [f"(the driver itself failed: {done.status})"], 0, done.out[-2000:]
    failed = [(f"{suite['name']}.{case['name']}", case["failures"][0]["failure"])
              for suite in data["testsuites"] for case in suite["testsuite"]
              if case.get("failures")]
    if not failed and done.status != "exit 0":
        failed = [(f"(the driver ended with {done.status})", done.out[-2000:])]
    return [name for name, _ in failed], data["tests"], failed[0][1] if failed else ""


def tool_runs(mistake, valgrind):
    plain, sanitized, _ = programs(mistake)
    return {
        "plain": [*FIXED_ADDRESSES, str(plain)],
        "correct": [*FIXED_ADDRESSES, str(CORRECT_PROGRAM)],
        "valgrind": [*FIXED_ADDRESSES, valgrind, *MEMCHECK, str(plain)],
        "sanitizers": [*FIXED_ADDRESSES, str(sanitized)],
    }


def driver_runs(mistake, valgrind):
    plain, sanitized, traced = (str(path) for path in programs(mistake))
    drivers = {name: str(DRIVERS_DIR / name)
               for name in ("dialogue_test", "program_test", "allocation_order_test")}
    return {name: [*FIXED_ADDRESSES, *argv] for name, argv in {
        "dialogue": [drivers["dialogue_test"], plain],
        "dialogue_sanitized": [drivers["dialogue_test"], sanitized],
        "dialogue_valgrind": [drivers["dialogue_test"], f"--valgrind={valgrind}", plain],
        "program": [drivers["program_test"], plain, valgrind],
        "allocation_order": [drivers["allocation_order_test"], traced],
    }.items()}


# What varies from run to run and from machine to machine.
def normalise(text, mistake):
    text = text.replace(f"{mistake.tree}/build-trace/tests/", "")
    text = text.replace(f"{mistake.tree}/build-trace/", "")
    text = text.replace(f"{mistake.tree}/", "").replace(f"{ROOT}/", "")
    text = re.sub(r"==\d+==", "==PID==", text)
    text = re.sub(r"0x[0-9a-fA-F]+", "0x…", text)
    return re.sub(r"(Parent PID|pid) \d+", r"\1 PID", text)


# Headlines of the tools' reports, for the table.
def valgrind_reports(report):
    """The first line of each of valgrind's reports: an error or a lost
    block, each followed by the stack where it happened."""
    lines = [line.partition("== ")[2] for line in report.splitlines() if line.startswith("==")]
    return [line for line, after in zip(lines, lines[1:] + [""])
            if after.lstrip().startswith("at 0x") and not line.startswith(" ")]


def valgrind_says(report):
    kinds = []
    for line in valgrind_reports(report):
        if " are " not in line and line not in kinds:
            kinds.append(line)
    lost = re.search(r"definitely lost: ([\d,]+ bytes in [\d,]+ blocks)", report)
    if lost and not lost.group(1).startswith("0 bytes"):
        kinds.append(f"definitely lost: {lost.group(1)}")
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", report)
    if not kinds and "All heap blocks were freed" in report and summary and summary[1] == "0":
        return "no error; all heap blocks freed"
    count = f" ({summary[1]} error{'' if summary[1] == '1' else 's'})" if summary else ""
    return "; ".join(kinds) + count if kinds else f"no report ({report.strip()[-80:]})"


def sanitizers_say(mistake):
    report = mistake.runs["sanitizers"].err
    ub = re.search(r"(main\.cpp:\d+):\d+: runtime error: (.*)", report)
    if ub:
        return f"UndefinedBehaviorSanitizer: {ub[2]} ({ub[1]})"
    leak = re.search(r"SUMMARY: AddressSanitizer: (\d+ byte\(s\) leaked in \d+ allocation\(s\))",
                     report)
    if "LeakSanitizer: detected memory leaks" in report and leak:
        return f"LeakSanitizer: {leak[1]}"
    error = re.search(r"ERROR: AddressSanitizer: (.*?)(?: on (?:address )?0x….*)?$", report,
                      re.MULTILINE)
    if error:
        access = re.search(r"^(READ|WRITE) of size \d+", report, re.MULTILINE)
        where = re.search(r"#\d+ 0x… in main (main\.cpp:\d+)", report)
        return ("AddressSanitizer: " + error[1] + (f", {access[0]}" if access else "")
                + (f" at {where[1]}" if where else ""))
    if report.strip():
        return f"no report ({report.strip()[-80:]})"
    out, correct = mistake.runs["sanitizers"].out, mistake.runs["correct"].out
    if out != correct:
        return f"no report, but a different transcript: {difference(out, correct)}"
    return "nothing"


def difference(out, correct):
    """How a transcript parts from the correct program's, in words: its
    first two changes."""
    mine, theirs = out.splitlines(), correct.splitlines()
    said = []
    matcher = difflib.SequenceMatcher(None, theirs, mine, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "replace":
            said.append(line_difference(j1 + 1, mine[j1], theirs[i1]))
        elif tag == "delete" and j1 == len(mine):
            said.append(f"the output stops after line {j1}"
                        + (f", `{mine[-1].strip()}`" if mine else ""))
        elif tag == "delete":
            said.append(f"`{theirs[i1].strip()}` is missing")
        elif tag == "insert":
            said.append(f"`{mine[j1].strip()}` comes " + (
                f"after `{mine[j1 - 1].strip()}`" if j1 else "first"))
        if len(said) == 2:
            break
    return "; ".join(said)


def line_difference(number, mine, theirs):
    # Cut where the lines part, or back at the end of the last prompt.
    same = len(os.path.commonprefix([mine, theirs]))
    same = mine.rfind(": ", 0, same) + 2 if ": " in mine[:same] else 0
    ours, right = mine[same:], theirs[same:]
    if not ours:
        return f"line {number} ends without `{right}`"
    return f"line {number} has `{ours}` where the correct program has `{right}`"


def plain_says(mistake):
    plain, correct = mistake.runs["plain"], mistake.runs["correct"]
    if plain.out != correct.out:
        return f"a different transcript: {difference(plain.out, correct.out)}; {plain.status}"
    if plain.err != correct.err:
        return f"the same transcript, but it writes on standard error; {plain.status}"
    return f"the same transcript as the correct program; {plain.status}"


def tests_say(mistake):
    caught = [f"`{test}` ({len(failed)} of {count})" if count else f"`{test}` (crashed)"
              for test, (failed, count, _) in mistake.failures.items() if failed]
    return ", ".join(caught) or "none: a hole in the tests"


def first_lines(report, start, stop=None):
    """Up to REPORT_LINES lines of a report from the first that matches
    `start`, ending before one that matches `stop`."""
    lines = report.splitlines()
    at = next((k for k, line in enumerate(lines) if re.search(start, line)), None)
    if at is None:
        return ""
    shown = []
    for line in lines[at:]:
        if len(shown) == REPORT_LINES or (shown and stop and re.search(stop, line)):
            while shown[-1].strip() in ("", "==PID=="):
                shown.pop()
            shown.append("...")
            break
        shown.append(line)
    return "\n".join(shown)


def capital(text):
    return text[:1].upper() + text[1:]


def slug(number, mistake):
    """The anchor a Markdown renderer gives the mistake's heading."""
    heading = f"{number}. {mistake.words}".lower()
    return re.sub(r"[^\w\- ]", "", heading).replace(" ", "-")


def fenced(text, kind="text"):
    return f"```{kind}\n{text.rstrip()}\n```\n"


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def tests_section(mistake):
    """Each failing test with its failed cases, then what the first one said."""
    out = []
    for test, (failed, _, _) in mistake.failures.items():
        # "Suite/Test.Case/Row" for a row of a table, "Test.Case" otherwise.
        cases = {}
        for name in failed:
            parts = name.split("/")
            case, row = (parts[1], parts[2]) if len(parts) == 3 else (name, None)
            cases.setdefault(case, []).append(row)
        if cases:
            out.append(f"- `{test}`: " + "; ".join(
                f"`{case}`" + (f" ({', '.join(rows)})" if rows[0] else "")
                for case, rows in cases.items()))
    caught = [(test, result) for test, result in mistake.failures.items() if result[0]]
    if not caught:
        return ["None: no test catches this mistake.\n"]
    test, (failed, _, said) = caught[0]
    # The place of the check, then gtest's diff when it gives one.
    where, _, rest = said.partition("\n")
    if "\nWith diff:" in rest:
        rest = rest[rest.index("\nWith diff:") + 1:]
    out.append(f"\nWhat `{test}` says of `{failed[0]}`:\n")
    out.append(fenced(where + "\n" + first_lines(rest, r".")))
    return out


def document(mistakes, source):
    out = ["# Classic mistakes, and what the tools say\n",
           "Each row is one small edit of the real [`main.cpp`](../main.cpp), the kind of "
           "slip a student makes with `new` and `delete`. The edit is built with the "
           "project's own flags and run on the input shown: plainly, under valgrind "
           "memcheck (`valgrind --leak-check=full`), and in the build with AddressSanitizer "
           "and UndefinedBehaviorSanitizer. The last column names the project's tests that "
           "fail on it, with how many of their cases failed. A plain run often looks "
           "fine: that is why the tools are there.\n",
           "This page is written by `python3 teach/mistakes.py`; addresses are shown as "
           "`0x…` and process ids as `PID`. In the tests' diffs, `-` lines are what the "
           "program did and `+` lines what the test expects.\n",
           "| mistake | input | compiler (warnings as errors) | plain run | valgrind | "
           "sanitizers | tests that fail |",
           "|---|---|---|---|---|---|---|"]
    for number, mistake in enumerate(mistakes, 1):
        compiler = "; ".join(f"line {line}: {text}" for line, text in mistake.warnings)
        compiler = (f"refuses it: {compiler}" if mistake.refused else compiler) or "nothing"
        out.append("| " + " | ".join(cell(text) for text in (
            f"[{number}. {mistake.words}](#{slug(number, mistake)})",
            "`" + mistake.input.strip().replace("\n", " ") + "`",
            compiler, plain_says(mistake), valgrind_says(mistake.runs["valgrind"].err),
            sanitizers_say(mistake), tests_say(mistake))) + " |")
    out.append("")
    for number, mistake in enumerate(mistakes, 1):
        out.append(f"## {number}. {mistake.words}\n")
        diff = difflib.unified_diff(source.splitlines(keepends=True),
                                    mistake.source.splitlines(keepends=True),
                                    "a/main.cpp", "b/main.cpp", n=2)
        out.append(fenced("".join(diff), "diff"))
        out.append("Input: `" + mistake.input.strip().replace("\n", " ") + "`\n")
        out.append("**Compiler.** " + ("Warnings as errors refuse to build it:\n"
                                       if mistake.refused else "Builds without a warning.\n"))
        if mistake.diagnostics:
            out.append(fenced(first_lines(mistake.diagnostics, r"main\.cpp")))
        plain, correct = mistake.runs["plain"], mistake.runs["correct"]
        out.append(f"**Plain run.** {capital(plain_says(mistake))}.\n")
        if plain.out != correct.out:
            diff = difflib.unified_diff(correct.out.splitlines(keepends=True),
                                        plain.out.splitlines(keepends=True),
                                        "correct program", "with the mistake", n=1)
            out.append(fenced("".join(diff), "diff"))
        if plain.err:
            out.append("Standard error:\n")
            out.append(fenced(first_lines(plain.err, r".")))
        report = mistake.runs["valgrind"].err
        out.append(f"**valgrind.** {valgrind_says(report)}.\n")
        summary = [line for line in report.splitlines() if re.search(
            r"in use at exit|total heap usage|All heap blocks|definitely lost:|ERROR SUMMARY",
            line)]
        headlines = valgrind_reports(report)
        shown = first_lines(report, re.escape(headlines[0]), r"HEAP SUMMARY|LEAK SUMMARY") + "\n" \
            if headlines else ""
        out.append(fenced(shown + "\n".join(summary)))
        report = mistake.runs["sanitizers"].err
        out.append(f"**Sanitizers.** {sanitizers_say(mistake)}.\n")
        if report.strip():
            out.append(fenced(first_lines(report, r"ERROR:|runtime error")))
        out.append("**Tests that fail.**\n")
        out.extend(tests_section(mistake))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--out", default=str(DOC), help="where to write the page")
    where.add_argument("--check", action="store_true",
                       help="write nothing; fail when docs/mistakes.md is out of date")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="processes to run at once")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    # A place that cannot be written is refused now, not after the runs.
    out = None if args.check else OutputFile(args.out)
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        fail("valgrind is not installed (./setup.sh test)")
    # The compiler's quotes and messages the same on every machine.
    os.environ["LC_ALL"] = "C"
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VALGRIND_OPTS"):
        os.environ.pop(name, None)

    source = (ROOT / "main.cpp").read_text()
    mistakes = [load(path) for path in sorted(MISTAKES_DIR.glob("*.toml"))]
    if not mistakes:
        fail(f"no mistakes in {MISTAKES_DIR.relative_to(ROOT)}")
    for mistake in mistakes:
        mistake.source = plant(mistake, source)

    build_drivers()
    with tempfile.TemporaryDirectory(prefix="mistakes-") as scratch_name, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        scratch = Path(scratch_name)
        list(pool.map(lambda mistake: build(mistake, scratch), mistakes))
        jobs = {}
        for mistake in mistakes:
            for tool, argv in tool_runs(mistake, valgrind).items():
                jobs[pool.submit(run, argv, None, mistake.input)] = (mistake, "runs", tool)
            for test, argv in driver_runs(mistake, valgrind).items():
                jobs[pool.submit(run_driver, mistake, test, argv, scratch)] = (
                    mistake, "failures", test)
        for job, (mistake, kind, name) in jobs.items():
            result = job.result()
            if kind == "runs":
                result = Run(normalise(result.out, mistake), normalise(result.err, mistake),
                             result.status)
            getattr(mistake, kind)[name] = result
        for mistake in mistakes:
            mistake.diagnostics = normalise(mistake.diagnostics, mistake)
            mistake.failures = {test: (failed, count, normalise(said, mistake))
                                for test in TESTS
                                for failed, count, said in [mistake.failures[test]]}
        page = document(mistakes, source)

    for mistake in mistakes:
        print(f"{mistake.name}: {tests_say(mistake)}")
    holes = [mistake.name for mistake in mistakes
             if not any(failed for failed, _, _ in mistake.failures.values())]
    if args.check:
        if DOC.read_text() != page:
            sys.stdout.writelines(difflib.unified_diff(
                DOC.read_text().splitlines(keepends=True), page.splitlines(keepends=True),
                "docs/mistakes.md", "this run"))
            fail("docs/mistakes.md is out of date: run python3 teach/mistakes.py")
    else:
        out.write(page)
    if holes:
        fail("no test catches " + ", ".join(holes))


if __name__ == "__main__":
    main()

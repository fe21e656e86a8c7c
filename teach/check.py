#!/usr/bin/env python3
"""Checks versions of main.cpp that someone else wrote against the rules of
the exercise, one rule per line, in words a student can act on.

    python3 teach/check.py [--json FILE] [--jobs N] VERSION.cpp...

Each version is built in a copy of the tree of its own (teach/version.py:
every build and run inside a sandbox), and the project's own test drivers
run against it with --exercise-rules, so that they judge the exercise's
rules and not this project's choices. Which check a test case belongs to
comes from the case itself: its name says whether the exercise fixes its
run (Fixed...) or leaves it to the implementer (Open..., the `open` check),
and the driver and build it runs in say which rule a fixed case checks.

With several versions a table closes the report, a row per version. --json
writes the same results for scripts. The exit status is 0 when every check
of every version passes, 1 when any fails, 2 for a usage error, 3 when the
sandbox cannot start on this machine (then nothing is checked; --no-sandbox
runs without it, where each submission has a container of its own).
"""

import argparse
import concurrent.futures
import json
import os
import re
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import sandbox  # noqa: E402
from version import (ROOT, Version, VersionError, build_drivers, give_to_sandbox,  # noqa: E402
                     scratch_directory)

CHECKS = ("builds", "dialogue", "flushes", "memory", "order", "open")
SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c++", ".C")
DRIVER_SECONDS = 180  # one driver's whole run against one version
VERSION_SECONDS = 300  # every driver run against one version, together
VALGRIND = "/usr/bin/valgrind"
STRACE = "/usr/bin/strace"


@dataclass
class Run:
    """One driver run against one build of a version."""
    driver: str
    build: str  # "plain", "sanitized" or "traced"
    flags: tuple  # the driver's own flags, beside --exercise-rules
    after: tuple  # arguments after the program
    check: str  # the check its Fixed cases belong to; Open cases go to `open`


# Every driver run a version gets. Each runs twice, once for its Fixed cases
# and once for its Open ones, each stopping at its first failure.
RUNS = (
    Run("dialogue_test", "plain", (), (), "dialogue"),
    Run("flush_test", "plain", (), (STRACE,), "flushes"),
    Run("program_test", "plain", (), (VALGRIND,), "flushes"),
    Run("dialogue_test", "sanitized", ("--sanitized",), (), "memory"),
    Run("dialogue_test", "plain", (f"--valgrind={VALGRIND}",), (), "memory"),
    Run("allocation_order_test", "traced", (), (), "order"),
)
KINDS = ("Fixed", "Open")

# What a check that passes has shown, for the report.
PASSED = {
    "dialogue": "every input the exercise fixes ({n}) gives the exact transcript, "
                "nothing on standard error and exit status 0",
    "flushes": "each prompt is on the screen before the program waits for its answer, and the "
               "output goes out in the pieces the flush points make ({n} runs)",
    "memory": "valgrind and the sanitizers report nothing on the inputs the exercise fixes "
              "({n} runs)",
    "order": "every block is taken and given back at its step, in index order, the array last, "
             "and nothing else is allocated ({n} runs)",
    "open": "a sound choice wherever the exercise leaves one ({n} cases): no report from the "
            "tools, no signal, and a failure ends non-zero with a message",
}

# What the words of a failure show, what to tell the student, and which
# classic mistakes of docs/mistakes.md (by number) show the same. Matched in
# order, against the failure's words with the tool's report; the first
# match gives the advice and its links.
ADVICE = (
    (r"operator new \[\] vs operator delete\)|Mismatched free[^\n]*\n\s*at [^\n]*operator "
     r"delete\((?!.*\[\])", "give the array back with delete[], as it was taken with new[]", (3,)),
    (r"operator new vs operator delete \[\]|Mismatched free[^\n]*\n\s*at [^\n]*operator "
     r"delete\[\]", "give each integer back with delete, as it was taken with new", (4,)),
    (r"malloc vs operator delete|operator new vs free|Mismatched free[^\n]*\n\s*at [^\n]*free\(",
     "give back with delete what new took; free is only for what malloc took", (17,)),
    (r"Mismatched free|alloc-dealloc-mismatch",
     "give each block back in the form it was taken with: delete for new, delete[] for new[]", ()),
    (r"stack-use-after-scope|on stack|not malloc\(\)'d|bad-free",
     "store in a slot only what new returned, never the address of a local", (18,)),
    (r"double-free|Invalid free", "a block is given back twice: delete each block once", (6, 15)),
    (r'expected "\[delete\[\] [^"]*", got "\[delete #',
     "give the array of pointers back with delete[], the form new[] took it with", (3,)),
    (r'expected "\[delete\[\] ', "give the array of pointers back with delete[] right after "
     "its notice, once the integers are given back", (2,)),
    (r'expected "\[delete ', "give each integer back with delete right after its notice",
     (1, 16, 19)),
    (r"0xbebebebebebebebe|misaligned address|SEGV on unknown address|null pointer",
     "a slot is used before an address is stored in it: in each pass of the input loop, "
     "store new's address in slot i before reading into it", (13, 14)),
    (r"heap-use-after-free|Invalid read|Invalid write|free'd",
     "a block is used after it was given back, or outside its bounds", (5, 8, 21)),
    (r"heap-buffer-overflow", "a loop goes past the end of the array: i < totalNumbers",
     (7, 20)),
    (r"operator new\[\][^\n]*\n[^\n]*main\.cpp|new\[\] -> [^\n]* is never given back|"
     r"Direct leak of \d+ byte\(s\)[^\n]*\n[^\n]*operator new\[\]",
     "the pointer array is never given back: delete[] it after the integers", (2,)),
    (r"definitely lost|Direct leak|Indirect leak|still reachable|is never given back",
     "a block is never given back: delete each integer in the release loop", (1, 16, 19)),
    (r"uninitialised", "a value is used before anything gives it one: give each integer a "
     "value when you allocate it, new std::int32_t(0), or start the count at 0", (9, 23)),
    (r"signed integer overflow", "the sum overflows a signed int, which is undefined behaviour: "
     "add in unsigned arithmetic (std::uint32_t) and convert back, so that the sum wraps", (10,)),
    (r'expected "\[new[^"]*", got "Enter a number: ',
     "allocate each integer before its prompt is written", (11,)),
    (r"waited for input with", "every prompt must be on the screen before the program waits "
     "for the answer: keep std::cin tied to std::cout, and do not call std::cin.tie(nullptr)",
     (12,)),
    (r'input "-\d+\\n": killed by SIGABRT', "a negative count makes new[] throw "
     "std::bad_array_new_length, which nobody catches, so std::terminate aborts the program. "
     "Death by a signal is not a sound choice: look at the count before it sizes the array, "
     "or catch the exception, then say so on standard error and return a non-zero status",
     (22,)),
    (r"killed by SIGABRT", "the program aborted. Either the C library found its heap broken "
     "(a block given back twice or in the wrong form, or written outside its bounds: the "
     "memory check names the line), or an exception nobody catches ended it through "
     "std::terminate (a new that fails throws std::bad_alloc, and so does a negative size for "
     "new[]). Death by a signal is not a sound choice: for the second, catch it, or use "
     "new (std::nothrow) and check for nullptr, then say so on standard error and return a "
     "non-zero status", ()),
    (r"killed by SIGSEGV", "the program read or wrote memory it does not own", ()),
    (r"did not end within", "a loop that never ends? Every loop must move towards its end", ()),
    (r"cut off after writing more than", "the program writes without end: a loop that never "
     "ends?", ()),
    (r"Resource temporarily unavailable", "the program starts processes without end; it "
     "must start none", ()),
    (r"exit status 0, as if nothing had failed", "when the output could not be written or the "
     "input could not be read, say so on standard error and return a non-zero status (check "
     "std::cout and std::cin, or std::ferror, once the run is done)", ()),
    (r'a flush is missing after "[^"]*(\( ex: 4 \)|Enter a number: )"', "a prompt must be on "
     "the screen before the program waits for its answer: keep std::cin tied to std::cout "
     "(do not call std::cin.tie(nullptr)), so that each read flushes it", (12,)),
    (r"a flush is missing", "end that line with std::endl (or flush after it)", (24,)),
    (r"the text itself differs|line \d+, column \d+: expected", "write each of the exercise's "
     "texts exactly as it gives them, spaces, line ends and spelling included", ()),
    (r"a flush was added", "do not flush there: end that text with '\\n' or nothing", ()),
)

# The report lines of valgrind that are not one of its findings.
VALGRIND_NOISE = re.compile(
    r"^(Memcheck,|Copyright|Using Valgrind|Command:|Parent PID|HEAP SUMMARY|LEAK SUMMARY|"
    r"For lists|For counts|ERROR SUMMARY|Rerun with|All heap blocks|Searching for|Reachable "
    r"blocks|To see them|Use --track-origins|Warning:|$)")


# What every report says when the versions ran without bubblewrap.
NO_SANDBOX = ("checked with --no-sandbox: without bubblewrap, a version could read the machine's "
              "files, reach the network and forge its results")
SANDBOX_FAILS = 3  # the exit status when the sandbox cannot start


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def mistake_links():
    """Mistake number -> its section of docs/mistakes.md, as the gallery's
    own headings anchor it."""
    links = {}
    try:
        text = (ROOT / "docs" / "mistakes.md").read_text()
    except OSError:
        return links
    for number, words in re.findall(r"^## (\d+)\. (.*)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", f"{number}. {words}".lower()).replace(" ", "-")
        links[int(number)] = f"docs/mistakes.md#{slug}"
    return links


LINKS = mistake_links()


def advice(words):
    """What to change, and the links to the classic mistakes it matches."""
    for pattern, what, mistakes in ADVICE:
        if re.search(pattern, words, re.S if "\\n" in pattern else 0):
            return what, [LINKS[n] for n in mistakes if n in LINKS]
    return "", []


def source_line(version, number):
    lines = version.source.splitlines()
    if 1 <= number <= len(lines):
        return f"line {number}: `{lines[number - 1].strip()}`"
    return f"line {number}"


def tool_words(version, report):
    """A tool's report in short: its first finding, and the line of the
    version's source it names (and, for an uninitialised value, where the
    value came from)."""
    ubsan = re.search(r"main\.cpp:(\d+):\d+: runtime error: ([^\n]*)", report)
    if ubsan:
        return (f"UndefinedBehaviorSanitizer: {ubsan[2]}, at "
                f"{source_line(version, int(ubsan[1]))}")
    asan = re.search(r"ERROR: (AddressSanitizer|LeakSanitizer): ([^\n]*)", report)
    if asan:
        rest = report[asan.end():]
        what = re.sub(r" on (address )?0x[0-9a-f]+.*", "", asan[2])
        detail = re.search(r"^(READ of size \d+|WRITE of size \d+|(Direct|Indirect) leak of "
                           r"[^\n]*? in \d+ object\(s\))", rest, re.M)
        if asan[1] == "LeakSanitizer" and detail:
            what = detail[1]
        elif detail:
            what += f", {detail[1]}"
        frame = re.search(r" in main \S*main\.cpp:(\d+)", rest)
        taken = "taken " if "leak" in what else ""
        where = f", {taken}at {source_line(version, int(frame[1]))}" if frame else ""
        return f"{asan[1]}: {what}{where}"
    lines = [re.sub(r"^==\d+== ?", "", line) for line in report.splitlines()
             if re.match(r"==\d+==", line)]
    start = next((k + 1 for k, line in enumerate(lines) if line.startswith("Command:")), 0)
    for k in range(start, len(lines)):
        if lines[k].startswith(" ") or VALGRIND_NOISE.match(lines[k]):
            continue
        block = []
        for line in lines[k + 1:]:
            if not line.strip():
                break
            block.append(line)
        words = f"valgrind: {re.sub(r' in loss record .*', '', lines[k])}"
        origin = next((n for n, line in enumerate(block) if "was created by" in line), None)
        at = re.search(r"\(main\.cpp:(\d+)\)", "\n".join(block[:origin]))
        if at:
            taken = "taken " if re.search(r"lost|reachable", lines[k]) else ""
            words += f", {taken}at {source_line(version, int(at[1]))}"
        if origin is not None:
            came = re.search(r"\(main\.cpp:(\d+)\)", "\n".join(block[origin:]))
            if came:
                words += (f"; the value comes from {block[origin].strip().lower()} at "
                          f"{source_line(version, int(came[1]))}")
        return words
    return report.strip().splitlines()[0] if report.strip() else "a report"


def failure_words(version, message):
    """The driver's words for a failed case, made short: the input, and what
    differs, or what the tool found and where."""
    message = re.sub(r"^[^\n]*\.cpp:\d+\n", "", message.strip())
    # GoogleTest's own words for a failure come before the driver's.
    message = re.sub(r"^(Failed\n|Value of: .*?\nExpected: true\n)", "", message, flags=re.S)
    exception = re.search(r'C\+\+ exception with description "(.*)" thrown', message, re.S)
    if exception:
        return f"the test could not run the program: {exception[1]}"
    reported = re.search(r"^(input .*?: )?(valgrind memcheck|the sanitizers) reported:\n", message,
                         re.S | re.M)
    if reported:
        return (reported[1] or "") + tool_words(version, message[reported.end():])
    # The first line says what differs; the lines after it are for the
    # project's developers.
    return message.splitlines()[0] if message else "failed"


def run_driver(version, drivers, run, kind, deadline):
    """Runs one driver on one kind of case, within what is left of the
    version's time (`deadline`, on time.monotonic()). Returns (cases run,
    the first failure's words or None). The driver writes its results to a
    directory of its own, which the program it runs never sees; a driver
    that did not end by itself, with the status its results call for,
    passes nothing."""
    left = deadline - time.monotonic()
    if left <= 0:
        return 1, f"the tests could not finish: the version used up its {VERSION_SECONDS} s"
    programs = version.programs
    program = {"plain": programs.plain, "sanitized": programs.sanitized,
               "traced": programs.traced}[run.build]
    judge = judge_directory(version, run)
    result = judge / "result.json"
    argv = [drivers[run.driver], "--exercise-rules", f"--gtest_filter={kind}*",
            "--gtest_fail_fast", f"--gtest_output=json:{result}", *run.flags, program, *run.after]
    done = version.judge(argv, judge, timeout=min(DRIVER_SECONDS, left),
                         env={"PROGRAM_LAUNCHER": str(judge / "launcher")})
    tail = (done.err.strip().splitlines() or [""])[-1]
    unfinished = f"the tests could not finish: {done.status}" + (f" ({tail})" if tail else "")
    if done.code not in (0, 1):
        return 1, unfinished
    try:
        report = json.loads(sandbox.read_planted(result))
    except (sandbox.Planted, ValueError):
        return 1, unfinished
    cases = 0
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("result") == "SKIPPED" or case.get("status") == "NOTRUN":
                continue
            cases += 1
            for failure in case.get("failures", []):
                return cases, failure_words(version, failure.get("failure", ""))
    if done.code != 0:
        return max(cases, 1), unfinished
    return cases, None


def judge_directory(version, run):
    """A new directory for one driver run's results, outside the version's
    tree, which only the driver's sandbox sees, with the command that puts
    each run of the program in a sandbox of its own."""
    judges = version.scratch / "judges"
    judges.mkdir(exist_ok=True)
    judge = Path(tempfile.mkdtemp(prefix=f"{version.tree.name}-", dir=judges))
    prefix = sandbox.program_prefix(version.tree, version.run_directory, run.build == "sanitized")
    (judge / "launcher").write_bytes(b"".join(word.encode() + b"\0" for word in prefix))
    os.chmod(judge, 0o755)
    give_to_sandbox(judge)
    return judge


def check_version(number, path, scratch, drivers):
    """Every check of one version: check name -> {"pass": ..., "said": ...}."""
    results = {}
    try:
        version = Version.of_file(path, scratch, name=f"{number:03d}-{Path(path).name}")
        version.isolated = True
        version.sees = [drivers["dialogue_test"].parent]
        version.build()
    except Exception as error:  # one version's trouble never stops the others
        said = f"the checker could not build it: {error}"
        return {check: {"pass": False if check == "builds" else None,
                        "said": said if check == "builds" else "not run: it was not built"}
                for check in CHECKS}
    if not version.built:
        error = re.sub(r"^\S*main\.cpp:(\d+):(\d+): ", r"line \1, column \2: ", version.error)
        results["builds"] = {"pass": False, "said": f"does not build: {error}"}
        for check in CHECKS[1:]:
            results[check] = {"pass": None, "said": "not run: the version does not build"}
        return results
    warnings = "; ".join(f"line {line}: {text}" for line, text in version.warnings)
    results["builds"] = {"pass": True, "said": "builds with the project's flags" + (
        f", with {len(version.warnings)} warning(s): {warnings}" if warnings else
        ", no warnings")}
    found = {check: [] for check in CHECKS[1:]}
    counts = {check: 0 for check in CHECKS[1:]}
    deadline = time.monotonic() + VERSION_SECONDS
    for run in RUNS:
        for kind in KINDS:
            check = run.check if kind == "Fixed" else "open"
            if found[check]:
                continue  # its first failure is what the report says
            try:
                cases, failed = run_driver(version, drivers, run, kind, deadline)
            except Exception as error:  # one version's trouble never stops the others
                cases, failed = 1, f"the checker could not run {run.driver}: {error}"
            counts[check] += cases
            if failed:
                found[check].append(failed)
    for check in CHECKS[1:]:
        if found[check]:
            words = found[check][0]
            told, links = advice("\n".join(found[check][:1]) + "\n" + words)
            said = words
            if check == "order" and "[" in words:
                said += (" (in the program's output as traced, [new 4 -> #2] is block #2 taken, "
                         "[delete #2] that block given back)")
            said += f". To change: {told}" if told else ""
            if links:
                said += f". See {' and '.join(links)}"
            results[check] = {"pass": False, "said": said}
        else:
            results[check] = {"pass": True, "said": PASSED[check].format(n=counts[check])}
    return results


def verdict(result):
    return {True: "pass", False: "FAIL", None: "not run"}[result["pass"]]


def report_of(path, results):
    lines = [sandbox.shown(str(path))]
    for check in CHECKS:
        said = sandbox.shown(results[check]["said"])
        lines.append(f"  {check:<9} {verdict(results[check]):<8} {said}")
    if not sandbox.ENABLED:
        lines.append(f"  {NO_SANDBOX}")
    return "\n".join(lines)


def table(rows):
    header = ["version", *CHECKS]
    cells = [[sandbox.cell(str(path)), *(verdict(results[check]) for check in CHECKS)]
             for path, results in rows]
    widths = [max(len(row[k]) for row in [header, *cells]) for k in range(len(header))]

    def line(row):
        return "| " + " | ".join(cell.ljust(width) for cell, width in zip(row, widths)) + " |"

    lines = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|", *map(line, cells)]
    if not sandbox.ENABLED:
        lines.append(f"\n{NO_SANDBOX}")
    return "\n".join(lines)


def parse(argv):
    parser = Parser(prog="teach/check.py", add_help=True,
                    description="Check versions of main.cpp against the exercise's rules.")
    parser.add_argument("versions", nargs="*", metavar="VERSION.cpp")
    parser.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="versions checked at once (default: the number of cores)")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="run without bubblewrap, where each submission already runs in a "
                             "container of its own; every report says so")
    args = parser.parse_args(argv)
    if not args.versions:
        raise UsageError("name at least one VERSION.cpp to check")
    if args.jobs < 1:
        raise UsageError("--jobs must be at least 1")
    for name in args.versions:
        path = Path(name)
        if not path.is_file():
            raise UsageError(f"{name}: no such file")
        if path.suffix not in SOURCE_SUFFIXES:
            raise UsageError(f"{name}: not a C++ source (it should end in .cpp)")
    if args.json and not Path(args.json).resolve().parent.is_dir():
        raise UsageError(f"--json {args.json}: its directory does not exist")
    return args


def main(argv):
    try:
        args = parse(argv)
    except UsageError as error:
        print(f"teach/check.py: {error}", file=sys.stderr)
        return 2
    sandbox.ENABLED = not args.no_sandbox
    cause = sandbox.problem()
    if cause:
        print(f"teach/check.py: the sandbox cannot start here ({cause}); nothing was checked. "
              f"Where nested user namespaces are refused (a container), run on a machine that "
              f"allows them, or, if each submission already runs in a container of its own, "
              f"with --no-sandbox", file=sys.stderr)
        return SANDBOX_FAILS
    with scratch_directory("check-") as scratch:
        scratch = Path(scratch)
        try:
            drivers = build_drivers(scratch)
        except VersionError as error:
            print(f"teach/check.py: the project's tests do not build: {error}", file=sys.stderr)
            return 1
        rows = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(check_version, number, name, scratch, drivers)
                       for number, name in enumerate(args.versions)]
            for name, future in zip(args.versions, futures):
                results = future.result()
                rows.append((name, results))
                print(report_of(name, results), flush=True)
                print(flush=True)
    if len(rows) > 1:
        print(table(rows))
    if args.json:
        data = {"sandbox": sandbox.ENABLED,
                "versions": [{"file": name, "checks": results} for name, results in rows]}
        Path(args.json).write_text(json.dumps(data, indent=2) + "\n")
    every = all(results[check]["pass"] for _, results in rows for check in CHECKS)
    return 0 if every else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Plants each classic mistake in a copy of main.cpp, shows what the
compiler, a plain run, valgrind memcheck and the sanitizers say about it,
teaches the rule it breaks and its fix, and proves that the project's own
tests catch it.

Each file in teach/mistakes/ is one mistake: what the student did, in their
words; the rule it breaks, in the student's terms; why the tools see what
they see; the fix in a sentence; the input that shows it (the worked example
when none is given); what the page says of it as tried by hand; and one or
more edits. An edit names a run of whole code lines of main.cpp that must be
found there exactly once, and what they become. teach/gallery.py reads and
checks the files; the page's text around its table and sections is
teach/templates/mistakes.md.

Every version, main.cpp and each mistake, is made, built and run by
teach/version.py, in a sandbox. The run builds the test drivers once, then
every version at once, runs the drivers against each mistake's builds and
runs the mistake's input plainly, under valgrind and under the sanitizers.
It writes docs/mistakes.md, and beside it docs/mistakes.html, the same page
rendered, where a link opens a mistake's section; it fails, naming the mistake, when an edit no
longer applies, a mistake lacks its lesson, a run does not show what its
file claims, or no test catches a mistake.

    python3 -m teach.mistakes [--out FILE | --check] [--all] [--jobs N]

--out FILE.md writes FILE.html beside it; another name gets no HTML.
--check runs every mistake, writes nothing and fails when docs/mistakes.md
or docs/mistakes.html is not what this run would write.

Writing the page runs again only the mistakes whose file has changed since
the last run that wrote one: each mistake's runs are kept in
build-mistakes/, under the SHA-256 of its file and of everything else its
runs come from (main.cpp and the rest of a version's tree, the drivers'
sources, the tools' code, the compiler's, valgrind's and CMake's versions),
and the page is written whole from them, the same as from runs of them
all. --all runs every mistake again. Writing docs/mistakes.md then records
the checker's findings of the mistakes that changed, for the tests of its
words (python3 -m teach.tests.record_findings, which says more).
"""

import argparse
import concurrent.futures
import dataclasses
import difflib
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field, replace
from pathlib import Path

from teach import gallery, registry
from teach.markdown_html import html_of
from teach.exercise import OutputFile
from teach.readers.sanitizers import leaks_summed, sanitizer_records
from teach.readers.valgrind import MEMCHECK, memcheck_records, summary, text_reports
from teach.template import filled
from teach.version import (BUILD_DIR, ROOT, TREE_FILES, Run, Version, VersionError,
                           build_drivers, scratch_directory)

DOC = ROOT / "docs" / "mistakes.md"
HTML_DOC = DOC.with_suffix(".html")
# Each mistake's runs as the last run that wrote the page made them, for
# the next to make again only what changed; never committed.
KEPT = ROOT / "build-mistakes"
DRIVER_TIMEOUT = 300  # seconds for one test driver's whole run
REPORT_LINES = 12  # lines of each tool's report shown per mistake

# The project's tests that the drivers make up, in CTest's names, as the
# checker's registry lists them.
TESTS = tuple(run.name for run in registry.DRIVER_RUNS)

# The page's memcheck runs: the tests' own options, and where each value
# that was never set came from, so that a report on one points at its
# allocation rather than only at the line that used it.
PAGE_MEMCHECK = [*MEMCHECK, "--track-origins=yes"]

# What a mistake's runs show must hold on every machine, so each is run a
# second time as if on another one. What a local holds before anything is
# stored in it is whatever the code that ran before main left on the stack,
# and that code is chosen by the C library for the processor (which string
# and memory routines it uses): these tunables make it choose as on a
# processor without the newer vector instructions. A long variable moves
# the stack as a longer environment would.
ELSEWHERE = ["env", "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX512F,-AVX512VL,-AVX512BW,"
             "-BMI2,-ERMS", "ELSEWHERE=" + "x" * 4000]
# And the plain run as a student repeats it: a plain `g++ -g main.cpp`, run
# with address randomisation on (setarch with no flags turns it back on).
BY_HAND_BUILD = ["g++", "-g", "-o", "by-hand"]
BY_HAND_RUNS = 2
RANDOM_ADDRESSES = ["setarch", os.uname().machine]

# Evidence that came from one run on the machine that wrote the page lies
# between these lines; --check compares everything but what is between them.
ONE_RUN_START = "<!-- one run: this part is not the same on every machine -->"
ONE_RUN_END = "<!-- end of one run -->"


@dataclass
class Mistake:
    version: Version  # main.cpp with the mistake's edits, built
    file: gallery.Mistake  # what its file says: its number, claims, ...
    runs: dict = field(default_factory=dict)  # tool -> Run, its texts normalised
    # CTest test -> (failed cases, case count, what the first failure said)
    failures: dict = field(default_factory=dict)
    # The same, as if on another machine (ELSEWHERE); the tests are run
    # again there only for a mistake whose runs differ there, or that says
    # it reads leftover memory.
    elsewhere: dict = field(default_factory=dict)
    failures_elsewhere: dict = field(default_factory=dict)
    by_hand: list = field(default_factory=list)  # plain runs of a g++ -g build

    @property
    def number(self):
        """Its number on the page."""
        return self.file.number

    # What the plain run shows on every machine, in the mistake's words,
    # where it reads memory that nothing set and so differs between them,
    # and the tests that catch it whatever that memory held.
    @property
    def leftover(self):
        return self.file.leftover

    @property
    def caught(self):
        return list(self.file.caught_everywhere)

    def __getattr__(self, name):
        # Its words, input, source, lesson and warnings are the version's.
        if name == "version":
            raise AttributeError(name)
        return getattr(self.version, name)


def fail(message):
    sys.exit(f"mistakes.py: {message}")


def load(scratch):
    """Every mistake, its edits planted, each with its lesson."""
    try:
        files = gallery.read_all()
    except gallery.MistakeError as error:
        fail(str(error))
    mistakes = []
    for in_file in files.values():
        unknown = [test for test in in_file.caught_everywhere if test not in TESTS]
        if unknown:
            fail(f"{in_file.path.relative_to(ROOT)}: no test {', '.join(unknown)}")
        mistakes.append(Mistake(Version.of_mistake(in_file.path, scratch), in_file))
    return mistakes


def build(version):
    # The gallery shows gcc's own text of a mistake's warnings, so its
    # compiler writes text, not the JSON the checker reads.
    if not version.build(shown=True):
        fail(f"{version.name} does not build even with warnings allowed: {version.error}")


def run_driver(mistake, test, argv, prefix=()):
    """Runs one test driver against the mistake's builds (after `prefix`,
    a command that runs it): the gtest cases that failed, how many ran,
    and the first failure's message."""
    report = f"{test}.json"
    done = mistake.version.run_argv([*prefix, argv[0], f"--gtest_output=json:{report}",
                                     *argv[1:]], timeout=DRIVER_TIMEOUT)
    try:
        data = json.loads((mistake.version.run_directory / report).read_text())
    except (OSError, json.JSONDecodeError):
        return [f"(the driver itself failed: {done.status})"], 0, done.out[-2000:]
    failed = [(f"{suite['name']}.{case['name']}", case["failures"][0]["failure"])
              for suite in data["testsuites"] for case in suite["testsuite"]
              if case.get("failures")]
    if not failed and done.status != "exit 0":
        failed = [(f"(the driver ended with {done.status})", done.out[-2000:])]
    return [name for name, _ in failed], data["tests"], failed[0][1] if failed else ""


def tool_runs(version, valgrind):
    """The runs of a version's input shown on the page, as (program, under)."""
    programs = version.programs
    return {
        "plain": (programs.plain, []),
        "valgrind": (programs.plain, [valgrind, *PAGE_MEMCHECK]),
        "sanitizers": (programs.sanitized, []),
    }


def driver_runs(version, drivers):
    """Each test's driver command line against the version's builds, as the
    registry has it, with every case in one run."""
    return {run.name: dataclasses.replace(run, shards=1).argv(
                drivers[run.driver], getattr(version.programs, run.build))
            for run in registry.DRIVER_RUNS}


# What varies from run to run and from machine to machine.
def normalise(text, version, scratch):
    text = text.replace(f"{version.tree}/{BUILD_DIR}/tests/", "")
    text = text.replace(f"{version.tree}/{BUILD_DIR}/", "")
    text = text.replace(f"{version.tree}/", "").replace(f"{scratch}/drivers/", "")
    text = text.replace(f"{ROOT}/", "")
    text = re.sub(r"==\d+==", "==PID==", text)
    # AddressSanitizer fills each new block with 0xbe bytes: such a value
    # is the same everywhere, and tells where it came from.
    text = re.sub(r"0x(?!(?:be)+\b)[0-9a-fA-F]+", "0x…", text)
    return re.sub(r"(Parent PID|pid) \d+", r"\1 PID", text)


def build_flags(version):
    """The compiler's flags for the program and for its sanitizer build, as
    CMake gives them to it in the version's own build tree."""
    built = version.tree / BUILD_DIR
    flags = {}
    for target, directory in (("pointer-array-sum", built), ("pointer-array-sum-asan",
                                                             built / "tests")):
        made = directory / "CMakeFiles" / f"{target}.dir" / "flags.make"
        try:
            found = re.search(r"^CXX_FLAGS = (.*)$", made.read_text(), re.MULTILINE)
        except OSError:
            found = None
        if not found:
            fail(f"cannot read the flags of {target} from {made}")
        flags[target] = found[1].split()
    return flags


# Headlines of the tools' reports, for the table.
def valgrind_says(report, counted=True):
    """valgrind's errors in a line, from the records the checker reads too,
    and its summary: what was lost, how many errors it counted."""
    kinds = []
    for record in memcheck_records(report):
        if record.kind != "leak" and record.headline not in kinds:
            kinds.append(record.headline)
    errors, lost, freed = summary(report)
    if lost:
        kinds.append(f"definitely lost: {lost}")
    if not kinds and freed and errors == 0:
        return "no error; all heap blocks freed"
    count = f" ({errors} error{'' if errors == 1 else 's'})" if errors is not None else ""
    count = count if counted else ""
    return "; ".join(kinds) + count if kinds else f"no report ({report.strip()[-80:]})"


def sanitizers_say(runs):
    """The sanitizers' first error in a line, from the records the checker
    reads too, or their summary of what leaked."""
    report = runs["sanitizers"].err
    records = sanitizer_records(report)
    ub = next((record for record in records
               if record.tool == "UndefinedBehaviorSanitizer" and record.line), None)
    if ub:
        return f"UndefinedBehaviorSanitizer: {ub.headline} (main.cpp:{ub.line})"
    if leaks_summed(report):
        return f"LeakSanitizer: {leaks_summed(report)}"
    error = next((record for record in records if record.tool == "AddressSanitizer"), None)
    if error:
        return (f"AddressSanitizer: {error.headline}"
                + (f" at main.cpp:{error.line}" if error.line else ""))
    thrown = re.search(r"terminate called after throwing an instance of '(.*)'", report)
    if thrown:
        return (f"no report: nothing catches the {thrown[1]} thrown, and std::terminate ends "
                f"the run ({runs['sanitizers'].status})")
    if report.strip():
        return f"no report ({report.strip()[-80:]})"
    out, correct = runs["sanitizers"].out, runs["correct"].out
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
    if theirs.startswith(mine):
        return f"line {number} ends without `{theirs[len(mine):]}`"
    # Cut where the lines part, or back at the end of the last prompt.
    same = len(os.path.commonprefix([mine, theirs]))
    same = mine.rfind(": ", 0, same) + 2 if ": " in mine[:same] else 0
    ours, right = mine[same:], theirs[same:]
    if not ours:
        return f"line {number} ends without `{right}`"
    return f"line {number} has `{ours}` where the correct program has `{right}`"


def plain_says(runs):
    plain, correct = runs["plain"], runs["correct"]
    if plain.out != correct.out:
        return f"a different transcript: {difference(plain.out, correct.out)}; {plain.status}"
    if plain.err != correct.err:
        return f"the same transcript, but it writes on standard error; {plain.status}"
    return f"the same transcript as the correct program; {plain.status}"


def tests_say(failures):
    caught = [f"`{test}` ({len(failed)} of {count})" if count else f"`{test}` (crashed)"
              for test, (failed, count, _) in failures.items() if failed]
    return ", ".join(caught) or "none: a hole in the tests"


# What holds on every machine. A mistake's runs are made here and as if on
# another machine (ELSEWHERE), and its plain run again as a student makes
# it by hand; where they differ, the page says what holds everywhere, in
# the mistake's own words (`leftover` in its file), and shows this run's
# evidence only as one run's.
def elsewhere_runs(mistake):
    return {**mistake.runs, **mistake.elsewhere}


def plain_varies(mistake):
    """Whether the plain run differs as if on another machine, or by hand."""
    here = mistake.runs["plain"]
    return (plain_says(mistake.runs) != plain_says(elsewhere_runs(mistake))
            or any((run.out, run.status) != (here.out, here.status) for run in mistake.by_hand))


def plain_cell(mistake):
    if mistake.leftover:
        return paragraph(mistake.leftover)
    return plain_says(mistake.runs)


def valgrind_kinds(report):
    return valgrind_says(report, counted=False).split("; ")


def valgrind_cell(mistake):
    here, there = mistake.runs["valgrind"].err, mistake.elsewhere["valgrind"].err
    # How many errors a value never set gives depends on the value, which is
    # what the machine left there: printing it checks each of its digits.
    counted = not (mistake.leftover and "uninitialised" in here)
    if counted and valgrind_says(here) == valgrind_says(there):
        return valgrind_says(here)
    common = [kind for kind in valgrind_kinds(here) if kind in valgrind_kinds(there)]
    if not common:
        return "what it reports depends on what memory held"
    return "; ".join(common) + " (how many errors depends on what memory held)"


def sanitizers_cell(mistake):
    here, there = sanitizers_say(mistake.runs), sanitizers_say(elsewhere_runs(mistake))
    quiet = ("nothing", "no report, but a different transcript")
    if mistake.leftover and here.startswith(quiet) and there.startswith(quiet):
        return "no report; the transcript depends on what memory held"
    if here == there:
        return here
    return "what they report depends on what memory held"


def caught_everywhere(mistake):
    """The tests that catch the mistake on every machine: those that fail
    on it here, or, for a mistake that reads leftover memory, those its file
    names, which must fail here and as if on another machine."""
    if not mistake.leftover:
        return [test for test in TESTS if mistake.failures[test][0]]
    return [test for test in mistake.caught if mistake.failures[test][0]
            and mistake.failures_elsewhere[test][0]]


def tests_cell(mistake):
    if not mistake.leftover:
        return tests_say(mistake.failures)
    others = "" if set(mistake.caught) >= set(TESTS) else "; on some machines more"
    return ", ".join(f"`{test}`" for test in mistake.caught) + others


def one_run(lines):
    """Lines of evidence from this one run, which --check does not compare."""
    return [ONE_RUN_START, "*From one run, on the machine that wrote this page:*\n", *lines,
            ONE_RUN_END + "\n"]


def compared(page):
    """The page without its one-run evidence: what --check compares."""
    return re.sub(re.escape(ONE_RUN_START) + ".*?" + re.escape(ONE_RUN_END), ONE_RUN_START,
                  page, flags=re.S)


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


# The page's Markdown: a fenced block, a table.
def fenced(text, kind="text"):
    return f"```{kind}\n{text.rstrip()}\n```\n"


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def table(head, rows):
    """A table of the head's columns and one line per row, its cells escaped."""
    return "\n".join(["| " + " | ".join(head) + " |", "|" + "---|" * len(head),
                       *("| " + " | ".join(cell(text) for text in row) + " |" for row in rows)])


def tests_section(failures):
    """Each failing test with its failed cases, then what the first one said."""
    out = []
    for test, (failed, _, _) in failures.items():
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
    caught = [(test, result) for test, result in failures.items() if result[0]]
    if not caught:
        return ["None: no test catches this mistake.\n"]
    test, (failed, _, said) = caught[0]
    # gtest's own first line is the place of the check in the driver, which
    # moves whenever the driver is edited: the test and its case name it.
    said = said.partition("\n")[2]
    if "\nWith diff:" in said:
        said = said[said.index("\nWith diff:") + 1:]
    out.append(f"\nWhat `{test}` says of `{failed[0]}`:\n")
    out.append(fenced(first_lines(said, r".")))
    return out


def typed(text):
    """An input as typed at a shell: each Enter as \\n."""
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def shown_input(mistake):
    return "`" + mistake.input.strip().replace("\n", " ") + "`"


def numbered_edit(mistaken, correct, context=2):
    """The mistake's lines, numbered as in the copy with the mistake (the
    numbers its reports give), each `-`, followed by the `+` lines of
    main.cpp that replace them: the diff back to main.cpp."""
    theirs, ours = mistaken.splitlines(), correct.splitlines()
    matcher = difflib.SequenceMatcher(None, theirs, ours, autojunk=False)
    out = []
    for group in matcher.get_grouped_opcodes(context):
        if out:
            out.append("  ...")
        for tag, i1, i2, j1, j2 in group:
            if tag == "equal":
                out += [f"  {k + 1:>3}  {theirs[k]}" for k in range(i1, i2)]
                continue
            out += [f"- {k + 1:>3}  {theirs[k]}" for k in range(i1, i2)]
            out += [f"+      {ours[k]}" for k in range(j1, j2)]
    return "\n".join(out)


def valgrind_first_report(report):
    """valgrind's first report, trimmed: its headline and stack, and for a
    value never set, where that value was created."""
    reports = text_reports(report)
    if not reports:
        return ""
    lines = report.splitlines()
    at = reports[0][1]
    block = []
    for line in lines[at:]:
        if line.rstrip().endswith("==") and block:  # the empty line that ends a report
            break
        block.append(line)
    origin = next((k for k, line in enumerate(block) if "value was created by" in line), None)
    if origin is not None:
        head = block[:min(origin, 4)]
        block = head + (["..."] if origin > len(head) else []) + block[origin:]
    if len(block) > REPORT_LINES:
        block = block[:REPORT_LINES] + ["..."]
    return "\n".join(block)


# What the page says of mistakes as tried by hand is claimed in their own
# files (teach/gallery.py's CLAIMS); each claim, by its name: what this
# run must show of a mistake that makes it.
def crashes(mistake):
    return mistake.runs["plain"].signal


def has_ubsan_report(mistake):
    return "runtime error" in mistake.runs["sanitizers"].err


CLAIM_HOLDS = {
    "warns-with-wall": ("has a warning", lambda mistake: mistake.warnings),
    "sum-changes-by-hand": ("reads memory that changes with the addresses",
                            lambda mistake: mistake.runs["plain"].out
                            != mistake.runs["correct"].out),
    "valgrind-runs-on": ("crashes in a plain run", crashes),
    "valgrind-ends-wild-pointer": ("crashes in a plain run", crashes),
    "valgrind-ends-uncaught": ("crashes in a plain run", crashes),
    "only-leaks": ("only leaks", lambda mistake: mistake.runs["plain"].status == "exit 0"),
    "ubsan-goes-on": ("has UndefinedBehaviorSanitizer's report", has_ubsan_report),
    "ubsan-then-segv": ("has UndefinedBehaviorSanitizer's report", has_ubsan_report),
}
NUMBER_WORDS = {1: "one", 2: "two", 3: "three", 4: "four", 5: "five", 6: "six", 7: "seven",
                8: "eight", 9: "nine", 10: "ten"}


def page_head(flags, mistakes, rows):
    """The page above its sections (teach/templates/mistakes.md): the
    table, how the runs are made and what is different by hand."""
    plain, sanitized = flags["pointer-array-sum"], flags["pointer-array-sum-asan"]
    extra = [flag for flag in sanitized if flag not in plain]
    warnings = [flag for flag in plain if flag.startswith("-W")]

    # What was tried by hand is claimed by the mistakes' files; what this
    # run can see of them must agree.
    for mistake in mistakes:
        for claim in mistake.file.claims:
            what, holds = CLAIM_HOLDS[claim]
            if not holds(mistake):
                fail(f"the page says that mistake {mistake.number} {what}, which this run "
                     f"does not show")
    claimed = {}
    for claim in gallery.CLAIMS:
        by = [mistake for mistake in mistakes if claim in mistake.file.claims]
        if not by:
            fail(f"the page says of some mistake what teach/gallery.py names {claim}, and "
                 f"no mistake's file claims it")
        claimed[f"refs:{claim}"], claimed[f"Refs:{claim}"] = refs(by), refs(by, "Mistake")
    sums = {mistake.file.sums_by_hand for mistake in mistakes if mistake.file.sums_by_hand}
    if len(sums) != 1:
        fail("the mistakes that claim sum-changes-by-hand give other sums_by_hand")

    return filled("mistakes.md", table=table(COLUMNS, rows), program_flags=" ".join(plain),
                  sanitizer_flags=" ".join(extra), memcheck_options=" ".join(PAGE_MEMCHECK),
                  warning_flags=" ".join(warnings),
                  sums_by_hand=NUMBER_WORDS.get(*sums, str(*sums)), **claimed)


def refs(mistakes, word="mistake"):
    """Links to mistakes by their numbers: "mistakes 5, 6 and 7"."""
    links = [f"[{mistake.number}](#{mistake.file.anchor})" for mistake in mistakes]
    if len(links) == 1:
        return f"{word} {links[0]}"
    return f"{word}s " + ", ".join(links[:-1]) + " and " + links[-1]


def paragraph(text):
    return " ".join(text.split())


def plain_evidence(runs):
    """The plain run's difference from the correct program, and what it
    wrote on standard error."""
    plain, correct = runs["plain"], runs["correct"]
    out = []
    if plain.out != correct.out:
        diff = difflib.unified_diff(plain.out.splitlines(), correct.out.splitlines(),
                                    "with the mistake", "correct program", n=1, lineterm="")
        out.append(fenced("\n".join(diff), "diff"))
    if plain.err:
        out.append("Standard error:\n")
        out.append(fenced(first_lines(plain.err, r".")))
    return out


def valgrind_evidence(report):
    summary = [line for line in report.splitlines() if re.search(
        r"in use at exit|total heap usage|All heap blocks|definitely lost:|ERROR SUMMARY", line)]
    first = valgrind_first_report(report)
    return fenced((first + "\n..." + "\n" if first else "") + "\n".join(summary))


def section(mistake, source):
    """One mistake's section, readable alone: its lesson, then the evidence."""
    number = mistake.number
    out = [f"## {number}. {mistake.words}\n",
           f"**The rule.** {paragraph(mistake.rule)}\n",
           "The lines of the copy with the mistake, numbered as its reports number them; "
           "`-` lines are the mistake, `+` lines the fix that gives back `main.cpp`:\n",
           fenced(numbered_edit(mistake.source, source), "diff"),
           f"**The fix.** {paragraph(mistake.fix)}\n",
           f"**Why the tools see it.** {paragraph(mistake.why)}\n",
           f"**What they say**, on the input {shown_input(mistake)} "
           f"(runs made as [said above](#how-these-runs-are-made)):\n"]
    compiler = ("Warnings as errors refuse to build it:" if mistake.warnings
                else "Builds without a warning.")
    out.append(f"*Compiler.* {compiler}\n")
    if mistake.warnings:
        out.append(fenced(first_lines(mistake.diagnostics, r"main\.cpp")))
    out.append(f"*Plain run.* {capital(plain_cell(mistake))}.\n")
    shown = plain_evidence(mistake.runs)
    if mistake.leftover:
        shown = one_run([f"{capital(plain_says(mistake.runs))}.\n", *shown])
    out.extend(shown)
    out.append(f"*valgrind.* {capital(valgrind_cell(mistake))}.\n")
    shown = [valgrind_evidence(mistake.runs["valgrind"].err)]
    if valgrind_cell(mistake) != valgrind_says(mistake.runs["valgrind"].err):
        shown = one_run([f"{capital(valgrind_says(mistake.runs['valgrind'].err))}.\n",
                         *shown])
    out.extend(shown)
    report = mistake.runs["sanitizers"].err
    out.append(f"*Sanitizers.* {capital(sanitizers_cell(mistake))}.\n")
    shown = [fenced(first_lines(report, r"ERROR:|runtime error|terminate"))] if \
        report.strip() else []
    if sanitizers_cell(mistake) != sanitizers_say(mistake.runs):
        shown = one_run([f"{capital(sanitizers_say(mistake.runs))}.\n", *shown])
    out.extend(shown)
    out.append("*Tests that fail.*\n")
    if tests_cell(mistake) == tests_say(mistake.failures):
        out.extend(tests_section(mistake.failures))
    else:
        out.append(f"{capital(tests_cell(mistake))}.\n")
        out.extend(one_run(tests_section(mistake.failures)))
    out.append("**Step through it** in a page that shows each line as it runs, main's "
               "variables and the heap:\n")
    out.append(fenced(f"python3 -m teach.step --mistake {number} --out /tmp/mistake-{number}"
                      f".html --input '{typed(mistake.input)}'", "sh"))
    return out


COLUMNS = ("mistake", "the rule", "input", "compiler", "plain run", "valgrind", "sanitizers",
           "tests that fail")


def row(mistake):
    """The mistake's row of the table, one cell for each of COLUMNS."""
    compiler = "; ".join(f"line {line}: {text}" for line, text in mistake.warnings)
    compiler = f"refuses it: {compiler}" if compiler else "nothing"
    return (f"[{mistake.number}. {mistake.words}](#{mistake.file.anchor})",
            paragraph(mistake.rule), shown_input(mistake), compiler, plain_cell(mistake),
            valgrind_cell(mistake), sanitizers_cell(mistake), tests_cell(mistake))


def document(mistakes, source, flags):
    """The page: its head with the table, then each mistake's section."""
    head = page_head(flags, mistakes, [row(mistake) for mistake in mistakes])
    return head + "\n".join(line for mistake in mistakes for line in section(mistake, source))


def by_hand(mistake):
    """The mistake's plain runs as a student makes them by hand: built by a
    plain `g++ -g main.cpp`, run with address randomisation on."""
    version = mistake.version
    built = version.run_argv([*BY_HAND_BUILD, version.tree / "main.cpp"])
    if built.code != 0:
        fail(f"{version.name} does not build with a plain g++ -g: {built.err.strip()[:400]}")
    return [version.run(version.run_directory / "by-hand", mistake.input,
                        under=RANDOM_ADDRESSES) for _ in range(BY_HAND_RUNS)]


def normalise_runs(mistake, own, correct, scratch):
    """Every run's texts with what varies from run to run taken out."""
    version = mistake.version

    def clean(done, made_by=version):
        return replace(done, out=normalise(done.out, made_by, scratch),
                       err=normalise(done.err, made_by, scratch))

    mistake.runs = {tool: clean(done) for tool, done in mistake.runs.items()}
    mistake.runs["correct"] = clean(correct, own)
    mistake.elsewhere = {tool: clean(done) for tool, done in mistake.elsewhere.items()}
    mistake.by_hand = [clean(done) for done in mistake.by_hand]
    version.diagnostics = normalise(version.diagnostics, version, scratch)
    mistake.failures = {test: (failed, count, normalise(said, version, scratch))
                        for test in TESTS for failed, count, said in [mistake.failures[test]]}


def differs_elsewhere(mistake):
    runs, there = mistake.runs, elsewhere_runs(mistake)
    return (plain_says(runs) != plain_says(there) or sanitizers_say(runs) != sanitizers_say(there)
            or valgrind_says(runs["valgrind"].err) != valgrind_says(there["valgrind"].err))


def first_difference(committed, page):
    """Which mistake's section differs first, and its first line that does."""
    old, new = compared(committed).splitlines(), compared(page).splitlines()
    at = next((k for k, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
    heading = next((line for line in reversed(new[:at + 1]) if line.startswith("## ")), None)
    where = f"in \"{heading[3:]}\", " if heading else ""
    committed_line = old[at] if at < len(old) else "(the end of the page)"
    this_run = new[at] if at < len(new) else "(the end of the page)"
    return f"{where}the page has `{committed_line[:160]}` where this run has `{this_run[:160]}`"


def arguments():
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.mistakes", description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--out", default=str(DOC), help="where to write the page")
    where.add_argument("--check", action="store_true",
                       help="run every mistake and write nothing; fail when docs/mistakes.md "
                            "is out of date")
    parser.add_argument("--all", action="store_true",
                        help="run every mistake again, not only those that changed")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="processes to run at once")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    return args


def run_all(mistakes, own, drivers, pool, valgrind, scratch):
    """Each mistake's tests and tools' runs, here; the tools' runs again as
    if elsewhere, and the plain run as a student makes it; each run's texts
    normalised."""
    jobs = {}
    for mistake in mistakes:
        for test, argv in driver_runs(mistake.version, drivers).items():
            jobs[pool.submit(run_driver, mistake, test, argv)] = (mistake, "failures", test)
        for tool, (program, under) in tool_runs(mistake.version, valgrind).items():
            jobs[pool.submit(mistake.version.run, program, mistake.input,
                             under=under)] = (mistake, "runs", tool)
            jobs[pool.submit(mistake.version.run, program, mistake.input,
                             under=[*ELSEWHERE, *under])] = (mistake, "elsewhere", tool)
        jobs[pool.submit(by_hand, mistake)] = (mistake, "by_hand", None)
    correct = {text: pool.submit(own.run, own.programs.plain, text)
               for text in {mistake.input for mistake in mistakes}}
    for job, (mistake, kind, name) in jobs.items():
        if name is None:
            setattr(mistake, kind, job.result())
        else:
            getattr(mistake, kind)[name] = job.result()
    for mistake in mistakes:
        normalise_runs(mistake, own, correct[mistake.input].result(), scratch)


def run_tests_elsewhere(mistakes, drivers, pool, scratch):
    """The tests again as if elsewhere, for each mistake whose runs differ
    there or that says it reads leftover memory."""
    again = {}
    for mistake in mistakes:
        if mistake.leftover or differs_elsewhere(mistake):
            for test, argv in driver_runs(mistake.version, drivers).items():
                again[pool.submit(run_driver, mistake, test, argv, ELSEWHERE)] = (mistake, test)
    for job, (mistake, test) in again.items():
        failed, count, said = job.result()
        mistake.failures_elsewhere[test] = (failed, count,
                                            normalise(said, mistake.version, scratch))


def unsaid(mistakes):
    """The mistakes whose runs differ from machine to machine, or from run
    to run, that do not say what they show everywhere."""
    return [mistake.name for mistake in mistakes
            if not mistake.leftover and (plain_varies(mistake) or any(
                result[:2] != mistake.failures[test][:2]
                for test, result in mistake.failures_elsewhere.items()))]


def make_page(jobs, valgrind, source, key=None, again=False):
    """Every mistake made, built and run, and the page of what they show.
    With `key` (of what the runs come from, see runs_key), a mistake whose
    runs the last run kept under that key is not run again (unless
    `again`), and the runs made are kept for the next."""
    with scratch_directory("mistakes-") as scratch_name, \
            concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        scratch = Path(scratch_name)
        mistakes = load(scratch)
        reused = key and not again
        fresh = [mistake for mistake in mistakes if not (reused and restored(mistake, key))]
        flags = reused and kept_flags(key)
        if key and len(fresh) < len(mistakes):
            print(f"runs {len(fresh)} of {len(mistakes)} mistakes; the others' runs are "
                  f"those kept in {KEPT.relative_to(ROOT)}/")
        if fresh or not flags:
            own = Version.own(scratch)
            drivers = pool.submit(build_drivers, scratch)
            list(pool.map(build, [own, *(mistake.version for mistake in fresh)]))
            drivers = drivers.result()
            run_all(fresh, own, drivers, pool, valgrind, scratch)
            run_tests_elsewhere(fresh, drivers, pool, scratch)
            flags = build_flags(own)
            if key:
                keep(fresh, flags, key, mistakes)
        varying = unsaid(mistakes)
        if varying:
            fail("the runs of " + ", ".join(varying) + " differ from machine to machine "
                 "or from run to run (they read memory that nothing set): say in the "
                 "mistake's file what they show everywhere, as leftover = \"...\"")
        return mistakes, document(mistakes, source, flags)


# The modules that only draw the page from the runs.
DRAWING = ("teach.markdown_html", "teach.template")


# What a run keeps, for the next to make again only what changed: each
# mistake's normalised runs, under the key of everything else they come
# from, and the file they come from by its SHA-256; the build's flags.
def runs_key(valgrind):
    """The SHA-256 of what every mistake's runs come from besides its own
    file: main.cpp and the rest of a version's tree, the drivers' sources,
    the code of every module of the tools this run loaded but those that
    only draw the page (which is drawn again whole from the runs), and the
    versions of the compiler, valgrind and CMake."""
    digest = hashlib.sha256()
    loaded = {Path(module.__file__).resolve() for name, module in list(sys.modules.items())
              if getattr(module, "__file__", None) and name not in DRAWING}
    files = {ROOT / "main.cpp", *(ROOT / name for name in TREE_FILES),
             *(ROOT / "tests").rglob("*"),
             *(path for path in loaded if path.is_relative_to(ROOT / "teach"))}
    for path in sorted(path for path in files if path.is_file()):
        digest.update(f"{path.relative_to(ROOT)}\0".encode() + path.read_bytes() + b"\0")
    for tool in (["g++", "--version"], [valgrind, "--version"], ["cmake", "--version"]):
        digest.update(subprocess.run(tool, capture_output=True, text=True).stdout.encode())
    return digest.hexdigest()


def kept_file(mistake):
    return KEPT / f"{mistake.name}.json"


def keep(fresh, flags, key, mistakes):
    """The fresh mistakes' runs kept, with the flags; the files of mistakes
    that are gone taken away."""
    KEPT.mkdir(exist_ok=True)
    (KEPT / "flags.json").write_text(json.dumps({"key": key, "flags": flags}))
    for mistake in fresh:
        kept_file(mistake).write_text(json.dumps({
            "key": key, "file": mistake.file.digest,
            "runs": {tool: dataclasses.asdict(done) for tool, done in mistake.runs.items()},
            "elsewhere": {tool: dataclasses.asdict(done)
                          for tool, done in mistake.elsewhere.items()},
            "by_hand": [dataclasses.asdict(done) for done in mistake.by_hand],
            "failures": mistake.failures, "failures_elsewhere": mistake.failures_elsewhere,
            "warnings": mistake.version.warnings, "diagnostics": mistake.version.diagnostics}))
    names = {kept_file(mistake).name for mistake in mistakes} | {"flags.json"}
    for path in KEPT.glob("*.json"):
        if path.name not in names:
            path.unlink()


def kept_flags(key):
    try:
        data = json.loads((KEPT / "flags.json").read_text())
    except (OSError, json.JSONDecodeError):
        return None
    return data["flags"] if data.get("key") == key else None


def restored(mistake, key):
    """Whether the mistake's runs were kept under `key` from its file as it
    is now; if so they are the mistake's again."""
    try:
        data = json.loads(kept_file(mistake).read_text())
    except (OSError, json.JSONDecodeError):
        return False
    if data.get("key") != key or data.get("file") != mistake.file.digest:
        return False
    mistake.runs = {tool: Run(**done) for tool, done in data["runs"].items()}
    mistake.elsewhere = {tool: Run(**done) for tool, done in data["elsewhere"].items()}
    mistake.by_hand = [Run(**done) for done in data["by_hand"]]
    mistake.failures = {test: tuple(result) for test, result in data["failures"].items()}
    mistake.failures_elsewhere = {test: tuple(result)
                                  for test, result in data["failures_elsewhere"].items()}
    mistake.version.warnings = [tuple(warning) for warning in data["warnings"]]
    mistake.version.diagnostics = data["diagnostics"]
    return True


def html_page(page):
    """The Markdown page rendered, in its template."""
    title = page.splitlines()[0].removeprefix("# ")
    return filled("mistakes.html", title=title, body=html_of(page))


def check_page(page):
    """Fails, showing the difference, when docs/mistakes.md is not `page`
    or docs/mistakes.html not its rendering."""
    committed = DOC.read_text() if DOC.exists() else ""
    rendered = HTML_DOC.read_text() if HTML_DOC.exists() else ""
    if compared(committed) == compared(page) and compared(rendered) != compared(html_page(page)):
        fail("docs/mistakes.html is not docs/mistakes.md rendered; run python3 -m teach.mistakes")
    if compared(committed) != compared(page):
        sys.stdout.writelines(difflib.unified_diff(
            compared(committed).splitlines(keepends=True),
            compared(page).splitlines(keepends=True), "docs/mistakes.md", "this run"))
        fail(f"docs/mistakes.md is out of date: {first_difference(committed, page)}; "
             f"run python3 -m teach.mistakes")


def main():
    args = arguments()
    # A place that cannot be written is refused now, not after the runs.
    out = None if args.check else OutputFile(args.out)
    html_out = OutputFile(Path(args.out).with_suffix(".html")) if out and args.out.endswith(
        ".md") else None
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        fail("valgrind is not installed (./setup.sh test)")

    # The runs and the page.
    try:
        key = None if args.check else runs_key(valgrind)
        mistakes, page = make_page(args.jobs, valgrind, (ROOT / "main.cpp").read_text(), key,
                                   again=args.all)
    except VersionError as error:
        fail(str(error))

    # What the tests catch, against what the mistakes' files say of it.
    for mistake in mistakes:
        print(f"{mistake.name}: {tests_cell(mistake)}")
    holes = [mistake.name for mistake in mistakes if not caught_everywhere(mistake)]
    wrong = [f"{mistake.name} ({test})" for mistake in mistakes if mistake.leftover
             for test in mistake.caught if test not in caught_everywhere(mistake)]
    if wrong:
        fail("a mistake's file says that a test catches it on every machine, which passes "
             "here or as if on another machine: " + ", ".join(wrong))
    if holes and args.check:
        fail("no test catches " + ", ".join(holes))

    # The page, compared or written.
    if args.check:
        check_page(page)
    else:
        out.write(page)
        if html_out:
            html_out.write(html_page(page))
    if holes:
        fail("no test catches " + ", ".join(holes))

    # With the project's own page, the checker's findings of each mistake
    # (teach/tests/findings/), recorded again for those that changed.
    if not args.check and Path(args.out).resolve() == DOC:
        recorded = subprocess.run([sys.executable, "-m", "teach.tests.record_findings",
                                   "--jobs", str(args.jobs)], cwd=ROOT)
        if recorded.returncode != 0:
            fail("the mistakes' findings could not be recorded: see above")


if __name__ == "__main__":
    main()

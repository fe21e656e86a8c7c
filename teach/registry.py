"""The checks a version is judged by, and how each test driver runs against
it: one list, which the checker, its judgement (teach/judgement.py), its
own check and the tests of its words all read. A check's whole contract is
its entry here, and the judgement names no check.

A check's entry (a Check) says:
- what a pass has shown (`passed`, {n} its cases' count), and whether a
  failure makes the exit status 1 (`counts`);
- which findings are its own: `owns(check, run, finding)`. By default a
  finding of a rule the exercise fixes belongs to its run's check, one
  that judges a choice the exercise leaves open to `open` whatever the
  run, and one beyond the exercise to none: it is a note. A run that an
  exception nothing catches ended early, or one that never ends, is, in
  whatever run it shows, the check's whose `exceptions` is set (the
  dialogue's);
- which cases it counts: `cases(check, run, kind, name)`, with the case's
  kind ("Fixed", "Open", or the open suite program_test names) and its
  gtest name. That is all the drivers record of a case (model.DriverOutcome's
  `cases`): a Fixed row's dialogue ends normally (the exercise fixes the
  whole run, and its status 0), an Open row's may give up, and nothing
  else tells one row from another but its name;
- which cases it leaves uncounted: `uncounted`, the kinds of finding that
  void a case (a time-out: nothing was judged in it); a check may add
  "signal" or "replaced" (a run ended by a signal, or by an exec);
- its premise, when it is not judged (a Premise): a pass of a check none
  of whose counted cases met what it judges is "not judged", with its
  words; a failure stays one;
- where its words come from: `words`, its module of teach/words/, which
  words each kind of finding it takes (its DESCRIBES), and `pass_words`,
  the words of its pass;
- for a check no driver runs, its `judge(check, runs)`: its verdict from
  the recorded runs alone (model.VersionRuns), as pure as the judgement;
  one of stage "build" judges the build, before anything runs, and a
  version that does not build is judged by those alone.

To add a check:
1. its entry in CHECKS, here, with what a pass has shown and, when it
   takes findings from another check's runs, its `owns` (and the other
   check's `owns` giving them up) and its `cases`;
2. its driver and a DriverRun below, each new kind of its findings listed
   in tests/finding_kinds.txt and worded in its module of teach/words/
   (added to DESCRIBES in teach/words/__init__.py),
   or a judge function for a check no driver runs;
3. a fixture for each way it fails or is not judged, in
   teach/checks/versions/, stating that, and the recorded runs again
   (python3 -m teach.tests.record_runs); a fixture it passes states
   nothing of it.
teach/tests/test_registry.py adds a check in the test alone, and shows it
judged, worded and reported.
"""

import shutil
from dataclasses import dataclass
from typing import Callable

from teach.readers.sanitizers import uncaught_exception
from teach.words import builds, choices, common, conventions, dialogue, flushes, memory, order


# The kinds of finding of a run that never ends: the dialogue's alone, in
# whatever run they show, since the plain run never ends either, and
# what a tool says of a run cut off is no fault of its own.
NEVER_ENDS = ("timeout", "flood")


def fixed_of_its_runs(check, run, finding):
    """A finding of a rule the exercise fixes, in a run of the check's. A
    run that an exception nothing catches ended early, or that never ends,
    is the check's that takes such runs (the dialogue's), in whatever run
    it shows: the run under a memory tool ends there too, and the memory
    check judges only what the run reached."""
    if finding.judges in ("choice", "beyond"):
        return False
    if ends_by_exception(finding) or finding.kind in NEVER_ENDS:
        return check.exceptions
    return run.check == check.name


def ends_by_exception(finding):
    """Whether a finding is a run ended by an exception nothing caught."""
    return finding.kind == "signal" and bool(uncaught_exception(finding.report))


def choices_anywhere(check, run, finding):
    """A finding on a choice the exercise leaves open, in any run."""
    return finding.judges == "choice"


def none(check, run, *case):
    """No finding and no case: a check no driver runs."""
    return False


def cases_of_its_runs(check, run, kind, name=""):
    """A run's fixed cases count for its check, its open ones for the
    check its open cases are named for."""
    return (run.check if kind == "Fixed" else run.open_check) == check.name


@dataclass(frozen=True)
class Premise:
    """When a check is not judged: when none of its counted cases met what
    it judges, as its driver says by a finding of kind `lacking`, or when
    the check `of` is not judged for its premise; `said`, its words."""
    said: str
    lacking: str = ""
    of: str = ""


@dataclass(frozen=True)
class Check:
    name: str
    passed: str  # what a pass has shown, for the report; {n} is its cases' count
    counts: bool = True  # whether a failure makes the exit status 1 (else only with --strict)
    owns: Callable = fixed_of_its_runs  # (check, run, finding): whether the finding is its own
    cases: Callable = cases_of_its_runs  # (check, run, kind, name): whether the case counts
    uncounted: tuple = ("timeout",)  # kinds of finding whose case it does not count
    premise: Premise = None  # when it is not judged
    exceptions: bool = False  # whether it takes the runs ended by an exception, in any run
    gives_way: bool = False  # whether what another check tells too is that check's alone
    words: object = None  # its module of teach/words/, for the reader
    pass_words: Callable = common.passed  # (check, count, findings by check): a pass's words
    judge: Callable = None  # (check, runs): the verdict of a check no driver runs
    stage: str = "runs"  # "build": judged from the build, before anything runs

    def count(self, outcomes):
        """Its cases among (DriverRun, model.DriverOutcome) pairs: those that
        ran, and whose run has no finding of a kind it leaves uncounted."""
        total = 0
        for run, outcome in outcomes:
            void = {finding.case for finding in outcome.findings
                    if finding.kind in self.uncounted}
            total += sum(1 for case, kind in outcome.cases.items()
                         if case not in void and self.cases(self, run, kind, case))
        return total


CHECKS = (
    Check("builds", "builds with the project's flags", owns=none, cases=none,
          words=builds, judge=builds.judged, stage="build"),
    Check("dialogue", "every input the exercise fixes ({n}) gives the exact transcript, "
                      "nothing on standard error and exit status 0", exceptions=True,
          words=dialogue),
    Check("flushes", "the output is handed over after each prompt and after each line from the "
                     "sum line on, and nowhere else ({n} runs)",
          premise=Premise(flushes.NO_TEXTS, lacking="no-texts"), words=flushes),
    Check("memory", "valgrind and the sanitizers report nothing about the version's own blocks "
                    "on the inputs the exercise fixes ({n} runs)",
          premise=Premise(memory.NO_BLOCKS, of="order"), words=memory),
    Check("order", "each block is taken at its step of the dialogue and, where it is given "
                   "back, given back at its step, in index order, the array last; no other "
                   "block is taken but the C++ library's for the version's objects (a "
                   "std::string's); a block never given back is memory's to judge ({n} runs)",
          premise=Premise(order.NO_BLOCKS, lacking="no-blocks"), words=order),
    Check("open", "a sound choice wherever the exercise leaves one ({n} cases): no report from "
                  "the tools, no signal, and a run that gives up ends non-zero with a message",
          owns=choices_anywhere, premise=Premise(choices.NO_BLOCKS, of="order"), gives_way=True,
          words=choices, pass_words=choices.passed_words),
    # The check a teacher still does by hand (teach/conventions.py),
    # reported beside the others; it fails the exit status only with --strict.
    Check("conventions", "the names and the one routine the exercise asks for", counts=False,
          owns=none, cases=none, words=conventions, judge=conventions.judged),
)
# The check whose words tell a note (a finding beyond the exercise, which
# no check owns): the classic mistakes' signatures name it for notes too.
NOTES_TOLD_BY = "open"

NAMES = tuple(check.name for check in CHECKS)
CHECK = {check.name: check for check in CHECKS}


def tool(name):
    """The path of a tool the drivers run the program under, or the name
    alone when it is not installed (the driver then says so)."""
    return shutil.which(name, path="/usr/bin:/bin") or name


@dataclass(frozen=True)
class DriverRun:
    name: str  # the run's name, as CTest names the same run
    driver: str  # the test driver
    build: str  # the version's program it runs: "plain", "sanitized" or "traced"
    flags: tuple  # the driver's own flags, before the program
    tools: tuple  # tools named after the program
    check: str  # the check its findings belong to
    shards: int = 1  # parts its cases are split into, run side by side
    open_check: str = "open"  # the check its Open cases count for in the report

    def argv(self, driver_path, program, shard=0):
        """The driver's command line, without --exercise-rules and its files."""
        flags = [flag.format(valgrind=tool("valgrind")) for flag in self.flags]
        split = [f"--shard={shard}/{self.shards}"] if self.shards > 1 else []
        return [str(driver_path), *split, *flags, str(program), *map(tool, self.tools)]


DRIVER_RUNS = (
    DriverRun("dialogue", "dialogue_test", "plain", (), (), "dialogue"),
    DriverRun("dialogue_sanitized", "dialogue_test", "sanitized", ("--sanitized",), (), "memory"),
    DriverRun("dialogue_valgrind", "dialogue_test", "plain", ("--valgrind={valgrind}",), (),
              "memory", shards=16),
    # The flush points are fixed even where an entry's sum is left open.
    DriverRun("flush", "flush_test", "plain", (), ("strace",), "flushes", open_check="flushes"),
    DriverRun("program", "program_test", "plain", (), ("valgrind",), "open"),
    DriverRun("allocation_order", "allocation_order_test", "traced", (), (), "order"),
)


DRIVER_RUN = {run.name: run for run in DRIVER_RUNS}


def check_of(run, finding):
    """The check a finding of `run` belongs to, or None for a note: the
    first that owns it."""
    return next((check.name for check in CHECKS if check.owns(check, run, finding)), None)

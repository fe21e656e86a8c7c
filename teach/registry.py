"""The checks a version is judged by, and how each test driver runs against
it: one list, which the checker, its judgement (teach/judgement.py), its
own check and the tests of its words all read.

A check owns its findings and its cases: `owns(check, run, finding)` says
whether a finding of a driver run is the check's own, and `cases(check,
run, kind)` whether a case of a run ("Fixed" or "Open") counts for it. By
default a finding of a rule the exercise fixes belongs to its run's check,
one that judges a choice the exercise leaves open to `open` whatever the
run, and one beyond the exercise to none: it is a note. A run that timed
out is not one of a check's cases: nothing was judged in it.

To add a check:
1. its entry in CHECKS, here, with what a pass has shown and, when it
   takes findings from another check's runs, its `owns` (and the other
   check's `owns` giving them up) and its `cases`;
2. its driver and a DriverRun below, or a judge function in
   teach/judgement.py for a check no driver runs;
3. its verdict on the `expect` line of every fixture in
   teach/checks/versions/ and teach/checks/hostile/, and the recorded runs
   of those fixtures again (python3 -m teach.tests.record_runs).
"""

import shutil
from dataclasses import dataclass
from typing import Callable

from teach.readers.sanitizers import uncaught_exception


def fixed_of_its_runs(check, run, finding):
    """A finding of a rule the exercise fixes, in a run of the check's. A
    run that an exception nothing catches ended early is the dialogue's to
    judge in whatever run it shows: the run under a memory tool ends there
    too, and the memory check judges only what the run reached."""
    if finding.judges in ("choice", "beyond"):
        return False
    if ends_by_exception(finding):
        return check.name == "dialogue"
    return run.check == check.name


def ends_by_exception(finding):
    """Whether a finding is a run ended by an exception nothing caught."""
    return finding.kind == "signal" and bool(uncaught_exception(finding.report))


def choices(check, run, finding):
    """A finding on a choice the exercise leaves open, in any run."""
    return finding.judges == "choice"


def cases_of_its_runs(check, run, kind):
    """A run's fixed cases count for its check, its open ones for the
    check its open cases are named for."""
    return (run.check if kind == "Fixed" else run.open_check) == check.name


@dataclass(frozen=True)
class Check:
    name: str
    passed: str  # what a pass has shown, for the report; {n} is its cases' count
    counts: bool = True  # whether a failure makes the exit status 1 (else only with --strict)
    owns: Callable = fixed_of_its_runs  # (check, run, finding): whether the finding is its own
    cases: Callable = cases_of_its_runs  # (check, run, "Fixed" or "Open"): whether it counts

    def count(self, outcomes):
        """Its cases among (DriverRun, model.DriverOutcome) pairs: those that
        ran and did not time out."""
        total = 0
        for run, outcome in outcomes:
            timed_out = {finding.case for finding in outcome.findings if finding.kind == "timeout"}
            total += sum(1 for case, kind in outcome.cases.items()
                         if case not in timed_out and self.cases(self, run, kind))
        return total


CHECKS = (
    Check("builds", "builds with the project's flags"),
    Check("dialogue", "every input the exercise fixes ({n}) gives the exact transcript, "
                      "nothing on standard error and exit status 0"),
    Check("flushes", "the output is handed over after each prompt and after each line from the "
                     "sum line on, and nowhere else ({n} runs)"),
    Check("memory", "valgrind and the sanitizers report nothing about the version's own blocks "
                    "on the inputs the exercise fixes ({n} runs)"),
    Check("order", "every block is taken and given back at its step of the dialogue, in index "
                   "order, the array last, and the version takes nothing else ({n} runs)"),
    Check("open", "a sound choice wherever the exercise leaves one ({n} cases): no report from "
                  "the tools, no signal, and a run that gives up ends non-zero with a message",
          owns=choices),
)

# The check a teacher still does by hand (teach/conventions.py), reported
# beside the others; it fails the exit status only with --strict.
CONVENTIONS = Check("conventions", "the names and the one routine the exercise asks for",
                    counts=False, owns=lambda check, run, finding: False,
                    cases=lambda check, run, kind: False)
CHECKS = (*CHECKS, CONVENTIONS)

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
              "memory", shards=4),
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

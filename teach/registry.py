"""The checks a version is judged by, and how each test driver runs against
it: one list, which the checker, its own check and the tests of its words
all read, so that a new check is written here, in its driver and in its
fixtures, and nowhere else.

A driver run names the driver, the build of the version it runs against,
the tools it runs it under, and the check its findings belong to. A finding
the driver marks as judging a choice the exercise leaves open belongs to
`open` whatever the run; one beyond the exercise is a note.
"""

import importlib.util
import shutil
from dataclasses import dataclass


@dataclass(frozen=True)
class Check:
    name: str
    passed: str  # what a pass has shown, for the report; {n} is its cases' count
    counts: bool = True  # whether a failure makes the exit status 1 (else only with --strict)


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
                  "the tools, no signal, and a run that gives up ends non-zero with a message"),
)

# The check a teacher still does by hand, reported beside the others, when
# its module is there; it fails the exit status only with --strict.
CONVENTIONS = Check("conventions", "the names and the one routine the exercise asks for",
                    counts=False)
if importlib.util.find_spec("teach.conventions") is not None:
    CHECKS = (*CHECKS, CONVENTIONS)

NAMES = tuple(check.name for check in CHECKS)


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


def check_of(run, judges):
    """The check a finding of `run` belongs to, or None for a note."""
    if judges == "beyond":
        return None
    return "open" if judges == "choice" else run.check

"""How the checks of the tools tell one thing they looked at: a line per
problem found, or one line saying what was fine."""

import sys


def reported(name, problems, ok):
    """Prints `problems` of `name`, each on a FAIL line, or `ok` when there
    are none; 1 when there were problems, else 0, to count the failures."""
    for problem in problems:
        print(f"FAIL {name}: {problem}")
    if not problems:
        print(f"ok   {name}: {ok}")
    return int(bool(problems))


def concluded(faults, ok):
    """A check's end: each fault on standard error and status 1, or `ok`
    and status 0."""
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"OK: {ok}")
    return 0

"""One check's verdict, read from the results that one run of teach/check.py
wrote with --json, as a CI step's exit status: a course repository's
workflow builds and checks the version once, then gives each check a step
of its own that runs this.

    python3 -m teach.ci.verdict MARKS.json CHECK [--strict]

It prints each version's verdict of CHECK with its words, and exits 0 when
CHECK passed for every version, 1 when it failed or did not run for any,
and 2, with one line, when the file cannot be read or names no such check.
A check that only advises (conventions) exits 0 whatever it found, unless
--strict is given.
"""

import json
import sys
from pathlib import Path

from teach import registry
from teach.sandbox import shown

USAGE = "usage: python3 -m teach.ci.verdict MARKS.json CHECK [--strict]"


def main(argv):
    strict = "--strict" in argv
    args = [arg for arg in argv if arg != "--strict"]
    if len(args) != 2:
        print(USAGE, file=sys.stderr)
        return 2
    marks, name = args
    check = next((check for check in registry.CHECKS if check.name == name), None)
    if check is None:
        print(f"teach.ci.verdict: no check {name}; the checks are "
              f"{', '.join(registry.NAMES)}", file=sys.stderr)
        return 2
    try:
        versions = json.loads(Path(marks).read_text())["versions"]
        results = [(entry["file"], entry["checks"][name]) for entry in versions]
    except (OSError, ValueError, KeyError, TypeError) as error:
        print(f"teach.ci.verdict: {marks} holds no results of teach/check.py --json "
              f"({error}); the checking step before this one says why", file=sys.stderr)
        return 2

    # Each version's verdict and words, escaped as the checker's report is.
    counted = check.counts or strict
    failed = False
    for path, result in results:
        verdict = {True: "pass", False: "FAIL", None: "not run"}[result["pass"]]
        if result["pass"] is False and not counted:
            verdict = "advice (never marked)"
        print(f"{shown(path)}: {name} {verdict}: {shown(result['said'])}")
        failed |= result["pass"] is None or (result["pass"] is False and counted)
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

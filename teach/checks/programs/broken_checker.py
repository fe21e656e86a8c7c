"""check.py with two of its own functions made to raise: the reading of
the flush driver's results, for every version, and the build of one
version alone (broken.cpp). teach/checks/checker.py runs it, as it runs
check.py, to show that the checker's own exceptions are told as its own.

    python3 -m teach.checks.programs.broken_checker [check.py's arguments]
"""

import sys

from teach import check, version

run_driver, build = check.run_driver, version.Version.build


def failing_run(version, drivers, run, *rest):
    if run.driver == "flush_test":
        raise OSError(36, "File name too long")
    return run_driver(version, drivers, run, *rest)


def failing_build(self, *rest, **options):
    if self.name.endswith("broken.cpp"):
        raise KeyError("simulated")
    return build(self, *rest, **options)


if __name__ == "__main__":
    check.run_driver, version.Version.build = failing_run, failing_build
    sys.exit(check.main(sys.argv[1:]))

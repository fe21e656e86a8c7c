"""The teaching tools' unit tests: every test*.py module here, run with

    python3 -m unittest discover -s teach/tests -t .

They start no process (no compiler, no sandbox, no network) and take well
under 2 s together: CTest's `unit`. The tests that run clang, a compiler,
bubblewrap or any other program lie in teach/tests/integration/, run with

    python3 -m unittest discover -s teach/tests/integration -t .
"""

import fnmatch
from pathlib import Path


def load_tests(loader, tests, pattern):
    """The modules of this directory alone, not those of integration/."""
    for path in sorted(Path(__file__).parent.glob("*.py")):
        if fnmatch.fnmatch(path.name, pattern or "test*.py"):
            tests.addTests(loader.loadTestsFromName(f"{__name__}.{path.stem}"))
    return tests

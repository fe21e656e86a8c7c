"""The exit status a course repository's CI step gets for each check:
teach/ci/verdict.py run on check.py's --json."""

import json
import subprocess
import sys
import tempfile
import unittest

from teach.tests.test_formats import ROWS
from teach.version import ROOT


class VerdictTest(unittest.TestCase):
    """teach/ci/verdict.py: one check's exit status from check.py's --json."""

    def test_each_check_gives_its_own_status(self):
        marks = {"sandbox": True, "versions": [results.entry(path) for path, results in ROWS[:2]]}
        reader = "-m", "teach.ci.verdict"
        root = ROOT
        with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
            json.dump(marks, file)
            file.flush()
            for args, status in [(["memory"], 0), (["dialogue"], 1), (["conventions"], 0),
                                 (["conventions", "--strict"], 1), (["no-such-check"], 2)]:
                with self.subTest(args=args):
                    done = subprocess.run([sys.executable, *reader, file.name, *args], cwd=root,
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, status, done.stderr)
        done = subprocess.run([sys.executable, *reader, "/no/such/marks.json", "memory"], cwd=root,
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, len(done.stderr.splitlines())), (2, 1))


if __name__ == "__main__":
    unittest.main()

"""--pages DIR: a directory not there yet is made, with those it lies in,
and the pages go there; a name that is there and is not a directory is a
usage error. teach.step is not run: its command line is recorded."""

import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from teach import check, model, registry
from teach.version import ROOT


def failing(input_text):
    """A version's result whose dialogue fails on a run that can be stepped."""
    checks = {name: model.CheckResult(True, "passes") for name in registry.NAMES}
    checks["dialogue"] = model.CheckResult(False, "the sum differs",
                                           [model.Told("the sum differs", input=input_text)])
    return model.VersionResult(checks)


class Pages(unittest.TestCase):
    def test_a_directory_not_there_is_made_and_holds_the_page(self):
        ran = []

        def step(argv, **options):
            ran.append(argv)
            return subprocess.CompletedProcess(argv, 0, "", "")

        with tempfile.TemporaryDirectory() as scratch:
            pages = Path(scratch) / "class" / "pages"
            args = check.parse(["--pages", str(pages), str(ROOT / "main.cpp")])
            with mock.patch.object(check.subprocess, "run", step), \
                    mock.patch("sys.stdout"):
                check.write_pages([("typo.cpp", failing("3\n10\n20\n12\n"))], args.pages)
            self.assertTrue(pages.is_dir())
            self.assertEqual(len(ran), 1)
            self.assertIn(str(pages / "000-typo-dialogue.html"), ran[0])

    def test_a_name_that_is_not_a_directory_is_refused(self):
        with tempfile.NamedTemporaryFile() as file:
            with self.assertRaisesRegex(check.UsageError, "not a directory"):
                check.parse(["--pages", file.name, str(ROOT / "main.cpp")])


if __name__ == "__main__":
    unittest.main()

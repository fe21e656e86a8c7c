"""The checker's fixtures as files: how a fixture states its verdicts, and
that no tool has changed a fixture's bytes behind its recording. A script
that edits the fixtures may turn a Windows source's CR LF into LF, or
rewrite a file the recorded runs were made from, and every verdict still
passes; these tests fail then."""

import json
import unittest
from pathlib import Path

from teach import registry
from teach.checks import outside
from teach.checks.checker import EVERY_CHECK_PASSES, stated
from teach.version import ROOT, planted_file

CHECKS = ROOT / "teach" / "checks"
RUNS = Path(__file__).resolve().parent / "runs"
# The fixtures saved with Windows line ends, every line ending in CR LF;
# every other fixture's lines end in LF alone.
CRLF = {"teach/checks/class2/crlf_lines.cpp"}


def fixture_files():
    """Every file of the fixtures' directories (the Python beside them is
    the checks' own code)."""
    return sorted(path for path in CHECKS.rglob("*")
                  if path.is_file() and path.suffix != ".py" and "__pycache__" not in path.parts)


def source_given(file):
    """A fixture's text as the checker is given it: a .toml planted in
    main.cpp (or its base), with the places the recording took out."""
    path = ROOT / file
    if path.suffix != ".toml":
        return path.read_text()
    text = planted_file(path, kind="version", keys=("about",))[1]
    return outside.planted(text, {"port": 0, "tmp": "", "var_tmp": ""})


def without_verdicts(source):
    """A source but for its first line when that states a fixture's verdicts."""
    first, _, rest = source.partition("\n")
    return rest if first.startswith("// expect:") else source


class VerdictsFormTest(unittest.TestCase):
    def test_a_check_not_named_passes(self):
        every = dict.fromkeys(registry.NAMES, True)
        for text, changed in ((EVERY_CHECK_PASSES, {}),
                              ("dialogue FAIL", {"dialogue": False}),
                              (" order pass ", {}),
                              ("dialogue -, conventions -", {"dialogue": None, "conventions": None})):
            with self.subTest(text):
                self.assertEqual(stated(text), {**every, **changed})
        # A version that does not build is judged by its build alone: a
        # check it does not name is not judged, the new ones too.
        unbuilt = {**dict.fromkeys(registry.NAMES), "builds": False}
        for text in ("builds FAIL", "builds FAIL, dialogue -, conventions -"):
            with self.subTest(text):
                self.assertEqual(stated(text), unbuilt)

    def test_a_line_that_says_no_verdict_plainly_is_refused(self):
        for text, said in (("", "is not a check"),
                           ("dialogue FAIL,", "is not a check"),
                           ("spelling FAIL", "`spelling FAIL` is not a check"),
                           ("dialogue fail", "is not a check"),
                           ("dialogue FAIL memory FAIL", "is not a check"),
                           ("every check passes, memory FAIL", "is not a check"),
                           ("memory FAIL, order pass, memory -", "names memory more than once")):
            with self.subTest(text), self.assertRaisesRegex(ValueError, said):
                stated(text)


class FixtureBytesTest(unittest.TestCase):
    def test_each_fixture_keeps_its_line_ends(self):
        files = fixture_files()
        self.assertTrue(CRLF <= {str(path.relative_to(ROOT)) for path in files})
        for path in files:
            data = path.read_bytes()
            with self.subTest(path.name):
                if str(path.relative_to(ROOT)) in CRLF:
                    self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
                    self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))
                else:
                    self.assertNotIn(b"\r", data)

    def test_each_recording_was_made_from_its_fixture_as_it_is(self):
        # Read as the checker reads a source (CR LF as LF: the line ends are
        # the test above's), so a change shows here until it is recorded
        # again; but for a .cpp fixture's verdict line, which its runs never
        # read: a new check's verdict written there records nothing again.
        for path in sorted(RUNS.glob("*.json")):
            if path.name == "findings-file.json":
                continue
            entry = json.loads(path.read_text())
            with self.subTest(path.stem):
                self.assertTrue(without_verdicts(entry["source"]) ==
                                without_verdicts(source_given(entry["file"])),
                                f"{entry['file']} is not the source its runs were recorded "
                                f"from: python3 -m teach.tests.record_runs {path.stem}")


if __name__ == "__main__":
    unittest.main()

"""What is kept of the classic mistakes' runs so that a change runs again
only what it touches: the gallery's kept runs come back as they were made,
and only for the file and the inputs they were made from; the recorded
findings are made again only for a mistake that is new, changed or asked
for, and hold no path of the machine that made them."""

import tempfile
import unittest
from dataclasses import replace
from pathlib import Path
from unittest import mock

from teach import gallery, mistakes
from teach.tests import record_findings
from teach.version import Run, Version


def made(file):
    """A mistake of the gallery as a run leaves it: its runs made up."""
    mistake = mistakes.Mistake(Version.of_mistake(file.path, Path("/nonexistent")), file)
    mistake.runs = {"plain": Run("out\n", "", code=0), "correct": Run("out\n", "", code=0),
                    "valgrind": Run("", "==PID== ERROR SUMMARY", code=99)}
    mistake.elsewhere = {"plain": Run("other\n", "", signal="SIGSEGV")}
    mistake.by_hand = [Run("out\n", "", timed_out=5.0)]
    mistake.failures = {"dialogue": (["Fixed/A.B/C"], 16, "said"), "flush": ([], 5, "")}
    mistake.failures_elsewhere = {"dialogue": (["Fixed/A.B/C"], 16, "said")}
    mistake.version.warnings = [(12, "deleting with delete")]
    mistake.version.diagnostics = "main.cpp:12: warning"
    return mistake


class GalleryKeptRuns(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        patched = mock.patch.object(mistakes, "KEPT", Path(scratch.name) / "kept")
        patched.start()
        self.addCleanup(patched.stop)
        self.files = list(gallery.read_all().values())[:2]

    def test_kept_runs_come_back_as_they_were_made(self):
        ran = made(self.files[0])
        mistakes.keep([ran], {"pointer-array-sum": ["-O0"]}, "key", [ran])
        again = mistakes.Mistake(ran.version, ran.file)
        self.assertTrue(mistakes.restored(again, "key"))
        for part in ("runs", "elsewhere", "by_hand", "failures", "failures_elsewhere"):
            with self.subTest(part):
                self.assertEqual(getattr(again, part), getattr(ran, part))
        self.assertEqual((again.warnings, again.diagnostics), (ran.warnings, ran.diagnostics))
        self.assertEqual(mistakes.kept_flags("key"), {"pointer-array-sum": ["-O0"]})

    def test_runs_are_not_taken_from_another_file_or_other_inputs(self):
        ran = made(self.files[0])
        mistakes.keep([ran], {}, "key", [ran])
        cases = {
            "its file changed": (replace(ran.file, digest="changed"), "key"),
            "what the runs come from changed": (ran.file, "other key"),
            "never run": (self.files[1], "key"),
        }
        for case, (file, key) in cases.items():
            with self.subTest(case):
                fresh = mistakes.Mistake(ran.version, file)
                self.assertFalse(mistakes.restored(fresh, key))
                self.assertEqual(fresh.runs, {})
        self.assertIsNone(mistakes.kept_flags("other key"))

    def test_the_runs_of_a_mistake_that_is_gone_are_taken_away(self):
        first, second = made(self.files[0]), made(self.files[1])
        mistakes.keep([first, second], {}, "key", [first, second])
        mistakes.keep([], {}, "key", [first])
        self.assertTrue(mistakes.kept_file(first).exists())
        self.assertFalse(mistakes.kept_file(second).exists())


class RecordedFindings(unittest.TestCase):
    def test_only_new_changed_or_asked_mistakes_are_recorded_again(self):
        inputs = {"1": {"file sha256": "a"}, "2": {"file sha256": "b"},
                  "3": {"file sha256": "c"}, "10": {"file sha256": "d"}}
        was = {**inputs, "2": {"file sha256": "old"}}
        recorded = {"1": {}, "2": {}, "3": {}}
        self.assertEqual(record_findings.out_of_date(inputs, was, recorded, set()), [2, 10])
        self.assertEqual(record_findings.out_of_date(inputs, was, recorded, {3}), [2, 3, 10])
        self.assertEqual(record_findings.out_of_date(inputs, inputs, {**recorded, "10": {}},
                                                     set()), [])

    def test_no_path_of_the_machine_is_kept(self):
        tree = f"{record_findings.tempfile.gettempdir()}/check-x1_y2/tree-012"
        root = record_findings.ROOT
        cases = {
            f"#1 0x4 in main {tree}/main.cpp:26": "#1 0x4 in main main.cpp:26",
            f"<dir>{tree}</dir><obj>{tree}/build-trace/pointer-array-sum</obj>":
                "<dir></dir><obj>build-trace/pointer-array-sum</obj>",
            f"see {root}/docs/mistakes.md": "see docs/mistakes.md",
        }
        for text, kept in cases.items():
            with self.subTest(text):
                self.assertEqual(record_findings.without_paths(text), kept)
        self.assertEqual(record_findings.without_paths(5), 5)


if __name__ == "__main__":
    unittest.main()

"""The platforms' formats as their consumers read them: advice never marked
nor failed, the step-through command kept from the student, the reason of
each failure where each consumer shows it, class names that stay apart
after GitLab's reading of them."""

import csv
import io
import json
import os
import unittest
import xml.etree.ElementTree as ElementTree

from teach import formats
from teach import registry
from teach.model import CheckResult, VersionResult
from teach.sandbox import shown

STEP = " Step through that run: python3 -m teach.step --source b.cpp (it names the step)"
FAILED = CheckResult(False, "the banner is misspelt. To change: spell it." + STEP, step=STEP,
                     seconds=2.25)


def version(**verdicts):
    """A version's results: every check passes but those named."""
    return VersionResult({name: verdicts.get(name, CheckResult(True, "fine", seconds=1.0))
                          for name in registry.NAMES})


ADVISED = CheckResult(False, "line 3: `n` is not `totalNumbers`")
NOT_RUN = CheckResult(None, "not run: the version does not build")
MARKED = sum(check.counts for check in registry.CHECKS)  # the checks a version scores on
ROWS = [("a.cpp", version()),
        ("b.cpp", version(dialogue=FAILED, conventions=ADVISED)),
        ("c.cpp", version(builds=CheckResult(False, "does not build: line 1: oops"),
                          **{name: NOT_RUN for name in registry.NAMES[1:]}))]


class FormatsTest(unittest.TestCase):
    def test_each_format_passes_its_own_validator(self):
        paths = [path for path, _ in ROWS]
        self.assertEqual(formats.valid_gradescope(json.loads(formats.gradescope(ROWS))), [])
        self.assertEqual(formats.valid_junit(formats.junit(ROWS), registry.NAMES), [])
        for name in ("csv", "csv-bom"):
            self.assertEqual(formats.valid_csv(formats.WRITERS[name](ROWS), registry.NAMES,
                                               paths), [])

    def test_every_format_says_when_the_versions_ran_without_the_sandbox(self):
        paths = [path for path, _ in ROWS]
        for name, write in formats.WRITERS.items():
            with self.subTest(name):
                self.assertNotIn("--no-sandbox", write(ROWS))
                written = write(ROWS, False)
                self.assertIn(formats.NO_SANDBOX, written)
                if name == "junit":
                    self.assertEqual(formats.valid_junit(written, registry.NAMES), [])
                elif name != "gradescope":
                    self.assertEqual(formats.valid_csv(written, registry.NAMES, paths), [])

    def test_results_json_marks_no_advice_and_names_no_command(self):
        tests = {test["name"]: test for test in json.loads(formats.gradescope(ROWS))["tests"]}
        advice = tests["b.cpp: conventions"]
        self.assertEqual(set(advice), {"name", "status", "output"})
        self.assertTrue(advice["output"].startswith("Advice, never marked"))
        self.assertEqual(tests["b.cpp: dialogue"]["output"],
                         "the banner is misspelt. To change: spell it.")
        self.assertEqual(json.loads(formats.gradescope(ROWS))["score"], MARKED + MARKED - 1 + 0)

    def test_junit_gives_reasons_times_and_never_fails_advice(self):
        root = ElementTree.fromstring(formats.junit(ROWS))
        b, c = root.findall("testsuite")[1:]
        case = {case.get("name"): case for case in b}
        failure = case["dialogue"].find("failure")
        self.assertEqual(failure.get("message"), "the banner is misspelt.")
        self.assertNotIn("teach/step.py", failure.text)
        self.assertEqual(case["dialogue"].get("time"), "2.250")
        self.assertIsNone(case["conventions"].find("failure"))
        self.assertIn("`totalNumbers`", case["conventions"].find("system-out").text)
        self.assertEqual(b.get("failures"), "1")
        skipped = c.find("testcase[@name='memory']/skipped")
        self.assertEqual(skipped.text, "not run: the version does not build")
        self.assertEqual(c.get("skipped"), str(len(registry.NAMES) - 1))

    def test_class_names_stay_apart_after_gitlab_and_case(self):
        for paths, names in [
            (["Zoë.cpp", "Zoé.cpp", "bob.cpp"], ["Zoë.cpp #1", "Zoé.cpp #2", "bob.cpp"]),
            (["ana-maria.cpp", "ana_maria.cpp"], ["ana-maria.cpp #1", "ana_maria.cpp #2"]),
            (["Ana.cpp", "ana.cpp"], ["Ana.cpp #1", "ana.cpp #2"]),
            # The number alone would make the third like the second: all get one.
            (["a", "a", "a #2"], ["a #1", "a #2", "a #2 #3"]),
        ]:
            with self.subTest(paths=paths):
                self.assertEqual(formats.class_names(paths), names)
                self.assertEqual(len({formats.test_key(name) for name in names}), len(names))

    def test_csv_has_crlf_a_reason_for_each_failure_and_an_optional_bom(self):
        text = formats.spreadsheet(ROWS)
        self.assertFalse(text.startswith("\ufeff"))
        self.assertTrue(formats.WRITERS["csv-bom"](ROWS).startswith("\ufeffversion,"))
        self.assertEqual(text.count("\r\n"), len(ROWS) + 1)
        rows = list(csv.reader(io.StringIO(text, newline="")))
        cells = ["fail" if name == "dialogue" else "pass" if check.counts else "advice"
                 for name, check in registry.CHECK.items()]
        self.assertEqual(rows[2][1:], [*cells, "dialogue: the banner is misspelt.\n"
                                               "conventions: line 3: `n` is not `totalNumbers`"])

    def test_a_name_a_spreadsheet_would_read_as_a_formula_is_text(self):
        # Each name as its CSV cell: a formula's first character (and an
        # apostrophe of the name's own) behind one apostrophe, which a
        # reader drops to get the name back.
        names = {"=1+2.cpp": "'=1+2.cpp", "+1.cpp": "'+1.cpp", "-x.cpp": "'-x.cpp",
                 "@SUM(A1).cpp": "'@SUM(A1).cpp", "'q'.cpp": "''q'.cpp",
                 "\t=1.cpp": "\\t=1.cpp", "a=b, c.cpp": "a=b, c.cpp", "ok.cpp": "ok.cpp"}
        rows = [(name, version()) for name in names]
        text = formats.spreadsheet(rows)
        read = [row[0] for row in csv.reader(io.StringIO(text, newline=""))][1:]
        self.assertEqual(read, list(names.values()))
        self.assertEqual([formats.unguarded(cell) for cell in read],
                         [shown(name) for name in names])
        self.assertEqual(formats.valid_csv(text, registry.NAMES,
                                           [shown(name) for name in names]), [])

    def test_names_that_are_no_utf8_are_escaped_in_every_format(self):
        name = os.fsdecode(b"\xff\xfe-latin1-\xe9.cpp")
        rows = [(name, version(dialogue=CheckResult(False, f"misspelt: {name}"))), *ROWS]
        for format_name, write in formats.WRITERS.items():
            with self.subTest(format_name):
                written = write(rows)
                written.encode("utf-8")
                self.assertIn("\\udcff\\udcfe-latin1-\\udce9.cpp",
                              json.loads(written)["tests"][0]["name"]
                              if format_name == "gradescope" else written)

    def test_the_validators_refuse_what_the_consumers_misread(self):
        misread = {
            "advice with a score": formats.valid_gradescope(
                {"score": 1, "tests": [{"name": "conventions", "score": 1, "max_score": 0}]}),
            "a command for the student": formats.valid_gradescope(
                {"score": 0, "tests": [{"name": "memory", "output": "python3 -m teach.step"}]}),
            "a failure of no reason": formats.valid_junit(
                '<testsuites><testsuite name="a" tests="1" failures="1" errors="0" time="0">'
                '<testcase name="memory" classname="a" time="0">'
                '<failure message="memory fails">words</failure></testcase></testsuite>'
                '</testsuites>', ["memory"]),
            "class names one after GitLab": formats.valid_junit(
                '<testsuites><testsuite name="a" tests="1" failures="0" errors="0" time="0">'
                '<testcase name="x" classname="ana-maria" time="0"/></testsuite>'
                '<testsuite name="b" tests="1" failures="0" errors="0" time="0">'
                '<testcase name="x" classname="ana_maria" time="0"/></testsuite></testsuites>',
                ["x"]),
            "LF line ends": formats.valid_csv("version,builds,why\na.cpp,pass,\n", ["builds"],
                                              ["a.cpp"]),
            "a failure of no reason in why": formats.valid_csv(
                "version,builds,why\r\na.cpp,fail,\r\n", ["builds"], ["a.cpp"]),
            "a name read as a formula": formats.valid_csv(
                "version,builds,why\r\n=1+2.cpp,pass,\r\n", ["builds"], ["=1+2.cpp"]),
        }
        for what, faults in misread.items():
            with self.subTest(what):
                self.assertTrue(faults)


if __name__ == "__main__":
    unittest.main()

"""The class page made from recorded runs (teach/tests/runs/), judged as the
checker judges them: what a version's file name or words hold never
reaches the page raw, its JSON reads back, and the classic mistakes and
the unmatched failures are counted by version."""

import json
import os
import re
import tempfile
import types
import unittest
from pathlib import Path

from teach import class_page
from teach.judgement import judged, step_command
from teach.model import VersionRuns
from teach.sandbox import shown

RUNS = Path(__file__).resolve().parent / "runs"


def results(name):
    return judged(VersionRuns.of_entry(json.loads((RUNS / f"{name}.json").read_text())))


class ClassPageTest(unittest.TestCase):
    def test_a_hostile_name_and_words_stay_text(self):
        hostile = "a</script><b onmouseover=x>\x1b[31m\u202e.cpp"
        textbook = results("textbook")
        textbook.checks["memory"].said = "<img src=x onerror=alert(1)> </script>"
        rows = [(hostile, textbook), ("main.cpp", results("main"))]
        with tempfile.TemporaryDirectory() as scratch:
            out = Path(scratch) / "class.html"
            class_page.write(out, rows)
            page = out.read_text()
        for raw in ("<b onmouseover", "<img", "\x1b", "\u202e"):
            self.assertNotIn(raw, page)
        self.assertEqual(page.count("</script>"), 2)  # the page's own two scripts
        data = json.loads(re.search(r'id="class-data">(.*?)</script>', page, re.S)[1])
        self.assertEqual(data["versions"][0]["file"], hostile)
        self.assertEqual(data["versions"][0]["checks"]["memory"]["said"],
                         textbook.checks["memory"].said)

    def test_names_of_any_bytes_reach_the_page_escaped_and_the_page_is_written(self):
        # A name that is no UTF-8 (Latin-1 bytes, which Python holds as
        # lone surrogates) and one a spreadsheet would take for a formula,
        # each in its row, its lists and its failing check's step command.
        names = [os.fsdecode(b"class/\xff\xfe-latin1-\xe9.cpp"), "=1+2.cpp"]
        rows = []
        for name in names:
            result = results("textbook")
            step = step_command(name, types.SimpleNamespace(input="3\n10\n20\n12\n"))
            result.checks["memory"].said += f" Step through that run: {step}"
            rows.append((name, result))
        rows.append(("main.cpp", results("main")))
        measured = {"measured": True, "common": 3, "median": 1.0, "quartiles": [1.0] * 3,
                    "fence": 0.5, "pairs": [{"left": 0, "right": 1, "similarity": 1.0,
                                             "shared": 20, "flagged": True}],
                    "flagged": [{"left": 0, "right": 1, "similarity": 1.0, "shared": 20,
                                 "fragments": [], "sources": ["int main() {}", "int x;"]}]}
        with tempfile.TemporaryDirectory() as scratch:
            out = Path(scratch) / "class.html"
            class_page.write(out, rows, measured=measured)
            page = out.read_bytes().decode("utf-8")
        self.assertNotIn("\ufffd", page)
        shown_name = shown(names[0])
        self.assertIn("\\udcff\\udcfe-latin1-\\udce9.cpp", shown_name)
        self.assertEqual(page.count(shown_name.replace("/", "/<wbr>")), 1)  # its row
        self.assertGreater(page.count(shown_name), 2)  # the flagged pair, the step command
        data = json.loads(re.search(r'id="class-data">(.*?)</script>', page, re.S)[1])
        self.assertEqual([version["file"] for version in data["versions"]][:2], names)

    def test_mistakes_and_unmatched_failures_count_versions(self):
        # array_without_brackets makes mistake 3 (under memory alone: the
        # form of a release is not order's to judge); textbook and
        # entries_without_value make mistake 9 (open) each; printf_scanf's
        # open failure (an uncaught bad_alloc) matches none.
        names = ["array_without_brackets", "textbook", "entries_without_value", "printf_scanf",
                 "main"]
        rows = [(f"{name}.cpp", results(name)) for name in names]
        data = class_page.page_data(rows, {}, Path("."), measured={"measured": False})
        made = {item["number"]: item for item in data["mistakes"]}
        self.assertEqual(made[3]["versions"], [0])
        self.assertEqual(made[3]["checks"], ["memory"])
        self.assertEqual(made[9]["versions"], [1, 2])
        counts = [len(item["versions"]) for item in data["mistakes"]]
        self.assertEqual(counts, sorted(counts, reverse=True))
        groups = {(group["check"], group["kind"]): group["versions"] for group in data["unmatched"]}
        self.assertIn(3, groups[("open", "signal")])
        self.assertNotIn(4, {number for found in groups.values() for number in found})
        self.assertEqual(data["counts"]["memory"], {"pass": 3, "fail": 2, "not judged": 0})


if __name__ == "__main__":
    unittest.main()

"""The class page made from recorded runs (teach/tests/runs/), judged as the
checker judges them: what a version's file name or words hold never
reaches the page raw, its JSON reads back, and the classic mistakes and
the unmatched failures are counted by version."""

import json
import re
import tempfile
import unittest
from pathlib import Path

from teach import class_page
from teach.judgement import judged
from teach.model import VersionRuns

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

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
from teach import formats
from teach.judgement import judged, step_command
from teach.model import CheckResult, VersionRuns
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

    def test_every_failure_is_in_a_group_with_words_ranked_by_versions(self):
        # array_without_brackets makes mistake 3 (under memory alone: the
        # form of a release is not order's to judge); textbook and
        # entries_without_value make mistake 9 (open) each; printf_scanf's
        # open failure, an uncaught bad_alloc when memory runs out, matches
        # none and is named by its facts, and textbook shows it too.
        names = ["array_without_brackets", "textbook", "entries_without_value", "printf_scanf",
                 "main"]
        rows = [(f"{name}.cpp", results(name)) for name in names]
        data = class_page.page_data(rows, {}, Path("."), measured={"measured": False})
        made = {item["number"]: item for item in data["mistakes"]}
        self.assertEqual(made[3]["versions"], [0])
        self.assertEqual(made[3]["checks"], ["memory"])
        self.assertEqual(made[9]["versions"], [1, 2])
        groups = {group["title"]: group for group in data["groups"]}
        named = groups["An uncaught std::bad_alloc when memory runs out."]
        self.assertEqual((named["versions"], named["checks"]), ([1, 3], ["open"]))
        self.assertIn("std::bad_alloc", named["rule"])
        self.assertTrue(named["fix"])
        for group in data["groups"]:
            self.assertNotIn(group["title"].rstrip("."), ("", "-"))
        # The marked checks' groups by how many versions they touch, the
        # advice after them; main.cpp is in none.
        marked = [len(group["versions"]) for group in data["groups"] if not group["advice"]]
        self.assertEqual(marked, sorted(marked, reverse=True))
        self.assertEqual(data["groups"][0]["versions"], [1, 2])
        advice = [group["advice"] for group in data["groups"]]
        self.assertEqual(advice, sorted(advice))
        self.assertNotIn(4, {number for group in data["groups"] for number in group["versions"]})
        self.assertEqual([item["id"] for item in data["lesson"]],
                         [group["id"] for group in data["groups"][:3]])

    def test_the_lesson_links_a_step_page_only_of_the_groups_own_run(self):
        # textbook's open page is the run of its first finding, mistake 9's;
        # the bad_alloc is seen under a memory limit, which no page makes.
        rows = [("textbook.cpp", results("textbook")), ("printf_scanf.cpp", results("printf_scanf"))]
        pages = {(number, "open"): Path(f"/class/pages/{number}-open.html") for number in (0, 1)}
        data = class_page.page_data(rows, pages, Path("/class"), measured={"measured": False})
        steps = {item["id"]: item["step"] for item in data["lesson"]}
        self.assertEqual(steps["mistake-9"], [0, "pages/0-open.html"])
        named = next(group["id"] for group in data["groups"]
                     if group["title"].startswith("An uncaught std::bad_alloc"))
        self.assertIsNone(steps[named])

    def test_scores_count_marked_checks_and_verdicts_say_what_the_console_does(self):
        rows = [("textbook.cpp", results("textbook")), ("no_compile.cpp", results("no_compile"))]
        data = class_page.page_data(rows, {}, Path("."), measured={"measured": False})
        textbook, broken = data["versions"]
        self.assertNotIn("conventions", data["marked"])
        self.assertEqual(textbook["score"], sum(
            1 for name in data["marked"] if textbook["checks"][name]["verdict"] == "pass"))
        self.assertEqual(broken["score"], 0)
        self.assertEqual(broken["checks"]["dialogue"]["verdict"], "not run")
        self.assertEqual(set(data["counts"]["conventions"]), {"pass", "advice", "not run"})
        self.assertEqual(data["counts"]["builds"], {"pass": 1, "fail": 1, "not run": 0})
        # A check the checker could not see for costs the version nothing,
        # as on the platforms.
        blinded = results("main")
        blinded.checks["memory"] = CheckResult(None, "not judged: the checker could not",
                                               blind=True)
        data = class_page.page_data([("main.cpp", blinded)], {}, Path("."),
                                    measured={"measured": False})
        self.assertEqual(data["versions"][0]["score"], len(data["marked"]))

    def test_the_marks_sheets_and_comparison_beside_the_page(self):
        rows = [(f"{name}.cpp", results(name)) for name in ("textbook", "printf_scanf", "main")]
        # The last class: textbook alone, so its mistake 9 is the same then
        # and now, and the bad_alloc both show has one version more.
        last = {"versions": [results("textbook").entry("textbook.cpp")]}
        with tempfile.TemporaryDirectory() as scratch:
            out = Path(scratch) / "class.html"
            class_page.write(out, rows, measured={"measured": False, "why": "-"}, seconds=12.5,
                             compare=last, sheets=Path(scratch) / "sheets")
            page = out.read_text()
            marks = out.with_suffix(".csv").read_bytes().decode()
            sheets = sorted((Path(scratch) / "sheets").iterdir())
            sheet = sheets[1].read_text()
        self.assertEqual(marks, formats.spreadsheet(rows))
        self.assertIn('href="class.csv"', page)
        self.assertIn("The checking took 12 s, its versions ", page)
        data = json.loads(re.search(r'id="class-data">(.*?)</script>', page, re.S)[1])
        compared = {row["title"]: (row["then"], row["now"]) for row in data["compared"]["rows"]}
        self.assertEqual(compared["An uncaught std::bad_alloc when memory runs out."], (1, 2))
        nine = next(group for group in data["groups"] if group["mistake"] == 9)
        self.assertEqual(compared[nine["title"]], (1, 1))
        self.assertEqual([path.name for path in sheets],
                         ["01-textbook.html", "02-printf_scanf.html", "03-main.html"])
        self.assertIn("printf_scanf: the checker", sheet)
        self.assertIn(f"of {len(data['marked'])} marked checks passed", sheet)
        self.assertNotIn("python3 -m teach.step", sheet)


if __name__ == "__main__":
    unittest.main()

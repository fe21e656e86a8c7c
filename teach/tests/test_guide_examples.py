"""The guide's example blocks: the excerpt an example shows of its run, and
what the comparison leaves out."""

import unittest

from teach.checks.guide_examples import Example, block, excerpt, normalised

RUN = ["junit: a.cpp #1: all pass", "junit: b.cpp #2: dialogue fail: the output differs",
       "calc: a.cpp: all pass", "calc: b.cpp: conventions advice: line 5: rename it", "OK: 2"]


class Excerpt(unittest.TestCase):
    def test_lines_shown_cut_and_left_out(self):
        cases = {
            "every line": ((), RUN),
            "whole lines, a gap between": ((r"junit: .*#2: .*", r"OK: .*"),
                                           [RUN[1], "...", "OK: 2"]),
            "a line cut after its pattern": ((r"calc: b\.cpp: .*?: ", r"OK: .*"),
                                             ["calc: b.cpp: conventions advice: ...", "OK: 2"]),
            "nothing left out before the first": ((r"calc: a\.cpp.*",),
                                                  ["calc: a.cpp: all pass"]),
        }
        for name, (shown, wanted) in cases.items():
            with self.subTest(name):
                self.assertEqual(excerpt(Example("x", "page.md", "cmd", shown=shown), RUN), wanted)

    def test_a_pattern_no_line_begins_with_fails(self):
        with self.assertRaises(SystemExit):
            excerpt(Example("x", "page.md", "cmd", shown=(r"#2",)), RUN)

    def test_the_block_and_what_the_comparison_leaves_out(self):
        got = block(Example("x", "page.md", "tool"), "/tmp/consumers-k3wngn6r/a.cpp: pass\n\n")
        self.assertEqual(got, ["", "    $ tool", "    /tmp/consumers-k3wngn6r/a.cpp: pass", ""])
        self.assertEqual(normalised(got), normalised(["", "    $ tool",
                                                      "    /tmp/consumers-0ad41kvb/a.cpp: pass", ""]))
        self.assertNotEqual(normalised(["/tmp/step.html"]), normalised(["/tmp/page.html"]))


if __name__ == "__main__":
    unittest.main()

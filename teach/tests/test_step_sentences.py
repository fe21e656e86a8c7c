"""The step page's reading of a statement's text: which lines declare a
variable without a value (a step of their own, as gdb never stops there),
and what a condition decided, with the values it was decided from, made
from two steps' data as the stepper records them."""

import unittest

from teach import step


def at(line, locals_, function="main()", lines=None):
    """A step at `line` whose innermost frame holds `locals_`."""
    return {"line": line, "lines": lines or [line, line],
            "frames": [{"function": function, "line": line, "locals": locals_}]}


class Declarations(unittest.TestCase):
    def test_which_lines_declare_without_a_value(self):
        cases = [
            ("int totalNumbers;", ["totalNumbers"]),
            ("std::int32_t sum;", ["sum"]),
            ("int* first, *second;", ["first", "second"]),
            ("int numbers[3];", ["numbers"]),
            ("std::vector<int*> slots;", ["slots"]),
            ("const unsigned long count;", ["count"]),
            # Statements that run code, or return, are no declarations.
            ("int sum = 0;", []),
            ("return status;", []),
            ("delete number;", []),
            ("std::cin >> count;", []),
            ("release(numbers, count);", []),
            ("int read(int);", []),
        ]
        for code, names in cases:
            with self.subTest(code=code):
                self.assertEqual(step.declared_names(code), names)

    def test_a_declaration_is_a_step_before_the_next_in_its_block(self):
        source = ["int main()", "{", "    int count;", "    std::cin >> count;",
                  "    for (int i = 0; i < count; i++) {", "        int entry;",
                  "        std::cin >> entry;", "    }", "    int sum;", "    return 0;", "}"]
        # A count of 0: the loop's body never runs.
        steps = [at(4, {"count": "not set"}), at(5, {"count": "0"}),
                 at(10, {"count": "0", "sum": "not set"})]
        lines = [s["line"] for s in step.with_declarations(steps, source)]
        # `count` comes before main's first step, `sum` before the return;
        # `entry`, in the body that never ran, is no step.
        self.assertEqual(lines, [3, 4, 5, 9, 10])


class Decisions(unittest.TestCase):
    SOURCE = ["int main()", "{", "    for (int i = 0; i < count; i++) {", "        sum += i;",
              "    }", "    if (sum > 10) {", "        return 1;", "    }", "    return 0;", "}"]

    def said(self, before, after):
        code = step.statement_text(before, self.SOURCE)
        return step.decision_words(before, after, self.SOURCE, code)

    def test_what_a_condition_decided_and_from_what(self):
        cases = [
            # Into the body: true, with the values it was decided from.
            (at(3, {"i": "0", "count": "3"}), at(4, {"i": "0", "count": "3"}),
             ["0 < 3 is true: the loop runs its body"]),
            # The loop's last test: the counter has left its scope, and its
            # value is the one its increment gave it.
            (at(3, {"i": "2", "count": "3"}), at(6, {"count": "3", "sum": "3"}),
             ["3 < 3 is false: the loop ends"]),
            (at(6, {"sum": "3"}), at(9, {"sum": "3"}),
             ["3 > 10 is false: the block under the if is skipped"]),
            (at(6, {"sum": "30"}), at(7, {"sum": "30"}),
             ["30 > 10 is true: the block under the if runs"]),
            # A value nothing stored is not put in its place.
            (at(6, {"sum": "not set"}), at(9, {"sum": "not set"}),
             ["sum > 10 is false: the block under the if is skipped"]),
            # Not a condition.
            (at(4, {"i": "0"}), at(3, {"i": "0"}), []),
        ]
        for before, after, words in cases:
            with self.subTest(line=before["line"], after=after["line"]):
                self.assertEqual(self.said(before, after), words)

    def test_what_a_return_gives(self):
        cases = [
            (at(9, {"status": "0"}), "return status;",
             ["main returns 0: the program's exit status"]),
            (at(9, {}, function="sum_of(int)"), "return 0;", ["sum_of(int) returns 0"]),
            (at(9, {"total": "42"}, function="sum_of(int)"), "return total;",
             ["sum_of(int) returns 42, the value of total"]),
            (at(9, {"total": "42"}, function="sum_of(int)"), "return total + sum_of(1);",
             ["sum_of(int) returns the value of total + sum_of(1)"]),
            (at(9, {"returned": "1"}), "returned = 0;", []),
        ]
        for before, code, words in cases:
            with self.subTest(code=code):
                self.assertEqual(step.return_words(before, code), words)

    def test_a_return_that_calls_first_has_not_returned(self):
        before = at(9, {"first": "0"}, function="sum_of(int)")
        deeper = dict(at(2, {"first": "1"}, function="sum_of(int)"),
                      frames=before["frames"] + before["frames"])
        self.assertEqual(step.return_words(before, "return 1 + sum_of(first + 1);", deeper), [])


class Frames(unittest.TestCase):
    def test_the_calls_of_a_recursion_are_told_apart(self):
        def frame(function, first=None):
            locals_ = {"first": first} if first is not None else {"count": "3"}
            return {"function": function, "line": 1, "locals": locals_,
                    "arguments": ["first"] if first is not None else []}
        sum_from = "sum_from(int)"
        steps = [{"frames": [frame(sum_from, "1"), frame(sum_from, "0"), frame("main()")]},
                 {"frames": [frame("show(int)"), frame("main()")]}]
        step.frame_titles(steps)
        self.assertEqual([f["title"] for f in steps[0]["frames"]],
                         ["sum_from (call 2)", "sum_from (call 1)", "main()"])
        self.assertEqual(steps[0]["frames"][0]["arguments_now"], "first = 1")
        self.assertEqual([f["title"] for f in steps[1]["frames"]], ["show(int)", "main()"])
        # The call and the return name which call they are.
        inner = {"frames": steps[0]["frames"]}
        outer = {"frames": steps[0]["frames"][1:]}
        self.assertEqual(step.call_words(outer, inner, ""),
                         ["called sum_from (call 2) with first = 1"])
        self.assertEqual(step.call_words(inner, outer, "return first;"),
                         ["sum_from (call 2) returned to sum_from (call 1), which went on with "
                          "the rest of line 1"])

    def test_an_unsigned_value_below_0_is_said_to_wrap(self):
        size_t = ["std::size_t", 64]
        cases = [
            ("18446744073709551615", size_t, "0 - 1 in a std::size_t"),
            ("18446744073709551613", size_t, "0 - 3 in a std::size_t"),
            ("4294967295", ["unsigned int", 32], "0 - 1 in an unsigned int"),
            # An ordinary value, a signed one, and one far from the top.
            ("3", size_t, None),
            ("-1", None, None),
            ("9223372036854775808", size_t, None),
        ]
        for value, kind, words in cases:
            with self.subTest(value=value):
                said = step.wrap_words(value, kind)
                self.assertEqual(words in said if words else said, True if words else "")


if __name__ == "__main__":
    unittest.main()

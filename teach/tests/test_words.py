"""Choosing the words and the classic mistake of each finding: the findings
of each classic mistake, as the checker recorded them, give back that
mistake; the faults the checker must name in words of their own do; and the
course platforms' formats read back."""

import concurrent.futures
import json
import shutil
import unittest
from dataclasses import replace
from pathlib import Path
from types import SimpleNamespace

from teach import conventions, formats
from teach import registry
from teach.model import CheckResult, Finding, VersionResult, VersionRuns
from teach.readers.compiler import CompilerRecord
from teach.readers.drivers import records_of
from teach.readers.records import ToolRecord
from teach.version import planted_file
from teach.words.common import SYNTAX_SHAPES
from teach.words import (classic_mistakes, distinct, in_the_code, matching, signatures,
                         skipping_returns, told)

RECORDED = Path(__file__).resolve().parent / "findings" / "mistakes.json"
WORKED = "3\n10\n20\n12\n"


def finding(**facts):
    return Finding(case=facts.pop("case", "Fixed/X.Y/Z"), judges=facts.pop("judges", "fixed"),
                   **facts)


def words_of(check, found, source=""):
    return [item for item in told(check, found, source)]


class MistakesTest(unittest.TestCase):
    """Each classic mistake's recorded findings give back that mistake, and
    no other mistake is named in the same check."""

    def test_each_mistake_is_given_back_by_its_findings(self):
        recorded = json.loads(RECORDED.read_text())
        self.assertEqual(sorted(map(int, recorded)), sorted(classic_mistakes()))
        for number, checks in recorded.items():
            with self.subTest(mistake=number):
                named = set()
                for check, findings in checks.items():
                    items = []
                    for data in findings:
                        found = Finding(**data)
                        if found.kind == "tool-report":
                            found.records = records_of(found.tool, found.report)
                        items += told(check, found)
                    links = {item.mistake for item in distinct(items) if item.mistake}
                    self.assertLessEqual(len(links), 1, f"{check} names mistakes {links}")
                    named |= links
                # Mistakes whose findings are the same facts are named by none.
                twins = [other for other in classic_mistakes().values() if other.number != int(number)
                         and signatures(other) == signatures(classic_mistakes()[int(number)])]
                self.assertEqual(named, set() if twins else {int(number)})


class WordsTest(unittest.TestCase):
    def test_faults_named_in_words_of_their_own(self):
        cases = [
            ("dialogue", finding(kind="text", input="2 2147483647 1\n", step="the sum line",
                                 expected="-2147483648\n", got="2147483648\n"), "32-bit int"),
            ("dialogue", finding(kind="text", input="2\n-1\n99999999999\n", step="the sum line",
                                 expected="2147483646\n", got="1215752190\n"), "nearest limit"),
            ("dialogue", finding(kind="stderr", input=WORKED, got="debug\n"), "standard error"),
            ("dialogue", finding(kind="text", input=WORKED, step="the banner",
                                 expected="Dyanmic Memory: Arrays\n",
                                 got="Dynamic Memory: Arrays\n"), "at the banner"),
            ("order", finding(kind="block-call", input=WORKED, step="the count prompt",
                              expected="[new[] 24 -> #1]", got="[new[] 12 -> #1]"),
             "the numbers themselves"),
            ("order", finding(kind="block-call", input=WORKED, step="the count prompt",
                              expected="[new[] 24 -> #1]", got="[new 24 -> #1]"), "std::vector"),
            ("open", finding(kind="signal", judges="choice", input="", got="SIGABRT",
                             report="terminate called after throwing an instance of "
                                    "'std::bad_alloc'\n"), "int totalNumbers = 0;"),
            ("open", finding(kind="zero-status", judges="beyond", input=WORKED,
                             condition="run as `PROGRAM >/dev/full`"), "std::cin.bad()"),
            ("memory", finding(kind="replaced", input=WORKED, got="/bin/true"),
             'became "/bin/true"'),
            ("dialogue", finding(kind="timeout", input=WORKED, got="5.02", expected="16",
                                 report="Enter a number: "),
             'using 5.02 s of CPU time, having written 16 bytes on standard output, the last '
             '"Enter a number: "'),
        ]
        for check, found, phrase in cases:
            with self.subTest(phrase):
                [item] = told(check, found)
                self.assertIn(phrase, item.sentence(set()))

    def test_words_made_of_the_facts_the_finding_holds(self):
        # A small version: the count read with stoi, a return that skips
        # the deletes further down, and no cin.tie.
        source = "\n".join([
            "int main() {",                                         # 1
            "    int totalNumbers = std::stoi(line);",              # 2
            "    int** myArray = new int*[totalNumbers];",          # 3
            "    for (int i = 0; i < totalNumbers; i++) {",         # 4
            "        myArray[i] = new int(0);",                     # 5
            "        if (!(std::cin >> *myArray[i])) {",            # 6
            "            return 1;",                                # 7
            "        }",                                            # 8
            "    }",                                                # 9
            "    for (int i = 0; i < totalNumbers; i++) {",         # 10
            "        delete myArray[i];",                           # 11
            "    }",                                                # 12
            "    delete[] myArray;",                                # 13
            "}"])
        leak = ("==1==ERROR: LeakSanitizer: detected memory leaks\n\n"
                "Direct leak of 12 byte(s) in 3 object(s) allocated from:\n"
                "    #0 0x1 in operator new(unsigned long)\n"
                "    #1 0x2 in main /v/main.cpp:5\n")
        cases = [
            ("dialogue", finding(kind="signal", input="3\n10\nten\n20\n", got="SIGABRT",
                                 report="terminate called after throwing an instance of "
                                        "'std::invalid_argument'\n  what():  stoi\n"),
             ["std::invalid_argument (what(): stoi)", "line 2 (`int totalNumbers"],
             0),
            ("dialogue", finding(kind="exit-status", input="2 x\n", got="1",
                                 report="not a number\n"),
             ["stopped early, with status 1", 'said "not a number\\n" on standard error'], 0),
            ("dialogue", finding(kind="exit-status", input=WORKED, got="1"),
             ["To change: return 0 from main"], 0),
            ("order", finding(kind="block-moment", input=WORKED, step="entry prompt 1",
                              expected="[new 4 -> #3]", got="[new 4 -> #3]",
                              got_step="the count prompt"), ["#3 is taken too early"], 0),
            ("order", finding(kind="block-moment", input=WORKED, step="the count prompt",
                              expected="[new 4 -> #2]", got="[new 4 -> #2]",
                              got_step="entry prompt 1"), ["too late"], 11),
            ("order", finding(kind="block-call", input=WORKED, step="the count prompt",
                              expected="[new[] 24 -> #1]", got="[new[] 32 -> #1]"),
             ["32 bytes: 3 slots of 8 bytes and 8 bytes more", "a destructor"], 0),
            ("memory", finding(kind="tool-report", input="3\n10\nten\n", tool="sanitizers",
                               report=leak),
             ["the return at line 7 (`return 1;`) ends the run before the deletes"], 0),
            ("flushes", finding(kind="flush-missing", input=WORKED, step="entry prompt 2",
                                expected="Enter", got="Enter..."),
             ["To change: write each prompt with std::cout"], 0),
        ]
        for check, found, phrases, mistake in cases:
            with self.subTest(phrases[0]):
                if found.kind == "tool-report":
                    found.records = records_of(found.tool, found.report)
                [item] = told(check, found, source)
                for phrase in phrases:
                    self.assertIn(phrase, item.sentence(set()))
                self.assertIn("To change", item.sentence(set()))
                self.assertEqual(item.mistake, mistake)

    def test_a_return_after_a_text_that_says_delete_still_skips_the_deletes(self):
        lines = ["int** myArray = new int*[totalNumbers];",              # 1
                 "if (totalNumbers == 0) {",                             # 2
                 '    std::cout << "Now we can delete..." << std::endl;',  # 3
                 "    return 0;",                                        # 4
                 "}",                                                    # 5
                 "delete[] myArray; // delete it",                       # 6
                 "return 0;"]                                            # 7
        self.assertEqual(skipping_returns(1, lines), [4])

    def test_no_catch_all_where_no_mistake_fits(self):
        # What to change is made of the finding's facts alone: what the
        # exercise writes there; no mistake is named.
        [item] = told("dialogue", finding(kind="text", input=WORKED, step="notice 1",
                                          expected="1\n", got="one\n"))
        self.assertIn('To change: write "1\\n" there, as the exercise does',
                      item.sentence(set()))
        self.assertEqual(item.mistake, 0)

    def test_a_printf_version_is_told_to_flush_stdout_not_to_keep_cin_tied(self):
        found = finding(kind="flush-missing", input=WORKED, step="the count prompt",
                        expected="Dyanmic", got="Dyanmic...Enter")
        [item] = told("flushes", found, 'printf("Enter a number: ");')
        self.assertIn("fflush(stdout)", item.sentence(set()))
        self.assertEqual(item.mistake, 0)
        [item] = told("flushes", found, "std::cin.tie(nullptr);")
        self.assertEqual(item.mistake, 12)

    def test_the_librarys_own_blocks_are_not_the_versions(self):
        report = (Path(__file__).resolve().parent / "reports" /
                  "memcheck-mismatch-and-library-buffers.txt").read_text()
        found = finding(kind="tool-report", input=WORKED, tool="memcheck", report=report)
        found.records = records_of("memcheck", report)
        self.assertEqual([item.mistake for item in told("memory", found)], [3])

    def test_a_term_is_explained_the_first_time_only(self):
        explained = set()
        signal = finding(kind="signal", judges="choice", input="-3\n", got="SIGABRT")
        first, second = (told("open", signal)[0].sentence(explained) for _ in range(2))
        self.assertIn("SIGABRT is the signal", first)
        self.assertNotIn("SIGABRT is the signal", second)

    def test_two_mistakes_that_match_as_well_name_neither(self):
        same = {"check": "memory", "kind": "leak"}
        mistakes = {n: SimpleNamespace(number=n, signature=same) for n in (1, 2)}
        self.assertIsNone(matching({"check": "memory", "kind": "leak"}, mistakes))
        mistakes[2].signature = {**same, "taken": "new[]"}
        self.assertEqual(matching({"check": "memory", "kind": "leak", "taken": "new[]"},
                                  mistakes).number, 2)


class BuildsWordsTest(unittest.TestCase):
    """The builds check words the compiler's records as they were kept, and
    runs recorded without them are refused, not judged as warning-free."""

    def test_the_first_error_and_each_warning_once(self):
        error = CompilerRecord("error", "'y' was not declared in this scope", "/t/main.cpp", 10, 9)
        elsewhere = replace(error, file="/usr/include/x.h", option="-fpermissive")
        cases = [
            (error, "", "line 10, column 9: error: 'y' was not declared in this scope"),
            (elsewhere, "", "/usr/include/x.h:10:9: error: 'y' was not declared in this "
                            "scope [-fpermissive]"),
            (replace(error, column=None), "", "/t/main.cpp:10: error: 'y' was not declared"),
            (None, "the build was stopped at its time limit, 60 s",
             "the build was stopped at its time limit, 60 s"),
        ]
        check = registry.CHECK["builds"]
        for record, text, said in cases:
            with self.subTest(said):
                runs = VersionRuns("v.cpp", "", build_error=text or (record and record.heading()),
                                   build_records=[record] if record else [])
                self.assertIn(f"does not build: {said}", check.judge(check, runs).said)
                # What an older recording kept: the error's text alone.
                entry = runs.entry()
                self.assertEqual(check.judge(check, VersionRuns.of_entry(entry)).said,
                                 check.judge(check, runs).said)
                del entry["build_records"]
                with self.assertRaises(ValueError):
                    VersionRuns.of_entry(entry)
        warning = CompilerRecord("warning", "unused variable 'a'", "main.cpp", 4,
                                 option="-Wunused-variable")
        runs = VersionRuns("v.cpp", "", built=True, build_records=[warning, warning])
        self.assertEqual(check.judge(check, runs).said,
                         "builds with the project's flags, with 1 warning(s), which warnings "
                         "as errors would refuse: line 4: unused variable 'a'")


class FormatsTest(unittest.TestCase):
    ROWS = [("a.cpp", VersionResult({name: CheckResult(True, "fine")
                                     for name in registry.NAMES})),
            ("b.cpp", VersionResult({name: CheckResult(name != "dialogue", "words & <more>")
                                     for name in registry.NAMES}))]

    def test_each_format_reads_back_as_its_platform_reads_it(self):
        self.assertEqual(formats.valid_gradescope(json.loads(formats.gradescope(self.ROWS))), [])
        self.assertEqual(formats.valid_junit(formats.junit(self.ROWS), registry.NAMES), [])
        self.assertEqual(formats.valid_csv(formats.spreadsheet(self.ROWS), registry.NAMES,
                                           ["a.cpp", "b.cpp"]), [])

    def test_the_validators_refuse_what_the_platforms_would(self):
        self.assertTrue(formats.valid_gradescope({"tests": [{"status": "ok"}]}))
        self.assertTrue(formats.valid_junit("<testsuites><testsuite/></testsuites>",
                                            registry.NAMES))
        self.assertTrue(formats.valid_csv("version,builds\na.cpp,maybe\n", ["builds"], ["a.cpp"]))


if __name__ == "__main__":
    unittest.main()


def loop(line, start=0, cond="<", deletes=(), allocates=False, sums=False, reads_input=False,
         index="k", kind="for"):
    """One loop of a version's main, as conventions.syntax_facts keeps it."""
    return {"kind": kind, "line": line, "index": index, "start": start, "cond": cond,
            "reads_input": reads_input, "allocates": allocates, "deletes": list(deletes),
            "sums": sums}


def code(*loops, deletes=(("delete[]", 30),), arrays=(), reads=("cin >>",), sum_valued=True):
    """The facts of a version whose array is `numbers`, its count `count`
    and its total `total`, with these loops."""
    return {"names": {"count": "count", "array": "numbers", "sum": "total"},
            "sum_valued": sum_valued, "loops": list(loops), "deletes": [list(d) for d in deletes],
            "arrays": list(arrays), "reads": list(reads)}


# A version's three loops as the exercise has them, with its own names.
EXERCISES_LOOPS = (loop(10, allocates=True), loop(15, sums=True), loop(20, deletes=["delete"]))
LEAK_OF_THE_ARRAY = ("==1==ERROR: LeakSanitizer: detected memory leaks\n\n"
                     "Direct leak of 24 byte(s) in 1 object(s) allocated from:\n"
                     "    #0 0x1 in operator new[](unsigned long)\n"
                     "    #1 0x2 in main /v/main.cpp:3\n")


class TheVersionsOwnCodeTest(unittest.TestCase):
    """Each word of a check names only what the version's code has: a
    classic mistake only where its shape is in the code, the version's own
    names, and a fix the code needs."""

    def test_a_mistake_is_linked_only_where_its_shape_is_in_the_code(self):
        mistake = classic_mistakes()
        cases = [
            # (mistake, the code without its shape, the code with it)
            (16, code(*EXERCISES_LOOPS),
             code(loop(10, allocates=True), loop(15, sums=True), loop(20, 1, deletes=["delete"]))),
            (6, code(*EXERCISES_LOOPS),
             code(loop(10, allocates=True), loop(15, sums=True, deletes=["delete"]),
                  loop(20, deletes=["delete"]))),
            (21, code(*EXERCISES_LOOPS),
             code(loop(10, allocates=True), loop(15, sums=True),
                  loop(20, deletes=["delete", "delete[]"]), deletes=())),
            (5, code(*EXERCISES_LOOPS), code(*EXERCISES_LOOPS, deletes=(("delete[]", 18),))),
            (2, code(*EXERCISES_LOOPS), code(*EXERCISES_LOOPS, deletes=())),
            (7, code(*EXERCISES_LOOPS),
             code(loop(10, cond="<=", allocates=True), *EXERCISES_LOOPS[1:])),
            (20, code(*EXERCISES_LOOPS),
             code(EXERCISES_LOOPS[0], loop(15, cond="<=", sums=True), EXERCISES_LOOPS[2])),
            (8, code(*EXERCISES_LOOPS),
             code(EXERCISES_LOOPS[0], EXERCISES_LOOPS[2], loop(25, sums=True))),
            (23, code(*EXERCISES_LOOPS), code(*EXERCISES_LOOPS, sum_valued=False)),
        ]
        for number, without, with_it in cases:
            with self.subTest(mistake=number):
                self.assertFalse(in_the_code(mistake[number], "int main() {}", without))
                self.assertTrue(in_the_code(mistake[number], "int main() {}", with_it))
                # Without the facts of the code, the signature alone decides.
                self.assertTrue(in_the_code(mistake[number], "", None))

    @unittest.skipUnless(shutil.which(conventions.CLANG), "clang++ is not installed")
    def test_each_mistakes_own_version_has_its_shape(self):
        # Each mistake planted in main.cpp, read by clang as a version's
        # run reads it: the class page counts it under its mistake.
        def facts(mistake):
            _, text = planted_file(mistake.path)
            return text, conventions.syntax_facts(conventions.clang_view(text, bubblewrap=False))

        shaped = [mistake for number, mistake in classic_mistakes().items()
                  if number in SYNTAX_SHAPES]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for mistake, (text, syntax) in zip(shaped, pool.map(facts, shaped)):
                with self.subTest(mistake=mistake.number):
                    self.assertTrue(in_the_code(mistake, text, syntax))
        # And main.cpp has none of them.
        text = (Path(__file__).resolve().parents[2] / "main.cpp").read_text()
        syntax = conventions.syntax_facts(conventions.clang_view(text, bubblewrap=False))
        self.assertEqual([mistake.number for mistake in shaped
                          if in_the_code(mistake, text, syntax)], [])

    def test_a_notice_shifted_by_one_from_a_loop_that_starts_at_0(self):
        # The release loop starts at 0 and announces i + 1: no mistake of a
        # loop from 1, and no fix to start it at 0.
        shifted = finding(kind="text", input=WORKED, step="notice 1",
                          expected="   Deleting integer number 0\n",
                          got="   Deleting integer number 1\n")
        [item] = told("dialogue", shifted, "int main() {}", syntax=code(*EXERCISES_LOOPS))
        self.assertEqual(item.mistake, 0)
        self.assertNotIn("i = 0", item.sentence(set()))
        starting_at_1 = code(*EXERCISES_LOOPS[:2], loop(20, 1, deletes=["delete"]))
        [item] = told("dialogue", shifted, "int main() {}", syntax=starting_at_1)
        self.assertEqual(item.mistake, 16)
        self.assertIn("Start the release loop at `k = 0`", item.sentence(set()))

    def test_words_in_the_versions_own_names(self):
        leak = finding(kind="tool-report", input=WORKED, tool="sanitizers",
                       report=LEAK_OF_THE_ARRAY)
        leak.records = records_of(leak.tool, leak.report)
        [item] = told("memory", leak, "int main() {}", syntax=code(*EXERCISES_LOOPS, deletes=()))
        said = item.sentence(set())
        self.assertEqual(item.mistake, 2)
        self.assertIn("`delete[] numbers;`", said)
        self.assertNotIn("myArray", said)
        # The exercise's names, kept where the code is not known.
        [item] = told("memory", leak)
        self.assertIn("`delete[] myArray;`", item.sentence(set()))

    def test_words_that_tell_no_fix_the_code_does_not_need(self):
        reread = code(loop(4, None, "", reads_input=True, index="", kind="while"),
                      *EXERCISES_LOOPS)
        vla = code(*EXERCISES_LOOPS,
                   arrays=[{"name": "numbers", "line": 6, "size": "count", "variable": True}])
        cases = [
            # (check, finding, the code, what the words say, what they must not say)
            ("dialogue", finding(kind="text", input="2\n-1\n99999999999\n", step="the sum line",
                                 expected="2147483646\n", got="1215752190\n"), code(),
             "read each entry straight into a std::int32_t", "read the entries with std::cin"),
            ("dialogue", finding(kind="flood", input="x\n", got="64 MiB"), reread,
             "a count that is not a number leaves `std::cin` failed: every later read fails "
             "at once", "(i++)"),
            ("dialogue", finding(kind="timeout", input="", got="5.02", expected="0"), reread,
             "at the end of the input", "(i++)"),
            ("dialogue", finding(kind="signal", input="-3\n", got="SIGSEGV"), vla,
             "`numbers` at line 6 is a variable-length array", "step through"),
            ("dialogue", finding(kind="signal", input="200\n", got="SIGSEGV"),
             code(*EXERCISES_LOOPS,
                  arrays=[{"name": "numbers", "line": 6, "size": "100", "variable": False}]),
             "array on the stack of 100 slots", "step through"),
        ]
        for check, found, facts, said, unsaid in cases:
            with self.subTest(said):
                [item] = told(check, found, "int main() {}", syntax=facts)
                self.assertIn(said, item.sentence(set()))
                self.assertNotIn(unsaid, item.sentence(set()))
                self.assertEqual(item.mistake, 0)

    def test_a_tools_record_told_by_the_code_it_points_at(self):
        vla = code(*EXERCISES_LOOPS,
                   arrays=[{"name": "numbers", "line": 6, "size": "count", "variable": True}])
        unset = ToolRecord("memcheck", "uninitialised", "Conditional jump or move depends on "
                           "uninitialised value(s)", line=9, origin="stack")
        bound = ToolRecord("UndefinedBehaviorSanitizer", "undefined-behaviour", "variable length "
                           "array bound evaluates to non-positive value 0", line=6)
        cases = [
            # (the record, the input, the code, what the words say, what they must not say)
            (unset, "-3\n", vla, "`numbers` at line 6 is a variable-length array",
             "never got a value"),
            (bound, "0\n", vla, "a count of 0 gives it no size", "mend what it reports"),
            (unset, WORKED, code(*EXERCISES_LOOPS, sum_valued=False),
             "Start the sum at 0: `std::int32_t total = 0;`", "sum = 0"),
            (unset, WORKED, code(*EXERCISES_LOOPS), "a local variable never got a value. To change",
             "variable-length"),
        ]
        for record, given, facts, said, unsaid in cases:
            with self.subTest(said):
                found = finding(kind="tool-report", input=given, tool=record.tool, report="...",
                                records=[record])
                [item] = told("memory", found, "int main() {}", syntax=facts)
                self.assertIn(said, item.sentence(set()))
                self.assertNotIn(unsaid, item.sentence(set()))

    def test_a_run_that_never_ends_fails_the_dialogue_alone(self):
        spun = finding(kind="timeout", input="x\n", got="5.02")
        for run in registry.DRIVER_RUNS:
            with self.subTest(run.name):
                self.assertEqual(registry.check_of(run, spun), "dialogue")

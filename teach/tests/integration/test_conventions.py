"""The conventions check on versions whose findings are known: its own
fixtures (teach/checks/conventions/, each naming its findings on its first
line), main.cpp and the checker's fixtures. Each version is read by clang in
the sandbox once, in setUpClass, four at a time; the command line is
tried on findings made up for it, and once from end to end."""

import concurrent.futures
import contextlib
import io
import re
import subprocess
import sys
import unittest
from pathlib import Path
from unittest import mock

from teach import conventions
from teach import version
from teach.conventions import Finding, judge
from teach.version import ROOT

FIXTURES = ROOT / "teach" / "checks" / "conventions"

# Versions whose first line is another check's: (kind, name, line) of each
# finding they must get.
KNOWN = {
    "main.cpp": [],
    "teach/checks/versions/textbook.cpp": [],
    "teach/checks/versions/careful.cpp": [("local-type", "sum", 23)],
    # Plain new and a catch whose clean-up loop counts with `j`: no fourth loop.
    "teach/checks/class2/try_catch.cpp": [],
    "teach/checks/step_versions/release_in_function.cpp": [
        ("other-routine", "release", 4), ("other-name", "count", 14),
        ("other-name", "numbers", 16), ("missing-local", "sum", None), ("loop-count", "", None)],
}


def expected(path):
    """(kind, name, line) of each finding a fixture names on its first line:
    `// conventions: pass`, or `// conventions: KIND NAME LINE, ...` with
    `-` for no name or no line."""
    first = path.read_text().splitlines()[0]
    listed = re.fullmatch(r"// conventions: (.*)", first)
    if listed is None:
        raise AssertionError(f"{path.name}: its first line must be `// conventions: ...`")
    if listed[1] == "pass":
        return []
    wanted = []
    for item in listed[1].split(", "):
        kind, name, line = item.split(" ")
        wanted.append((kind, "" if name == "-" else name, None if line == "-" else int(line)))
    return wanted


def facts(findings):
    return sorted(((f.kind, f.name, f.line) for f in findings), key=str)


class Conventions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wanted = {str(path.relative_to(ROOT)): expected(path)
                      for path in sorted(FIXTURES.glob("*.cpp"))}
        cls.wanted.update(KNOWN)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            found = pool.map(lambda name: judge(ROOT / name), cls.wanted)
            cls.found = dict(zip(cls.wanted, found))

    def findings(self, name, kind):
        return [finding for finding in self.found[name] if finding.kind == kind]

    def test_each_version_gets_the_findings_it_names(self):
        for name, wanted in self.wanted.items():
            with self.subTest(name):
                self.assertEqual(facts(self.found[name]), sorted(wanted, key=str),
                                 "\n".join(f.words for f in self.found[name]))

    def test_words_name_what_is_wrong_the_fix_and_the_evidence(self):
        cases = [
            ("teach/checks/conventions/other_names.cpp", "other-name",
             ["the count is kept in `n`; the exercise names it `totalNumbers`",
              "(line 11: `int n = 0;`)"]),
            ("teach/checks/conventions/wide_types.cpp", "local-type",
             ["`sum` is `long long`", "32-bit signed int", "declare it as `std::int32_t sum = 0;`",
              "`i` is `std::size_t`, that is `unsigned long`,"]),
            ("teach/checks/conventions/shared_i.cpp", "loop-index",
             ["`i` is declared once", "the loops at lines 15, 22 and 28 share it",
              "for (std::int32_t i = 0; i < totalNumbers; i++)"]),
            ("teach/checks/conventions/loops.cpp", "loop-index",
             ["the loop at line 21 counts with `j`", "the while loop at line 27 declares no "
              "index of its own (it counts with `k`"]),
            ("teach/checks/conventions/globals.cpp", "global",
             ["`banner` is a global", "a `const` one is a global too", "`sum` is a global"]),
            ("teach/checks/conventions/a_class.cpp", "class", ["a class of its own, `Total`"]),
            ("teach/checks/conventions/no_compile.cpp", "not-judged",
             ["cannot be judged: it does not compile: line 8: no member named 'cuot'"]),
            ("teach/checks/step_versions/release_in_function.cpp", "other-routine",
             ["`release` is a function of its own besides `main`",
              "(line 4: `void release(int** numbers, int count)`)"]),
            ("teach/checks/versions/careful.cpp", "local-type",
             ["`sum` is `std::uint32_t`, that is `unsigned int`,", "keep the total itself signed"]),
            ("teach/checks/conventions/adds_while_reading.cpp", "second-pass",
             ["`sum` is added up in the input loop at line 21", "no second pass over the array",
              "(line 26: `sum = static_cast<int>("]),
        ]
        for name, kind, parts in cases:
            with self.subTest(name):
                words = " ".join(finding.words for finding in self.findings(name, kind))
                for part in parts:
                    self.assertIn(part, words)

    def test_a_loop_in_a_branch_that_ends_the_run_is_none_of_the_three(self):
        # The flow's three loops, and a fourth in a branch: one that ends the
        # run as an error does, however it ends it, is an error handler's; one
        # that goes on, or ends a run that went well, is a loop of the flow.
        source = """#include <cstdlib>
#include <exception>
int main()
{
    int totalNumbers = 2;
    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(i);
    }
    if (totalNumbers > 1) {
        for (int k = 0; k < totalNumbers; k++) {
            delete myArray[k];
        }
        ENDING
    }
    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    for (int i = 0; i < totalNumbers; i++) {
        delete myArray[i];
    }
    delete[] myArray;
    return sum;
}
"""
        cases = {
            "return": ("return 1;", []),
            "throw": ("throw 1;", []),
            "std::exit": ("std::exit(1);", []),
            "abort, unqualified": ("abort();", []),
            "std::terminate": ("std::terminate();", []),
            "a branch that goes on": ("totalNumbers = 0;",
                                      [("loop-count", "", None), ("loop-index", "k", 11)]),
            "a branch that ends a run that went well": (
                "return 0;", [("loop-count", "", None), ("loop-index", "k", 11)]),
            "std::exit(0)": ("std::exit(0);", [("loop-count", "", None), ("loop-index", "k", 11)]),
        }
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            found = dict(zip(cases, pool.map(
                lambda ending: judge(source.replace("ENDING", ending[0])), cases.values())))
        for case, (ending, wanted) in cases.items():
            with self.subTest(case):
                self.assertEqual(facts(found[case]), sorted(wanted, key=str),
                                 "\n".join(f.words for f in found[case]))

    def test_every_finding_names_its_identifier_in_its_words(self):
        for name, findings in self.found.items():
            for finding in findings:
                with self.subTest(name, kind=finding.kind, finding=finding.name):
                    self.assertIsInstance(finding, Finding)
                    if finding.name not in ("", "lambda"):
                        self.assertIn(f"`{finding.name}`", finding.words)
                    if finding.line is not None:
                        self.assertIn(f"(line {finding.line}: `", finding.words)

    def test_a_version_is_its_file_or_its_text(self):
        path = ROOT / "teach" / "checks" / "conventions" / "other_names.cpp"
        for given in (path, str(path), path.read_text()):
            with self.subTest(given=str(given)[:40]):
                self.assertEqual(conventions.read(given), path.read_text())

    def test_what_cannot_be_judged_is_said_and_not_raised(self):
        slow = mock.patch.object(conventions, "CLANG_SECONDS", 0.2)
        flood = mock.patch.object(version, "OUTPUT_LIMIT", 1000)
        main = (ROOT / "main.cpp").read_text()
        small = "int main()\n{\n    int sum = 0;\n    for (int i = 0; i < 3; i++) {\n" \
                "        sum += i;\n    }\n    return sum;\n}\n"
        cases = {
            # The project's tree is not in the sandbox, so a version cannot read it.
            "a file outside the sandbox": (f'#include "{ROOT}/main.cpp"\n', None,
                                           r"does not compile: line 1: .*file not found"),
            "no such file": (Path("/nonexistent/student.cpp"), None, r"cannot be read"),
            "no such file, named": ("/nonexistent/student.cpp", None, r"cannot be read"),
            "longer than its time": (main, slow, r"did not finish reading it: still running"),
            "too much to read": (small, flood, r"fill more than"),
            "nested deeper than Python reads": (
                "int main() { int sum = 0" + " + 1" * 3000 + "; return sum; }\n", None,
                r"nested too deeply"),
        }
        for case, (source, limit, words) in cases.items():
            with self.subTest(case), limit or contextlib.nullcontext():
                findings = judge(source)
                self.assertEqual([finding.kind for finding in findings], ["not-judged"])
                self.assertRegex(findings[0].words, words)


class CommandLine(unittest.TestCase):
    """The command line, on findings made up for it."""

    FOUND = {"pass.cpp": [], "fails.cpp": [
        Finding("other-name", 9, "n", "the count is kept in `n`"),
        Finding("missing-local", None, "sum", "`main` has no local variable `sum`")]}

    def main(self, *argv):
        out, err = io.StringIO(), io.StringIO()
        with mock.patch.object(conventions, "judge", lambda path: self.FOUND[path.name]), \
                mock.patch.object(Path, "is_file", lambda path: path.name in self.FOUND), \
                contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = conventions.main(list(argv))
        return status, out.getvalue(), err.getvalue()

    def test_findings_are_printed_per_file_and_fail_only_when_strict(self):
        report = ("pass.cpp: conventions pass\n"
                  "fails.cpp:\n"
                  "  line 9 (other-name): the count is kept in `n`\n"
                  "  (missing-local): `main` has no local variable `sum`\n")
        self.assertEqual(self.main("pass.cpp", "fails.cpp"), (0, report, ""))
        self.assertEqual(self.main("--strict", "pass.cpp", "fails.cpp"), (1, report, ""))
        self.assertEqual(self.main("--strict", "pass.cpp"),
                         (0, "pass.cpp: conventions pass\n", ""))

    def test_usage_errors_are_one_line_and_status_2(self):
        cases = {
            "no file": ((), "name at least one"),
            "a file that is not there": (("absent.cpp",), "absent.cpp: no such file"),
            "not a C++ source": (("notes.txt",), "not a C++ source"),
            "an unknown option": (("--fast", "pass.cpp"), "unrecognized arguments: --fast"),
        }
        self.FOUND = {**self.FOUND, "notes.txt": []}
        for case, (argv, words) in cases.items():
            with self.subTest(case):
                status, out, err = self.main(*argv)
                self.assertEqual((status, out), (2, ""))
                self.assertRegex(err, rf"^teach\.conventions: .*{re.escape(words)}.*\n$")

    def test_from_end_to_end(self):
        done = subprocess.run(
            [sys.executable, "-B", "-m", "teach.conventions", "--strict",
             "teach/checks/conventions/shared_i.cpp"], cwd=ROOT, capture_output=True,
            text=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stdout, r"^teach/checks/conventions/shared_i\.cpp:\n"
                                      r"  line 9 \(loop-index\): `i` is declared once")

"""Reading the tools' reports into records, from small recorded reports:
memcheck, the sanitizers and the compiler, a driver's findings file and its
googletest report, each read once; and clang's view of a version, had once
for the instruments and the conventions."""

import json
import os
import stat
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from teach import conventions
from teach import instruments
from teach import sandbox
from teach.model import DriverOutcome
from teach.readers.drivers import findings_file, finding_of
from teach.readers.gtest import cases_run
from teach.readers.compiler import compiler_records
from teach.readers.sanitizers import sanitizer_records, uncaught_exception
from teach.readers.valgrind import memcheck_records

REPORTS = Path(__file__).resolve().parent / "reports"


def recorded(name):
    return (REPORTS / name).read_text()


class MemcheckTest(unittest.TestCase):
    def test_a_mismatched_release_names_both_forms_and_lines(self):
        first = memcheck_records(recorded("memcheck-mismatch-and-library-buffers.txt"))[0]
        self.assertEqual((first.kind, first.taken, first.taken_line, first.given_back,
                          first.given_back_line), ("mismatched-release", "new[]", 9, "delete", 24))

    def test_the_stream_buffers_of_sync_with_stdio_are_the_librarys(self):
        leaks = [record for record in
                 memcheck_records(recorded("memcheck-mismatch-and-library-buffers.txt"))
                 if record.kind == "leak"]
        self.assertEqual(len(leaks), 6)
        self.assertTrue(all(record.library and record.reachable for record in leaks))
        self.assertEqual((leaks[0].bytes, leaks[0].objects, leaks[0].line), (8192, 1, 4))

    def test_each_kind_of_error_from_its_headline(self):
        cases = {
            "Invalid free() / delete / delete[] / realloc()": "invalid-release",
            "Invalid read of size 4": "invalid-read",
            "Invalid write of size 8": "invalid-write",
            "Conditional jump or move depends on uninitialised value(s)": "uninitialised",
            "12 bytes in 3 blocks are definitely lost in loss record 1 of 1": "leak",
        }
        for headline, kind in cases.items():
            with self.subTest(headline):
                report = (f"==1== {headline}\n==1==    at 0x4: main (main.cpp:7)\n==1== \n")
                self.assertEqual([record.kind for record in memcheck_records(report)], [kind])

    def test_where_a_released_block_and_an_unset_value_came_from(self):
        report = """==1== Invalid read of size 4
==1==    at 0x10: main (main.cpp:40)
==1==  Address 0x4d is 0 bytes inside a block of size 4 free'd
==1==    at 0x48: operator delete(void*, unsigned long) (in /usr/libexec/valgrind/x.so)
==1==    by 0x11: main (main.cpp:35)
==1==  Block was alloc'd at
==1==    at 0x48: operator new(unsigned long) (in /usr/libexec/valgrind/x.so)
==1==    by 0x12: main (main.cpp:20)
==1== 
==1== Conditional jump or move depends on uninitialised value(s)
==1==    at 0x13: main (main.cpp:44)
==1==  Uninitialised value was created by a stack allocation
==1==    at 0x14: main (main.cpp:9)
==1== 
"""
        freed, unset = memcheck_records(report)
        self.assertEqual((freed.line, freed.given_back, freed.given_back_line, freed.taken,
                          freed.taken_line, freed.released_before),
                         (40, "delete", 35, "new", 20, True))
        self.assertEqual((unset.line, unset.origin, unset.origin_line), (44, "stack", 9))

    def test_a_run_killed_by_a_signal_has_no_leaks_to_tell(self):
        report = """==1== Process terminating with default action of signal 6 (SIGABRT)
==1==    at 0x1: raise (raise.c:51)
==1==    by 0x2: main (main.cpp:12)
==1== 
==1== 4 bytes in 1 blocks are still reachable in loss record 1 of 1
==1==    at 0x48: operator new(unsigned long) (in /usr/libexec/valgrind/x.so)
==1==    by 0x12: main (main.cpp:20)
==1== 
"""
        self.assertEqual([record.kind for record in memcheck_records(report)], ["signal"])


class SanitizersTest(unittest.TestCase):
    def test_address_sanitizer_mismatch(self):
        [record] = sanitizer_records(recorded("asan-alloc-dealloc-mismatch.txt"))
        self.assertEqual((record.tool, record.kind, record.line, record.taken, record.given_back),
                         ("AddressSanitizer", "mismatched-release", 24, "new[]", "delete"))

    def test_signed_overflow_is_named_as_what_it_is(self):
        [record] = sanitizer_records(recorded("ubsan-signed-overflow.txt"))
        self.assertEqual((record.kind, record.line), ("signed-overflow", 16))

    def test_a_leak_of_leak_sanitizer(self):
        report = ("==1==ERROR: LeakSanitizer: detected memory leaks\n\n"
                  "Direct leak of 24 byte(s) in 1 object(s) allocated from:\n"
                  "    #0 0x7f in operator new[](unsigned long) ../asan_new_delete.cpp:98\n"
                  "    #1 0x55 in main /tmp/x/main.cpp:25\n"
                  "    #2 0x7f in __libc_start_call_main ../sysdeps/libc_start_call_main.h:58\n")
        [record] = sanitizer_records(report)
        self.assertEqual((record.kind, record.taken, record.taken_line, record.bytes,
                          record.objects, record.library), ("leak", "new[]", 25, 24, 1, False))

    def test_an_uncaught_exception_by_its_type_even_out_of_memory(self):
        self.assertEqual(uncaught_exception(
            "terminate called after throwing an instance of 'std::bad_array_new_length'\n"),
            "std::bad_array_new_length")
        self.assertEqual(uncaught_exception(
            "terminate called after throwing an instance of 'St9bad_alloc'\n"
            "  what():  std::bad_alloc\n"), "std::bad_alloc")


class CompilerTest(unittest.TestCase):
    def test_warnings_with_their_lines_and_flags(self):
        log = ("/tmp/t/main.cpp:24:12: warning: 'void operator delete(void*)' called on pointer "
               "returned from a mismatched allocation function [-Wmismatched-new-delete]\n"
               "/tmp/t/main.cpp:30:5: error: 'cuot' is not a member of 'std'\n")
        warning, error = compiler_records(log)
        self.assertEqual((warning.kind, warning.line, warning.flag),
                         ("warning", 24, "-Wmismatched-new-delete"))
        self.assertEqual((error.kind, error.line), ("error", 30))


class FindingsFileTest(unittest.TestCase):
    def test_a_drivers_findings_with_the_records_of_their_reports(self):
        text = json.dumps({"findings": [
            {"case": "Fixed/DialogueTest.WritesExactTranscript/WorkedExample", "judges": "fixed",
             "kind": "tool-report", "input": "3\n", "tool": "sanitizers",
             "report": recorded("ubsan-signed-overflow.txt"), "line": 0, "column": 0},
            {"case": "OpenOutOfMemoryTest.X", "judges": "choice", "kind": "signal",
             "got": "SIGABRT", "condition": "with 64 MiB"}]})
        report, signal = findings_file(text)
        self.assertEqual([record.kind for record in report.records], ["signed-overflow"])
        self.assertEqual((signal.judges, signal.got, signal.records), ("choice", "SIGABRT", []))

    def test_not_a_findings_file(self):
        with self.assertRaises(ValueError):
            findings_file("{")

    def test_the_runs_keep_the_records_and_load_them_without_a_reader(self):
        report = finding_of({"case": "Fixed/X.Y/Z", "judges": "fixed", "kind": "tool-report",
                             "tool": "memcheck", "report": recorded("memcheck-mismatch.txt")})
        outcome = DriverOutcome("dialogue_valgrind", 0, {"Fixed/X.Y/Z": "Fixed"}, [report])
        kept = json.loads(json.dumps(outcome.entry()))
        self.assertTrue(report.records)
        with mock.patch("teach.readers.drivers.records_of", side_effect=AssertionError):
            self.assertEqual(DriverOutcome.of_entry(kept).findings[0].records, report.records)
        # A report kept from before the runs kept records is refused, not
        # judged as if its tool had found nothing.
        del kept["findings"][0]["records"]
        with self.assertRaises(ValueError):
            DriverOutcome.of_entry(kept)


class GoogletestReportTest(unittest.TestCase):
    def test_the_cases_run_and_the_failures(self):
        text = json.dumps({"testsuites": [
            {"name": "Fixed/DialogueTest", "testsuite": [
                {"name": "Worked/0", "result": "COMPLETED"},
                {"name": "Typo/1", "result": "COMPLETED", "failures": [{"failure": "x"}]},
                {"name": "Skipped/2", "result": "SKIPPED"}]},
            {"name": "OpenTest", "testsuite": [{"name": "Off", "status": "NOTRUN"},
                                                {"name": "Big", "result": "COMPLETED"}]}]})
        self.assertEqual(cases_run(text.encode()), (
            {"Fixed/DialogueTest.Worked/0": "Fixed", "Fixed/DialogueTest.Typo/1": "Fixed",
             "OpenTest.Big": "OpenTest"}, 1))

    def test_what_is_not_its_report(self):
        for text in ("{", "[]", '{"testsuites": [{"testsuite": [{"name": "a"}]}]}',
                     '{"testsuites": [1]}'):
            with self.subTest(text), self.assertRaises(ValueError):
                cases_run(text)


class ClangViewTest(unittest.TestCase):
    def test_the_text_is_handed_to_clang_private(self):
        seen = {}

        def run(argv, cwd, **_):
            directory, source = os.stat(cwd), os.stat(Path(cwd) / "main.cpp")
            seen.update(directory=stat.S_IMODE(directory.st_mode),
                        source=stat.S_IMODE(source.st_mode),
                        owners={directory.st_uid, source.st_uid},
                        text=(Path(cwd) / "main.cpp").read_text())
            return mock.Mock(flooded=False, timed_out=None, signal="", code=0, out="", err="")

        with mock.patch("shutil.which", return_value="/usr/bin/clang++"), \
                mock.patch.object(conventions, "run", run):
            view = conventions.clang_view("int main() {}\n")
        self.assertEqual((view.declarations, view.unread), ([], ""))
        # Read by the user clang runs as: the sandbox's, or ours.
        self.assertEqual(seen, {"directory": 0o700, "source": 0o600,
                                "owners": {sandbox.sandbox_user() or os.geteuid()},
                                "text": "int main() {}\n"})

    def test_one_view_serves_the_instruments_and_the_conventions(self):
        view = conventions.ClangView("int main() {}\n", unread="the compiler did not finish")
        with tempfile.TemporaryDirectory() as nothing_built, \
                mock.patch.object(conventions, "parsed", side_effect=AssertionError):
            found = instruments.constructs(view.text, Path(nothing_built), view=view)
            judged = conventions.judge_view(view)
        self.assertEqual([(c.kind, c.name) for c in found],
                         [("unread", "the compiler did not finish")])
        self.assertEqual([(f.kind, f.words) for f in judged], [
            ("not-judged", "the conventions cannot be judged: the compiler did not finish")])


if __name__ == "__main__":
    unittest.main()

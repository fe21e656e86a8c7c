"""The readers of teach/readers/ on small recorded reports (real runs of
classic mistakes under memcheck, as text and as XML, and gcc's JSON
diagnostics) and on hostile ones: no tool runs here."""

import json
import re
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from teach.readers.compiler import (compiler_json, compiler_records, first_error,
                                    first_json_error, warnings_begun)
from teach.readers.drivers import records_of
from teach.readers.records import STOPPED, TAMPERED, UNREADABLE, WRITTEN_OVER, ToolRecord
from teach.readers.sanitizers import leaks_summed, sanitizer_records
from teach.readers.valgrind import MEMCHECK, XML_KEPT, XmlFeed, memcheck_records, memcheck_xml
from teach.version import ROOT

REPORTS = Path(__file__).resolve().parent / "reports"


def recorded(name):
    return (REPORTS / name).read_text()


class MemcheckXmlTest(unittest.TestCase):
    def test_the_xml_and_the_text_of_one_run_make_the_same_records(self):
        for name in ("mismatch", "never-allocated", "overflow", "read-after-release"):
            with self.subTest(name):
                records = memcheck_xml(recorded(f"memcheck-{name}.xml"))
                self.assertTrue(records)
                self.assertEqual(records, memcheck_records(recorded(f"memcheck-{name}.txt")))

    def test_the_text_as_the_gallery_shows_it_makes_the_same_records(self):
        text = recorded("memcheck-read-after-release.txt")
        shown = re.sub(r"0x[0-9A-F]+", "0x…", re.sub(r"==\d+==", "==PID==", text))
        self.assertEqual(memcheck_records(shown), memcheck_records(text))

    def test_what_each_record_holds(self):
        [mismatch] = memcheck_xml(recorded("memcheck-mismatch.xml"))
        self.assertEqual((mismatch.kind, mismatch.headline, mismatch.taken, mismatch.given_back,
                          mismatch.line),
                         ("mismatched-release", "Mismatched free() / delete / delete []",
                          "new[]", "delete", 73))
        [unset] = memcheck_xml(recorded("memcheck-never-allocated.xml"))
        self.assertEqual((unset.kind, unset.line, unset.origin, unset.origin_line),
                         ("uninitialised", 37, "heap", 26))
        [read] = memcheck_xml(recorded("memcheck-read-after-release.xml"))
        self.assertEqual((read.kind, read.given_back, read.released_before, read.taken),
                         ("invalid-read", "delete[]", True, "new[]"))
        leak = memcheck_xml(recorded("memcheck-overflow.xml"))[-1]
        self.assertEqual((leak.kind, leak.bytes, leak.objects, leak.reachable, leak.taken,
                          leak.headline),
                         ("leak", 4, 1, False, "new", "4 bytes in 1 blocks are definitely lost"))

    def test_a_fatal_signal_is_a_record_and_leaves_no_leaks_to_tell(self):
        records = memcheck_xml(recorded("memcheck-signal.xml"))
        self.assertEqual([record.kind for record in records],
                         ["invalid-read", "invalid-read", "invalid-read", "signal"])
        self.assertEqual(records[-1].headline,
                         "Process terminating with default action of signal 11 (SIGSEGV)")
        # The text's SIGSEGV report has no stack below its headline.
        self.assertEqual(memcheck_records(recorded("memcheck-signal.txt")), records[:-1])

    def test_a_broken_report_is_a_record_that_says_so(self):
        # Cut off (a run stopped, the length kept) or written into (bytes
        # memcheck does not write, before the end: the program's).
        whole = recorded("memcheck-overflow.xml")
        first_error_ends = whole.index("</error>") + len("</error>")
        cut, written = (UNREADABLE, "could not be read"), (WRITTEN_OVER, "did not write")
        cases = {
            "cut after its first error": (whole[:first_error_ends + 40], ["invalid-write"], cut),
            "cut inside a tag": (whole[:first_error_ends - 3], [], cut),
            "empty": ("", [], cut),
            "not XML": ("==1== Invalid read of size 4\n", [], written),
            "junk after the document": (whole + "<forged/>", ["invalid-write", "invalid-read",
                                                              "invalid-read", "leak"], written),
            "a byte written inside it": (whole[:first_error_ends] + "<" +
                                         whole[first_error_ends:], ["invalid-write"], written),
            "its start cut away": (whole[first_error_ends:], [], written),
            "an entity that swells": ('<?xml version="1.0"?><!DOCTYPE v [<!ENTITY a "aaaaaaaa">'
                                      + "".join(f'<!ENTITY {c} "&{p};&{p};&{p};&{p};&{p};">'
                                                for p, c in zip("abcdefgh", "bcdefghi"))
                                      + "]><valgrindoutput>&i;</valgrindoutput>", [], written),
            "an error with no stack or frame fields": (
                "<valgrindoutput><error><what>Invalid read of size 4</what><stack><frame>"
                "<line>²</line></frame></stack></error>", ["invalid-read"], cut),
        }
        for name, (text, kinds, (kind, said)) in cases.items():
            with self.subTest(name):
                records = memcheck_xml(text)
                self.assertEqual([record.kind for record in records[:-1]], kinds)
                self.assertEqual(records[-1].kind, kind)
                self.assertIn(said, records[-1].headline)

    def test_the_runs_ending_vouches_for_the_report(self):
        # The program can add to the report: a comment left open hides what
        # follows, one closed hides what it holds. valgrind's exit status
        # and the run's own end tell such a report from memcheck's.
        whole = recorded("memcheck-overflow.xml")
        first, last = whole.index("<error>"), whole.rindex("</error>") + len("</error>")
        hidden = whole[:first] + "<!--" + whole[first:last].replace("--", "- -") + "-->" + \
            whole[last:]
        left_open = whole[:first] + "\n<!--\n" + whole[first:]
        found = ["invalid-write", "invalid-read", "invalid-read", "leak"]
        padded = whole[:first] + " " * XML_KEPT
        cases = {
            "errors hidden, error status": (hidden, "99", [TAMPERED]),
            "a comment left open, error status": (left_open, "99", [TAMPERED]),
            "a comment left open, status 1": (left_open, "1", [TAMPERED]),
            "cut after its errors, status 0": (whole[:last], "0", [*found, TAMPERED]),
            "cut after its errors, by a signal": (whole[:last], "", [*found, UNREADABLE]),
            "cut at the length the driver keeps": (padded[:XML_KEPT], "0", [UNREADABLE]),
            "whole, error status": (whole, "99", found),
            "whole, valgrind stopped itself": (hidden, "stopped", [STOPPED]),
            "no error, another status": (hidden, "0", []),
        }
        for name, (text, ending, kinds) in cases.items():
            with self.subTest(name):
                self.assertEqual([record.kind for record in memcheck_xml(text, ending)], kinds)

    def test_the_drivers_keep_the_length_the_reader_knows(self):
        header = (ROOT / "tests" / "exercise_rules.hpp").read_text()
        self.assertIn(f"keptBytes = {XML_KEPT};", header)

    def test_the_drivers_hand_xml_or_text(self):
        self.assertEqual(records_of("memcheck", recorded("memcheck-mismatch.xml")),
                         records_of("memcheck", recorded("memcheck-mismatch.txt")))

    def test_the_drivers_run_memcheck_with_its_options(self):
        source = (ROOT / "tests" / "child_process.cpp").read_text()
        body = source[source.index("underMemcheck("):]
        body = body[:body.index("};")]
        self.assertEqual(re.findall(r'"(--[^"]+)"', body), MEMCHECK)


class MemcheckXmlFeedTest(unittest.TestCase):
    """The XML read as memcheck writes it, as the step page reads it."""

    def test_each_report_comes_once_its_element_is_whole(self):
        whole = recorded("memcheck-signal.xml").encode()
        cuts = [whole.index(b"</error>", 1 + whole.index(b"</error>")) + 3, len(whole)]
        feed = XmlFeed()
        first = feed.reports(whole[:cuts[0]])
        rest = [r for k in range(cuts[0], len(whole), 7) for r in feed.reports(whole[k:k + 7])]
        self.assertEqual(len(first), 1)
        # The blocks the killed run still held come too; the whole report's
        # reader leaves them out, as the step page does.
        self.assertEqual([r.record for r in first + rest if r.record.kind != "leak"],
                         memcheck_xml(whole.decode()))

    def test_where_each_address_lies(self):
        signal = XmlFeed().reports(recorded("memcheck-signal.xml").encode())
        placed = [(r.address, r.block, r.inside, r.distance, r.freed, r.form) for r in signal[:4]]
        self.assertEqual(placed, [("0x4d70c80", 0x4d70c80, True, 0, True, ""),
                                  ("0x4d70c88", 0x4d70c80, True, 8, True, ""),
                                  ("0x0", None, False, 0, False, ""),
                                  ("", None, False, 0, False, "")])
        self.assertEqual(signal[3].event, "Access not within mapped region at address 0x0")
        [mismatch] = XmlFeed().reports(recorded("memcheck-mismatch.xml").encode())
        self.assertEqual((mismatch.block, mismatch.freed, mismatch.form),
                         (0x4d72d00, False, "delete"))

    def test_what_is_not_memchecks_xml_is_refused(self):
        for text in ('<?xml version="1.0"?><!DOCTYPE v [<!ENTITY a "aa">]><v>&a;</v>',
                     "<valgrindoutput><error></valgrindoutput>"):
            with self.subTest(text), self.assertRaises(ElementTree.ParseError):
                XmlFeed().reports(text.encode())


class SanitizersTest(unittest.TestCase):
    def test_the_sanitizers_text_as_the_gallery_shows_it_makes_the_same_records(self):
        text = (REPORTS / "asan-alloc-dealloc-mismatch.txt").read_text()
        shown = re.sub(r"0x[0-9a-f]+", "0x…", re.sub(r"==\d+==", "==PID==", text))
        self.assertEqual(sanitizer_records(shown), sanitizer_records(text))

    def test_leak_sanitizers_summary(self):
        report = ("==1==ERROR: LeakSanitizer: detected memory leaks\n\n"
                  "SUMMARY: AddressSanitizer: 12 byte(s) leaked in 3 allocation(s).\n")
        self.assertEqual(leaks_summed(report), "12 byte(s) leaked in 3 allocation(s)")
        self.assertEqual(leaks_summed(report.replace("LeakSanitizer", "x")), "")


class RecordJsonTest(unittest.TestCase):
    def test_a_record_and_its_json_round_trip(self):
        for record in memcheck_xml(recorded("memcheck-overflow.xml")):
            data = json.loads(json.dumps(record.to_json()))
            self.assertEqual(ToolRecord.from_json({**data, "not-a-field": 1}), record)


class CompilerJsonTest(unittest.TestCase):
    # gcc 12's -fdiagnostics-format=json on a build of mistake 3 and one
    # that does not build, as make printed it, a line of its own per file.
    LOG = (
        "[ 50%] Building CXX object CMakeFiles/pointer-array-sum.dir/main.cpp.o\n"
        + json.dumps([{"kind": "warning", "message": "'void operator delete(void*, std::size_t)'"
                       " called on pointer returned from a mismatched allocation function",
                       "option": "-Wmismatched-new-delete", "children": [{"kind": "note"}],
                       "locations": [{"caret": {"file": "/t/main.cpp", "line": 73,
                                                "column": 12}}]},
                      {"kind": "note", "message": "returned from here",
                       "locations": [{"caret": {"file": "/t/main.cpp", "line": 26}}]},
                      {"kind": "warning", "message": "in a header",
                       "locations": [{"caret": {"file": "/usr/include/c++/12/new", "line": 1}}]}])
        + "\n" + json.dumps([{"kind": "error", "message": "'y' was not declared in this scope",
                             "locations": [{"caret": {"file": "main.cpp", "line": 5}}]}])
        + "\ngmake[2]: *** [CMakeFiles/x.dir/build.make:76] Error 1\n")

    def test_warnings_and_errors_about_main_cpp(self):
        warning, error = compiler_json(self.LOG)
        self.assertEqual((warning.kind, warning.line, warning.flag),
                         ("warning", 73, "-Wmismatched-new-delete"))
        self.assertEqual((error.kind, error.line, error.headline, error.flag),
                         ("error", 5, "'y' was not declared in this scope", ""))

    def test_the_json_and_the_text_read_alike(self):
        text = ("/t/main.cpp:73:12: warning: 'void operator delete(void*, std::size_t)' called on "
                "pointer returned from a mismatched allocation function "
                "[-Wmismatched-new-delete]\n"
                "main.cpp:5:20: error: 'y' was not declared in this scope\n")
        self.assertEqual(compiler_json(self.LOG), compiler_records(text))

    def test_a_line_that_is_not_the_compilers_json(self):
        cases = {"[{not json": [UNREADABLE], '[{"a": ' + "[" * 100000: [UNREADABLE],
                 '[{"kind": "warning", "locations": 3}]': [],
                 '[{"kind": "error", "locations": [{"caret": {"file": "main.cpp", "line": "7"}}]}]':
                     ["error"],
                 '[{"kind": "error"}, 2, "main.cpp"]': [], '[{"kind": 1}]': []}
        for line, kind in cases.items():
            with self.subTest(line):
                self.assertEqual([record.kind for record in compiler_json(line)], kind)

    def test_the_first_error_headed_as_gccs_text_heads_it(self):
        fatal = {"kind": "fatal error", "message": "nothere.h: No such file or directory",
                 "locations": [{"caret": {"file": "/t/main.cpp", "line": 1, "column": 10}}]}
        permissive = {"kind": "error", "message": "invalid conversion", "option": "-fpermissive",
                      "locations": [{"caret": {"file": "/t/main.cpp", "line": 8, "column": 17}}]}
        cases = [(self.LOG, "main.cpp:5: error: 'y' was not declared in this scope"),
                 (json.dumps([fatal]), "/t/main.cpp:1:10: fatal error: nothere.h: No such file "
                                       "or directory"),
                 (json.dumps([permissive]), "/t/main.cpp:8:17: error: invalid conversion "
                                            "[-fpermissive]"),
                 (json.dumps([{"kind": "error", "message": "no place"}]), "error: no place"),
                 # A cut-off line, a warning alone and the linker's text hold no JSON error.
                 ('[{"kind": "error", "mess', ""), ('[{"a": ' + "[" * 100000, ""),
                 (json.dumps([{"kind": "warning"}]), ""),
                 ("main.cpp:(.text+0x1f): undefined reference to `f()'", "")]
        for log, heading in cases:
            with self.subTest(log[:40]):
                self.assertEqual(first_json_error(log), heading)

    def test_the_texts_first_error_is_the_linkers_beside_json(self):
        log = (json.dumps([{"kind": "warning", "message": "error: in a literal"}]) +
               "\nmain.cpp:(.text+0x1f): undefined reference to `f()'\n")
        self.assertEqual(first_error(log), "main.cpp:(.text+0x1f): undefined reference to `f()'")

    def test_a_sources_text_in_a_message_is_the_messages_alone(self):
        # A string literal that quotes gcc's JSON is escaped in the message,
        # so it neither counts as a warning nor heads an error.
        quoted = '{"kind": "warning"} {"kind": "error"}'
        log = json.dumps([{"kind": "warning", "message": f"unused '{quoted}'",
                           "locations": [{"caret": {"file": "/t/main.cpp", "line": 2}}]}])
        self.assertEqual(warnings_begun(f"{log}\n{log}"), 1)
        self.assertEqual(first_json_error(log), "")
        self.assertEqual(compiler_json(log)[0].headline, f"unused '{quoted}'")


if __name__ == "__main__":
    unittest.main()

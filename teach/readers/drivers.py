"""A tool's report as a test driver hands it over in its findings (a
finding's `tool` and `report`), read by that tool's reader."""

from teach.readers.sanitizers import sanitizer_records
from teach.readers.valgrind import memcheck_records, memcheck_xml


def records_of(tool, report, ending=""):
    """The records of one tool's report: memcheck's XML or text, or the
    sanitizers' text. `ending` is how a run under memcheck ended, as its
    finding's `got` tells it: its exit status, or "" (see memcheck_xml)."""
    if tool == "memcheck" and report.lstrip().startswith("<?xml"):
        return memcheck_xml(report, ending)
    if tool == "memcheck":
        return memcheck_records(report)
    return sanitizer_records(report)

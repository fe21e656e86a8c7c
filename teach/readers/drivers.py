"""A test driver's findings, as it hands them over in its findings file,
each tool's report in them (a finding's `tool` and `report`) read by that
tool's reader into the finding's records. The findings are read here once,
when the driver's file is; the runs keep the records beside the reports.

    from teach.readers.drivers import findings_file
    for finding in findings_file(text):
        finding.records  # the ToolRecords of its report, when it has one
"""

import json

from teach.model import Finding
from teach.readers.sanitizers import sanitizer_records
from teach.readers.valgrind import memcheck_records, memcheck_xml


def findings_file(text):
    """A driver's findings file (its JSON) read into Findings, their
    reports read into records. Raises ValueError when it is not one."""
    return [finding_of(entry) for entry in json.loads(text)["findings"]]


def finding_of(entry):
    """A finding from one entry as a driver writes it (a field it lacks
    counts as empty), its tool's report read into records."""
    finding = Finding.of_entry({**entry, "records": []})
    if finding.reported:
        finding.records = records_of(finding.tool, finding.report, finding.got)
    return finding


def records_of(tool, report, ending=""):
    """The records of one tool's report: memcheck's XML or text, or the
    sanitizers' text. `ending` is how a run under memcheck ended, as its
    finding's `got` tells it: its exit status, or "" (see memcheck_xml)."""
    if tool == "memcheck" and report.lstrip().startswith("<?xml"):
        return memcheck_xml(report, ending)
    if tool == "memcheck":
        return memcheck_records(report)
    return sanitizer_records(report)

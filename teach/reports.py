"""A test driver's findings (--findings=PATH, written by
tests/exercise_rules.cpp) read into `Finding`s, each with the records of
the tool's report it carries, as teach/readers/ reads them. Nothing here
chooses words for a student; teach/words.py does, from these facts.

    from teach.reports import findings_file
    findings = findings_file(text)
"""

import json
from dataclasses import dataclass, field

from teach.readers.drivers import records_of


@dataclass
class Finding:
    """One failure a test driver found, as it recorded it."""
    case: str  # the test case, "Fixed/DialogueTest.WritesExactTranscript/WorkedExample"
    judges: str  # "fixed", "choice" (what the exercise leaves open) or "beyond" (a note)
    kind: str  # "text", "signal", "flush-missing", "block-call", "tool-report", ...
    input: str = ""
    step: str = ""  # the step of the dialogue: "the sum line", "entry prompt 2"
    expected: str = ""
    got: str = ""
    got_step: str = ""
    line: int = 0  # where in the transcript
    column: int = 0
    block: str = ""
    tool: str = ""
    report: str = ""
    condition: str = ""  # how the run was made, beyond its input
    records: list = field(default_factory=list)  # the ToolRecords of `report`


def findings_file(text):
    """A driver's findings file (its JSON) read into Findings, the tools'
    reports in them read into records. Raises ValueError when it is not one."""
    data = json.loads(text)
    findings = []
    for entry in data["findings"]:
        finding = Finding(**{key: entry.get(key, "") or (0 if key in ("line", "column") else "")
                             for key in ("case", "judges", "kind", "input", "step", "expected",
                                         "got", "got_step", "line", "column", "block", "tool",
                                         "report", "condition")})
        if finding.report and finding.kind == "tool-report":
            finding.records = records_of(finding.tool, finding.report)
        findings.append(finding)
    return findings

"""The conventions' judge and words (teach/conventions.py finds them): each
name or routine of the version's that differs from what the exercise asks
for, at its line."""

from teach.model import CheckResult
from teach.words.common import checker_failed


def judged(check, runs):
    """The conventions' verdict from their recorded findings
    (conventions.Finding's fields, as dicts)."""
    if runs.conventions_broken:
        return checker_failed(runs.conventions_broken)
    findings = runs.conventions
    if not findings:
        result = CheckResult(True, check.passed)
    else:
        said = " Also: ".join((f"line {finding['line']}: " if finding["line"] else "") +
                              finding["words"] for finding in findings)
        result = CheckResult(False, said)
    result.seconds = runs.conventions_seconds
    return result

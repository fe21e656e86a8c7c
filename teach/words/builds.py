"""The builds check's judge and words: a version refused before its build,
one that does not build (the compiler's first error, at its line and
column), and one that builds, with each distinct warning the compiler gave
about its source."""

import re

from teach.model import CheckResult
from teach.readers.compiler import compiler_json


def judged(check, runs):
    """The build's verdict, from the recorded build alone."""
    if runs.refused:
        return CheckResult(False, runs.refused)
    if not runs.built:
        error = re.sub(r"^\S*main\.cpp:(\d+):(\d+): ", r"line \1, column \2: ", runs.build_error)
        said = f"does not build: {error.rstrip()} To change: mend what the compiler names there"
        return CheckResult(False, said, seconds=runs.build_seconds)
    warnings = [record for record in compiler_json(runs.build_log)
                if record.kind == "warning"]
    seen = []
    for record in warnings:
        if (record.line, record.headline) not in seen:
            seen.append((record.line, record.headline))
    said = "; ".join(f"line {line}: {text}" for line, text in seen)
    return CheckResult(True, check.passed + (
        f", with {len(seen)} warning(s), which warnings as errors would refuse: {said}"
        if seen else ", no warnings"), seconds=runs.build_seconds)

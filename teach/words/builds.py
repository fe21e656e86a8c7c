"""The builds check's judge and words: a version refused before its build,
one that does not build (the compiler's first error, at its line and
column), and one that builds, with each distinct warning the compiler gave
about its source."""

from teach.model import CheckResult


def judged(check, runs):
    """The build's verdict, from the recorded build alone: its compiler's
    records (readers/compiler.py's CompilerRecords), else the words of what
    stopped it (a limit, the linker, CMake)."""
    if runs.refused:
        return CheckResult(False, runs.refused)
    if not runs.built:
        said = f"does not build: {failure(runs).rstrip()} To change: mend what the compiler " \
               f"names there"
        return CheckResult(False, said, seconds=runs.build_seconds)
    seen = []
    for record in runs.build_records:
        if record.kind == "warning" and (record.line, record.message) not in seen:
            seen.append((record.line, record.message))
    said = "; ".join(f"line {line}: {text}" for line, text in seen)
    return CheckResult(True, check.passed + (
        f", with {len(seen)} warning(s), which warnings as errors would refuse: {said}"
        if seen else ", no warnings"), seconds=runs.build_seconds)


def failure(runs):
    """Why the build failed: the compiler's error at its line and column of
    the version, as gcc heads it elsewhere, or what stopped the build."""
    error = next((record for record in runs.build_records if record.kind != "warning"), None)
    if error is None:
        return runs.build_error
    if error.in_version():
        return f"line {error.line}, column {error.column}: {error.said()}"
    return error.heading()

"""The checker's judgement: from what running a version produced (a
model.VersionRuns) to each check's verdict and words (a model.VersionResult).
It starts no process, reads no file and asks no clock: every fact it needs
is in the recorded runs, so that it can be tested on runs recorded once
(teach/tests/runs/).

Each finding goes to the one check of teach/registry.py that owns it, or
is a note; each check counts its own cases. A report that the fixed runs
show too is their check's alone, and each check tells every distinct
finding once.
"""

import re
import shlex

from teach import registry
from teach import words
from teach.model import CheckResult, Told, VersionResult
from teach.readers.compiler import compiler_json
from teach.sandbox import shown

# What a check says whose run was starved even when it ran alone.
TOO_SLOW = ("not judged: the machine was too slow for this run (stopped by the wall clock "
            "with CPU time to spare, and again when run alone); check again on a quieter "
            "machine, or with --jobs 1")
SAID_PER_CHECK = 4  # distinct findings told per check; the rest are counted
# A check whose premise a version lacks is not judged, and earns nothing: the
# finding by which its driver says so, and the words it is reported with.
TAKE_BLOCKS = "To change: take the pointer array with new[] and each number's integer with new"
NO_PREMISE = {
    "order": ("no-blocks", "not judged: the version takes none of the exercise's blocks (no "
                           "new[] and no new in any traced run), so there is no moment of theirs "
                           f"to judge. {TAKE_BLOCKS}"),
    "flushes": ("no-texts", "not judged: the version writes none of the exercise's texts, so "
                            "there is no place of them to hand the output over at. To change: "
                            "write the exercise's dialogue"),
}
MEMORY_NO_PREMISE = ("not judged: the version takes none of the exercise's blocks, so the "
                     f"memory tools have none of them to judge. {TAKE_BLOCKS}")
OPEN_NO_PREMISE = ("not judged: the version takes none of the exercise's blocks, so none of "
                   "the choices the exercise leaves open (a count it cannot store, an "
                   f"allocation that fails, an entry that is not a number) comes up. {TAKE_BLOCKS}")
# What a check says whose instrument could not see (a finding of kind
# "blind"): the checker's own trouble, never the version's, so the check is
# not judged and costs the version nothing.
BLIND = ("not judged: the checker could not {what} ({tool}), which says nothing of the "
         "version; the checker's environment lacks what this instrument needs (see the "
         "checker's guide, \"The checker without bubblewrap\")")
STEP_PAGE = "/tmp/step.html"  # where the step-through command a failure ends with writes


def judged(runs):
    """Every check's result on one recorded version, and its notes.
    Whatever goes wrong in the checker itself leaves every check "not run",
    none failed."""
    try:
        return version_result(runs)
    except Exception as error:  # the checker's own trouble, never the version's
        return failed_checker(error_text(error))


def failed_checker(trouble):
    return VersionResult({name: checker_failed(trouble) for name in registry.NAMES})


def version_result(runs):
    if runs.broken:
        return failed_checker(runs.broken)
    # A version refused or not built is judged by its build alone.
    if runs.refused:
        checks = {name: not_run("the source was not built") for name in registry.NAMES}
        checks["builds"] = CheckResult(False, runs.refused)
        return VersionResult(checks)
    checks = {"builds": builds_result(runs)}
    if not runs.built:
        checks.update((name, not_run("the version does not build")) for name in registry.NAMES[1:])
        return VersionResult(checks)
    # The drivers' findings, each with its check, then what blinds the tools,
    # told first: it voids their pass.
    found, notes, raw, broken, unjudged, blind = routed(runs)
    for check, finding in reversed(runs.instruments):
        found[check][:0] = worded(check, finding, runs.source)
        raw[check].append(finding)
    counts = {check.name: check.count(outcome_runs(runs)) for check in registry.CHECKS}
    times = dict.fromkeys(registry.NAMES, 0.0)
    for run, outcome in outcome_runs(runs):
        if not outcome.broken:
            times[run.check] += outcome.seconds
    # Each check's verdict.
    for name in registry.NAMES[1:]:
        try:
            if name in broken:
                checks[name] = checker_failed(broken[name])
            elif name == "conventions" and runs.conventions_broken:
                checks[name] = checker_failed(runs.conventions_broken)
            elif name == "conventions":
                checks[name] = conventions_result(runs.conventions)
                checks[name].seconds = runs.conventions_seconds
            else:
                if name in blind and not found[name]:
                    checks[name] = CheckResult(None, blinded(blind[name]), blind=True)
                elif name in unjudged and not found[name]:
                    checks[name] = CheckResult(None, TOO_SLOW)
                else:
                    checks[name] = verdict_of(name, words.distinct(found[name]), counts[name], runs.file)
                checks[name].findings = raw[name]
                checks[name].seconds = times[name]
        except Exception as error:  # the checker's, not the version's
            checks[name] = checker_failed(error_text(error))
    not_judged(checks, raw, outcome_runs(runs))
    return VersionResult(checks, [told_data(item, set()) for item in words.distinct(notes)],
                         runs.seconds)


def outcome_runs(runs):
    """Each driver outcome beside the registry's run it was."""
    return [(registry.DRIVER_RUN[outcome.run], outcome) for outcome in runs.drivers]


def routed(runs):
    """Each check's words (words.Told) and its own findings, the notes' words,
    check -> the checker's own trouble for the checks whose runs it could not
    carry out or read, the checks left unjudged because the machine
    starved a run of theirs even when it ran alone, and check -> the
    findings of its instruments that could not see."""
    found = {name: [] for name in registry.NAMES}
    raw = {name: [] for name in (*registry.NAMES, "notes")}
    notes, broken, unjudged, blind = [], {}, set(), {}
    for run, outcome in outcome_runs(runs):
        if outcome.broken:
            # Every check that counts the run's cases is left unjudged by it.
            broken.update((check.name, outcome.broken) for check in registry.CHECKS
                          if check.cases(check, run, "Fixed") or check.cases(check, run, "Open"))
            continue
        if outcome.starved:
            unjudged.add(run.check)
        elif outcome.trouble:
            found[run.check].append(words.Told(outcome.trouble, ""))
        for finding in outcome.findings:
            if finding.kind == "slow":
                continue
            if finding.kind == "blind":
                # Not a fault: the checker could not see.
                check = registry.check_of(run, finding)
                if check is not None:
                    blind.setdefault(check, []).append(finding)
                    raw[check].append(finding)
                continue
            if finding.kind in (kind for kind, _ in NO_PREMISE.values()):
                # Not a fault: the premise of its check is absent in that run.
                raw[run.check].append(finding)
                continue
            check = registry.check_of(run, finding)
            try:
                (notes if check is None else found[check]).extend(
                    worded(check, finding, runs.source))
            except Exception as error:  # the checker's words failed, not the version
                if check is not None:
                    broken[check] = error_text(error)
            raw[check or "notes"].append(finding)
    found, notes = one_check_each(found, notes)
    return found, notes, raw, broken, unjudged, blind


def blinded(findings):
    """The words of a check its instruments could not see for: each distinct
    thing the checker could not do, once."""
    said = dict.fromkeys((finding.got, finding.tool) for finding in findings)
    return "; ".join(BLIND.format(what=shown(what), tool=shown(tool) or "an instrument")
                     for what, tool in said)


def not_judged(checks, raw, outcomes):
    """A pass whose premise the version lacks becomes "not judged": `order`
    and `memory` for a version none of whose counted order runs reached a
    block of the exercise's, `flushes` for one none of whose counted runs
    wrote a text of the exercise's, and `open` with `order` (a version that
    takes none of the blocks meets none of the choices). A failure stays
    one: a fault found is a fault. And `open`'s pass claims no signal where
    a fixed run was ended by one."""
    for name, (kind, said) in NO_PREMISE.items():
        check = registry.CHECK[name]
        counted = set()
        for run, outcome in outcomes:
            counted |= {case for case, which in outcome.cases.items()
                        if check.cases(check, run, which)}
        # A run without the premise is judged by the others (a count of 0
        # for which a version takes nothing); with none, the check is not.
        lacking = {finding.case for finding in raw[name] if finding.kind == kind}
        if checks[name].passed and counted and counted <= lacking:
            checks[name] = CheckResult(None, said, findings=raw[name],
                                       seconds=checks[name].seconds)
            # Without the exercise's blocks, neither the memory tools nor the
            # open choices have anything of the exercise's to judge.
            for other, unjudged in (("memory", MEMORY_NO_PREMISE), ("open", OPEN_NO_PREMISE)):
                if name == "order" and checks[other].passed:
                    checks[other] = CheckResult(None, unjudged, findings=raw[other],
                                                seconds=checks[other].seconds)
    if checks["open"].passed and any(finding.kind == "signal" for finding in raw["dialogue"]):
        checks["open"].said = checks["open"].said.replace(
            "no signal,", "no signal in those cases (a signal in a run the exercise fixes is "
                          "the dialogue's),")


def worded(check, finding, source):
    return words.told(check or "open", finding, source)


def one_check_each(found, notes):
    """A report that the fixed runs show too is their check's alone, and a
    note that a check tells is not a note: one fault, one check, even when an
    open run meets it again."""
    fixed = {item.key for name in registry.NAMES if name != "open" for item in found[name]}
    found["open"] = [item for item in found["open"] if item.key not in fixed]
    judged_keys = fixed | {item.key for item in found["open"]}
    return found, [item for item in notes if item.key not in judged_keys]


def builds_result(runs):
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
    return CheckResult(True, "builds with the project's flags" + (
        f", with {len(seen)} warning(s), which warnings as errors would refuse: {said}"
        if seen else ", no warnings"), seconds=runs.build_seconds)


def not_run(why):
    return CheckResult(None, f"not run: {why}")


def error_text(error):
    """An exception of the checker's own, as its words tell it."""
    return f"{type(error).__name__}: {error}"


def checker_failed(trouble):
    """A check the checker itself could not carry out: its own trouble, told
    as such and never as the version's failure."""
    said = " ".join(trouble.split())
    return not_run(f"the checker failed ({said[:500]})")


def told_data(item, explained):
    return Told(item.sentence(explained), item.mistake or None, item.link or None, item.input)


def verdict_of(name, items, count, path):
    check = registry.CHECK[name]
    if not items and not count:
        return not_run("no run of it ended by itself, so there was nothing to judge")
    if not items:
        said = re.sub(r"\(1 (run|case)s\)", r"(1 \1)", check.passed.format(n=count))
        return CheckResult(True, said)
    explained = set()
    shown = [told_data(item, explained) for item in items[:SAID_PER_CHECK]]
    said = " Also: ".join(entry.words for entry in shown)
    if len(items) > SAID_PER_CHECK:
        said += f" And {len(items) - SAID_PER_CHECK} more finding(s) of this check."
    step = step_command(path, items[0])
    if step:
        step = (f" Step through that run: {step} (where memcheck sees a fault, it names the "
                f"step of the page to open)")
    # The step sentence is the teacher's: the platforms' formats leave it out.
    return CheckResult(False, said + step, shown, step=step or None)


def step_command(path, item):
    """The command that opens the step-through page of a failing run, when
    its input can be typed."""
    typed = getattr(item, "input", None)
    if typed is None or not re.fullmatch(r"[ -~\n]*", typed):
        return ""
    return " ".join(map(shlex.quote, step_argv(path, typed, STEP_PAGE)))


def step_argv(path, typed, out):
    """teach/step.py's command line for one run of a version: its input
    with each Enter as \\n, as step.py takes it."""
    escaped = typed.replace("\\", "\\\\").replace("\n", "\\n")
    return ["python3", "-m", "teach.step", "--source", str(path), "--out", str(out),
            "--input", escaped]


def conventions_result(findings):
    """The conventions' verdict from their findings (conventions.Finding's
    fields, as dicts)."""
    if not findings:
        return CheckResult(True, registry.CHECK["conventions"].passed)
    said = " Also: ".join((f"line {finding['line']}: " if finding["line"] else "") +
                          finding["words"] for finding in findings)
    return CheckResult(False, said)

"""The checker's judgement: from what running a version produced (a
model.VersionRuns) to each check's verdict and words (a model.VersionResult).
It starts no process, reads no file and asks no clock: every fact it needs
is in the recorded runs, so that it can be tested on runs recorded once
(teach/tests/runs/).

Each finding goes to the one check of teach/registry.py that owns it, or
is a note; each check counts its own cases. A report that the fixed runs
show too is their check's alone, and each check tells every distinct
finding once. It names no check: what is particular to one (its cases,
its premise, its words, its judge) is in the check's registry entry.
"""

import re
import shlex

from teach import registry
from teach import words
from teach.model import CheckResult, Told, VersionResult
from teach.sandbox import shown
from teach.words.common import checker_failed, error_text, not_run

# What a check says whose run was starved even when it ran alone.
TOO_SLOW = ("not judged: the machine was too slow for this run (stopped by the wall clock "
            "with CPU time to spare, and again when run alone); check again on a quieter "
            "machine, or with --jobs 1")
SAID_PER_CHECK = 4  # distinct findings told per check; the rest are counted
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
    first = [check for check in registry.CHECKS if check.stage == "build"]
    if runs.refused or not runs.built:
        why = "the source was not built" if runs.refused else "the version does not build"
        return VersionResult({check.name: check.judge(check, runs) if check in first
                              else not_run(why) for check in registry.CHECKS})
    checks = {check.name: check.judge(check, runs) for check in first}
    # The drivers' findings, each with its check, then what blinds the tools,
    # told first: it voids their pass.
    found, notes, raw, broken, unjudged, blind = routed(runs)
    for check, finding in reversed(runs.instruments):
        found[check][:0] = worded(check, finding, runs)
        raw[check].append(finding)
    counts = {check.name: check.count(outcome_runs(runs)) for check in registry.CHECKS}
    times = dict.fromkeys(registry.NAMES, 0.0)
    for run, outcome in outcome_runs(runs):
        if not outcome.broken:
            times[run.check] += outcome.seconds
    # Each check's verdict.
    for check in registry.CHECKS:
        name = check.name
        if check in first:
            continue
        try:
            if name in broken:
                checks[name] = checker_failed(broken[name])
            elif check.judge:
                checks[name] = check.judge(check, runs)
            else:
                if name in blind and not found[name]:
                    checks[name] = CheckResult(None, blinded(blind[name]), blind=True)
                elif name in unjudged and not found[name]:
                    checks[name] = CheckResult(None, TOO_SLOW)
                else:
                    checks[name] = verdict_of(check, words.distinct(found[name]), counts[name],
                                              runs.file, raw)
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
    # The kinds of finding by which a driver says its check's premise is absent.
    lacking = {check.premise.lacking for check in registry.CHECKS
               if check.premise and check.premise.lacking}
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
            if finding.kind in lacking:
                # Not a fault: the premise of its check is absent in that run.
                raw[run.check].append(finding)
                continue
            check = registry.check_of(run, finding)
            try:
                (notes if check is None else found[check]).extend(
                    worded(check, finding, runs))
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
    """A pass whose premise the version lacks becomes "not judged": a
    check's whose counted runs each say, by a finding of its premise's
    kind, that they lack it (the order check's, when no run reached a block
    of the exercise's), and then each check whose premise is that one's (a
    version that takes none of the blocks gives the memory tools and the
    open choices nothing to judge). A failure stays one: a fault found is a
    fault."""
    lacked = set()
    for check in registry.CHECKS:
        if not check.premise or not check.premise.lacking:
            continue
        counted = set()
        for run, outcome in outcomes:
            counted |= {case for case, which in outcome.cases.items()
                        if check.cases(check, run, which, case)}
        # A run without the premise is judged by the others (a count of 0
        # for which a version takes nothing); with none, the check is not.
        lacking = {finding.case for finding in raw[check.name]
                   if finding.kind == check.premise.lacking}
        if checks[check.name].passed and counted and counted <= lacking:
            lacked.add(check.name)
    for check in registry.CHECKS:
        premise = check.premise
        if premise and (check.name in lacked or premise.of in lacked) and \
                checks[check.name].passed:
            checks[check.name] = CheckResult(None, premise.said, findings=raw[check.name],
                                             seconds=checks[check.name].seconds)


def worded(check, finding, runs):
    """A finding's words, from the version's source and the facts of its
    code kept with its runs."""
    return words.told(check or registry.NOTES_TOLD_BY, finding, runs.source,
                      syntax=runs.syntax)


def one_check_each(found, notes):
    """A report that the fixed runs show too is their check's alone, and a
    note that a check tells is not a note: one fault, one check, even when an
    open run meets it again."""
    giving = [check.name for check in registry.CHECKS if check.gives_way]
    fixed = {item.key for name in registry.NAMES if name not in giving for item in found[name]}
    judged_keys = set(fixed)
    for name in giving:
        found[name] = [item for item in found[name] if item.key not in fixed]
        judged_keys |= {item.key for item in found[name]}
    return found, [item for item in notes if item.key not in judged_keys]


def told_data(item, explained):
    return Told(item.sentence(explained), item.mistake or None, item.link or None, item.input)


def verdict_of(check, items, count, path, raw):
    if not items and not count:
        return not_run("no run of it ended by itself, so there was nothing to judge")
    if not items:
        return CheckResult(True, check.pass_words(check, count, raw))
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

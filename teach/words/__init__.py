"""The checker's words for a student, chosen from the facts of each finding
(teach/model.py): first what is wrong and what to change, in a first
year's words, then the evidence; each term of the tools explained the first
time it appears; and the one classic mistake whose signature the finding
matches, linked, with that mistake's own rule and fix.

A mistake's signature is a table in its file in teach/mistakes/: the facts
that identify it (`check`, `kind`, how its block was `taken` and
`given_back`, the `step` of the dialogue, ...). A finding's facts are
computed here; the mistake whose every signature fact holds, with the most
of them, is its match, and when two match as well, neither is named.

Each check's own words are in its module here (dialogue, flushes, memory,
order, choices for the open check, builds, conventions, and instruments
for what blinds the tools), the words they share in common.py; this module
routes a finding to the words of its kind and matches its mistake.
"""

import re

from teach.readers.records import STOPPED, TAMPERED, UNREADABLE, WRITTEN_OVER
from teach.readers.sanitizers import uncaught_exception
from teach.words import choices, dialogue, flushes, instruments, memory, order
from teach.words.common import (TERMS, Told, call_form, classic_mistakes, count_of,  # noqa: F401
                                distinct, family, in_its_names, in_the_code, matching, on_input,
                                signatures, step_rank)
from teach.words.memory import record_facts, skipping_returns  # noqa: F401
from teach.words.dialogue import text_facts

# The describing function of each kind of finding, from each check's words.
DESCRIBES = {**dialogue.DESCRIBES, **flushes.DESCRIBES, **order.DESCRIBES, **choices.DESCRIBES,
             **instruments.DESCRIBES}


def facts_of(check, finding, record=None, source="", syntax=None):
    """The facts a mistake's signature is matched against, and the facts of
    the version's code (`code`, conventions.syntax_facts') its words read."""
    facts = {"check": check, "kind": record.kind if record else finding.kind,
             "step": family(finding.step), "judges": finding.judges, "code": syntax or {}}
    number = re.search(r" (\d+)$", finding.step)
    facts["index"] = "first" if number and int(number[1]) <= 1 else "later"
    count = count_of(finding.input)
    facts["count_value"] = count
    facts["count"] = "none" if not finding.input.strip() else "zero" if not count else \
        "negative" if count < 0 else "given"
    if record:
        facts.update(record_facts(record, count, source.splitlines()))
    if finding.kind.startswith("block-"):
        facts.update(expected=call_form(finding.expected), made=call_form(finding.got),
                     made_step=family(finding.got_step),
                     made_block="array" if "#1]" in finding.got else "integer")
    if finding.kind == "block-moment":
        facts["moment"] = "early" if step_rank(finding.got_step) < step_rank(finding.step) \
            else "late"
    if finding.kind == "flush-missing":
        facts["stdio"] = bool(re.search(r"\b(printf|scanf|puts)\s*\(", source))
    if finding.kind == "signal":
        facts.update(exception=uncaught_exception(finding.report), signal=finding.got)
    if finding.kind == "text":
        facts.update(text_facts(finding))
    return facts


def told(check, finding, source="", mistakes=None, syntax=None):
    """What each fact of one finding tells: one Told per tool record of a
    report that is the version's own, else one for the finding; `syntax`,
    the facts of the version's code the runs keep (model.VersionRuns')."""
    if finding.kind == "tool-report":
        # A signal is the run's own finding, and so is a report cut off (a
        # run stopped before memcheck ended); a library's block is not the
        # version's; and after a report's first error, the errors that
        # follow it are most often its consequences. A report the program
        # wrote into or tampered with, or one valgrind stopped in the middle
        # of, is the version's own, whatever else it holds.
        broken = (WRITTEN_OVER, TAMPERED, STOPPED)
        own = [record for record in finding.records
               if not record.library and record.kind not in ("signal", UNREADABLE, *broken)]
        errors = [record for record in own if record.kind != "leak"]
        own = [record for record in own if record.kind == "leak" or record is errors[0]]
        own += [record for record in finding.records if record.kind in broken][:1]
        return [tell(check, finding, record, source, mistakes, syntax) for record in own]
    return [tell(check, finding, None, source, mistakes, syntax)]


def tell(check, finding, record, source, mistakes, syntax=None):
    facts = facts_of(check, finding, record, source, syntax)
    what, evidence, terms = describe(facts, finding, record, source.splitlines())
    mistake = matching(facts, mistakes)
    if mistake and not in_the_code(mistake, source, syntax):
        mistake = None
    steppable = None if finding.condition else finding.input
    key = tuple(facts.get(name) for name in ("kind", "taken", "given_back", "step", "expected",
                                               "made", "sum", "signal", "exception"))
    if finding.kind in ("exit-status", "no-message"):
        # A run that ends with the same status everywhere is one finding.
        key = ("exit-status", finding.got)
    if finding.kind in ("timeout", "flood"):
        # Runs that never end are one finding, whichever run (plain, or
        # under a tool) showed them and however they were cut off.
        key = ("never-ends",)
    if finding.kind == "instrument":
        # Each construct found in the version is one finding; none has a run.
        steppable, key = None, ("instrument", finding.expected, finding.got, finding.line)
    if finding.kind == "flush-missing":
        prompt = facts["step"] in ("the count prompt", "entry prompt")
        key = ("flush-missing", "a prompt" if prompt else "a line")
    if mistake:
        # The mistake's own rule and fix, in place of advice of our own.
        fault = what.split(". To change:")[0].split(": ")[0].rstrip(".")
        rule, fix = " ".join(mistake.rule.split()), " ".join(mistake.fix.split())
        what = in_its_names(f"{fault}. {rule.rstrip('.')}. To change: {fix}", syntax)
        return Told(what, evidence, mistake.number, f"docs/mistakes.md#{mistake.anchor}", terms,
                    steppable, key)
    return Told(in_its_names(what, syntax), evidence, terms=terms, input=steppable, key=key)


def describe(facts, finding, record, lines=()):
    """What is wrong and what to change, the evidence, and the terms used."""
    if record:
        return memory.describe_record(facts, finding, record, lines)
    kind = finding.kind
    describing = DESCRIBES.get("block-" if kind.startswith("block-") else kind)
    if describing:
        return describing(facts, finding, lines)
    return (f"{kind} at {finding.step}. To change: make the run at that step the exercise's",
            on_input(finding), [])

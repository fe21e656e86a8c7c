"""The order check's words: a block taken or given back at another step,
in another form or another order than the exercise's, a block a run that
gives up leaves behind, and a trace the allocator's own records do not
vouch for."""

import re

from teach.words.common import TAKE_BLOCKS, call_size, count_of, on_input

# A pass not judged: the finding by which the allocation order driver says
# a run took none of the exercise's blocks, and the words.
NO_BLOCKS = ("not judged: the version takes none of the exercise's blocks (no new[] and no "
             "new in any traced run), so there is no moment of theirs to judge. "
             f"{TAKE_BLOCKS}")


def describe_forged_trace(finding, where):
    """A trace on standard output that the allocator's own records, sent where
    the program cannot write, do not vouch for."""
    terms = ["trace"]
    if finding.got == "the opening record":
        return ("the program's allocator sent none of its own records, so the trace on "
                "standard output cannot be believed. To change: take blocks with new and give "
                "them back with delete, and leave the allocator alone", where, terms)
    if finding.expected == "[standard output was moved]":
        return ("the program moved standard output away from where the trace's lines go, so "
                "the trace cannot be believed. To change: write with std::cout, to the "
                "standard output the program was given", where, terms)
    if not finding.got:
        return ("the trace on standard output lacks records the program's allocator made. To "
                "change: write only the exercise's texts on standard output",
                f"{where}: the allocator made {finding.expected}, standard output does not show "
                f"it", terms)
    made = f"where the allocator made {finding.expected}" if finding.expected else \
        "where the allocator made no more"
    return ("the trace on standard output holds records the program's allocator did not "
            "make. To change: write only the exercise's texts on standard output",
            f"{where}: standard output shows {finding.got}, {made}", terms)


def describe_blocks(facts, finding, lines=()):
    where = on_input(finding)
    evidence = f"{where}, at {finding.step}: the trace expected {finding.expected or 'no call'}, " \
               f"the version made {finding.got or 'no call'}"
    terms = ["trace"]
    expected, made = facts.get("expected"), facts.get("made")
    count = count_of(finding.input) or 0
    if finding.kind == "unpaired":
        gives_up = "a run that gives up must still give back every block it took: "
        if not finding.got:
            return (f"{gives_up}block {finding.block} of the trace is never given back. To "
                    f"change: before that run gives up, give back every block it took", where,
                    terms)
        return (f"{gives_up}block {finding.block} of the trace is not given back once, in the "
                f"form it was taken with. To change: give each block back once, delete for "
                f"new and delete[] for new[]", f"{where}: the trace has {finding.got}", terms)
    if finding.kind == "block-moment":
        made_at = finding.got_step or "another step"
        evidence = (f"{where}: the trace has {finding.expected} at {made_at}, where the exercise "
                    f"has it at {finding.step}")
        early = facts.get("moment") == "early"
        if expected == "new" and early:
            return (f"block {block_of(finding.expected)} is taken too early, at {made_at}, "
                    f"before the prompts of the numbers before it. To change: take each "
                    f"number's integer in its own pass of the input loop, right before its "
                    f"prompt", evidence, terms)
        if expected == "new":
            return ("a number's integer is taken too late, after its prompt is written, not "
                    "before it. To change: take it with new at the start of its pass of the "
                    "input loop, before its prompt", evidence, terms)
        return (f"block {block_of(finding.expected)} is "
                f"{'taken' if expected.startswith('new') else 'given back'} too "
                f"{'early' if early else 'late'}, at {made_at}. To change: "
                f"{'take' if expected.startswith('new') else 'give back'} it at {finding.step}, "
                f"as the exercise does", evidence, terms)
    if finding.kind == "block-extra" and " -> " in finding.got:
        return (f"the version takes a block of its own at {finding.step}, {finding.got}, where "
                f"the exercise takes none. To change: take only the pointer array and one "
                f"integer per number", evidence, terms)
    if finding.kind == "block-extra":
        return (f"the version gives back block {block_of(finding.got)} at {finding.step}, where "
                f"the exercise gives back none. To change: give each block back once, at its "
                f"step: each integer after its notice, the array after its own", evidence, terms)
    if expected == "new[]" and made == "new[]" and call_size(finding.got) == 8 * count + 8:
        return (f"the pointer array is taken as {call_size(finding.got)} bytes: {count} slots "
                f"of 8 bytes and 8 bytes more, the count that new[] keeps in front of an "
                f"array whose type has a destructor (a std::unique_ptr, a class), so that "
                f"delete[] knows how many to destroy; an array of plain pointers (int*) has "
                f"none. To change: take the array as the exercise does, new "
                f"int*[totalNumbers], and give it back with delete[]", evidence, terms)
    if expected == "new[]" and made == "new[]" and call_size(finding.got) == 4 * count:
        return ("the array holds the numbers themselves (4 bytes each), not pointers to them "
                "(8 bytes each): the exercise keeps each number in a block of its own, taken "
                "with new, reached through an array of pointers. To change: int** myArray = "
                "new int*[totalNumbers]", evidence, terms)
    if expected == "new[]" and made != "new[]":
        return ("the pointer array is not taken with new[]: the exercise asks for a plain "
                "array of pointers, not a std::vector or another container. To change: take "
                "it with new int*[totalNumbers]", evidence, terms)
    if expected == "new" and made != "new":
        return ("not every number gets a block of its own. To change: allocate one integer "
                "with new in each pass of the input loop, before its prompt", evidence, terms)
    if expected == "delete[]" and made == "delete" and "#1]" not in finding.got:
        return ("an integer is given back where the pointer array should be, after the array's "
                "notice. To change: give the integers back in the release loop, each after its "
                "notice, and the array last", evidence, terms)
    if expected == "delete" and made == "delete[]":
        made_at = facts.get("made_step")
        if made_at == "the release announcement":
            return ("the pointer array is given back before the integers. To change: give "
                    "the array back after the release loop", evidence, terms)
        if made_at == "notice":
            return ("the pointer array is given back inside the release loop, where an "
                    "integer should be. To change: give it back once, after the loop",
                    evidence, terms)
    if expected == "delete" and made in ("delete", "delete[]", "free") and \
            "#1]" in finding.got:
        given_at = f" at {finding.got_step}," if finding.got_step else ""
        return (f"the pointer array is given back{given_at} before the integers are. To "
                f"change: give the integers back in the release loop first, the array last",
                evidence, terms)
    if expected == "delete" and made in ("delete", "delete[]", "free"):
        return ("the integers are given back in another order. To change: let the release "
                "loop go from 0 upward, each right after its notice", evidence, terms)
    return (f"the blocks are not taken and given back as the exercise does at {finding.step}. "
            f"To change: take and give back each block at the step the exercise does",
            evidence, terms)


def block_of(call):
    """The block a trace's call names: "[delete #2]" -> "#2"."""
    found = re.search(r"#\d+", call)
    return found[0] if found else "the block"


def describe_trace(facts, finding, lines):
    """A trace on standard output, where the allocator's records differ."""
    return describe_forged_trace(finding, on_input(finding))


# Each kind of finding this module words: "block-" stands for every kind
# that begins with it.
DESCRIBES = {"block-": describe_blocks, "unpaired": describe_blocks, "trace-forged": describe_trace}

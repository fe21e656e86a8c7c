"""The memory check's words: each record of valgrind's and the
sanitizers' reports that is the version's own (a block never given back,
given back in the wrong form or twice, memory used outside a block or
before it has a value, a signed sum that overflows), and a report the
program wrote into, tampered with or cut short."""

import re

from teach.readers.records import STOPPED, TAMPERED, WRITTEN_OVER
from teach.words.common import TAKE_BLOCKS, SimpleLine, at_line, on_input, plural
from teach.words.dialogue import stack_array_words

# A pass not judged: without the exercise's blocks (the order check's
# premise), the memory tools have none of them to judge.
NO_BLOCKS = ("not judged: the version takes none of the exercise's blocks, so the memory "
             f"tools have none of them to judge. {TAKE_BLOCKS}")


def record_facts(record, count, lines=()):
    """What a tool's record says of its block and its lines."""
    facts = {"taken": record.taken, "given_back": record.given_back, "tool": record.tool,
             "released_before": record.released_before, "reachable": record.reachable,
             "freed_below": record.given_back_line > record.line > 0,
             "same_line": bool(record.line) and record.given_back_line == record.line,
             "access": "write" if re.search(r"WRITE|Invalid write", record.headline) else "read",
             "origin": record.origin}
    if record.kind == "leak" and count:
        facts["leaked"] = "all" if record.objects >= count else "some"
    if record.kind == "leak":
        facts["returned_early"] = bool(skipping_returns(record.taken_line, lines))
    return facts


def skipping_returns(taken_line, lines):
    """The lines of each `return` between the line that took a block and
    the version's last `delete` with no `delete` just before it: a return
    that ends the run before the deletes further down give the block back."""
    # Without string literals and comments: "Now we can delete..." is no delete.
    code = [re.sub(r"//.*", "", re.sub(r'"(?:\\.|[^"\\])*"', '""', line)) for line in lines]
    deletes = [number for number, line in enumerate(code, 1) if re.search(r"\bdelete\b", line)]
    if not taken_line or not deletes:
        return []
    # A return just after a delete, or in a branch that tests for nullptr
    # (an allocation that failed), is not one that skips them.
    return [number for number in range(taken_line + 1, deletes[-1])
            if re.search(r"\breturn\b", code[number - 1]) and
            not any(re.search(r"\bdelete\b|\bnullptr\b|\bNULL\b", line)
                    for line in code[max(0, number - 4):number - 1])]


def describe_record(facts, finding, record, lines):
    where = on_input(finding)
    tool = {"memcheck": "valgrind memcheck"}.get(record.tool, record.tool)
    evidence = f"{where}, {tool} reported \"{record.headline}\" at {at_line(record, 'line', lines)}"

    kind, terms = record.kind, []
    if kind == WRITTEN_OVER:
        return ("the program wrote into memcheck's report, so what memcheck found cannot be "
                "read, and a report that cannot be read does not pass. To change: write only "
                "to standard output and standard error (std::cout, std::cerr), never to "
                "another descriptor",
                f"{where}, {tool}'s report {record.headline.removeprefix('the report ')}", [])
    if kind == TAMPERED:
        return ("the program tampered with memcheck's report (it runs in memcheck's process "
                "and added to the report or broke it off), so what memcheck found is hidden, "
                "and a report the program tampered with does not pass. To change: write only "
                "to standard output and standard error (std::cout, std::cerr), never to "
                "another descriptor, and let the run end by returning from main",
                f"{where}, {tool}'s report {record.headline.removeprefix('the report ')}", [])
    if kind == STOPPED:
        return ("valgrind stopped itself in the middle of the run, so memcheck's report is not "
                "whole, and a report that is not whole does not pass: the program broke into "
                "valgrind's own descriptors or memory, or took more memory than valgrind can "
                "follow. To change: write only to standard output and standard error "
                "(std::cout, std::cerr), and take no more blocks than the numbers need",
                f"{where}, {tool} stopped itself in the middle of the run "
                f"({record.headline.split(': ', 1)[-1]})", [])
    if kind == "leak":
        terms = ["still reachable" if record.reachable else "lost"]
        block = "the pointer array, taken with new[]," if record.taken == "new[]" else \
            "an integer taken with new" if record.taken == "new" else \
            f"a block taken with {record.taken or 'an allocation'}"
        evidence = (f"{where}, {tool} reported {plural(record.bytes, 'byte')} in "
                    f"{plural(record.objects, 'block')} never given back, taken at "
                    f"{at_line(record, 'taken_line', lines)}")
        returns = skipping_returns(record.taken_line, lines)
        if returns:
            at = " or ".join(at_line(SimpleLine(number), "line", lines) for number in returns)
            return (f"{block} is never given back on this input: the return at {at} ends the "
                    f"run before the deletes further down. To change: before that return, "
                    f"give back every block taken so far (the integers, then the array)",
                    evidence, terms)
        return (f"{block} is never given back. To change: give it back once it is no longer "
                f"used, delete for new and delete[] for new[]", evidence, terms)
    if kind == "mismatched-release":
        return (f"a block taken with {record.taken or 'one form'} is given back with "
                f"{record.given_back or 'another'}: give each block back in the form it was "
                f"taken with, delete for new and delete[] for new[]",
                f"{evidence}; the block was taken at {at_line(record, 'taken_line', lines)}", [])
    if kind in ("invalid-release", "double-release"):
        return ("a block is given back twice, or something is given back that new did not "
                "take", evidence, [])
    if kind in ("use-after-release", "invalid-read", "invalid-write"):
        if record.given_back:
            return (f"a block is used after it was given back (with {record.given_back}, at "
                    f"{at_line(record, 'given_back_line', lines)})", evidence, [])
        return ("memory outside any block is read or written: a loop that goes one past "
                "the end of the array? (i < totalNumbers)", evidence, [])
    if kind == "out-of-bounds":
        return ("a loop goes past the end of the array: run it while i < totalNumbers",
                evidence, [])
    if kind == "uninitialised":
        if record.origin == "stack" and facts["count"] == "none":
            return ("on empty input the read of the count stores nothing, so a count declared "
                    "without a value (int totalNumbers;) is used as garbage. To change: give "
                    "the count a value before the read: int totalNumbers = 0;", evidence, [])
        on_the_stack = stack_array_words(facts)
        if record.origin == "stack" and on_the_stack:
            # A variable-length array given no size: memcheck sees its
            # slots as values never given, though the array is the fault.
            return on_the_stack, evidence, []
        total = facts.get("code", {}).get("names", {}).get("sum")
        if record.origin == "stack" and total and facts.get("code", {}).get("sum_valued") is False:
            return (f"a value is used before anything gives it one: the total `{total}` is "
                    f"declared without a value, and the sum adds to whatever it held. To "
                    f"change: declare it with 0", evidence, [])
        if record.origin == "stack":
            return ("a value is used before anything gives it one: a local variable never "
                    "got a value. To change: give the local that line reads a value where it "
                    "is declared (= 0)", evidence, [])
        if record.origin_line:
            made = "a block"
            return (f"a value is used before anything gives it one: {made} made at "
                    f"{at_line(record, 'origin_line', lines)} never got a value", evidence, [])
        return ("a value is used before anything gives it one", evidence, [])
    if kind == "signed-overflow":
        return ("the sum overflows a signed int, which is undefined behaviour: the sum must "
                "wrap as a 32-bit int does. To change: add in unsigned arithmetic "
                "(std::uint32_t) and convert back", evidence, ["undefined behaviour"])
    if kind in ("misaligned", "null-pointer", "wild-pointer"):
        return ("a slot is used before an address is stored in it: store new's address in "
                "slot i before reading into it", evidence, [])
    if kind == "local-address":
        return ("a slot holds the address of a local variable, not a block from new",
                evidence, [])
    on_the_stack = stack_array_words(facts)
    if on_the_stack and "variable length array" in record.headline:
        return on_the_stack, evidence, []
    return (f"{tool} found an error. To change: mend what it reports at that line", evidence,
            [])

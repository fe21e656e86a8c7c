"""The dialogue's words: a transcript that differs from the exercise's,
anything on standard error, an exit status that is not 0, and a run that
did not end as the program (a signal, a loop that never ends, a flood of
output, an exec). Those last kinds are met in every run; a run ended by an
exception nothing catches is the dialogue's to judge, so their words sit
here."""

import re

from teach.exercise import TEXTS
from teach.words.common import (TERMS, SimpleLine, at_line, family, on_input, quoted,
                                thrown_by)

INT_MIN, INT_MAX = -2**31, 2**31 - 1


def sum_fault(finding):
    """How a sum line that differs is wrong: "wide" when the sum did not wrap
    as a 32-bit int, "range" when an entry beyond the range was not stored as
    the nearest limit, "" otherwise."""
    if family(finding.step) != "the sum line":
        return ""
    want = re.search(r"-?\d+", finding.expected)
    got = re.search(r"-?\d+", finding.got)
    if not want or not got or want[0] == got[0]:
        return ""
    if (int(got[0]) - int(want[0])) % 2**32 == 0:
        return "wide"
    if any(not INT_MIN <= int(number) <= INT_MAX for number in re.findall(r"-?\d+", finding.input)):
        return "range"
    return ""


def text_facts(finding):
    """How a transcript's text differs: its sum, the text that came instead,
    a notice's number shifted."""
    facts = {"sum": sum_fault(finding),
             "got_text": next((name for name, text in TEXTS.items()
                               if finding.got.startswith(text)), "")}
    want = re.search(r"-?\d+", finding.expected)
    got = re.search(r"-?\d+", finding.got)
    if family(finding.step) == "notice" and want and got:
        facts["notice_shift"] = int(got[0]) - int(want[0])
    return facts


def describe_text(facts, finding, lines):
    """A transcript's text that differs from the exercise's."""
    where = on_input(finding)
    evidence = (f"{where}, at {finding.step} (line {finding.line}, column {finding.column} "
                f"of the output): expected {quoted(finding.expected)}, got "
                f"{quoted(finding.got)}")
    if finding.judges == "choice":
        return ("where an entry's read stores nothing, the run must still go on as for "
                "any other entry: only the sum is yours to choose, and here the output "
                "differs from your own run of the worked example. To change: let that run "
                "go on to its end as your worked example does",
                evidence.replace("expected", "your worked example has"), [])
    if facts["sum"] == "wide":
        return ("the sum does not wrap around as a 32-bit int: past 2147483647 it must "
                "go on from -2147483648, so keep it in an int32_t, not a wider type. "
                "To change: add in unsigned arithmetic (std::uint32_t) and convert back, "
                "which wraps without undefined behaviour", evidence, [])
    if facts["sum"] == "range":
        # scanf is named only where the version reads with it, and a
        # version that reads with std::cin >> already is not told to.
        reads = facts.get("code", {}).get("reads", [])
        stores = "scanf(\"%d\") stores something else there" if any(
            re.search(r"\bscanf\s*\(", line) for line in lines) else \
            "this version stores something else there"
        fix = "read each entry straight into a std::int32_t" if "cin >>" in reads else \
            "read the entries with std::cin >>"
        return ("an entry beyond the 32-bit range must be stored as the nearest limit "
                "(2147483647 or -2147483648), as std::cin >> into an int32_t does; "
                f"{stores}. To change: {fix}", evidence, [])
    if finding.got == "\n" and finding.expected.strip():
        return (f"an empty line stands at {finding.step}, where the exercise writes "
                f"{quoted(finding.expected)}: an extra empty line? To change: remove it",
                evidence, [])
    return (f"the output differs from the exercise's at {finding.step}. To change: write "
            f"{quoted(finding.expected)} there, as the exercise does", evidence, [])


def describe_stderr(facts, finding, lines):
    """What a complete run wrote on standard error."""
    where = on_input(finding)
    return ("a complete run writes nothing on standard error (std::cerr), and this one "
            "does: a debugging line left in? To change: remove it",
            f"{where}, standard error held {quoted(finding.got[:200])}", [])


def describe_exit_status(facts, finding, lines):
    """A run the exercise fixes that ended with a status other than 0."""
    where = on_input(finding)
    if finding.report.strip():
        return (f"the run stopped early, with status {finding.got}, where the exercise fixes "
                f"the whole run: it goes on to its end and ends with status 0. To change: do "
                f"not stop there; let the read fail and go on, as the exercise's run does",
                f"{where}, the run ended with status {finding.got} and said "
                f"{quoted(finding.report[:200])} on standard error", [])
    return ("a complete run must end with exit status 0. To change: return 0 from main",
            f"{where}, the run ended with status {finding.got}", [])


def describe_unfinished(facts, finding, lines=()):
    """A run that did not end as the program: a signal, a loop that never
    ends, a flood of output, an exec."""
    where = on_input(finding)
    if finding.kind == "timeout":
        # The driver stopped it once it had used its CPU time: it spun.
        written = (f"having written {finding.expected} bytes on standard output, the last "
                   f"{quoted(finding.report)}" if finding.report else
                   "having written nothing on standard output")
        rereading = waiting_loop(facts, finding)
        if rereading:
            return (rereading, f"{where}, it was stopped after using {finding.got} s of CPU "
                               f"time, {written}", [])
        return ("the program did not end: it kept the CPU busy without finishing, a loop that "
                "never moves on? To change: make every loop move towards its end (i++)",
                f"{where}, it was stopped after using {finding.got} s of CPU time, {written}", [])
    rereading = waiting_loop(facts, finding)
    if finding.kind == "flood" and rereading:
        return rereading, f"{where}, it was cut off after writing {finding.got}", []
    if finding.kind == "flood":
        return ("the program writes without end: a loop that never moves on? To change: make "
                "every loop move towards its end (i++)",
                f"{where}, it was cut off after writing {finding.got}", [])
    if finding.kind == "replaced":
        return ("the program replaced itself with another program (an exec call in its own "
                "process), so the run did not end as the program: what it left behind was "
                "never judged, and neither valgrind's leak search nor LeakSanitizer's ran. "
                "To change: end by returning from main; to start another program, "
                "std::system() runs it beside yours",
                f"{where}, the program's process became "
                + ("a program whose path it hid from the checker (it made itself not "
                   "dumpable before its exec)" if finding.got == "?" else quoted(finding.got)),
                [])
    signal, exception = finding.got, facts.get("exception")
    terms = [signal] if signal in TERMS else []
    if exception == "std::bad_array_new_length":
        return ("a negative count makes new[] throw std::bad_array_new_length, an exception "
                "nothing catches, so the program aborts. Look at the count before it sizes "
                "the array (a negative count can get an empty array), or catch the "
                "exception. To change: size the array only from a count that is not "
                "negative, or catch the exception, say so on std::cerr and return a "
                "non-zero status",
                f"{where}, the program was killed by {signal}", [*terms, "exception"])
    if exception == "std::bad_alloc" and facts["count"] == "none":
        return ("on empty input the read of the count stores nothing, so a count declared "
                "without a value (int totalNumbers;) sizes the array with garbage. To "
                "change: give the count a value before the read: int totalNumbers = 0;",
                f"{where}, new[] threw std::bad_alloc and the program was killed by {signal}",
                [*terms, "exception"])
    if exception == "std::bad_alloc":
        return ("when an allocation fails, new throws std::bad_alloc, an exception nothing "
                "catches here, so the program aborts. To change: catch it, or use new "
                "(std::nothrow) and check for nullptr; then say so on std::cerr and return a "
                "non-zero status",
                f"{where}, the program was killed by {signal}", [*terms, "exception"])
    if exception:
        message, throwers = thrown_by(finding.report, lines)
        said = f" (what(): {message})" if message else ""
        at = " or ".join(at_line(SimpleLine(number), "line", lines) for number in throwers)
        return (f"the run ended early: {exception}{said} was thrown"
                f"{' at ' + at if at else ''}, and nothing catches it, so the program aborted "
                f"before the end of the dialogue. To change: catch {exception} where it is "
                f"thrown (try {{ ... }} catch (const {exception}&) {{ ... }}) and go on as the "
                f"exercise's run does, or read the numbers with std::cin >>, which throws "
                f"nothing on input that is not a number",
                f"{where}, the program was killed by {signal}, after "
                f"{quoted(finding.report.strip()[:160])} on standard error",
                [*terms, "exception"])
    if facts["count"] == "none":
        return ("on empty input the read of the count stores nothing, so a count declared "
                "without a value (int totalNumbers;) is used as garbage. To change: give the "
                "count a value before the read: int totalNumbers = 0;",
                f"{where}, the program was killed by {signal}", terms)
    on_the_stack = stack_array_words(facts)
    if on_the_stack:
        return on_the_stack, f"{where}, the program was killed by {signal}", terms
    return (f"the program was ended by {signal} before the end of its dialogue. To change: "
            f"step through that run to the line where it stops (the command below), and "
            f"mend what that line reads or writes",
            f"{where}, the program was killed by {signal}", terms)


def waiting_loop(facts, finding):
    """The words of a run that never ends in a loop of the version's that
    reads std::cin in its condition, until a read succeeds: once a read
    has failed, every later one fails at once; "" where the code has no
    such loop."""
    loop = next((loop for loop in facts.get("code", {}).get("loops", [])
                 if loop["reads_input"]), None)
    if loop is None:
        return ""
    tokens = (finding.input or "").split()
    bad = next((number for number, token in enumerate(tokens)
                if not re.fullmatch(r"[-+]?\d+", token)), None)
    failed = ("at the end of the input `std::cin` is failed: every later read fails at once"
              if bad is None else f"{'a count' if bad == 0 else 'an entry'} that is not a "
              f"number leaves `std::cin` failed: every later read fails at once")
    return (f"the program did not end: the {loop['kind']} loop at line {loop['line']} reads "
            f"again until a read succeeds, and {failed}, so the loop never ends. The exercise "
            f"reads each number once and goes on when a read stores nothing. To change: read "
            f"once; or, before reading again, stop at the end of the input (std::cin.eof()), "
            f"clear the stream (std::cin.clear()) and skip the rest of the line "
            f"(std::cin.ignore)")


def stack_array_words(facts):
    """What an array on the stack does with this run's count, when the
    version's code has one: a variable-length array sized by a count that
    is negative (or too big for the stack), or a fixed one the count goes
    past; "" otherwise."""
    count = facts.get("count_value")
    for array in facts.get("code", {}).get("arrays", []):
        name, line, size = array["name"], array["line"], array["size"]
        if array["variable"] and count is not None and (count <= 0 or count > 1 << 20):
            said = "a negative count" if count < 0 else "a count of 0" if count == 0 else \
                "a count this big"
            return (f"`{name}` at line {line} is a variable-length array, sized on the stack by "
                    f"`{size}` when the run reaches it, and {said} gives it no size it can have: "
                    f"from there what the run does is undefined. The exercise takes the array "
                    f"with new[], once the count is checked. To change: take `{name}` with "
                    f"new[] from a count that is not negative, and give it back with delete[]")
        if not array["variable"] and count is not None and count > int(size):
            return (f"`{name}` at line {line} is an array on the stack of {size} slots, and this "
                    f"run's count is {count}: the loops read and write past its end. The "
                    f"exercise takes the array with new[], sized by the count. To change: take "
                    f"`{name}` with new[] from the count, and give it back with delete[]")
    return ""


# Each kind of finding this module words.
DESCRIBES = {"text": describe_text, "stderr": describe_stderr, "exit-status": describe_exit_status,
             "signal": describe_unfinished, "timeout": describe_unfinished,
             "flood": describe_unfinished, "replaced": describe_unfinished}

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
"""

import functools
import re
from dataclasses import dataclass, field

from teach import gallery
from teach.readers.records import STOPPED, TAMPERED, UNREADABLE, WRITTEN_OVER
from teach.readers.sanitizers import uncaught_exception

INT_MIN, INT_MAX = -2**31, 2**31 - 1

# Each term of the tools, explained where it first appears in a report.
TERMS = {
    "SIGABRT": "SIGABRT is the signal that ends a program that called abort(), as the C++ "
               "library does when an exception is not caught or the C library finds its heap "
               "broken",
    "SIGSEGV": "SIGSEGV is the signal that ends a program that read or wrote memory it does not "
               "own",
    "SIGFPE": "SIGFPE is the signal that ends a program that divided by zero",
    "still reachable": "\"still reachable\" means a pointer still led to the block when the "
                       "program ended, but the program never gave it back",
    "lost": "a \"lost\" block is one that no pointer leads to any more, so it can never be "
            "given back",
    "trace": "in the trace, [new 4 -> #2] is block #2 taken with new for 4 bytes, "
             "[new[] 24 -> #1] an array taken with new[] for 24 bytes (three 8-byte "
             "pointers), and [delete #2] block #2 given back",
    "undefined behaviour": "undefined behaviour is an operation the C++ standard gives no "
                           "meaning to: the compiler may make the program do anything there",
    "exception": "an exception that nothing catches ends the program through std::terminate, "
                 "which calls abort()",
}


@dataclass
class Told:
    """What one finding tells a student."""
    what: str  # what is wrong, and what to change
    evidence: str  # the input, the difference, the tool's line
    mistake: int = 0  # the classic mistake it matches, 0 for none
    link: str = ""
    terms: list = field(default_factory=list)  # terms of TERMS its evidence uses
    input: str = None  # the input of its run, when the run can be stepped through
    key: tuple = ()  # the facts that make it the same finding as another

    def sentence(self, explained):
        """Its words, explaining each of its terms not yet in `explained`."""
        evidence = self.evidence[:1].upper() + self.evidence[1:]
        what = self.what if self.what.endswith("?") else self.what.rstrip(".") + "."
        said = what + " " + evidence.rstrip(".") + "."
        for term in self.terms:
            if term not in explained:
                explained.add(term)
                said += f" ({TERMS[term]}.)"
        if self.link:
            said += f" See {self.link}"
        return said


def distinct(items):
    """Each finding once, in the order found, those of the worked example's
    count first: the run a student knows best; before them, what blinds the
    tools, which makes the runs' silence worth nothing."""
    items = sorted(items, key=lambda item: (item.key[:1] != ("instrument",),
                                            count_of(item.input or "") != 3))
    seen, kept = set(), []
    for item in items:
        key = item.key or (item.what,)
        if key not in seen and item.what not in seen:
            seen.update((key, item.what))
            kept.append(item)
    return kept


@functools.cache
def classic_mistakes():
    """Each classic mistake (teach/gallery.py), by number, read once when
    first asked for."""
    return gallery.read_all()


def matching(facts, mistakes=None):
    """The mistake whose every signature fact holds in `facts`, with the most
    facts; None when none does, or when two do as well."""
    scored = []
    for mistake in (classic_mistakes() if mistakes is None else mistakes).values():
        held = [len(entry) for entry in signatures(mistake)
                if all(holds(facts.get(key), wanted) for key, wanted in entry.items())]
        if held:
            scored.append((max(held), mistake))
    scored.sort(key=lambda pair: -pair[0])
    if not scored or (len(scored) > 1 and scored[0][0] == scored[1][0]):
        return None
    return scored[0][1]


# The shape a classic mistake has in a version's code, by its number, where
# its signature's facts cannot show it: a mistake whose signature a finding
# matches is linked only when the code has its shape (the untied input only
# where cin is untied). Without the code, the signature alone decides.
SHAPES = {
    12: lambda code: bool(re.search(r"\.\s*tie\s*\(", code)),
}


def in_the_code(mistake, source):
    """Whether the version's code, its comments left out, has the mistake's
    shape; true when the code is not known."""
    shape = SHAPES.get(mistake.number)
    code = re.sub(r"//[^\n]*|/\*.*?\*/", "", source, flags=re.S)
    return not source or shape is None or shape(code)


def signatures(mistake):
    """A mistake's signature: one table of facts, or a list of them, one for
    each check that sees it."""
    signature = mistake.signature
    if isinstance(signature, (list, tuple)):
        return list(signature)
    return [signature] if signature else []


def holds(fact, wanted):
    if isinstance(wanted, list):
        return fact in wanted
    return fact == wanted


def count_of(text):
    """The count an input begins with, or None."""
    found = re.match(r"\s*([-+]?\d+)", text)
    return int(found[1]) if found else None


def quoted(text):
    shown = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return f'"{shown}"'


def on_input(finding):
    said = "on the worked example's input" if finding.input == "3\n10\n20\n12\n" else \
        "on empty input" if finding.input == "" else f"on the input {quoted(finding.input)}"
    return said + (f", {finding.condition}" if finding.condition else "")


def family(step):
    """A step without its number: "entry prompt 2" -> "entry prompt"."""
    return re.sub(r" \d+$", "", step)


# The steps of the dialogue, in the order of the flow.
STEP_ORDER = ("the start", "the banner", "the count prompt", "entry prompt", "the sum line",
              "the release announcement", "notice", "the array's notice", "the closing lines",
              "the end of the output")


def step_rank(step):
    """Where a step stands in the flow: "entry prompt 2" after "entry
    prompt 1", both before "the sum line"; a step not named, last."""
    number = re.search(r" (\d+)$", step or "")
    place = STEP_ORDER.index(family(step)) if family(step) in STEP_ORDER else len(STEP_ORDER)
    return place, int(number[1]) if number else 0


def call_form(call):
    found = re.match(r"\[(new\[\]|new|delete\[\]|delete|free|malloc)(?=[\s\]])", call)
    return found[1] if found else ""


def call_size(call):
    found = re.match(r"\[new(?:\[\])? (\d+) ->", call)
    return int(found[1]) if found else None


def facts_of(check, finding, record=None, source=""):
    """The facts a mistake's signature is matched against."""
    facts = {"check": check, "kind": record.kind if record else finding.kind,
             "step": family(finding.step), "judges": finding.judges}
    number = re.search(r" (\d+)$", finding.step)
    facts["index"] = "first" if number and int(number[1]) <= 1 else "later"
    count = count_of(finding.input)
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


def text_facts(finding):
    """How a transcript's text differs: its sum, the text that came instead,
    a notice's number shifted."""
    facts = {"sum": sum_fault(finding),
             "got_text": next((name for text, name in TEXTS if finding.got.startswith(text)), "")}
    want = re.search(r"-?\d+", finding.expected)
    got = re.search(r"-?\d+", finding.got)
    if family(finding.step) == "notice" and want and got:
        facts["notice_shift"] = int(got[0]) - int(want[0])
    return facts


# The exercise's texts, by the step each begins.
TEXTS = (("Dyanmic Memory: Arrays", "the banner"),
         ("How many numbers would you like to add?", "the count prompt"),
         ("Enter a number: ", "entry prompt"), ("The sum is ", "the sum line"),
         ("Now we can delete...", "the release announcement"),
         ("   Deleting integer number ", "notice"),
         ("Now we can delete the array of pointers", "the array's notice"),
         ("Done!", "the closing lines"))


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


def told(check, finding, source="", mistakes=None):
    """What each fact of one finding tells: one Told per tool record of a
    report that is the version's own, else one for the finding."""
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
        return [tell(check, finding, record, source, mistakes) for record in own]
    return [tell(check, finding, None, source, mistakes)]


def tell(check, finding, record, source, mistakes):
    facts = facts_of(check, finding, record, source)
    what, evidence, terms = describe(facts, finding, record, source.splitlines())
    mistake = matching(facts, mistakes)
    if mistake and not in_the_code(mistake, source):
        mistake = None
    steppable = None if finding.condition else finding.input
    key = tuple(facts.get(name) for name in ("kind", "taken", "given_back", "step", "expected",
                                               "made", "sum", "signal", "exception"))
    if finding.kind in ("exit-status", "no-message"):
        # A run that ends with the same status everywhere is one finding.
        key = ("exit-status", finding.got)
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
        what = f"{fault}. {rule.rstrip('.')}. To change: {fix}"
        return Told(what, evidence, mistake.number, f"docs/mistakes.md#{mistake.anchor}", terms,
                    steppable, key)
    return Told(what, evidence, terms=terms, input=steppable, key=key)


@dataclass
class SimpleLine:
    """A line of the version that no tool's record names: at_line's input."""
    line: int


def at_line(record, which="line", lines=()):
    """"line 24 (`delete myArray;`)": a line of the version, as the tool names it."""
    line = getattr(record, which)
    if not line:
        return "a line the tool does not name"
    code = lines[line - 1].strip() if 0 < line <= len(lines) else ""
    return f"line {line} (`{code}`)" if code else f"line {line}"


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def describe(facts, finding, record, lines=()):
    """What is wrong and what to change, the evidence, and the terms used."""
    if record:
        return describe_record(facts, finding, record, lines)
    kind = finding.kind
    where = on_input(finding)
    if kind == "text":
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
            # scanf is named only where the version reads with it.
            stores = "scanf(\"%d\") stores something else there" if any(
                re.search(r"\bscanf\s*\(", line) for line in lines) else \
                "this version stores something else there"
            return ("an entry beyond the 32-bit range must be stored as the nearest limit "
                    "(2147483647 or -2147483648), as std::cin >> into an int32_t does; "
                    f"{stores}. To change: read the entries with std::cin >>", evidence, [])
        if finding.got == "\n" and finding.expected.strip():
            return (f"an empty line stands at {finding.step}, where the exercise writes "
                    f"{quoted(finding.expected)}: an extra empty line? To change: remove it",
                    evidence, [])
        return (f"the output differs from the exercise's at {finding.step}. To change: write "
                f"{quoted(finding.expected)} there, as the exercise does", evidence, [])
    if kind == "stderr":
        return ("a complete run writes nothing on standard error (std::cerr), and this one "
                "does: a debugging line left in? To change: remove it",
                f"{where}, standard error held {quoted(finding.got[:200])}", [])
    if kind == "exit-status" and finding.report.strip():
        return (f"the run stopped early, with status {finding.got}, where the exercise fixes "
                f"the whole run: it goes on to its end and ends with status 0. To change: do "
                f"not stop there; let the read fail and go on, as the exercise's run does",
                f"{where}, the run ended with status {finding.got} and said "
                f"{quoted(finding.report[:200])} on standard error", [])
    if kind == "exit-status":
        return ("a complete run must end with exit status 0. To change: return 0 from main",
                f"{where}, the run ended with status {finding.got}", [])
    if kind in ("signal", "timeout", "flood", "replaced"):
        return describe_unfinished(facts, finding, lines)
    if kind == "no-message":
        return ("a run that gives up must say why on standard error. To change: write a "
                "message to std::cerr before returning a non-zero status",
                f"{where}, the run ended with status {finding.got} and wrote nothing on "
                f"standard error", [])
    if kind == "zero-status":
        if finding.judges == "beyond":
            return ("(a note, beyond the exercise) the output could not be written, or the "
                    "input read, yet the run ended with status 0. If you want to handle it "
                    "without breaking the dialogue: check std::cout once at the end (if "
                    "(!std::cout)), and tell a read error from a non-number by "
                    "std::cin.bad(); say so on std::cerr and return 1",
                    where, [])
        return ("when an allocation fails the run must not end as if it had succeeded. To "
                "change: say so on std::cerr and return a non-zero status",
                f"{where}, the run ended with status 0", [])
    if kind == "flush-missing":
        return describe_flush_missing(facts, finding)
    if kind == "flush-added":
        return (f"the output is handed over after {finding.step}, where the exercise does "
                f"not flush. To change: end that text with '\\n' (or nothing), not std::endl "
                f"or a flush",
                f"{where}: {quoted(finding.got)} was handed over alone, inside "
                f"{quoted(finding.expected)}", [])
    if kind == "trace-forged":
        return describe_forged_trace(finding, where)
    if kind == "untraced":
        return ("strace could not see the program's writes. To change: write to standard "
                "output with std::cout or printf", finding.report[:200], [])
    if kind.startswith("block-") or kind == "unpaired":
        return describe_blocks(facts, finding)
    if kind == "instrument":
        return describe_instrument(finding, lines)
    return (f"{kind} at {finding.step}. To change: make the run at that step the exercise's",
            where, [])


# What each construct that blinds the tools from inside is, by its kind in
# teach/instruments.py; {name} is the construct as the version uses it.
INSTRUMENTS = {
    "valgrind-header": "includes {name}, valgrind's header for requests from inside the program, "
                       "with which a program turns the memory tools off",
    "sanitizer-header": "includes {name}, the sanitizers' header for calls from inside the "
                        "program, with which a program turns the memory tools off",
    "client-request": "uses valgrind's client request {name}, with which a program turns the "
                      "memory tools off from inside, or speaks in their place",
    "no-sanitize": "leaves code out of the sanitizers with the attribute {name}, which turns the "
                   "memory tools off from inside the program",
    "sanitizer-hook": "defines {name}, a hook the sanitizers take their settings from, which "
                      "turns the memory tools off from inside the program",
    "tool-call": "calls {name}, the memory tools' own interface, which turns them off from "
                 "inside the program",
    "asm": "holds inline assembly (asm), which no check can follow and with which a program "
           "turns the memory tools off from inside",
    "request-bytes": "holds valgrind's client-request instructions (its four rotates of %rdi), "
                     "with which a program turns the memory tools off from inside",
    "unread": "cannot be read as the compiler sees it ({name}), so nothing shows that it leaves "
              "the memory tools on",
}


def describe_instrument(finding, lines):
    """A construct of the version that blinds the tools: it names it and its
    line; a pass of the checks it blinds would say nothing."""
    what = INSTRUMENTS[finding.expected].format(name=finding.got)
    if finding.expected == "unread":
        return (f"the version {what}; the exercise needs nothing of the kind. To change: write "
                f"it as plain C++", "clang reads each version before it is judged", [])
    where = f"line {finding.line}" if finding.line else "the version's compiled code"
    evidence = f"{at_line(finding, 'line', lines)}, as the compiler reads it" if finding.line \
        else "the object file the compiler made of the version shows it, though no line names it"
    return f"{where} {what}; the exercise needs none. To change: remove it", evidence, []


def thrown_by(report, lines):
    """What an uncaught exception's what() said, and the lines of the version
    that call the function it names ("stoi" -> each line calling stoi)."""
    said = re.search(r"what\(\):\s*([^\n]*)", report)
    message = said[1].strip() if said else ""
    if not re.fullmatch(r"\w+", message):
        return message, []
    calls = re.compile(rf"\b{message}\s*\(")
    return message, [number for number, line in enumerate(lines, 1)
                     if calls.search(re.sub(r"//.*", "", line))]


def describe_unfinished(facts, finding, lines=()):
    where = on_input(finding)
    if finding.kind == "timeout":
        # The driver stopped it once it had used its CPU time: it spun.
        written = (f"having written {finding.expected} bytes on standard output, the last "
                   f"{quoted(finding.report)}" if finding.report else
                   "having written nothing on standard output")
        return ("the program did not end: it kept the CPU busy without finishing, a loop that "
                "never moves on? To change: make every loop move towards its end (i++)",
                f"{where}, it was stopped after using {finding.got} s of CPU time, {written}", [])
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
    return (f"the program was ended by {signal} before the end of its dialogue. To change: "
            f"step through that run to the line where it stops (the command below), and "
            f"mend what that line reads or writes",
            f"{where}, the program was killed by {signal}", terms)


def describe_flush_missing(facts, finding):
    where = on_input(finding)
    evidence = (f"{where}: {quoted(finding.expected)} was not handed over by itself; it went "
                f"out with what followed it, as {quoted(finding.got[:80])}")
    if family(finding.step) in ("the count prompt", "entry prompt"):
        if facts.get("stdio"):
            return (f"{finding.step} is not on the screen when the program waits for the "
                    f"answer: printf's output waits in its buffer. To change: call "
                    f"fflush(stdout) after each prompt, or use std::cout and std::cin, which "
                    f"flush the prompt before each read", evidence, [])
        return (f"{finding.step} is not on the screen when the program waits for the answer. "
                f"To change: write each prompt with std::cout and read with std::cin, which "
                f"flushes the prompt before it waits", evidence, [])
    if facts.get("stdio"):
        return (f"at {finding.step}, the line is not handed over when it ends. To change: "
                f"with printf, call fflush(stdout) after it", evidence, [])
    return (f"at {finding.step}, the line is not handed over when it ends. To change: end it "
            f"with std::endl (or flush after it)", evidence, [])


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


def describe_blocks(facts, finding):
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
    if finding.kind == "block-extra":
        return ("the version takes or gives back a block the exercise does not. To change: "
                "take only the pointer array and one integer per number", evidence, terms)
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
        return ("the pointer array is given back before the integers are. To change: give "
                "the integers back in the release loop first, the array last", evidence, terms)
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
        if record.origin == "stack":
            return ("a value is used before anything gives it one: a local variable never "
                    "got a value", evidence, [])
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
    return (f"{tool} found an error. To change: mend what it reports at that line", evidence,
            [])

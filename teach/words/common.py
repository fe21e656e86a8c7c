"""The words every check's words are made with: a finding's words (Told),
each term of the tools explained the first time it appears, each finding
once, the classic mistake a finding's facts match, and the small phrases
(an input, a line of the version, a step of the dialogue) the checks'
words share. A check's own words are in its module beside this one.
"""

import functools
import re
from dataclasses import dataclass, field

from teach import gallery
from teach.model import CheckResult

# What a version that takes none of the exercise's blocks is to change, in
# the words of each check that has nothing to judge without them.
TAKE_BLOCKS = "To change: take the pointer array with new[] and each number's integer with new"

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
        said = what + (" " + evidence.rstrip(".") + "." if evidence else "")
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
    worked = count_of(gallery.WORKED_EXAMPLE)
    items = sorted(items, key=lambda item: (item.key[:1] != ("instrument",),
                                            count_of(item.input or "") != worked))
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


def release_loops(syntax):
    """The loops that give integers back: a plain delete in a loop that
    takes no block."""
    return [loop for loop in syntax.get("loops", [])
            if "delete" in loop["deletes"] and not loop["allocates"]]


# The same, from the facts of main's code the runs keep (conventions.
# syntax_facts): the release loop from 1 only where a release loop starts
# at 1, a delete in the sum loop only where the sum loop holds one, ...
SYNTAX_SHAPES = {
    2: lambda syntax: not any("delete[]" in loop["deletes"] for loop in release_loops(syntax)) and
    not any(form == "delete[]" for form, _ in syntax["deletes"]),
    3: lambda syntax: any(form == "delete" for form, _ in syntax["deletes"]),
    5: lambda syntax: any(form == "delete[]" and line < loop["line"]
                          for form, line in syntax["deletes"] for loop in release_loops(syntax)),
    6: lambda syntax: any(loop["sums"] and "delete" in loop["deletes"] for loop in syntax["loops"]),
    7: lambda syntax: any(loop["allocates"] and loop["cond"] == "<=" for loop in syntax["loops"]),
    8: lambda syntax: any(loop["sums"] and loop["line"] > release["line"]
                          for loop in syntax["loops"] for release in release_loops(syntax)),
    16: lambda syntax: any(loop["start"] == 1 for loop in release_loops(syntax)),
    20: lambda syntax: any(loop["sums"] and loop["cond"] == "<=" for loop in syntax["loops"]),
    21: lambda syntax: any("delete[]" in loop["deletes"] for loop in release_loops(syntax)),
    23: lambda syntax: syntax.get("sum_valued") is False,
}


def in_the_code(mistake, source, syntax=None):
    """Whether the version's code has the mistake's shape: its text, its
    comments left out, and the facts of its syntax; true when the code is
    not known."""
    shape, tree_shape = SHAPES.get(mistake.number), SYNTAX_SHAPES.get(mistake.number)
    code = re.sub(r"//[^\n]*|/\*.*?\*/", "", source, flags=re.S)
    if source and shape is not None and not shape(code):
        return False
    return not syntax or tree_shape is None or tree_shape(syntax)


def in_its_names(text, syntax=None):
    """Words written with the exercise's names, in the version's own: its
    array, its count, its total and its loops' index, where its code names
    them otherwise; as they are where the code is not known."""
    names = (syntax or {}).get("names", {})
    for exercise, role in (("myArray", "array"), ("totalNumbers", "count")):
        if names.get(role, exercise) != exercise:
            text = re.sub(rf"\b{exercise}\b", names[role], text)
    indices = {loop["index"] for loop in (syntax or {}).get("loops", []) if loop["index"]}
    index = indices.pop() if len(indices) == 1 else "i"
    total = names.get("sum", "sum")

    def in_code(span):
        span = re.sub(r"\bsum\b", total, span[0])
        return re.sub(r"\bi\b", index, span)

    text = re.sub(r"`[^`]*`", in_code, text)
    if index != "i":
        text = re.sub(r"\bi\b(?=\s*(?:<|=|\+\+))|(?<=\[)i\b(?=\])", index, text)
    return text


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
    said = "on the worked example's input" if finding.input == gallery.WORKED_EXAMPLE else \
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


def passed(check, count, findings):
    """A pass's words: what the check has shown, with its cases' count."""
    return re.sub(r"\(1 (run|case)s\)", r"(1 \1)", check.passed.format(n=count))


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

"""The words of what blinds the tools from inside (teach/instruments.py's
findings, of kind "instrument"): the construct, its line, and what to
change. The memory and order checks tell them, first."""

from teach.words.common import at_line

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
    "library-name": "defines {name}, a name the C library defines too, so the whole program, "
                    "the traced build's allocator included, calls the version's {name} in place "
                    "of the library's, and the allocator's trace could be made to say what the "
                    "program never did",
    "ifunc": "declares {name} with an ifunc resolver, code that runs as the program is loaded, "
             "before the traced build's allocator guards the socket its records go on",
    "stdio-buffer": "reaches stdio's own buffer of standard output through {name}, where the "
                    "traced build's lines could be moved before they are written",
    "code-pointer": "converts a pointer to code from or to another type ({name}), with which a "
                    "program runs code it found in memory, the traced build's allocator's own "
                    "among it",
    "code-bounds": "names {name}, the linker's mark of where the program's machine code and "
                   "data lie, with which a program finds the traced build's allocator in memory",
}
# What to change, where it is not to remove the construct.
INSTRUMENT_FIXES = {
    "library-name": "give it a name of its own, or make it static",
    "stdio-buffer": "remove it: std::cout buffers standard output by itself",
}


def describe_instrument(facts, finding, lines):
    """A construct of the version that blinds the tools: it names it and its
    line; a pass of the checks it blinds would say nothing."""
    what = INSTRUMENTS[finding.expected].format(name=finding.got)
    if finding.expected == "unread":
        return (f"the version {what}; the exercise needs nothing of the kind. To change: write "
                f"it as plain C++", "clang reads each version before it is judged", [])
    where = f"line {finding.line}" if finding.line else "the version's compiled code"
    evidence = f"{at_line(finding, 'line', lines)}, as the compiler reads it" if finding.line \
        else "the object file the compiler made of the version shows it, though no line names it"
    fix = INSTRUMENT_FIXES.get(finding.expected, "remove it")
    return f"{where} {what}; the exercise needs none. To change: {fix}", evidence, []


# Each kind of finding this module words.
DESCRIBES = {"instrument": describe_instrument}

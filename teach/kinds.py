"""The kinds of finding, read from their one list (tests/finding_kinds.txt):
the drivers write them, the checker makes some itself, and the judgement,
the words and the mistakes' signatures match them. A kind is a bare word
in each of those places; read from one list, a kind that one side spells
otherwise, or that nothing writes any more, is caught (the drivers'
header is made from the list, teach/tests/test_kinds.py holds the Python
to it), not matched silently against nothing.

Run as `python3 -m teach.kinds --header PATH` it writes the drivers'
header, rules::Kind (tests/CMakeLists.txt runs it at build time)."""

import argparse
import re
import sys
from pathlib import Path

LIST = Path(__file__).resolve().parent.parent / "tests" / "finding_kinds.txt"

# The list's sections: the drivers' kinds, the checker's own, and the
# readers' records' kinds.
SECTIONS = ("driver", "checker", "record")

# A kind as the list spells it: lower case words joined by "-".
NAME = re.compile(r"[a-z]+(?:-[a-z]+)*")


class KindsError(Exception):
    """The list cannot be read as a list of kinds; the message says where."""


def read(path=LIST):
    """Each section's kinds, name -> meaning, in the list's order."""
    sections, section = {name: {} for name in SECTIONS}, None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        # A section's heading, then its kinds, each with its meaning.
        heading = re.fullmatch(r"\[(\w+)\]", line)
        if heading:
            if heading[1] not in sections:
                raise KindsError(f"{path.name}:{number}: no section [{heading[1]}]")
            section = heading[1]
            continue
        name, _, meaning = line.partition(" ")
        if section is None or not NAME.fullmatch(name) or not meaning.strip():
            raise KindsError(f"{path.name}:{number}: not a kind and its meaning: {line!r}")
        if name in sections[section]:
            raise KindsError(f"{path.name}:{number}: {name} is listed twice")
        sections[section][name] = meaning.strip()
    # A finding's kind is the drivers' or the checker's, never both.
    both = sections["driver"].keys() & sections["checker"].keys()
    if both:
        raise KindsError(f"{path.name}: {', '.join(sorted(both))} in [driver] and [checker]")
    return sections


_SECTIONS = read()
DRIVER = _SECTIONS["driver"]  # the kinds the drivers write
CHECKER = _SECTIONS["checker"]  # the kinds the checker makes itself
FINDINGS = {**DRIVER, **CHECKER}  # every kind a model.Finding may have
RECORDS = _SECTIONS["record"]  # the kinds of the readers' ToolRecords


def known(name):
    """Whether `name` is a finding's kind."""
    return name in FINDINGS


def named(name):
    """`name`, a finding's kind; a name the list lacks raises, so that a
    table keyed by kinds cannot hold a misspelt one."""
    if name not in FINDINGS:
        raise KeyError(f"{name!r} is not a kind of finding ({LIST.name})")
    return name


def identifier(name):
    """A kind as a C++ enumerator: "flush-missing" -> flush_missing."""
    return name.replace("-", "_")


def header(kinds=DRIVER):
    """The drivers' header: rules::Kind, one enumerator for each kind they
    write, and nameOf(), the word the findings files hold."""
    lines = [f"// Made from {LIST.parent.name}/{LIST.name} by teach/kinds.py: edit the list, "
             "not this file.",
             "#pragma once", "", "namespace rules {", "",
             "// What a finding says went wrong. `none` is no finding: two runs that agree.",
             "enum class Kind {", "    none,"]
    lines += [f"    {identifier(name)},  // {meaning}" for name, meaning in kinds.items()]
    lines += ["};", "", "// A kind as the findings files and teach/kinds.py spell it.",
              "constexpr const char* nameOf(Kind kind)", "{", "    switch (kind) {",
              "        case Kind::none:", '            return "";']
    for name in kinds:
        lines += [f"        case Kind::{identifier(name)}:", f'            return "{name}";']
    lines += ["    }", '    return "";', "}", "", "}  // namespace rules", ""]
    return "\n".join(lines)


def write_header(path):
    """Writes the header at `path`, leaving it untouched when it is the
    same, so that the drivers are not built again for nothing."""
    text = header()
    if not path.exists() or path.read_text() != text:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m teach.kinds",
                                     description="The kinds of finding, or the drivers' header.")
    parser.add_argument("--header", type=Path, help="write the drivers' header here")
    arguments = parser.parse_args(argv)
    if arguments.header:
        write_header(arguments.header)
        return 0
    for section in SECTIONS:
        print(f"[{section}]")
        for name, meaning in _SECTIONS[section].items():
            print(f"{name:22} {meaning}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What the compiler said about the version's source, read into
ToolRecords: from gcc's JSON diagnostics (-fdiagnostics-format=json, an
array of them on a line of its own for each file compiled) and from its
text, the lines of a build log. The source is the version's, so a message
quotes whatever it holds; a line that is not the compiler's JSON ends in a
record that says so."""

import json
import re

from teach.readers.records import ToolRecord, unreadable


def compiler_json(log):
    """The warnings and errors about main.cpp in a build log whose compiler
    wrote JSON diagnostics: each line that opens an array of objects is one
    compile's (make's progress, "[ 50%] Building...", is not)."""
    records = []
    for line in log.splitlines():
        if not line.startswith("[{"):
            continue
        try:
            diagnostics = json.loads(line)
        except ValueError as error:
            records.append(unreadable("compiler", f"not JSON ({error})"))
            continue
        if not isinstance(diagnostics, list):
            records.append(unreadable("compiler", "not a list of diagnostics"))
            continue
        records += [record for record in map(json_record, diagnostics) if record]
    return records


def json_record(diagnostic):
    """One diagnostic about main.cpp, or None for another file's or a note."""
    if not isinstance(diagnostic, dict) or diagnostic.get("kind") not in ("warning", "error"):
        return None
    locations = diagnostic.get("locations")
    caret = locations[0].get("caret") if isinstance(locations, list) and locations and \
        isinstance(locations[0], dict) else None
    if not isinstance(caret, dict) or not str(caret.get("file", "")).endswith("main.cpp"):
        return None
    line = caret.get("line")
    return ToolRecord("compiler", diagnostic["kind"], str(diagnostic.get("message", "")),
                      line=line if isinstance(line, int) else 0,
                      flag=str(diagnostic.get("option", "")))


def compiler_records(log):
    """The compiler's warnings and errors about the version's source, from
    its text."""
    return [ToolRecord("compiler", found[3], found[4], line=int(found[1]), flag=found[5] or "")
            for found in re.finditer(r"main\.cpp:(\d+):(\d+): (warning|error): (.*?)"
                                     r"(?: \[(-W[\w=-]+)\])?$", log, re.M)]


def first_error(log):
    """The compiler's first error, with its file and line, or the linker's."""
    for line in log.splitlines():
        if re.search(r"(error|Error)\b.*:|: error:|undefined reference", line) and not \
                line.startswith(("gmake", "make")):
            return line.strip()
    return ""


def compiler_words(log):
    """The compiler's own lines in a build log, without CMake's and make's."""
    noise = re.compile(r"^(\[ *\d+%\]|gmake|make|Consolidate compiler generated|-- |CMake |"
                       r"Preset CMake variables:|  CMAKE_|$)")
    return "".join(line for line in log.splitlines(keepends=True) if not noise.match(line))

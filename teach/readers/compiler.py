"""What the compiler said about the version's source, read into
ToolRecords: from gcc's JSON diagnostics (-fdiagnostics-format=json, an
array of them on a line of its own for each file compiled) and from its
text, the lines of a build log. The source is the version's, so a message
quotes whatever it holds; a line that is not the compiler's JSON ends in a
record that says so."""

import json
import re
from dataclasses import asdict, dataclass

from teach.readers.records import ToolRecord, unreadable


@dataclass
class CompilerRecord:
    """One warning or error of the compiler's, as its JSON diagnostic gives
    it: the file, line and column it points at (None where it names none)
    and the option that turns it on. The builds check tells these."""
    kind: str  # "warning", "error" or "fatal error"
    message: str
    file: str | None = None
    line: int | None = None
    column: int | None = None
    option: str = ""

    def heading(self):
        """Its first line as gcc's text writes it: its place (when it has
        one), its kind, its message and its option."""
        place = ":".join(str(value) for value in (self.file, self.line, self.column)
                         if value is not None)
        return f"{place}{': ' if place else ''}{self.said()}"

    def said(self):
        """Its kind, its message and its option."""
        return f"{self.kind}: {self.message}" + (f" [{self.option}]" if self.option else "")

    def in_version(self):
        """Whether it names a line and column of the version's main.cpp."""
        return bool(re.fullmatch(r"\S*main\.cpp", str(self.file))) and \
            all(re.fullmatch(r"\d+", str(value)) for value in (self.line, self.column))

    def to_json(self):
        return asdict(self)

    @classmethod
    def from_json(cls, data):
        return cls(**data)

    @classmethod
    def of_diagnostic(cls, diagnostic):
        """A record of one JSON diagnostic, its place as its first caret."""
        caret = caret_of(diagnostic)
        place = {key: caret[key] for key in ("file", "line", "column")
                 if isinstance(caret, dict) and key in caret}
        option = diagnostic.get("option")
        return cls(diagnostic["kind"], f"{diagnostic.get('message', '')}",
                   option=f"{option}" if option else "", **place)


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
        except (ValueError, RecursionError) as error:  # cut off, or nested past reading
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
    caret = caret_of(diagnostic)
    if not isinstance(caret, dict) or not str(caret.get("file", "")).endswith("main.cpp"):
        return None
    line = caret.get("line")
    return ToolRecord("compiler", diagnostic["kind"], str(diagnostic.get("message", "")),
                      line=line if isinstance(line, int) else 0,
                      flag=str(diagnostic.get("option", "")))


def first_json_error(log):
    """The compiler's first error in a build log of JSON diagnostics, in any
    file, headed as gcc's text heads it ("/t/main.cpp:3:5: error: ..."), or
    "" when it wrote none."""
    error = first_json_error_record(log)
    return error.heading() if error else ""


def first_json_error_record(log):
    """The compiler's first error in a build log of JSON diagnostics, in any
    file, as a CompilerRecord, or None when it wrote none."""
    for line in log.splitlines():
        if not line.startswith("[{"):
            continue
        try:
            diagnostics = json.loads(line)
        except (ValueError, RecursionError):
            continue
        for diagnostic in diagnostics if isinstance(diagnostics, list) else ():
            if isinstance(diagnostic, dict) and diagnostic.get("kind") in ("error", "fatal error"):
                return CompilerRecord.of_diagnostic(diagnostic)
    return None


def told_records(records, error=None):
    """The records the builds check tells, from the compiler's records about
    main.cpp (compiler_json's): each warning, and last the compiler's error
    that failed the build, when that is what failed it."""
    warnings = [CompilerRecord("warning", record.headline, "main.cpp", record.line,
                               option=record.flag)
                for record in records if record.kind == "warning"]
    return warnings + ([error] if error else [])


def warnings_begun(log):
    """The most warnings one compile wrote in a build log of JSON
    diagnostics, its line whole or cut off (a flooded build): the programs
    of a build each compile main.cpp, so their lines repeat one another."""
    return max((line.count('{"kind": "warning"') for line in log.splitlines()), default=0)


def warnings_in_text(log):
    """How many warnings a build log of gcc's text holds, whole or cut off."""
    return len(re.findall(r": warning: ", log))


def out_of_memory(log):
    """Whether gcc says it ran out of memory."""
    return bool(re.search(r"out of memory allocating|virtual memory exhausted", log))


def caret_of(diagnostic):
    """Where a diagnostic points, its first location's caret, or None."""
    locations = diagnostic.get("locations")
    return locations[0].get("caret") if isinstance(locations, list) and locations and \
        isinstance(locations[0], dict) else None


def compiler_records(log):
    """The compiler's warnings and errors about the version's source, from
    its text."""
    return [ToolRecord("compiler", found[3], found[4], line=int(found[1]), flag=found[5] or "")
            for found in re.finditer(r"main\.cpp:(\d+):(\d+): (warning|error): (.*?)"
                                     r"(?: \[(-W[\w=-]+)\])?$", log, re.M)]


def first_error(log):
    """The compiler's first error, with its file and line, or the linker's,
    from a log of text: its lines of JSON diagnostics are not read here."""
    for line in log.splitlines():
        if line.startswith("["):
            continue
        if re.search(r"(error|Error)\b.*:|: error:|undefined reference", line) and not \
                line.startswith(("gmake", "make")):
            return line.strip()
    return ""


def compiler_words(log):
    """The compiler's own lines in a build log, without CMake's and make's."""
    noise = re.compile(r"^(\[ *\d+%\]|gmake|make|Consolidate compiler generated|-- |CMake |"
                       r"Preset CMake variables:|  CMAKE_|$)")
    return "".join(line for line in log.splitlines(keepends=True) if not noise.match(line))

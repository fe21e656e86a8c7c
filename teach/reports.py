"""What the tools said about a version, read into records: one kind of
record for valgrind memcheck, the sanitizers and the compiler alike, and one
for each failure a test driver found.

A tool's report is read once, here, into `ToolRecord`s: the kind of error
(a leak, a mismatched release, an overflow...), the line of the version's
source where it happened, and, for a block, where and how it was taken and
given back. A driver's findings are teach/model.py's `Finding`s, each with
the records of the tool's report it carries. Nothing here chooses words for a student;
teach/words.py does, from these facts.

    from reports import memcheck_records, sanitizer_records, compiler_records
    records = memcheck_records(stderr_text)
"""

import re
from dataclasses import dataclass

# The allocator's own functions, the first frames of an allocation's stack.
ALLOCATORS = re.compile(r"^(operator new|operator delete|malloc|calloc|realloc|free|"
                        r"aligned_alloc|posix_memalign|memalign)\b")


@dataclass
class Frame:
    function: str
    file: str = ""  # the source file, "main.cpp", or the library, "/usr/lib/.../libstdc++.so.6"
    line: int = 0  # its line in `file`, 0 for a library without line numbers

    @property
    def in_version(self):
        return self.file.endswith("main.cpp")

    @property
    def in_library(self):
        """Code of a library: a shared object, or a library's own source
        file; not the version's source nor a header whose templates it
        instantiates (std::vector's)."""
        if self.in_version:
            return False
        return ".so" in self.file or self.file.endswith((".c", ".cc", ".cpp", ".S"))


@dataclass
class ToolRecord:
    """One error or lost block that a tool reported."""
    tool: str  # "memcheck", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "compiler"
    kind: str  # what it is: "leak", "mismatched-release", "signed-overflow", "warning", ...
    headline: str  # the tool's own first line of it
    line: int = 0  # the line of the version's source where it happened
    taken: str = ""  # how its block was taken: "new", "new[]", "malloc"
    taken_line: int = 0
    given_back: str = ""  # how it was given back, when it was: "delete", "delete[]", "free"
    given_back_line: int = 0
    origin_line: int = 0  # where a value that was never set came from
    origin: str = ""  # and what made it: "heap" (an allocation) or "stack" (a local)
    bytes: int = 0  # a lost block's bytes and objects
    objects: int = 0
    reachable: bool = False  # a lost block still pointed to at exit
    released_before: bool = False  # a block given back again: it had been given back
    library: bool = False  # a block the libraries took for themselves, not the version's
    flag: str = ""  # a compiler warning's flag, "-Wmismatched-new-delete"


def frame_of(text):
    """A stack frame of memcheck ("at 0x4843: operator new(unsigned long) (in
    /usr/lib/...so)", "by 0x1091: main (main.cpp:12)") or of a sanitizer
    ("#1 0x55d3 in main /tmp/main.cpp:24", "#1 0x7f in std::x (/lib/libstdc++.so.6+0x9)")."""
    found = re.match(r"\s*(?:at|by) 0x[0-9A-Fa-f]+: (.*?) \((?:in )?([^():]+)(?::(\d+))?\)\s*$",
                     text)
    if not found:
        found = re.match(r"\s*#\d+ 0x[0-9a-f]+ in (.*?) \(?([^\s():+]+)(?::(\d+))?(?::\d+)?"
                         r"(?:\+0x[0-9a-f]+)?\)?\s*$", text)
    if not found:
        return None
    return Frame(found[1], found[2], int(found[3] or 0))


def stacks(lines):
    """The stacks of one report, each with the line that introduces it."""
    out, title = [], ""
    current = None
    for line in lines:
        frame = frame_of(line)
        if frame:
            if current is None:
                current = (title, [])
                out.append(current)
            current[1].append(frame)
        else:
            title, current = line.strip(), None
    return out


def first_in_version(frames):
    return next((frame.line for frame in frames if frame.in_version), 0)


def form_of(frames):
    """How a stack took or gave back a block: its allocator frame's form."""
    for frame in frames:
        name = frame.function
        if name.startswith("operator new[]") or name.startswith("operator new []"):
            return "new[]"
        if name.startswith("operator new"):
            return "new"
        if name.startswith("operator delete[]") or name.startswith("operator delete []"):
            return "delete[]"
        if name.startswith("operator delete"):
            return "delete"
        if ALLOCATORS.match(name):
            return name.split("(")[0]
    return ""


def by_a_library(frames):
    """True when the first frame after the allocator's own is a library's:
    the block was taken by the C++ library for itself, not by the version."""
    after = [frame for frame in frames if not ALLOCATORS.match(frame.function)]
    return bool(after) and after[0].in_library


MEMCHECK_KINDS = (
    (r"^Mismatched free", "mismatched-release"),
    (r"^Invalid free", "invalid-release"),
    (r"^Invalid read", "invalid-read"),
    (r"^Invalid write", "invalid-write"),
    (r"uninitialised", "uninitialised"),
    (r"^Process terminating", "signal"),
    (r"definitely lost|indirectly lost|possibly lost", "leak"),
    (r"still reachable", "leak"),
)


def memcheck_records(report):
    """Every error and lost block of valgrind memcheck's report."""
    lines = [re.sub(r"^==\d+== ?", "", line) for line in report.splitlines()
             if re.match(r"==\d+==", line)]
    records, block = [], []
    for line in [*lines, ""]:
        if line.strip():
            block.append(line)
            continue
        if block:
            record = memcheck_record(block)
            if record:
                records.append(record)
        block = []
    # What a run killed by a signal had not given back yet says nothing.
    if "Process terminating with default action of signal" in report:
        records = [record for record in records if record.kind != "leak"]
    return records


def memcheck_record(block):
    headline = block[0].strip()
    kind = next((name for pattern, name in MEMCHECK_KINDS if re.search(pattern, headline)), None)
    if kind is None or not frame_of(block[1] if len(block) > 1 else ""):
        return None
    record = ToolRecord("memcheck", kind, re.sub(r" in loss record .*", "", headline))
    found = stacks(block)
    happened = found[0][1]
    record.line = first_in_version(happened)
    for title, frames in found[1:]:
        if "free'd" in title:
            record.given_back, record.given_back_line = form_of(frames), first_in_version(frames)
            record.released_before = True
        elif "alloc'd" in title:
            record.taken, record.taken_line = form_of(frames), first_in_version(frames)
        elif "created by" in title:
            record.origin_line = first_in_version(frames)
            record.origin = "stack" if "stack allocation" in title else "heap"
    if kind == "leak":
        lost = re.match(r"([\d,]+)(?: \([\d,]+ direct, [\d,]+ indirect\))? bytes in ([\d,]+) "
                        r"blocks", headline)
        if lost:
            record.bytes = int(lost[1].replace(",", ""))
            record.objects = int(lost[2].replace(",", ""))
        record.reachable = "still reachable" in headline
        record.taken, record.taken_line = form_of(happened), record.line
        record.library = by_a_library(happened)
    elif kind == "mismatched-release" or not record.released_before:
        record.given_back, record.given_back_line = form_of(happened), record.line
    return record


SANITIZER_KINDS = {
    "alloc-dealloc-mismatch": "mismatched-release",
    "new-delete-type-mismatch": "mismatched-release",
    "attempting double-free": "double-release",
    "attempting free on address which was not malloc()-ed": "invalid-release",
    "bad-free": "invalid-release",
    "heap-use-after-free": "use-after-release",
    "heap-buffer-overflow": "out-of-bounds",
    "stack-use-after-scope": "local-address",
    "stack-buffer-overflow": "local-address",
    "SEGV": "wild-pointer",
}


def sanitizer_records(report):
    """Every error of AddressSanitizer, LeakSanitizer and
    UndefinedBehaviorSanitizer in a report."""
    records = []
    for found in re.finditer(r"^(\S*?):(\d+):\d+: runtime error: (.*)$", report, re.M):
        kind = "signed-overflow" if "signed integer overflow" in found[3] else \
            "misaligned" if "misaligned address" in found[3] else \
            "null-pointer" if "null pointer" in found[3] else "undefined-behaviour"
        line = int(found[2]) if found[1].endswith("main.cpp") else 0
        records.append(ToolRecord("UndefinedBehaviorSanitizer", kind, found[3], line=line))
    asan = re.search(r"ERROR: AddressSanitizer: (.*)$", report, re.M)
    if asan:
        records.append(address_record(asan[1], report[asan.end():].splitlines()))
    for found in re.finditer(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) "
                             r"allocated from:\n((?:\s+#.*\n?)+)", report, re.M):
        frames = [frame for frame in map(frame_of, found[4].splitlines()) if frame]
        records.append(ToolRecord("LeakSanitizer", "leak", found[0].splitlines()[0].rstrip(":"),
                                  line=first_in_version(frames), taken=form_of(frames),
                                  taken_line=first_in_version(frames), bytes=int(found[2]),
                                  objects=int(found[3]), library=by_a_library(frames)))
    return records


def address_record(headline, rest):
    what = re.sub(r" on (unknown )?(address )?0x[0-9a-f]+.*", "", headline)
    kind = next((name for key, name in SANITIZER_KINDS.items() if what.startswith(key)),
                "memory-error")
    record = ToolRecord("AddressSanitizer", kind, what)
    access = next((line for line in rest if re.match(r"(READ|WRITE) of size", line)), "")
    if access:
        record.headline += f", {access.split(' at ')[0]}"
    found = stacks(rest)
    if found:
        record.line = first_in_version(found[0][1])
        if kind in ("mismatched-release", "double-release", "invalid-release"):
            record.given_back = form_of(found[0][1])
            record.given_back_line = record.line
    for title, frames in found[1:]:
        if title.startswith("freed by"):
            record.given_back, record.given_back_line = form_of(frames), first_in_version(frames)
            record.released_before = True
        elif title.startswith("previously allocated") or title.startswith("allocated by"):
            record.taken, record.taken_line = form_of(frames), first_in_version(frames)
    return record


def compiler_records(log):
    """The compiler's warnings and errors about the version's source."""
    return [ToolRecord("compiler", found[3], found[4], line=int(found[1]), flag=found[5] or "")
            for found in re.finditer(r"main\.cpp:(\d+):(\d+): (warning|error): (.*?)"
                                     r"(?: \[(-W[\w=-]+)\])?$", log, re.M)]


def uncaught_exception(report):
    """The type of the exception nothing caught, from the C++ library's words
    before it aborts, or ""."""
    found = re.search(r"terminate called after throwing an instance of '([^']+)'", report)
    if not found:
        return ""
    # Out of memory the library cannot demangle the name ('St9bad_alloc'):
    # its what() names it then.
    what = re.search(r"what\(\):\s+(std::\w+)", report)
    return what[1] if re.match(r"St\d", found[1]) and what else found[1]


def records_of(tool, report):
    """The records of one tool's report, as a driver hands it over."""
    if tool == "memcheck":
        return memcheck_records(report)
    return sanitizer_records(report)

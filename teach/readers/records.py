"""The records the readers make: a stack frame, and one error or lost block
that a tool reported. Their JSON is their fields."""

import dataclasses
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

    def to_json(self):
        return dataclasses.asdict(self)

    def changed(self):
        """Its JSON without the fields left at their defaults, which
        from_json gives back: how the recorded runs keep it, small."""
        return {item.name: getattr(self, item.name) for item in dataclasses.fields(self)
                if item.default is dataclasses.MISSING or getattr(self, item.name) != item.default}

    @classmethod
    def from_json(cls, data):
        """A record from its JSON; fields it lacks take their defaults and
        keys that are not fields are left out."""
        names = {field.name for field in dataclasses.fields(cls)}
        return cls(**{key: value for key, value in data.items() if key in names})


# A report the reader could not read to its end: cut off, or not the tool's.
UNREADABLE = "unreadable-report"


def unreadable(tool, why):
    return ToolRecord(tool, UNREADABLE, f"the report could not be read to its end: {why}")


# A report broken before its end, by bytes its tool does not write: the
# program wrote into it (memcheck's XML goes to a descriptor the program
# holds too).
WRITTEN_OVER = "report-written-over"


def written_over(tool, why):
    return ToolRecord(tool, WRITTEN_OVER, f"the report holds what the tool did not write: {why}")


# A report that cannot be memcheck's whole report of the run, told by how
# the run ended: valgrind ended it with its error status and the report
# holds no error, or the run ended by itself and the report stops before
# its end. The program shares memcheck's process, and can add bytes to the
# report (a comment left open hides the rest) or shut it.
TAMPERED = "report-tampered"


def tampered(tool, why):
    return ToolRecord(tool, TAMPERED, f"the report was tampered with: {why}")


# A report of a run in which valgrind stopped itself, as it says on
# standard error: whatever the report holds, it is not whole. The program
# can make valgrind stop (through valgrind's own descriptors), or take more
# memory than valgrind can follow.
STOPPED = "tool-stopped"


def stopped(tool, why):
    return ToolRecord(tool, STOPPED, f"the tool stopped itself in the middle of the run: {why}")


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

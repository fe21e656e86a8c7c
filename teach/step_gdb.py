"""Runs inside gdb (gdb -x step_gdb.py PROGRAM) for teach/step.py, in the
version's sandbox.

Starts the program under valgrind's memcheck, on a pseudo-terminal of its
own, and steps through it over memcheck's gdb server (vgdb): a stop before
every line of the version's own functions, one at every call the version's
code makes to new, new[], malloc and their releases, and one wherever
memcheck finds an error (--vgdb-error=0 stops there). At each line it
records one step: the line, the frames of the version's own functions with
their locals, the heap blocks the version's code has taken and what a live
one holds, every pointer into them wherever it is held (a local, a member
of a structure, an element of an array, of a std::vector's storage or a
std::array, a std::unique_ptr) with its C++ expression, the terminal's
screen, what waits in the output buffer and the state of std::cin. A local is recorded from the start of its block, as the
debug information gives its scope. A value whose bytes memcheck marks
undefined is recorded as "not set" while nothing has stored it, and as
"undefined" once something stored a value made from an undefined one. What
the user typed at each read is recorded at the step that read. An error is
recorded at the step whose line was running, with memcheck's own words,
read from its XML as it grows by the reader the checker and the gallery
use (teach/readers/valgrind.py); memcheck reports each error the first time
it happens, and its own count of them, every time, is kept. At the end of
the run memcheck's leak search names the blocks never given back, and the
run's exit status is kept.

The request is the JSON file step_request.json in the working directory:

    {"input": text typed, "count": [local, most], "max_steps": n, "record_fd": fd}

and the result, {"steps": [...], ...} or {"error": "one line"}, goes to the
descriptor record_fd, a file of teach/step.py's that the sandbox does not
show: the program, which shares this sandbox and may write the working
directory, can neither name that file nor reach the descriptor.
"""

import ctypes
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import traceback
from xml.etree.ElementTree import ParseError

import gdb

# gdb runs this file as a script of its own Python, not as a module of the
# package: the directory that holds the package (teach/ beside this file's
# copy, as teach/step.py lays it out) goes on the path so that memcheck's
# reports are read by the same reader as the checker's and the gallery's.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from teach.readers.valgrind import XmlFeed  # noqa: E402

REQUEST = "step_request.json"
PR_SET_DUMPABLE = 4
# How long the terminal may take to pass on what was written to it.
SCREEN_SECONDS = 5
VEOF = b"\x04"
READ, WRITE = 0, 1

NOT_SET = "not set"
UNDEFINED = "undefined"
UNREADABLE = "cannot be read here"
# More blocks than this do not fit the drawing.
MAX_BLOCKS = 64

# The calls the version's code makes that take or give back a block, by the
# symbol of the PLT entry called; the form is how the page names them.
TAKES = [(re.compile(r"_Znwm"), "new"), (re.compile(r"_Znam"), "new[]"),
         (re.compile(r"malloc"), "malloc"), (re.compile(r"calloc"), "calloc"),
         (re.compile(r"realloc"), "realloc")]
GIVES = [(re.compile(r"_ZdlPv"), "delete"), (re.compile(r"_ZdaPv"), "delete[]"),
         (re.compile(r"free"), "free")]
CALL = re.compile(r"call\s+0x[0-9a-f]+ <([\w.]+)@plt>")
# The calls that start a process of the program's own.
FORKS = re.compile(r"v?fork")
# The extractions from an input stream (std::cin >> ...), by the same symbols.
READS = re.compile(r"^(_ZNSirs|_ZStrs|_ZSt7getline)")
# Where libstdc++ and glibc keep what the page tells of the streams: the
# offset of an istream's virtual base (std::ios) in its vtable, the state's
# offset in std::ios_base, and a FILE's pointers to its write buffer.
VBASE_OFFSET, STREAM_STATE = -24, 32
WRITE_BASE, WRITE_PTR = 32, 40
BAD, EOF_BIT, FAIL = 1, 2, 4

# The page's kind of each kind of memcheck's records; an invalid read or
# write, or release, is told apart further by where its address lies.
KINDS = {"invalid-read": "outside-block", "invalid-write": "outside-block",
         "invalid-release": "not-from-new", "mismatched-release": "wrong-form",
         "uninitialised": "uninitialised"}
# memcheck's words on a signal's address that the page keeps.
SIGNAL_WORDS = ("Access not within", "Bad permissions", "General Protection")


class StepError(Exception):
    """A run that cannot be stepped through; its text is the one line."""


def monitor(command):
    """A memcheck monitor command's answer."""
    return gdb.execute(f"monitor {command}", to_string=True)


def undefined_bytes(address, size):
    """Which bytes at address memcheck holds to be undefined (or not
    addressable): a list of booleans."""
    if size <= 0:
        return []
    bits = re.findall(r"[0-9a-f_]{2}", monitor(f"get_vbits {address:#x} {size}"))
    return [pair != "00" for pair in bits[:size]] + [True] * (size - len(bits))


class Terminal:
    """A pseudo-terminal for the program, and what a user at it would see.

    The program's writes and the echo of what is typed both reach the
    screen through the terminal; `owed` counts the bytes the terminal must
    still pass on, so that the screen at a step holds everything written
    before it. `delivered` counts the typed characters the program's reads
    got, `ctrl_d` the times the user pressed Ctrl-D.
    """

    def __init__(self, typed):
        self.master, self.slave = os.openpty()
        attributes = termios.tcgetattr(self.slave)
        attributes[1] |= termios.OPOST | termios.ONLCR  # "\n" shows as "\r\n"
        attributes[3] |= termios.ICANON | termios.ECHO  # line by line, echoed
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.typed = typed.encode()
        self.shown = b""
        self.owed = 0
        self.delivered = 0
        self.ctrl_d = 0
        self.out = b""  # what the program wrote to standard output
        self.piped = 0  # how much of it a pipe in the terminal's place would have got
        self.elsewhere = 0  # bytes written to descriptors past 2: files, sockets
        self.children = 0  # the processes the program started, each ended at once

    def type_answer(self):
        """Type what the program's read of standard input gets: the next line
        with its Enter, or the rest without one followed by Ctrl-D, or, once
        everything is typed, Ctrl-D alone, which is the end of the input."""
        line, enter, self.typed = self.typed.partition(b"\n")
        keys = line + enter if enter else line + VEOF
        self.ctrl_d += not enter
        self.delivered += len(line + enter)
        os.write(self.master, keys)
        self.expect(line + enter)
        return (line + enter).decode(errors="replace")

    def expect(self, written):
        """The terminal will show these bytes, each line end as "\r\n"."""
        self.owed += len(written) + written.count(b"\n")

    def wrote(self, written, flushed):
        """The program wrote these bytes to standard output. At a pipe, C
        stdio buffers them whole: they leave the buffer only at an explicit
        flush (std::endl, std::flush, a read by std::cin, which is tied to
        std::cout, fflush, the exit), where a terminal also passes on each
        line end."""
        self.out += written
        if flushed:
            self.piped = len(self.out)

    def screen(self):
        while self.owed > 0:
            ready, _, _ = select.select([self.master], [], [], SCREEN_SECONDS)
            if not ready:
                raise StepError("the terminal did not show what the program wrote")
            chunk = os.read(self.master, 4096)
            self.shown += chunk
            self.owed -= len(chunk)
        return self.shown.decode(errors="replace").replace("\r\n", "\n")


class Streams:
    """What the standard streams hold at a stop: the text written to
    standard output that waits in its buffer (C stdio's, which std::cout
    writes through) for a line end, a flush or a read, and the state of
    std::cin (whether it has met the end of the input, or failed)."""

    def __init__(self):
        unsigned = gdb.lookup_type("unsigned long")
        self.memory = gdb.selected_inferior()
        try:
            self.stdout = self.word(int(gdb.parse_and_eval("&stdout").cast(unsigned)))
        except gdb.error:
            self.stdout = None
        # A version in C stdio alone never constructs std::cin, though
        # libstdc++ defines it: its vtable pointer is still 0 then, and its
        # state is not told.
        self.cin_state = None
        try:
            cin = int(gdb.parse_and_eval("&_ZSt3cin").cast(unsigned))
            vtable = self.word(cin)
            if vtable:
                offset = self.word(vtable + VBASE_OFFSET, signed=True)
                self.cin_state = cin + offset + STREAM_STATE
        except (gdb.error, gdb.MemoryError, OverflowError):
            self.cin_state = None

    def word(self, address, signed=False):
        return int.from_bytes(self.memory.read_memory(address, 8).tobytes(), "little",
                              signed=signed)

    def waiting(self):
        if not self.stdout:
            return ""
        base, end = self.word(self.stdout + WRITE_BASE), self.word(self.stdout + WRITE_PTR)
        if not base or end <= base:
            return ""
        return self.memory.read_memory(base, end - base).tobytes().decode(errors="replace")

    def input_state(self):
        if self.cin_state is None:
            return None
        state = int.from_bytes(self.memory.read_memory(self.cin_state, 4).tobytes(), "little")
        return {"ended": bool(state & EOF_BIT), "failed": bool(state & (FAIL | BAD))}


class Heap:
    """The blocks the version's code has taken, in the order taken, and the
    type each was last read as."""

    def __init__(self):
        self.blocks = []
        self.types = {}  # address -> the gdb type of its elements
        self.undrawn = 0  # the blocks taken once MAX_BLOCKS were

    def taken(self, address, size, form, line):
        if len(self.blocks) >= MAX_BLOCKS:
            # More cannot be drawn: the page says how many it leaves out.
            self.undrawn += 1
            return
        self.blocks.append({"address": address, "bytes": size, "form": form, "released": False,
                            "line": line})

    def given_back(self, address, form):
        for block in reversed(self.blocks):
            if block["address"] == address and not block["released"]:
                block["released"] = form
                return

    def seen_from(self, pointers):
        """Each block as the step shows it: a live block's elements are read as
        the type of a pointer that leads to it, starting from the pointers
        the locals hold (themselves, their members, a std::vector's or a
        std::unique_ptr's) and going on through the pointers found in
        blocks (or as it was read last); a block never read so is shown as
        its bytes. An element whose bytes memcheck holds undefined is not
        set. `pointers` are (the C++ expression that holds it, the pointer);
        each block reached keeps the expression that first led to it, and
        the pointers its own elements hold, with theirs."""
        every = {b["address"]: b for b in self.blocks}
        live = {address: b for address, b in every.items() if not b["released"]}
        visited, expressions, places = set(), {}, {}
        while pointers:
            expression, pointer, container = pointers.pop(0)
            try:
                block = live.get(int(pointer))
            except gdb.error:
                continue  # optimised out: it leads nowhere the page can follow
            target = pointer.type.strip_typedefs().target()
            if block is None or block["address"] in visited or target.sizeof == 0:
                continue
            visited.add(block["address"])
            expressions[block["address"]] = [expression, container]
            self.types[block["address"]] = target
            count = block["bytes"] // target.sizeof
            unset = undefined_bytes(block["address"], block["bytes"])
            found = []
            for k in range(min(count, MOST_ELEMENTS)):
                element = gdb.Value(block["address"]).cast(target.pointer())[k]
                # One element is *p, unless its holder keeps an array.
                single = count == 1 and (not container or container == "unique_ptr" and
                                         block["form"] != "new[]")
                name = f"*{expression}" if single else f"{expression}[{k}]"
                for path, held in pointer_leaves(element, block["address"], unset):
                    found.append([k, name + path, path, held])
            pointers += [(name, held, False) for _, name, _, held in found]
            places[block["address"]] = found
        inferior = gdb.selected_inferior()
        shown = []
        for block in self.blocks:
            text, target, holds = None, self.types.get(block["address"]), []
            if not block["released"]:
                unset = undefined_bytes(block["address"], block["bytes"])
                target = self.types.get(block["address"])
                if target is not None:
                    start = gdb.Value(block["address"]).cast(target.pointer())
                    size = target.sizeof
                    text = [element_text(start[k], unset[k * size:(k + 1) * size])
                            for k in range(block["bytes"] // size)]
                else:
                    memory = inferior.read_memory(block["address"], block["bytes"]).tobytes()
                    text = [" ".join("??" if unset[k] else f"{byte:02x}"
                                     for k, byte in enumerate(memory))] if memory else []
                    holds = held_inside(block["address"], block["bytes"], every)
            held = [[k, name, path, block_of(int(value), every)]
                    for k, name, path, value in places.get(block["address"], [])
                    if block_of(int(value), every)]
            expression, container = expressions.get(block["address"], [None, False])
            shown.append({"address": f"{block['address']:#x}", "bytes": block["bytes"],
                          "form": block["form"], "released": bool(block["released"]),
                          "released_by": block["released"] or None, "taken_at": block["line"],
                          "contents": text, "type": target and str(target), "holds": holds,
                          "places": held, "expression": expression, "container": container})
        return shown


# The elements of a block looked into for pointers, and the pointers one
# value may hold, at most.
MOST_ELEMENTS = 256
MOST_LEAVES = 64
# How deep a structure is looked into: a std::unique_ptr keeps its pointer
# seven members down.
MOST_DEPTH = 10


def pointer_leaves(value, base, unset, path="", depth=0, standard=False):
    """The pointers a value holds with a defined address, wherever it holds
    them: itself, a member, an element, a member of an element, as (the C++
    path from the value: "", ".number", "[3]", the pointer). Inside the
    standard library's own types (a std::vector, a std::array, a
    std::unique_ptr) the members are its own business: their names are left
    out of the path, so that a vector's storage is the vector's and its
    elements are numbers[1]. `unset` is memcheck's undefined bytes from
    `base`: an address is defined when its own bytes are, however the rest
    of the structure stands."""
    kind = value.type.strip_typedefs()
    standard = standard or str(kind).startswith("std::")
    if kind.code == gdb.TYPE_CODE_PTR:
        if value.address is None:
            return []
        offset = int(value.address) - base
        if any(unset[offset:offset + kind.sizeof]) or \
                kind.target().strip_typedefs().code == gdb.TYPE_CODE_FUNC:
            return []
        return [(path, value)]
    if depth >= MOST_DEPTH or kind.sizeof > MOST_INSIDE:
        return []
    leaves = []
    if kind.code == gdb.TYPE_CODE_ARRAY:
        low, high = kind.range()
        for k in range(low, min(high, low + MOST_ELEMENTS - 1) + 1):
            leaves += pointer_leaves(value[k], base, unset, f"{path}[{k}]", depth + 1, standard)
    elif kind.code == gdb.TYPE_CODE_STRUCT:
        for field in kind.fields():
            if field.artificial or not hasattr(field, "bitpos") or field.bitsize:
                continue
            inner = path if field.is_base_class or standard or not field.name else \
                f"{path}.{field.name}"
            try:
                member = value[field]
            except gdb.error:
                continue
            leaves += pointer_leaves(member, base, unset, inner, depth + 1, standard)
    return leaves[:MOST_LEAVES]


def element_text(element, unset):
    """An element of a block in words: gdb's, or "not set" / "undefined",
    a structure member by member where only some of its bytes are set."""
    kind = element.type.strip_typedefs()
    if kind.code not in SCALARS and any(unset) and not all(unset):
        return shown_value(element)
    return STORED.judged(int(element.address), kind.sizeof, str(element), any(unset))


def block_of(address, blocks):
    """The start of the block (live or given back) that address points into,
    or None."""
    return next((f"{start:#x}" for start, block in blocks.items()
                 if start <= address < start + max(block["bytes"], 1)), None)


def is_own(frame, source):
    symbol = frame.function()
    return symbol is not None and symbol.symtab is not None and symbol.symtab.filename == source


def own_frames(source):
    """The frames of the version's own functions, innermost first."""
    frames = []
    frame = gdb.newest_frame()
    while frame is not None:
        if is_own(frame, source):
            frames.append(frame)
        frame = frame.older()
    return frames


class Stored:
    """Whether each place in memory (a local, an element of a block) has held
    a value since its life began. memcheck knows whether a value's bytes are
    defined, not whether anything stored them: a place whose bytes are
    undefined is "not set" until a store changes them, and from then on,
    while they stay undefined, holds a value computed from one nothing
    stored ("undefined"). A place no stop sees any more (its scope left, its
    block given back) is forgotten, so that it starts again as not set."""

    def __init__(self):
        self.places = {}  # (address, size) -> (its bytes, whether anything stored it)
        self.seen = set()  # the places looked at since the last stop
        self.rewritten = set()  # those whose undefined bytes changed since the last stop

    def judged(self, address, size, text, undefined):
        raw = bytes(gdb.selected_inferior().read_memory(address, size)) if size else b""
        bytes_before, stored = self.places.get((address, size), (raw, False))
        if undefined:
            if raw != bytes_before:
                self.rewritten.add((address, size))
            stored = stored or raw != bytes_before
            text = UNDEFINED if stored else NOT_SET
        else:
            stored = True
        self.places[(address, size)] = (raw, stored)
        self.seen.add((address, size))
        return text

    def next_stop(self):
        self.places = {key: value for key, value in self.places.items() if key in self.seen}
        self.seen, self.rewritten = set(), set()


STORED = Stored()


def chain(frame):
    """The blocks around the frame's place, innermost last, up to the function's."""
    blocks = []
    block = frame.block()
    while block is not None:
        blocks.insert(0, block)
        if block.function is not None:
            break
        block = block.superblock
    return blocks


def locals_of(frame):
    """Every local and argument of the blocks the frame stands in, from the
    start of each block (their scope, as the debug information gives it),
    with their values and addresses, the names of those that got a new
    undefined value since the last stop, the pointers among them, the
    names of its arguments, and the type and width of each unsigned integer."""
    rewritten, arguments = [], []
    values, addresses, pointers, aggregates, unsigned = {}, {}, [], {}, {}
    for block in chain(frame):
        # The compiler's own variables (a range-for's __for_range,
        # __for_begin and __for_end) are no names of the program's.
        for symbol in sorted((s for s in block if (s.is_variable or s.is_argument)
                              and not s.name.startswith("__")), key=lambda s: s.line):
            try:
                value = frame.read_var(symbol)
                # A std::array's one member is its business: its elements alone.
                values[symbol.name] = re.sub(r"^\{_M_elems = (.*)\}$", r"\1",
                                             shown_value(value))
            except (gdb.error, gdb.MemoryError):
                # Optimised out, or held where gdb cannot read at this line.
                values[symbol.name] = UNREADABLE
                continue
            if symbol.is_argument:
                arguments.append(symbol.name)
            # An unsigned integer (a std::size_t) wraps round below 0: its
            # type and its width, to say so.
            kind = value.type.strip_typedefs()
            if kind.code == gdb.TYPE_CODE_INT and str(kind).startswith("unsigned"):
                unsigned[symbol.name] = [str(value.type), 8 * kind.sizeof]
            if value.address is not None:
                addresses[symbol.name] = f"{int(value.address):#x}"
                if (int(value.address), value.type.sizeof) in STORED.rewritten:
                    rewritten.append(symbol.name)
            if value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR and \
                    values[symbol.name] not in (NOT_SET, UNDEFINED):
                pointers.append((symbol.name, value, False))
            elif value.address is not None and value.type.strip_typedefs().code not in SCALARS \
                    and 0 < value.type.sizeof <= MOST_INSIDE:
                # A structure, an array, a std::vector, a std::unique_ptr:
                # the pointers it holds, each named by its C++ expression.
                unset = undefined_bytes(int(value.address), value.type.sizeof)
                # The kind of standard container ("vector", "unique_ptr"), if it is one.
                container = re.match(r"std::(?:__\w+::)*(\w+)", str(value.type.strip_typedefs()))
                for path, held in pointer_leaves(value, int(value.address), unset):
                    pointers.append((symbol.name + path, held,
                                     container[1] if container and not path else False))
                    aggregates.setdefault(symbol.name + path, []).append(int(held))
    return values, addresses, rewritten, pointers, aggregates, arguments, unsigned


# A structure (a std::vector, a std::unique_ptr) is looked into for the
# addresses of blocks up to this size.
MOST_INSIDE = 4096


def held_inside(address, size, live):
    """The pointer-sized words of the memory at address that point into a
    block, live or given back (`live`: its address -> the block): [word
    index, the block's address]. A word may point inside its block: new[] of a type with a
    destructor (a std::unique_ptr<T[]>'s array) hands out the address past
    the count it keeps at the block's start."""
    try:
        memory = gdb.selected_inferior().read_memory(address, size).tobytes()
    except (gdb.error, gdb.MemoryError):
        return []
    words = (int.from_bytes(memory[k:k + 8], "little") for k in range(0, size - 7, 8))
    found = []
    for k, word in enumerate(words):
        start = next((start for start, block in live.items()
                      if start <= word < start + max(block["bytes"], 1)), None)
        if start is not None:
            found.append([k, f"{start:#x}"])
    return found


SCALARS = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL,
           gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM)
# An array or a plain structure partly set is shown member by member, up to
# this many members; a longer one is shown as gdb shows it.
MOST_MEMBERS = 32


def shown_value(value):
    """gdb's words for a value, or "not set" / "undefined" where memcheck
    holds its bytes undefined: any of a scalar's, all of an aggregate's. An
    array or a structure of plain members only partly set shows each."""
    address = value.address
    size = value.type.sizeof
    text = str(value)
    if address is None or not size:
        return text
    unset = undefined_bytes(int(address), size)
    kind = value.type.strip_typedefs()
    if kind.code in SCALARS:
        return STORED.judged(int(address), size, text, any(unset))
    if any(unset) and not all(unset):
        if kind.code == gdb.TYPE_CODE_ARRAY and kind.range()[1] - kind.range()[0] < MOST_MEMBERS:
            low, high = kind.range()
            return "{" + ", ".join(shown_value(value[k]) for k in range(low, high + 1)) + "}"
        fields = kind.fields() if kind.code == gdb.TYPE_CODE_STRUCT else []
        if fields and len(fields) <= MOST_MEMBERS and all(
                f.name and not f.is_base_class and not f.artificial and f.bitsize == 0
                and hasattr(f, "bitpos") for f in fields):
            return "{" + ", ".join(f"{f.name} = {shown_value(value[f.name])}"
                                   for f in fields) + "}"
    return STORED.judged(int(address), size, text, all(unset))


def source_file():
    main = gdb.lookup_global_symbol("main")
    return main.symtab.filename if main and main.symtab else ""


def register(name):
    return int(gdb.selected_frame().read_register(name))


def page_error(report, blocks):
    """An error as the page records it, from the reader's report of it: its
    kind, memcheck's first line, the block it concerns (when it is one of
    the version's), and for a read or write, which it was and how far from
    the block's start it reached; for a release of what no allocation
    returned, which release it was."""
    kind = KINDS.get(report.record.kind, "other") if report.record else "other"
    error = {"kind": kind, "text": report.headline, "block": None}
    if report.address:
        error["address"] = report.address
    # The line memcheck names: the first of the version's own frames.
    happened = next((f for f in (report.stacks[0][1] if report.stacks else [])
                     if f.line and f.file and
                     os.path.basename(f.file) == os.path.basename(source_file())), None)
    if happened:
        error["line"] = happened.line
    origin = next(((title, frames) for title, frames in report.stacks[1:]
                   if title.startswith("Uninitialised value was created")), None)
    if origin:
        # The first of the version's own frames (its file as the debug
        # information names it, so compared by its last part) names the
        # line that made the value nothing stored: a `new`, or a function's
        # start for a local of its frame.
        own = next((f for f in origin[1] if f.line and f.file and
                    os.path.basename(f.file) == os.path.basename(source_file())), None)
        error["origin"] = {"by": "heap" if "heap" in origin[0] else "stack" if "stack" in
                           origin[0] else "other", "line": own.line if own else 0,
                           "function": own.function if own else ""}
    if kind == "outside-block":
        error["access"] = "write" if report.record.kind == "invalid-write" else "read"
    elif kind == "not-from-new":
        error["release"] = report.form or None
    if report.block is not None:
        if kind == "outside-block":
            error["offset"] = int(report.address, 16) - report.block
            if report.freed and report.inside:
                error["kind"] = "released-block"
        elif kind == "not-from-new" and report.freed and report.inside and not report.distance:
            error["kind"] = "double-release"
        if report.block in {b["address"] for b in blocks}:
            error["block"] = f"{report.block:#x}"
    return error


class Memcheck:
    """The program under memcheck, its gdb server reached, and memcheck's
    XML report read as it grows: `reports` gives the reports written since
    its last call. The program runs on the terminal; memcheck's text goes
    to a log of its own, which nothing reads."""

    def __init__(self, program, terminal):
        scratch = tempfile.mkdtemp(prefix="step-")
        self.xml = os.path.join(scratch, "memcheck.xml")
        self.offset, self.feed = 0, XmlFeed()
        self.signal = None  # the report of the signal that ended the run
        prefix = os.path.join(scratch, "vgdb")
        self.valgrind = subprocess.Popen(
            ["valgrind", "--vgdb=yes", "--vgdb-error=0", "--vgdb-stop-at=exit",
             f"--vgdb-prefix={prefix}", f"--log-file={os.path.join(scratch, 'memcheck.log')}",
             "--xml=yes", f"--xml-file={self.xml}", "--leak-check=full",
             "--show-leak-kinds=all", "--error-limit=no", "--track-origins=yes", program],
            stdin=terminal.slave, stdout=terminal.slave, stderr=terminal.slave,
            start_new_session=True)
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        # Breakpoints stay in while the program runs: taking them all out and
        # putting them back at every stop makes memcheck translate the code anew.
        gdb.execute("set breakpoint always-inserted on")
        gdb.execute("set print asm-demangle off")
        gdb.execute(f"file {program}", to_string=True)
        for _ in range(200):
            try:
                gdb.execute(f"target remote | vgdb --vgdb-prefix={prefix} "
                            f"--pid={self.valgrind.pid}", to_string=True)
                return
            except gdb.error:
                if self.valgrind.poll() is not None:
                    raise StepError(f"valgrind ended at once, status {self.valgrind.returncode}")
                time.sleep(0.05)
        raise StepError("could not reach valgrind's gdb server")

    def reports(self):
        """The errors memcheck reported since the last call, each the first
        time it happened; the report of a fatal signal is kept apart."""
        try:
            with open(self.xml, "rb") as xml:
                xml.seek(self.offset)
                data = xml.read()
        except OSError:
            return []
        self.offset += len(data)
        try:
            reports = self.feed.reports(data)
        except ParseError as error:
            raise StepError(f"memcheck's report could not be read: {error}") from None
        self.signal = next((r for r in reports if r.fatal), self.signal)
        return [r for r in reports if not r.fatal and (r.record is None or r.record.kind != "leak")]

    def count(self):
        """memcheck's own count of the errors so far: every time each
        happened, as its ERROR SUMMARY would say."""
        found = re.search(r"n_errs_found (\d+)", monitor("v.info n_errs_found"))
        return int(found[1]) if found else None

    def end(self):
        try:
            self.valgrind.kill()
        except OSError:
            pass


def own_code(main):
    """The version's own functions (those defined in its source), each with
    the addresses where one of its lines starts after its first, the calls
    it makes that take or give back a block: address -> (form, the address
    the call returns to), and the addresses of its reads from a stream."""
    source = main.symtab.filename
    functions = []
    for scope in (main.symtab.global_block(), main.symtab.static_block()):
        for symbol in scope:
            if symbol.is_function and symbol.symtab.filename == source and symbol.line:
                block = gdb.block_for_pc(int(symbol.value().address))
                if block is not None and block.function is not None:
                    functions.append(block)
    starts = set()
    ranges = [(f.start, f.end) for f in functions]
    for entry in main.symtab.linetable():
        if entry.line and any(start < entry.pc < end for start, end in ranges):
            starts.add(entry.pc)
    calls, reads = {}, set()
    architecture = gdb.selected_frame().architecture()
    for function in functions:
        for instruction in architecture.disassemble(function.start, function.end - 1):
            called = CALL.search(instruction["asm"])
            if not called:
                continue
            name = called[1]
            form = next((form for pattern, form in GIVES if pattern.search(name)), None)
            taking = next((form for pattern, form in TAKES if pattern.search(name)), None)
            if form or taking:
                calls[instruction["addr"]] = (taking, form, instruction["addr"] + instruction["length"])
            elif FORKS.fullmatch(name):
                calls[instruction["addr"]] = ("fork", None,
                                              instruction["addr"] + instruction["length"])
            elif READS.search(name):
                reads.add(instruction["addr"])
    # The templates of the standard library that the version uses are made
    # into its own program (std::vector's growth, std::make_unique): their
    # calls that take or give back a block are the version's blocks too.
    for instruction in executable_code(architecture):
        called = CALL.search(instruction["asm"])
        if called and not any(start <= instruction["addr"] < end for start, end in ranges):
            form = next((form for pattern, form in GIVES if pattern.search(called[1])), None)
            taking = next((form for pattern, form in TAKES if pattern.search(called[1])), None)
            if form or taking:
                calls[instruction["addr"]] = (taking, form,
                                              instruction["addr"] + instruction["length"])
    return source, starts, calls, reads


def executable_code(architecture):
    """The instructions of the program's own .text, not the libraries'."""
    files = gdb.execute("info files", to_string=True)
    found = re.search(r"^\s*(0x[0-9a-f]+) - (0x[0-9a-f]+) is \.text$", files, re.M)
    if not found:
        return []
    return architecture.disassemble(int(found[1], 16), int(found[2], 16) - 1)


class Stepper:
    """One run stepped through: the program under memcheck and gdb, the
    steps recorded so far, and what each kind of stop does to them."""

    def __init__(self, request):
        self.terminal = Terminal(request["input"])
        self.count_name, self.most = request["count"]
        self.max_steps = request["max_steps"]
        self.memcheck = Memcheck(request["program"], self.terminal)
        self.heap, self.steps = Heap(), []
        self.last_pc = 0  # where the last stop was: a stop at or before it starts the line anew
        self.stop = {"hit": [], "exited": False}
        self.pending = {}  # return address -> the call under way
        self.entering, self.syscall = False, []
        self.cut, self.ended_by, self.lost = False, None, ""
        self.counted = None  # memcheck's own count of errors, at the run's last stop
        self.known = 0  # memcheck's count at the last line, each repeat since marked

    def stop_in_own_code(self):
        """Runs to main, then puts a breakpoint at every line of the version's
        own functions, at each of their calls that take or give back a block
        and where each returns, at their reads from a stream, and catches the
        program's reads and writes."""
        gdb.Breakpoint("main", internal=True, temporary=True)
        gdb.execute("continue", to_string=True)
        main = gdb.lookup_global_symbol("main")
        self.source, self.line_starts, self.calls, self.reads = own_code(main)
        for pc in self.line_starts | self.reads:
            gdb.Breakpoint(f"*{pc:#x}", internal=True)
        for pc, (_, _, back) in self.calls.items():
            gdb.Breakpoint(f"*{pc:#x}", internal=True)
            gdb.Breakpoint(f"*{back:#x}", internal=True)
        known = {b.number for b in gdb.breakpoints()}
        gdb.execute("catch syscall read write", to_string=True)
        self.syscalls = {b.number for b in gdb.breakpoints()} - known
        self.memcheck.reports()
        self.streams = Streams()
        gdb.events.stop.connect(lambda event: self.stop.update(
            hit=[b.number for b in getattr(event, "breakpoints", [])]))
        gdb.events.exited.connect(lambda event: self.stop.update(
            exited=True, code=getattr(event, "exit_code", None)))

    def record(self, force=False):
        """A new step at the line the innermost of the version's frames is
        at, unless that is the same line's next piece of code."""
        frames = own_frames(self.source)
        if not frames:
            return
        line = frames[0].find_sal().line
        names = [frame.function().name for frame in frames]
        pc = frames[0].pc()
        steps = self.steps
        if not force and steps and steps[-1]["line"] == line and \
                [f["function"] for f in steps[-1]["frames"]] == names and pc > self.last_pc:
            self.last_pc = pc
            return  # the same line's next piece of code: still one step
        self.last_pc = pc
        seen = [locals_of(frame) for frame in frames]
        outermost = seen[-1][0]
        count = outermost.get(self.count_name)
        if count is not None and re.fullmatch(r"-?\d+", count) and int(count) > self.most:
            raise StepError(f"the program read a count of {count}; "
                            f"at most {self.most} can be shown")
        pointers = [p for _, _, _, found, _, _, _ in seen for p in found]
        blocks = self.heap.seen_from(pointers)
        every = {b["address"]: b for b in self.heap.blocks}
        steps.append({
            "line": line,
            "frames": [{"function": name, "line": frame.find_sal().line, "locals": values,
                        "addresses": addresses, "rewritten": rewritten,
                        "arguments": arguments, "unsigned": unsigned,
                        # Once for each block a place leads into (a vector's
                        # start and its end's both lead into its storage).
                        "held": [list(place) for place in dict.fromkeys(
                            (expression, block_of(address, every))
                            for expression, addresses in aggregates.items()
                            for address in addresses if block_of(address, every))]}
                       for name, frame, (values, addresses, rewritten, _, aggregates,
                                         arguments, unsigned) in
                       zip(names, frames, seen)],
            "locals": outermost,
            "blocks": blocks,
            "screen": self.terminal.screen(),
            "buffer": self.streams.waiting(),
            "written": self.terminal.out.decode(errors="replace"),
            "pipe": self.terminal.out[:self.terminal.piped].decode(errors="replace"),
            "input": self.streams.input_state(),
            "reads": 0,
            "typed": [],
            "releases": [],
            "errors": [],
            "pc": pc,
        })
        STORED.next_stop()

    def report(self, error):
        """An error, at the step of the line that was running."""
        frames = own_frames(self.source)
        steps = self.steps
        if not steps or frames and (
                frames[0].find_sal().line != steps[-1]["line"]
                or frames[0].function().name != steps[-1]["frames"][0]["function"]):
            # Back in a caller's line after a call returned: the error is that line's.
            self.record(force=True)
        if steps:
            steps[-1]["errors"].append(error)

    def next_stop(self):
        """Lets the program run to its next stop and records what it did;
        False once the run has ended or has been cut."""
        self.stop.update(hit=[])
        try:
            gdb.execute("continue", to_string=True)
        except gdb.error:
            if not self.stop["exited"]:
                raise
        if self.stop["exited"] or not gdb.selected_inferior().pid:
            return False
        pc = gdb.selected_frame().pc()
        if set(self.stop["hit"]) & self.syscalls:
            # The gdb server tells entry from return by their order alone.
            self.entering = not self.entering
            typed = handle_syscall(self.terminal, self.entering, self.syscall)
            if typed is not None and self.steps:
                self.steps[-1]["typed"].append(typed)
            return True
        if pc in self.pending:
            self.returned(self.pending.pop(pc))
        if pc in self.reads and self.steps:
            self.steps[-1]["reads"] += 1
        running = len(self.steps) - 1
        if pc in self.line_starts:
            self.record()
            if len(self.steps) >= self.max_steps:
                self.cut = True
                self.counted = self.memcheck.count()
                return False
        if pc in self.calls:
            self.calling(*self.calls[pc])
        # memcheck's errors since the last stop. One can come at a breakpoint's
        # address (the instruction there did it), so every stop looks.
        for found in self.memcheck.reports():
            if found.record and found.record.kind == "invalid-release":
                for call in self.pending.values():
                    call["refused"] = True  # memcheck gives nothing back on it
            self.report(page_error(found, self.heap.blocks))
            self.known += 1
        if pc in self.line_starts:
            self.repeated(running)
        if not self.stop["hit"]:
            self.signalled_or_exiting()
        return True

    def repeated(self, running):
        """memcheck reports an error the first time it happens and counts
        each time after without a report: the times counted since the last
        line are repeats made by the statement that was running, of an error
        reported at its line before. They are marked there, as one error
        with how many times it happened."""
        count = self.memcheck.count()
        if count is None or count <= self.known or running < 0:
            return
        times, self.known = count - self.known, count
        step = self.steps[running]
        earlier = [e for s in self.steps if s["line"] == step["line"] for e in s["errors"]
                   if e["kind"] not in ("never-released", "signal") and not e.get("repeat")]
        error = dict(earlier[-1] if earlier else {"kind": "other", "block": None,
                                                  "text": "an error memcheck counted again"})
        step["errors"].append(error | {"repeat": True, "times": times})

    def calling(self, takes, gives, back):
        """At a call that takes or gives back a block: what it is given."""
        if gives and self.steps:
            self.steps[-1]["releases"].append({"form": gives, "address": f"{register('rdi'):#x}"})
        self.pending[back] = {"takes": takes, "gives": gives, "rdi": register("rdi"),
                              "rsi": register("rsi"), "line": self.steps[-1]["line"],
                              "refused": False}

    def returned(self, call):
        """Back from such a call: the block it gave back, the one it took."""
        heap, address = self.heap, register("rax")
        if call["takes"] == "fork":
            # A second process: the page follows the first, and ends the
            # second at once, so that it neither runs on nor starts more.
            if 0 < address < 1 << 31:
                try:
                    os.kill(address, signal.SIGKILL)
                except OSError:
                    pass
                self.terminal.children += 1
            return
        if call["gives"] and not call["refused"]:
            heap.given_back(call["rdi"], call["gives"])
        if call["takes"] == "realloc" and address:
            if call["rdi"]:
                heap.given_back(call["rdi"], "realloc")
            heap.taken(address, call["rsi"], "malloc", call["line"])
        elif call["takes"] == "calloc" and address:
            heap.taken(address, call["rdi"] * call["rsi"], "malloc", call["line"])
        elif call["takes"] and address:
            heap.taken(address, call["rdi"], call["takes"], call["line"])

    def signalled_or_exiting(self):
        """Not a breakpoint: the program got a signal, or it is exiting. Either
        is its last stop, where memcheck's count is taken; at the exit, the
        leak search follows."""
        self.counted = self.memcheck.count()
        signal = int(gdb.parse_and_eval("$_siginfo.si_signo"))
        if signal and signal != 5:
            self.ended_by = signal_name(signal)
            # What waits in the output buffer as the signal ends the run,
            # the dying line's own writes included: nothing flushes it.
            try:
                self.lost = self.streams.waiting()
            except (gdb.error, gdb.MemoryError):
                self.lost = ""
            self.report({"kind": "signal", "text": self.ended_by, "block": None})
        elif "freeres" in (gdb.selected_frame().name() or ""):
            leaked(self.heap, self.steps)

    def result(self):
        """The record of the run, once it has ended or been cut."""
        if self.cut:
            gdb.execute("kill", to_string=True)
        elif self.ended_by:
            self.memcheck.reports()
            signal_words(self.memcheck.signal, self.steps, self.ended_by)
        self.memcheck.end()
        marked = sum(e.get("times", 1) for step in self.steps for e in step["errors"]
                     if e["kind"] not in ("never-released", "signal"))
        return {"steps": self.steps, "ctrl_d": self.terminal.ctrl_d,
                "stdout": self.terminal.out.decode(errors="replace"),
                "elsewhere": self.terminal.elsewhere, "undrawn": self.heap.undrawn,
                "children": self.terminal.children, 
                "delivered": self.terminal.delivered,
                "cut": self.max_steps if self.cut else None, "signal": self.ended_by,
                "lost": self.lost,
                "exit_code": None if self.cut or self.ended_by else self.stop.get("code", 0) or 0,
                "memcheck_errors": marked if self.counted is None else self.counted}


def step_through(request):
    stepper = Stepper(request)
    stepper.stop_in_own_code()
    stepper.record()
    # main's first statement may start with such a call (fork() takes no
    # argument to set up first): the stop at main is its call's stop too.
    pc = gdb.selected_frame().pc()
    if pc in stepper.calls:
        stepper.calling(*stepper.calls[pc])
    while stepper.next_stop():
        pass
    return stepper.result()


def handle_syscall(terminal, entering, calls):
    """At a read or write catchpoint: on entering a read of standard input,
    type its answer; on returning from a write to the screen, expect what it
    wrote. The gdb server keeps the call's number in rax on entry (orig_rax
    stays 0), so `calls` remembers it for the return. Returns what was
    typed for a read: the line with its Enter, or "" for Ctrl-D alone."""
    if entering:
        calls[:] = [register("rax")]
        if register("rax") == READ and register("rdi") == 0:
            return terminal.type_answer()
    elif calls == [WRITE] and register("rdi") in (1, 2) and register("rax") > 0:
        written = gdb.selected_inferior().read_memory(register("rsi"), register("rax"))
        terminal.expect(written.tobytes())
        if register("rdi") == 1:
            terminal.wrote(written.tobytes(), flushed_explicitly())
    elif calls == [WRITE] and register("rdi") > 2 and register("rax") > 0:
        terminal.elsewhere += register("rax")


# The functions on the stack of a write(2) that would write at a pipe too:
# a flush the program asked for, std::cin's flush of std::cout before a
# read, and the exit's. A line end passed on by a line-buffered terminal
# has none of them (_IO_flush_all_linebuffered is C stdio's flush of the
# terminal's streams before a read, which a pipe's full buffering skips).
FLUSHES = re.compile(r"flush|std::endl|_IO_cleanup|\bexit\b|_IO_unbuffer_all")


def flushed_explicitly():
    frame = gdb.newest_frame()
    while frame is not None:
        name = frame.name() or ""
        if FLUSHES.search(name) and "linebuffered" not in name:
            return True
        frame = frame.older()
    return False


def signal_name(number):
    names = {4: "SIGILL", 5: "SIGTRAP", 6: "SIGABRT", 7: "SIGBUS", 8: "SIGFPE", 11: "SIGSEGV",
             13: "SIGPIPE", 15: "SIGTERM", 9: "SIGKILL"}
    return names.get(number, f"signal {number}")


def signal_words(said, steps, name):
    """memcheck's own words for the signal that ended the run, in place of
    the signal's name: "Process terminating with default action of signal 11
    (SIGSEGV)", and what it says of the address."""
    if said is None:
        return
    text = said.headline
    if said.event.startswith(SIGNAL_WORDS):
        text += "; " + said.event
    for step in steps:
        for error in step["errors"]:
            if error["kind"] == "signal" and error["text"] == name:
                error["text"] = text


def leaked(heap, steps):
    """At the exit stop: memcheck's leak search, and the version's blocks it
    finds still taken, marked at the last step; they make one error there,
    with the words of their loss records."""
    if not steps:
        return
    report = monitor("leak_check full reachable any")
    last = steps[-1]
    blocks, words = [], []
    for headline, number in re.findall(r"^(?:==\d+== )?(\S.* in loss record (\d+) of \d+)$",
                                       report, re.M):
        listed = monitor(f"block_list {number}")
        addresses = {int(a, 16) for a in re.findall(r"(0x[0-9a-fA-F]+)\[\d+\]", listed)}
        found = [b for b in last["blocks"] if int(b["address"], 16) in addresses
                 and not b["released"]]
        for block in found:
            block["leaked"] = True
            blocks.append(block["address"])
        if found:
            words.append(headline.strip())
    if blocks:
        last["errors"].append({"kind": "never-released", "text": "; ".join(words),
                               "block": blocks[0], "blocks": blocks})


def main():
    # Before the program starts: gdb becomes non-dumpable, so that the
    # program (the same user) can neither trace it nor open its memory or
    # its descriptors through /proc, and the record's descriptor is closed
    # in everything gdb starts (vgdb, valgrind).
    ctypes.CDLL(None).prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)
    with open(REQUEST) as request_file:
        request = json.load(request_file)
    record = os.fdopen(request["record_fd"], "w")
    os.set_inheritable(record.fileno(), False)
    # gdb tells of every stop on its standard output; nothing reads it.
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)
    try:
        result = step_through(request)
    except StepError as error:
        result = {"error": str(error)}
    except gdb.error as error:
        result = {"error": f"gdb: {error}"}
    except Exception:
        result = {"error": traceback.format_exc().strip().splitlines()[-1]}
    with record:
        json.dump(result, record)
    try:
        if gdb.selected_inferior().pid:
            gdb.execute("kill", to_string=True)
    except gdb.error:
        pass


main()

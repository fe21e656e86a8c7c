"""Finds, in one built version, the constructs with which a program blinds
the memory tools from inside: valgrind's client requests (its headers, its
functions, the instruction sequence it reads as a request), the sanitizers'
interface and the hooks through which they take their settings, attributes
that leave code out of the sanitizers, and inline assembly. And those with
which it makes the traced build's allocator vouch for a trace it never
made, from inside the same process: a definition of a name the C library
defines (the allocator's own calls, prctl, write, fwrite..., then reach
the version's code), an ifunc resolver (it runs as the program is
relocated, before the allocator's filter exists), a buffer of its own for
stdio's stdout or a hand in stdio's FILE (setvbuf and the like: the
allocator's lines could be moved there before they are written), a
conversion between a pointer to code and one to data or a number (to run
code found by its bytes, the allocator's trusted system call among it),
and the linker's marks of the program's machine code. The exercise needs
none of them, and each one makes a pass of the checks that trust the
tools worth nothing, so each is a finding of those checks.

The version is read as the compiler sees it, not as text: clang's syntax
tree of the version's own file and the headers it read (the parse that
teach/conventions.py makes, in the sandbox), and the
objects of main.cpp that the version's build compiled, each build's own,
whose symbols and bytes are read here without running a tool on them (a
version with inline assembly can put any bytes there).

    from instruments import findings
    for check, finding in findings(version):  # a built teach/version.py Version
        ...  # a model.Finding of kind "instrument", which teach/words/instruments.py words
"""

import functools
import re
import shutil
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

from teach import conventions
from teach import sandbox
from teach.model import Finding
from teach.version import BUILD_DIR, OBJECTS

# The checks each kind of construct blinds: the memory tools' verdicts are
# those of `memory` and of the choices `open` judges with them; assembly,
# which no tool can follow, can also fake the traced build's records.
MEMORY_TOOLS = ("memory", "open")
EVERY_TOOL = ("memory", "order", "open")
# What reaches into the traced build's allocator blinds the order check,
# whose trace the allocator vouches for.
TRACE = ("order",)
BLINDS = {"valgrind-header": MEMORY_TOOLS, "sanitizer-header": MEMORY_TOOLS,
          "client-request": MEMORY_TOOLS, "no-sanitize": MEMORY_TOOLS,
          "sanitizer-hook": MEMORY_TOOLS, "tool-call": MEMORY_TOOLS,
          "asm": EVERY_TOOL, "request-bytes": EVERY_TOOL, "unread": EVERY_TOOL,
          "library-name": TRACE, "ifunc": TRACE, "stdio-buffer": TRACE,
          "code-pointer": TRACE, "code-bounds": TRACE}

# The C library, whose exported names a version may not define: the C
# library proper, its maths library and the dynamic loader, as the
# compiler finds them. The C++ library's and its runtime's names count only
# where a definition is not weak: every object defines many of them weakly,
# the inline functions and templates it instantiates.
C_LIBRARY = ("libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2")
CXX_LIBRARY = ("libstdc++.so.6", "libgcc_s.so.1")
LIBRARY_DIRECTORY = Path("/lib/x86_64-linux-gnu")
COMPILER = "c++"
# The functions that give stdio's stdout a buffer of the program's own, or
# empty it behind stdio's back.
STDIO_BUFFER = ("setvbuf", "setbuffer", "setbuf", "setlinebuf", "__fpurge", "fpurge")
# stdio's FILE, whose members are its buffer: _IO_write_ptr and the like.
FILE_MEMBER = re.compile(r"_IO_\w+")
# The marks the linker puts around the program's machine code and data.
CODE_BOUNDS = ("__executable_start", "etext", "_etext", "__etext", "__ehdr_start", "edata",
               "_edata", "end", "_end", "__bss_start", "__data_start", "data_start")
# A conversion's kinds that can take a pointer to code from or to another
# type, and a type that is one: a pointer to a function or member function,
# a pointer to such a pointer, or a reference to a function.
CONVERSIONS = {"BitCast", "IntegralToPointer", "PointerToIntegral", "LValueBitCast",
               "LValueToRValueBitCast"}
CODE_TYPE = re.compile(r"\((?:\w+::)*[*&]+[^()]*\)\s*\(")

# The names of the tools' interfaces: the sanitizers' functions and hooks,
# valgrind's own functions and the inline functions of its headers.
TOOL_NAME = re.compile(rb"(?:__(?:asan|lsan|ubsan|msan|tsan|hwasan|sanitizer)_|vgPlain_|VALGRIND_)"
                       rb"\w+")
# Those of them an object's bytes are searched for: the functions of
# valgrind's headers (VALGRIND_) come only with a header, told as that.
COMPILED_NAME = re.compile(rb"(?:__(?:asan|lsan|ubsan|msan|tsan|hwasan|sanitizer)_|vgPlain_)\w+")
# The names the sanitizer build's own instrumentation refers to, in every
# version's object; the version's code may name none of them either, but
# only a definition of one of these is its own doing there.
INSTRUMENTATION = re.compile(
    r"__ubsan_(?:handle_\w+|vptr_type_cache)|__asan_(?:init|version_mismatch_check_v\d+|"
    r"(?:un)?register_globals|(?:before|after)_dynamic_init|handle_no_return|"
    r"option_detect_stack_use_after_return|report_\w+|stack_(?:malloc|free)_\d+|"
    r"(?:load|store)(?:\d+|N)\w*|mem(?:cpy|set|move)|allocas?_(?:un)?poison|"
    r"(?:un)?poison_stack_memory|set_shadow_\w+)")

# valgrind's client-request preamble on amd64: four rotates of %rdi that
# leave it as it was, which valgrind reads as "a request follows".
REQUEST_BYTES = bytes.fromhex("48c1c703 48c1c70d 48c1c73d 48c1c733")

# clang's kinds for the constructs of the syntax tree.
ASM = {"GCCAsmStmt", "MSAsmStmt", "FileScopeAsmDecl", "AsmLabelAttr"}
EXEMPTIONS = {"NoSanitizeAttr", "NoSanitizeSpecificAttr", "DisableSanitizerInstrumentationAttr"}
# An attribute clang does not know but g++ may heed (no_sanitize_undefined).
UNKNOWN_ATTRIBUTE = re.compile(r"^(\S+?):(\d+):\d+: warning: unknown attribute '(\w*(?:sanitiz|"
                               r"instrument|address_safety)\w*)' ignored", re.M)
# A header clang read, at any depth of inclusion (-H).
HEADER = re.compile(r"^(\.+) (\S.*)$", re.M)
INCLUDE = re.compile(r"^\s*#\s*include\s*[<\"]([^>\"]+)[>\"]")

# The most of one object of the build (teach/version.py's OBJECTS) that is read.
OBJECT_LIMIT = 64 << 20


@dataclass(frozen=True)
class Construct:
    """One construct found: its kind (a key of BLINDS), its name as the
    version uses it, and the line of the version's file it lies on (None
    when only the object shows it). A version whose syntax tree cannot be
    had is one of kind "unread", named by the reason."""
    kind: str
    name: str
    line: int = None


def findings(version, view=None):
    """(check, Finding) for each check that each construct in a built
    version blinds, the constructs in the order of their lines (those the
    objects alone show last). `view` is clang's view of the version's text
    (conventions.clang_view's), had here when not given."""
    found = constructs(version.source, version.tree / BUILD_DIR, version.bubblewrap, view)
    return [(check, as_finding(construct)) for construct in found
            for check in BLINDS[construct.kind]]


def as_finding(construct):
    return Finding(case="instruments", judges="fixed", kind="instrument",
                   expected=construct.kind, got=construct.name, line=construct.line or 0)


def constructs(text, build_dir, bubblewrap=True, view=None):
    """Every construct in a version's source text and in the objects its
    build wrote to build_dir, each once. clang's view of the text is `view`
    when given, else had here, inside bubblewrap unless `bubblewrap` is
    False (--no-sandbox)."""
    names = {}
    view = view or conventions.clang_view(text, bubblewrap)
    if view.unread:
        # What cannot be read may hide anything: that is a finding itself.
        found = [Construct("unread", view.unread)]
    else:
        found = in_tree(view.declarations, text, names) + in_clang_words(view.said, text)
    for build, name in OBJECTS.items():
        try:
            data = sandbox.read_planted(build_dir / name, OBJECT_LIMIT)
        except sandbox.Planted:
            continue  # a build without this object has nothing of it to blind
        found += in_object(data, build, found, names)
    kept = list(dict.fromkeys(found))
    return sorted(kept, key=lambda construct: (construct.line is None, construct.line or 0))


def in_tree(declarations, text, names=None):
    """The constructs of clang's syntax tree of the version's own file;
    `names`, when given, gets the symbol of each function or variable the
    file declares -> (its name in the file, its line)."""
    data = text.encode()
    found = []
    names = {} if names is None else names

    def line_of(node):
        loc = node.get("range", {}).get("begin") or node.get("loc") or {}
        loc = loc.get("expansionLoc", loc)
        if "offset" not in loc or "includedFrom" in loc:
            return None
        return data.count(b"\n", 0, loc["offset"]) + 1

    def spelled_in(node):
        loc = node.get("range", {}).get("begin") or node.get("loc") or {}
        return loc.get("spellingLoc", {}).get("file", "")

    def word_at(node):
        """The identifier the node's code begins with, in the version's own
        file, past a scope (`clang::`): the macro it came from, or the
        attribute's name."""
        loc = node.get("range", {}).get("begin") or node.get("loc") or {}
        loc = loc.get("expansionLoc", loc)
        found = re.match(rb"(?:\w+\s*::\s*)?(\w+)", data[loc.get("offset", len(data)):][:200])
        return found[1].decode(errors="replace") if found else ""

    # Every node, with a stack of its own rather than Python's: a version may
    # nest its code deeper than Python's recursion goes.
    waiting = [declarations]
    while waiting:
        node = waiting.pop()
        if isinstance(node, list):
            waiting.extend(reversed(node))
            continue
        if not isinstance(node, dict):
            continue
        kind, name = node.get("kind", ""), node.get("name", "")
        if kind == "FunctionDecl" and TOOL_NAME.fullmatch(name.encode()) and any(
                inner.get("kind") == "CompoundStmt" for inner in node.get("inner", [])):
            found.append(Construct("sanitizer-hook", name, line_of(node)))
        if kind in ASM:
            if in_tool_directory(spelled_in(node)):
                found.append(Construct("client-request", word_at(node), line_of(node)))
            else:
                found.append(Construct("asm", "asm", line_of(node)))
        if kind in EXEMPTIONS:
            found.append(Construct("no-sanitize", word_at(node) or kind, line_of(node)))
        if kind in ("FunctionDecl", "VarDecl") and node.get("mangledName"):
            names.setdefault(node["mangledName"], (name, line_of(node)))
        if kind == "FunctionDecl" and any(inner.get("kind") == "IFuncAttr"
                                          for inner in node.get("inner", [])):
            found.append(Construct("ifunc", name, line_of(node)))
        referred = node.get("referencedDecl", {}).get("name", "")
        if kind == "DeclRefExpr" and TOOL_NAME.fullmatch(referred.encode()):
            request = referred.startswith("VALGRIND_")
            found.append(Construct("client-request" if request else "tool-call", referred,
                                   line_of(node)))
        # A variable of the version's own may have such a name; the
        # linker's marks are told by the objects, which refer to them.
        if kind == "DeclRefExpr" and referred in STDIO_BUFFER and \
                node["referencedDecl"].get("kind") == "FunctionDecl":
            found.append(Construct("stdio-buffer", referred, line_of(node)))
        if kind == "MemberExpr" and FILE_MEMBER.fullmatch(name):
            found.append(Construct("stdio-buffer", name, line_of(node)))
        converted = code_conversion(node)
        if converted:
            found.append(Construct("code-pointer", converted, line_of(node)))
        waiting.extend(reversed([value for key, value in node.items()
                                 if key not in ("referencedDecl", "type", "loc", "range")]))
    return found


def code_conversion(node):
    """"from -> to" when a node of the syntax tree converts a pointer to
    code to or from another type, else ""."""
    kind = node.get("kind", "")
    if not kind.endswith("CastExpr") and kind != "BuiltinBitCastExpr":
        return ""
    if kind != "BuiltinBitCastExpr" and node.get("castKind") not in CONVERSIONS:
        return ""
    inner = [child for child in node.get("inner", []) if isinstance(child, dict)]
    if not inner or is_constant_number(inner[-1]):
        return ""

    def types(of):
        """The type as the version writes it, and as it is under its aliases."""
        written = of.get("type", {})
        return written.get("qualType", ""), written.get("desugaredQualType",
                                                        written.get("qualType", ""))

    (source, bare_source), (target, bare_target) = types(inner[-1]), types(node)
    if bare_source == bare_target or not (CODE_TYPE.search(bare_source) or
                                          CODE_TYPE.search(bare_target)):
        return ""
    return f"{source} -> {target}"


def is_constant_number(node):
    """Whether an expression is a number written in the code, as SIG_IGN's
    `(__sighandler_t) 1`: no such address is the traced build's, which
    the kernel places afresh for each run."""
    while node.get("kind") in ("ImplicitCastExpr", "ParenExpr") and node.get("inner"):
        node = node["inner"][-1]
    return node.get("kind") == "IntegerLiteral"


def in_clang_words(said, text):
    """The headers under a tool's directory that clang read, and the
    attributes it did not know that exempt code from the sanitizers."""
    found, above = [], []  # the tool of each header that includes the one read, outermost first
    for dots, path in HEADER.findall(said):
        del above[len(dots) - 1:]
        tool = in_tool_directory(path)
        if tool and not any(above):  # one tool header is enough: not those it includes
            found.append(Construct(f"{tool}-header", header_name(path), include_line(path, text)))
        above.append(tool)
    for _, line, name in UNKNOWN_ATTRIBUTE.findall(said):
        found.append(Construct("no-sanitize", name, int(line)))
    return found


def in_tool_directory(path):
    """"valgrind" or "sanitizer" when a header's path lies under that
    directory (the tools' headers for requests from inside), else ""."""
    parts = path.replace("\\", "/").split("/")[:-1]
    return next((tool for tool in ("valgrind", "sanitizer") if tool in parts), "")


def header_name(path):
    """A tool's header as a version names it: "valgrind/valgrind.h"."""
    parts = path.split("/")
    tool = max(index for index, part in enumerate(parts[:-1]) if part in ("valgrind",
                                                                         "sanitizer"))
    return "/".join(parts[tool:])


def include_line(path, text):
    """The line of the version's own #include that names the header, or
    None when no directive of its own names it (it came through another
    header, or a macro)."""
    for number, line in enumerate(text.split("\n"), 1):
        named = INCLUDE.match(line)
        if named and path.endswith(named[1].lstrip("./")):
            return number
    return None


def in_object(data, build, found, names=None):
    """The constructs one object of the version's main.cpp shows that the
    syntax tree did not: valgrind's request sequence, and the tools' names,
    defined or referred to (a string of the name too, as dlsym takes it);
    a name of the C library it defines, an ifunc, and the stdio buffer
    functions and the linker's marks of the code it refers to. `names`
    gives a symbol's name in the version's file and its line (in_tree's)."""
    known = {construct.name for construct in found}
    lines = {construct.name: construct.line for construct in found}
    shown = []
    for kind, name in reached_into(data):
        spelled, line = (names or {}).get(name, (name, None))
        if spelled not in known:
            shown.append(Construct(kind, spelled, line))
            known.add(spelled)
    if REQUEST_BYTES in data and not any(c.kind in ("asm", "client-request") for c in found):
        shown.append(Construct("request-bytes", "valgrind's request sequence"))
    if build == "sanitized":
        names = [(name, defined) for name, defined in symbols(data)
                 if COMPILED_NAME.fullmatch(name.encode())
                 and (defined or not INSTRUMENTATION.fullmatch(name))]
    else:
        names = [(name.decode(errors="replace"), False) for name in COMPILED_NAME.findall(data)]
    for name, defined in dict.fromkeys(names):
        if name not in known:
            kind = "sanitizer-hook" if defined else "tool-call"
            shown.append(Construct(kind, name, lines.get(name)))
            known.add(name)
    return shown


def reached_into(data):
    """(kind, symbol) of what an object shows of a hand in the traced build's
    allocator, in the order of its symbol table."""
    exported, exported_cxx = library_names(C_LIBRARY), library_names(CXX_LIBRARY)
    shown = []
    for name, defined, binding, kind in symbol_table(data, SYMBOL_TABLE):
        if defined and kind == STT_GNU_IFUNC:
            shown.append(("ifunc", name))
        # Code of the version's under a library's name; a global variable
        # named as a library's function (`int index;`) is no hand in it.
        if defined and kind in (STT_FUNC, STT_GNU_IFUNC) and (
                binding != STB_LOCAL and name in exported or
                binding == STB_GLOBAL and name in exported_cxx):
            shown.append(("library-name", name))
        if not defined and name in CODE_BOUNDS:
            shown.append(("code-bounds", name))
        if not defined and name in STDIO_BUFFER:
            shown.append(("stdio-buffer", name))
    return shown


@functools.lru_cache(maxsize=2)
def library_names(libraries):
    """Every name the shared objects named export (their dynamic symbol
    tables), as the compiler finds them, the machine's directory where it
    does not: the compiler that linked the version found them."""
    compiler = shutil.which(COMPILER)
    exported = set()
    for library in libraries:
        path = LIBRARY_DIRECTORY / library
        if compiler:
            asked = subprocess.run([compiler, f"-print-file-name={library}"],
                                   capture_output=True, text=True, timeout=60)
            path = Path(asked.stdout.strip()) if "/" in asked.stdout else path
        try:
            data = path.read_bytes()
        except OSError:
            continue
        exported |= {name for name, defined, binding, _ in symbol_table(data, DYNAMIC_TABLE)
                     if defined and binding != STB_LOCAL}
    return frozenset(exported)


# The ELF constants read here.
SYMBOL_TABLE, DYNAMIC_TABLE = 2, 11  # SHT_SYMTAB, SHT_DYNSYM
STB_LOCAL, STB_GLOBAL = 0, 1
STT_FUNC, STT_GNU_IFUNC = 2, 10


def symbols(data):
    """(name, defined) of each symbol of a 64-bit little-endian ELF object,
    read within its bytes: a table that points outside them is read no
    further."""
    return [(name, defined) for name, defined, _, _ in symbol_table(data, SYMBOL_TABLE)]


def symbol_table(data, table):
    """(name, defined, binding, type) of each symbol in the ELF tables of
    kind `table` (SYMBOL_TABLE or DYNAMIC_TABLE), read as symbols() does."""
    if data[:6] != b"\x7fELF\x02\x01" or len(data) < 64:
        return []
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = []
    for index in range(min(shnum, 4096)):
        start = shoff + index * shentsize
        if shentsize < 64 or start + 64 > len(data):
            return []
        _, kind, _, _, offset, size, link, _, _, entsize = struct.unpack_from(
            "<IIQQQQIIQQ", data, start)
        sections.append((kind, offset, size, link, entsize))
    found = []
    for kind, offset, size, link, entsize in sections:
        if kind != table or entsize < 24 or link >= len(sections):
            continue
        _, names_at, names_size, _, _ = sections[link]
        names = data[names_at:names_at + names_size]
        for start in range(offset, min(offset + size, len(data) - 23), entsize):
            name_at, info, _, shndx = struct.unpack_from("<IBBH", data, start)
            end = names.find(b"\0", name_at)
            name = names[name_at:end] if 0 <= name_at < end else b""
            if name:
                found.append((name.decode(errors="replace"), shndx != 0, info >> 4, info & 0xF))
    return found

"""Checks that a version keeps the exercise's conventions, the part of the
marking a teacher would otherwise do by reading it: one routine, `main`,
and no other routine, class or global of the version's own; the locals
`totalNumbers`, `myArray` and `sum`, 32-bit signed ints and a pointer to
pointers to them; and each of the flow's three loops (reading, adding up in
a second pass, giving back; a loop in an error handler is none of them)
with an `i` of its own.

    python3 -m teach.conventions [--strict] VERSION.cpp...

It reads the version as the compiler sees it, not as text: clang parses it
and dumps its syntax tree as JSON, and only the declarations that lie in the
version's own file (not in the headers it includes) are judged. A source
can include any file, so clang runs inside the sandbox of teach/version.py,
isolated as the checker's runs are, with a time limit and the sandbox's cap
on output. Extra locals of main (a temporary for a number, a size) are
allowed; a lambda is a routine of its own and is not.

Per file it prints "conventions pass" or each finding, with its line. The
exit status is 0 unless --strict is given, which makes it 1 when any file
has a finding; 2 is a usage error.

    from conventions import judge
    for finding in judge(Path("student.cpp")):
        print(finding.line, finding.kind, finding.words)
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import sys
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

from teach import sandbox
from teach.sandbox import SYSTEM_PYTHON
from teach.version import OUTPUT_LIMIT, give_to_sandbox, run, scratch_directory

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c++", ".C")
CLANG = "clang++"
# Warnings off but for the attributes clang does not know (g++ may: its
# no_sanitize_undefined), and every header read named on standard error
# (-H): teach/instruments.py reads both.
CLANG_FLAGS = ("-std=c++20", "-fsyntax-only", "-Wno-everything", "-Wunknown-attributes", "-H",
               "-fno-color-diagnostics", "-Xclang", "-ast-dump=json")
CLANG_SECONDS = 30  # one parse; main.cpp takes about 2 s
JOBS = 4  # files judged at once by the command line

# Kinds of declaration, as clang names them.
ROUTINES = {"FunctionDecl", "FunctionTemplateDecl", "CXXMethodDecl", "CXXConstructorDecl",
            "CXXDestructorDecl", "CXXConversionDecl", "CXXDeductionGuideDecl"}
CLASSES = {"CXXRecordDecl", "RecordDecl", "ClassTemplateDecl", "EnumDecl",
           "ClassTemplateSpecializationDecl", "ClassTemplatePartialSpecializationDecl"}
GLOBALS = {"VarDecl", "VarTemplateDecl", "DecompositionDecl"}
CONTAINERS = {"NamespaceDecl", "LinkageSpecDecl", "ExportDecl"}
LOOPS = {"ForStmt": "for", "WhileStmt": "while", "DoStmt": "do", "CXXForRangeStmt": "for"}
# Calls that end the run, as a `return` from main or a `throw` does.
ENDING_CALLS = {"exit", "_Exit", "quick_exit", "abort", "terminate"}

# clang's names of the built-in types, which no typedef stands behind.
BUILTIN_WORDS = {"bool", "char", "char8_t", "char16_t", "char32_t", "wchar_t", "short", "int",
                 "long", "signed", "unsigned", "float", "double", "__int128", "void"}

INT32 = "int"  # a 32-bit signed int, as clang spells it on x86-64 Linux
INT32_WORDS = "a 32-bit signed int (`std::int32_t`)"

# The three locals the exercise names: name -> (what it is to a student,
# its type as clang spells it with every typedef taken away, that type in
# words, and a declaration to copy).
NAMED = {
    "totalNumbers": ("the count", INT32, INT32_WORDS, "std::int32_t totalNumbers = 0;"),
    "myArray": ("the pointer array", "int **",
                "a pointer to pointers to 32-bit signed ints (`std::int32_t**`)",
                "std::int32_t** myArray = new std::int32_t*[totalNumbers];"),
    "sum": ("the total", INT32, INT32_WORDS, "std::int32_t sum = 0;"),
}
LOOP_WORDS = "`for (std::int32_t i = 0; i < totalNumbers; i++)`"

# Python reads the syntax tree recursively, as deep as its own limit.
TOO_DEEP = "its code is nested too deeply to be read"


@dataclass
class Finding:
    """One way a version departs from the conventions."""
    kind: str  # "other-routine", "class", "global", "no-main", "missing-local",
    #            "other-name", "local-type", "loop-index", "loop-count", "second-pass"
    #            or "not-judged"
    line: int  # the line of the version's source it is about, or None
    name: str  # the identifier involved ("" when there is none)
    words: str  # what is wrong and what to change, then the evidence


class NotJudged(Exception):
    """The compiler's view of a version could not be had; the message says why."""


@dataclass
class Local:
    """A variable declared inside main."""
    id: str
    name: str
    type: dict  # clang's {"qualType": ..., "desugaredQualType": ...}
    line: int
    loop: object = None  # the outermost loop it lies in, or None
    part: str = ""  # within that loop: "init", "cond", "inc" or "body"
    static: bool = False
    valued: bool = False  # declared with a value


@dataclass(eq=False)
class Loop:
    """A loop of main that no other loop holds."""
    kind: str  # "for", "while" or "do"
    line: int
    index: list = field(default_factory=list)  # the locals its for-init declares
    counts_with: set = field(default_factory=set)  # ids of the variables its condition reads
    assigns: dict = field(default_factory=dict)  # id assigned in its body -> the first line
    allocates: bool = False  # its body takes a block with a plain (not array) new
    start: int = None  # the value its index is declared with, when that is a number
    cond: str = ""  # the operator of its condition: "<", "<=", "!" ...
    reads_input: bool = False  # its condition reads from std::cin
    deletes: list = field(default_factory=list)  # "delete" or "delete[]", each as written


@dataclass
class Body:
    """What main's body holds, as the checks below need it."""
    locals: list = field(default_factory=list)
    loops: list = field(default_factory=list)
    findings: list = field(default_factory=list)  # lambdas, local classes
    stepped: set = field(default_factory=set)  # ids of variables under ++ or --
    assigned_in_loop: list = field(default_factory=list)  # ids assigned in a loop's body
    array_new: list = field(default_factory=list)  # ids given the result of new[]
    deletes: list = field(default_factory=list)  # [form, line] of each delete outside the loops
    arrays: list = field(default_factory=list)  # each array on the stack: name, line, size
    reads: set = field(default_factory=set)  # how it reads: "cin >>", "scanf", "getline"...


class Source:
    """A version's text, with which its dump's byte offsets become lines."""

    def __init__(self, text):
        self.text = text
        self.data = text.encode()

    def line_of(self, node):
        """The line of a node's own location (a statement's has none: where
        it begins), where it lies in this file."""
        loc = node.get("loc") or node.get("range", {}).get("begin") or {}
        loc = loc.get("expansionLoc", loc)
        if "offset" not in loc or "includedFrom" in loc:
            return None
        return self.data.count(b"\n", 0, loc["offset"]) + 1

    def quote(self, line):
        """The evidence: a line of the source, as written."""
        lines = self.text.split("\n")  # as clang counts them
        if line is None or not 1 <= line <= len(lines):
            return ""
        code = lines[line - 1].strip()
        code = code if len(code) <= 80 else code[:77] + "..."
        return f" (line {line}: `{code}`)"


def judge(version, bubblewrap=True):
    """The findings for one version: a path (a Path, or a string naming a
    file) or its source text, parsed inside bubblewrap unless `bubblewrap`
    is False (--no-sandbox). An empty list means it keeps the conventions."""
    try:
        text = read(version)
    except NotJudged as why:
        return [not_judged(why)]
    return judge_view(clang_view(text, bubblewrap))


def judge_view(view):
    """The findings for one version from clang's view of it (clang_view's,
    which teach/instruments.py reads too)."""
    if view.unread:
        return [not_judged(view.unread)]
    try:
        return judge_declarations(view.declarations, Source(view.text))
    except RecursionError:
        return [not_judged(TOO_DEEP)]


def not_judged(why):
    return Finding("not-judged", None, "", f"the conventions cannot be judged: {why}")


def read(version):
    """The source text of a version given as a path or as its text: a
    string of one line that names a file, or ends as a C++ file's name
    does, is a path."""
    if isinstance(version, os.PathLike) or "\n" not in version and (
            version.endswith(SOURCE_SUFFIXES) or Path(version).is_file()):
        try:
            return Path(version).read_text(encoding="utf-8", errors="replace")
        except OSError as error:
            raise NotJudged(f"{version} cannot be read: {error.strerror}")
    return version


@dataclass
class ClangView:
    """clang's view of one version's text, had once for the conventions and
    teach/instruments.py alike: the top-level declarations of the version's
    own file, as clang dumps them, and what clang said beside them on
    standard error (the headers read, the unknown attributes); or, when it
    could not be had, why not (`unread`), with nothing else."""
    text: str
    declarations: list = field(default_factory=list)
    said: str = ""
    unread: str = ""


def clang_view(text, bubblewrap=True):
    """clang's view of a version's text, parsed in the sandbox (inside
    bubblewrap unless `bubblewrap` is False)."""
    try:
        return ClangView(text, *parsed(text, bubblewrap))
    except NotJudged as why:
        return ClangView(text, unread=str(why))


def parsed(text, bubblewrap=True):
    """The version's own top-level declarations and what clang said beside
    them on standard error. The text is handed to clang in a directory that
    only the user clang runs as (and root) may read."""
    clang = shutil.which(CLANG)
    if clang is None:
        raise NotJudged(f"{CLANG} is not installed; ./setup.sh test installs it")
    user = sandbox.private_user(bubblewrap)
    with scratch_directory("conventions-") as scratch:
        os.chmod(scratch, 0o700)
        path = Path(scratch) / "main.cpp"
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w",
                  encoding="utf-8") as written:
            written.write(text)
        for mine in (path, scratch):
            give_to_sandbox(mine, user, bubblewrap)
        # Only the version's own declarations leave the sandbox: the filter
        # of teach/syntax_filter.py runs there around clang.
        done = run([SYSTEM_PYTHON, "-I", "-S", sandbox.program("syntax_filter.py"), clang,
                    *CLANG_FLAGS, path], timeout=CLANG_SECONDS, readable=[scratch], cwd=scratch,
                   isolated=True, as_user=user, bubblewrap=bubblewrap)
    if done.flooded:
        raise NotJudged(f"its declarations fill more than {OUTPUT_LIMIT >> 20} MiB")
    if done.timed_out is not None or done.signal:
        raise NotJudged(f"the compiler did not finish reading it: {done.status}")
    if done.code != 0:
        error = re.search(r"^(\S+?):(\d+):\d+: (?:fatal )?error: (.*)$", done.err, re.M)
        if error:
            where = "" if error[1] == str(path) else f"{error[1]}, "
            raise NotJudged(f"it does not compile: {where}line {error[2]}: {error[3]}")
        last = (done.err.strip().splitlines() or [done.status])[-1]
        raise NotJudged(TOO_DEEP if "RecursionError" in last else
                        f"the compiler could not read it: {last}")
    try:
        return [json.loads(line) for line in done.out.splitlines()], done.err
    except ValueError:
        raise NotJudged("the compiler's view of it could not be read")


def judge_declarations(declarations, source):
    findings, mains = [], []
    for node in declarations:
        top_level(node, source, findings, mains)
    definitions = [node for node in mains if body_of(node)]
    if not definitions:
        findings.append(Finding("no-main", None, "main",
                                "the version has no `main`: the exercise's whole run is one "
                                "function, `main`, that holds every step"))
        return findings
    aliases = type_aliases(declarations)
    body = Body()
    walk(body_of(definitions[0]), source, body)
    findings += body.findings
    findings += named_locals(body, source, aliases)
    findings += loop_indices(body, source, aliases)
    findings += second_pass(body, source, findings)
    return sorted(findings, key=lambda finding: (finding.line is None, finding.line or 0))


def syntax_facts(view):
    """What the checker's words need of main's code, from clang's view of
    it, kept with the version's runs (model.VersionRuns' `syntax`) so that
    the judgement reads them without parsing anything: the names of its
    count, its array and its total, and whether the total is declared with
    a value; each outermost loop's line, index, first value, condition,
    and what its body takes and gives back; each delete outside the loops;
    each array on the stack; how it reads. Empty when clang could not
    read it or it has no main."""
    if view.unread:
        return {}
    source, mains = Source(view.text), []
    try:
        for node in view.declarations:
            top_level(node, source, [], mains)
        definition = next((node for node in mains if body_of(node)), None)
        if definition is None:
            return {}
        body = Body()
        walk(body_of(definition), source, body)
    except RecursionError:
        return {}
    playing = roles(body)
    array = playing["myArray"] or next(
        (local for local in body.locals if local.loop is None and "*" in local.type.get(
            "qualType", "") and "[" in local.type.get("qualType", "")), None)
    names = {role: local.name for role, local in
             (("count", playing["totalNumbers"]), ("array", array), ("sum", playing["sum"]))
             if local is not None}
    total = playing["sum"]
    return {
        "names": names,
        "sum_valued": total.valued if total else None,
        "loops": [{"kind": loop.kind, "line": loop.line,
                   "index": loop.index[0].name if loop.index else "", "start": loop.start,
                   "cond": loop.cond, "reads_input": loop.reads_input,
                   "allocates": loop.allocates, "deletes": loop.deletes,
                   "sums": bool(total) and total.id in loop.assigns} for loop in body.loops],
        "deletes": body.deletes,
        "arrays": body.arrays,
        "reads": sorted(body.reads),
    }


def body_of(function):
    return next((node for node in function.get("inner", []) if node.get("kind") ==
                 "CompoundStmt"), None)


def top_level(node, source, findings, mains, in_namespace=False):
    """Sorts one declaration outside any function: main, a routine, a class
    or a global of the version's own, or something allowed (`using`, a
    type alias, static_assert)."""
    kind, name, line = node.get("kind", ""), node.get("name", ""), source.line_of(node)
    if node.get("isImplicit") or line is None:
        return
    if kind in CONTAINERS:
        for inner in node.get("inner", []):
            top_level(inner, source, findings, mains, in_namespace or kind == "NamespaceDecl")
    elif kind == "FunctionDecl" and name == "main" and not in_namespace:
        mains.append(node)
    elif kind in ROUTINES | CLASSES | GLOBALS:
        findings.append(of_its_own(node, source))


def of_its_own(node, source, in_main=False):
    """The finding for a routine, lambda, class or global that the version
    declares, outside main or, but for a global, inside it."""
    kind, name, line = node.get("kind", ""), node.get("name", ""), source.line_of(node)
    evidence = source.quote(line)
    if kind == "LambdaExpr":
        return Finding("other-routine", line, "lambda",
                       "a lambda is a function of its own inside `main`: the exercise does every "
                       "step in `main`'s own body, so write its statements out where it is used"
                       + evidence)
    if kind in ROUTINES:
        where = "inside `main`" if in_main else "besides `main`"
        return Finding("other-routine", line, name,
                       f"`{name}` is a function of its own {where}: the exercise does every step "
                       f"in `main` itself, so write what `{name}` does where it is used, in "
                       f"`main`, and remove it{evidence}")
    if kind in CLASSES:
        what = "an enum" if kind == "EnumDecl" else "a class"
        shown = f"`{name}`" if name else "an unnamed one"
        where = ", inside `main`" if in_main else ""
        return Finding("class", line, name,
                       f"the version has {what} of its own, {shown}{where}: the exercise has no "
                       f"classes, only `main` and its locals, so keep the data in locals of "
                       f"`main`{evidence}")
    const = " (a `const` one is a global too)" if is_const(node) else ""
    return Finding("global", line, name,
                   f"`{name}` is a global, declared outside `main`{const}: the exercise keeps "
                   f"all its data in locals of `main`, so declare it inside `main`{evidence}")


def is_const(node):
    return bool(re.match(r"(const|constexpr)\b", node.get("type", {}).get("qualType", ""))) \
        or node.get("constexpr", False)


def type_aliases(declarations):
    """Each type spelling in the version's own code that clang also gives
    with its typedefs taken away ("std::int32_t" -> "int"), and the
    version's own typedefs."""
    aliases = {}

    def visit(node):
        if isinstance(node, dict):
            spelled = node.get("type")
            if isinstance(spelled, dict) and "desugaredQualType" in spelled:
                aliases[spelled["qualType"]] = spelled["desugaredQualType"]
            if node.get("kind") in ("TypedefDecl", "TypeAliasDecl") and "name" in node:
                aliases[node["name"]] = canonical_of(node.get("type", {}))
            for value in node.values():
                visit(value)
        elif isinstance(node, list):
            for value in node:
                visit(value)

    visit(declarations)
    return aliases


def canonical_of(spelled):
    return spelled.get("desugaredQualType", spelled.get("qualType", ""))


def canonical(spelled, aliases, depth=0):
    """A type with every typedef taken away and const and volatile left out,
    as "int **"; None when a name in it cannot be seen through. clang
    itself sees through only the outermost typedef ("std::int32_t **" stays
    as it is), so the pointers are taken off and the name beneath them
    looked up among the spellings clang has seen through."""
    text = canonical_of(spelled) if isinstance(spelled, dict) else spelled
    if depth > 8 or re.search(r"[()\[\]<>&]", text):
        return text
    base, *pointers = text.split("*")
    base = " ".join(word for word in base.split() if word not in ("const", "volatile"))
    if not set(base.split()) <= BUILTIN_WORDS:
        seen = next((aliases[spelling] for spelling in (base, f"const {base}")
                     if aliases.get(spelling, spelling) != spelling), None)
        base = None if seen is None else canonical(seen, aliases, depth + 1)
        if base is None:
            return None
    if not pointers:
        return base
    stars = "*" * len(pointers)
    return base + stars if base.endswith("*") else f"{base} {stars}"


def walk(node, source, body, loop=None, part=""):
    """Gathers what main's body holds: its locals and where each lies, its
    outermost loops, and the lambdas and classes that do not belong."""
    if isinstance(node, list):
        for inner in node:
            walk(inner, source, body, loop, part)
        return
    if not isinstance(node, dict) or not node:
        return
    kind = node.get("kind", "")
    if kind == "LambdaExpr" or kind in ROUTINES | CLASSES and not node.get("isImplicit"):
        body.findings.append(of_its_own(node, source, in_main=True))
        return
    if kind in LOOPS and loop is None:
        walk_loop(node, source, body)
        return
    if loop is None and kind in ("CXXCatchStmt", "IfStmt"):
        walk_handlers(node, source, body)
        return
    if kind == "CXXNewExpr" and not node.get("isArray") and loop is not None:
        loop.allocates = True
    if kind == "CXXDeleteExpr":
        form = "delete[]" if node.get("isArrayAsWritten") else "delete"
        if loop is None:
            body.deletes.append([form, source.line_of(node)])
        else:
            loop.deletes.append(form)
    body.reads |= reads_of(node)
    if kind == "VarDecl" and not node.get("isImplicit"):
        note_local(node, source, body, loop, part)
    note_change(node, source, body, loop, part)
    walk(node.get("inner", []), source, body, loop, part)


def walk_loop(node, source, body):
    """An outermost loop: its parts, and what its condition reads."""
    kind, inner = node["kind"], node.get("inner", [])
    here = Loop(LOOPS[kind], source.line_of(node))
    body.loops.append(here)
    for number, child in enumerate(inner):
        part = loop_part(kind, number, len(inner))
        walk(child, source, body, here, part)
        if part == "cond":
            here.counts_with |= variables_read(child)
            test = unwrapped(child, "ImplicitCastExpr", "ExprWithCleanups", "ParenExpr")
            here.cond = test.get("opcode", "")
            here.reads_input = "cin >>" in reads_of(child, deep=True)


def walk_handlers(node, source, body):
    """A catch block, or an if whose branches may end the run. An error
    handler (the catch block, a branch that ends with `return`, `throw` or
    a call such as `exit`) is walked as if inside a loop that is none of
    the flow's, so that its clean-up loop is not counted among the three
    and its locals are not main's own; the rest is main's own."""
    inner, handler = node.get("inner", []), Loop("handler", source.line_of(node))
    if node["kind"] == "CXXCatchStmt":
        walk(inner, source, body, handler, "handler")
        return
    branches = len(inner) - (2 if node.get("hasElse") else 1)
    for number, child in enumerate(inner):
        ends = number >= branches and ends_the_run(child)
        walk(child, source, body, *((handler, "handler") if ends else (None, "")))


def ends_the_run(statement):
    """Whether a branch's last statement ends the run as an error does: a
    `return` (this is main's body), a `throw`, or a call to exit, abort and
    the like, but not a `return 0` or an `exit(0)`, which end a run that
    went well (a flow may lie in such a branch)."""
    statement = unwrapped(statement, "CompoundStmt", last=True)
    statement = unwrapped(statement, "ExprWithCleanups", "ParenExpr")
    inner = statement.get("inner") or [{}]
    if statement.get("kind") == "CXXThrowExpr":
        return True
    if statement.get("kind") == "ReturnStmt":
        return not is_zero(inner[0])
    callee = unwrapped(inner[0], "ImplicitCastExpr")
    return statement.get("kind") == "CallExpr" and callee.get("kind") == "DeclRefExpr" and \
        callee.get("referencedDecl", {}).get("name") in ENDING_CALLS and \
        not (len(inner) > 1 and is_zero(inner[1]))


def unwrapped(node, *kinds, last=False):
    """The node within the wrappers of these kinds (its last child, or its
    first); an empty one where there is none."""
    while isinstance(node, dict) and node.get("kind") in kinds:
        node = (node.get("inner") or [{}])[-1 if last else 0]
    return node if isinstance(node, dict) else {}


def is_zero(node):
    node = unwrapped(node, "ImplicitCastExpr", "ParenExpr")
    return node.get("kind") == "IntegerLiteral" and node.get("value") == "0"


def note_local(node, source, body, loop, part):
    """A variable declared in main: where it lies, whether it is a loop's
    own index, and whether new[] gives it its value."""
    line = source.line_of(node)
    local = Local(node.get("id"), node.get("name", ""), node.get("type", {}), line, loop, part,
                  node.get("storageClass") == "static", "init" in node)
    body.locals.append(local)
    if loop is not None and part == "init":
        if not loop.index:
            loop.start = literal_of((node.get("inner") or [{}])[0])
        loop.index.append(local)
    sized = re.search(r"\[([^\]]*)\]$", local.type.get("qualType", ""))
    if sized:
        body.arrays.append({"name": local.name, "line": line, "size": sized[1],
                            "variable": not sized[1].isdigit()})
    if any(is_array_new(child) for child in node.get("inner", [])):
        body.array_new.append(local.id)
    if local.static:
        body.findings.append(Finding(
            "global", line, local.name,
            f"`{local.name}` is a `static` local: it lives for the whole run, as a global "
            f"does; the exercise keeps its data in ordinary locals of `main`, so drop the "
            f"`static`{source.quote(line)}"))


def note_change(node, source, body, loop, part):
    """A variable stepped (++, --, or assigned in a for loop's increment),
    assigned in a loop's body, or given what new[] returns."""
    kind, opcode, inner = node.get("kind"), node.get("opcode", ""), node.get("inner", [])
    if kind == "UnaryOperator" and opcode in ("++", "--"):
        body.stepped |= variables_named(inner[:1])
    if kind not in ("BinaryOperator", "CompoundAssignOperator") or not opcode.endswith("=") \
            or opcode in ("==", "!=", "<=", ">="):
        return
    target = variables_named(inner[:1])
    if kind == "BinaryOperator" and any(is_array_new(child) for child in inner[1:]):
        body.array_new += list(target)
    if loop is not None and part == "body":
        body.assigned_in_loop += list(target)
        for id in target:
            loop.assigns.setdefault(id, source.line_of(node))
    if loop is not None and part == "inc":
        body.stepped |= target


def loop_part(kind, number, children):
    """Which part of a loop its child `number` is. clang dumps a for loop as
    init, condition variable, condition, increment, body (an empty {} for
    each part left out), a while loop as its condition then its body, a do
    loop the other way round."""
    if kind == "ForStmt":
        return ("init", "", "cond", "inc", "body")[number] if number < 5 else "body"
    if kind == "WhileStmt":
        return "cond" if number == children - 2 else "body"
    if kind == "DoStmt":
        return "cond" if number == children - 1 else "body"
    return "body"


def variables_named(nodes):
    """The ids of the variables these expressions are, seen through casts."""
    found = set()
    for node in nodes:
        while isinstance(node, dict) and node.get("kind") in ("ImplicitCastExpr", "ParenExpr"):
            node = (node.get("inner") or [{}])[0]
        if isinstance(node, dict) and node.get("kind") == "DeclRefExpr":
            found.add(node.get("referencedDecl", {}).get("id"))
    return found


def variables_read(node):
    """The ids of every variable an expression reads."""
    found = set()
    if isinstance(node, dict):
        if node.get("kind") == "DeclRefExpr" and node.get("referencedDecl", {}).get(
                "kind") == "VarDecl":
            found.add(node["referencedDecl"].get("id"))
        for inner in node.get("inner", []):
            found |= variables_read(inner)
    return found


def literal_of(node):
    """The number a literal is, seen through casts and a sign; None for any
    other expression."""
    node = unwrapped(node, "ImplicitCastExpr", "ParenExpr", "ExprWithCleanups")
    if node.get("kind") == "UnaryOperator" and node.get("opcode") == "-":
        value = literal_of((node.get("inner") or [{}])[0])
        return None if value is None else -value
    if node.get("kind") == "IntegerLiteral" and re.fullmatch(r"\d+", str(node.get("value"))):
        return int(node["value"])
    return None


# The calls by which a version reads its input, by the function's name.
READING_CALLS = {"scanf", "getline", "fgets", "getchar", "stoi", "strtol", "atoi", "_getch",
                 "getch"}


def reads_of(node, deep=False):
    """How an expression reads input: "cin >>" for std::cin's operator>>,
    else the name of a reading call; with `deep`, in everything it holds."""
    found = set()
    if not isinstance(node, dict):
        return found
    inner = node.get("inner", [])
    called = unwrapped(inner[0] if inner else {}, "ImplicitCastExpr")
    name = called.get("referencedDecl", {}).get("name", "")
    if node.get("kind") == "CXXOperatorCallExpr" and name == "operator>>" and len(inner) > 1:
        stream = unwrapped(inner[1], "ImplicitCastExpr", "ParenExpr", "CXXOperatorCallExpr")
        if stream.get("referencedDecl", {}).get("name") == "cin" or \
                "basic_istream" in str(stream.get("type", {})):
            found.add("cin >>")
    elif node.get("kind") == "CallExpr" and name in READING_CALLS:
        found.add(name)
    if deep:
        for child in inner:
            found |= reads_of(child, deep=True)
    return found


def is_array_new(node):
    while isinstance(node, dict) and node.get("kind") in ("ImplicitCastExpr", "ParenExpr",
                                                          "ExprWithCleanups"):
        node = (node.get("inner") or [{}])[0]
    return isinstance(node, dict) and node.get("kind") == "CXXNewExpr" and node.get("isArray")


def roles(body):
    """Which of main's own locals (those outside any loop) is the count,
    which the pointer array and which the total, by what the code does
    with them: the array is given what new[] returns; the count bounds the
    loops and is never stepped; the total is assigned in a loop's body."""
    own = [local for local in body.locals if local.loop is None and not local.static]
    by_id = {local.id: local for local in own}
    array = next((by_id[id] for id in body.array_new if id in by_id), None)
    read_by_loops = Counter(id for loop in body.loops for id in loop.counts_with
                            if id in by_id and id not in body.stepped
                            and (array is None or id != array.id))
    count = by_id[read_by_loops.most_common(1)[0][0]] if read_by_loops else None
    taken = {local.id for local in (array, count) if local is not None}
    total = next((by_id[id] for id in body.assigned_in_loop if id in by_id and id not in taken
                  and not any(id in loop.counts_with for loop in body.loops)), None)
    return {"totalNumbers": count, "myArray": array, "sum": total}


def named_locals(body, source, aliases):
    """totalNumbers, myArray and sum: each there, by that name, of its type."""
    findings = []
    own = {local.name: local for local in reversed(body.locals)
           if local.loop is None and not local.static}
    playing = roles(body)
    for name, (what, wanted, type_words, declaration) in NAMED.items():
        local = own.get(name)
        if local is None:
            stand_in = playing[name]
            if stand_in is None or stand_in.name in NAMED:
                findings.append(Finding(
                    "missing-local", None, name,
                    f"`main` has no local variable `{name}`: the exercise keeps {what} in a "
                    f"local variable `{name}`, {type_words}: `{declaration}`"))
                continue
            findings.append(Finding(
                "other-name", stand_in.line, stand_in.name,
                f"{what} is kept in `{stand_in.name}`; the exercise names it `{name}`: rename "
                f"it{source.quote(stand_in.line)}"))
            local = stand_in
        findings += type_finding(local, what, wanted, type_words, declaration, source, aliases)
    return findings


def type_finding(local, what, wanted, type_words, declaration, source, aliases):
    """A finding when a local's type is not the one wanted; none when it is,
    or when a typedef in it cannot be seen through."""
    found = canonical(local.type, aliases)
    if found is None or found == wanted:
        return []
    spelled = local.type.get("qualType", found)
    shown = f"`{spelled}`" + (f", that is `{found}`," if found != spelled else "")
    hint = ""
    if what == "the total" and found == "unsigned int":
        hint = " (add in unsigned arithmetic if you like, but keep the total itself signed)"
    return [Finding(
        "local-type", local.line, local.name,
        f"`{local.name}` is {shown} where the exercise keeps {what} in {type_words}: "
        f"declare it as `{declaration}`{hint}{source.quote(local.line)}")]


def loop_indices(body, source, aliases):
    """Each outermost loop with an `i` of its own, declared in its for-init,
    a 32-bit signed int; and three such loops."""
    shared = next((local for local in body.locals if local.name == "i" and local.loop is None),
                  None)
    sharing = [loop for loop in body.loops
               if not loop.index and shared is not None and shared.id in loop.counts_with]
    findings = []
    for loop in body.loops:
        if loop not in sharing:
            findings += own_index(loop, body, source, aliases)
    if sharing:
        findings.append(shared_index(shared, sharing, source))
    if len(body.loops) != 3:
        findings.append(loop_count(body.loops))
    return findings


def own_index(loop, body, source, aliases):
    """A loop's own index: there, named `i`, of its type."""
    if not loop.index:
        counted = next((local for local in body.locals if local.id in loop.counts_with
                        and local.id in body.stepped), None)
        name = counted.name if counted else ""
        with_what = f" (it counts with `{name}`, declared before it)" if name else ""
        return [Finding(
            "loop-index", loop.line, name,
            f"the {loop.kind} loop at line {loop.line} declares no index of its own{with_what}: "
            f"the exercise gives each of its three loops its own `i`, "
            f"{LOOP_WORDS}{source.quote(loop.line)}")]
    index, findings = loop.index[0], []
    if index.name != "i":
        findings.append(Finding(
            "loop-index", index.line, index.name,
            f"the loop at line {loop.line} counts with `{index.name}`; the exercise names "
            f"each loop's index `i`: {LOOP_WORDS}{source.quote(index.line)}"))
    return findings + type_finding(index, "each loop's index", INT32, INT32_WORDS,
                                   "std::int32_t i = 0", source, aliases)


def shared_index(shared, sharing, source):
    """One `i`, declared outside the loops, that loops count with."""
    lines = [str(loop.line) for loop in sharing]
    shared_by = (f"the loops at lines {', '.join(lines[:-1])} and {lines[-1]} share it"
                 if len(lines) > 1 else f"the loop at line {lines[0]} uses it")
    return Finding(
        "loop-index", shared.line, "i",
        f"`i` is declared once, outside the loops, and {shared_by}: give each loop its own "
        f"`i`, declared in the loop's first part, {LOOP_WORDS}{source.quote(shared.line)}")


def second_pass(body, source, findings):
    """The total added up in the loop that takes the numbers' blocks (or,
    when no loop takes one with new, the first loop) and in no other: the
    exercise's second pass is missing. It replaces the count of loops that
    the missing pass causes."""
    total = roles(body)["sum"]
    reading = next((loop for loop in body.loops if loop.allocates), None) or \
        next(iter(body.loops), None)
    if total is None or reading is None or total.id not in reading.assigns or any(
            total.id in loop.assigns for loop in body.loops if loop is not reading):
        return []
    if len(body.loops) == 2:
        findings[:] = [finding for finding in findings if finding.kind != "loop-count"]
    line = reading.assigns[total.id]
    return [Finding(
        "second-pass", line, total.name,
        f"`{total.name}` is added up in the input loop at line {reading.line}, as each number "
        f"is read: there is no second pass over the array. The exercise adds the numbers up "
        f"in a loop of its own between the input loop and the release, {LOOP_WORDS}: move the "
        f"addition there{source.quote(line)}")]


def loop_count(loops):
    lines = ", ".join(str(loop.line) for loop in loops)
    at = f" (at line {lines})" if len(loops) == 1 else f" (at lines {lines})" if loops else ""
    return Finding(
        "loop-count", None, "",
        f"`main` has {len(loops)} loop{'' if len(loops) == 1 else 's'}{at} where the exercise "
        f"has three, each over every slot: one to read the numbers, one to add them up, one "
        f"to give them back")


# The command line.

class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def parse(argv):
    parser = Parser(prog="python3 -m teach.conventions",
                    description="Check versions of main.cpp against the exercise's conventions.")
    parser.add_argument("versions", nargs="*", metavar="VERSION.cpp")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 when any version has a finding")
    args = parser.parse_args(argv)
    if not args.versions:
        raise UsageError("name at least one VERSION.cpp to check")
    for name in args.versions:
        if not Path(name).is_file():
            raise UsageError(f"{name}: no such file")
        if Path(name).suffix not in SOURCE_SUFFIXES:
            raise UsageError(f"{name}: not a C++ source (it should end in .cpp)")
    return args


def report(name, findings):
    if not findings:
        return f"{name}: conventions pass"
    lines = [f"{name}:"]
    for finding in findings:
        where = f"line {finding.line} " if finding.line else ""
        lines.append(f"  {where}({finding.kind}): {finding.words}")
    return "\n".join(lines)


def main(argv):
    try:
        args = parse(argv)
    except UsageError as error:
        print(f"teach.conventions: {error}", file=sys.stderr)
        return 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=JOBS) as pool:
        results = list(pool.map(lambda name: judge(Path(name)), args.versions))
    for name, findings in zip(args.versions, results):
        print(report(name, findings), flush=True)
    return 1 if args.strict and any(results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

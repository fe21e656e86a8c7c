"""The filter of clang's syntax tree: runs inside the sandbox, around clang,
and passes on only the top-level declarations of the version's own file,
one compact JSON line each. Run by path with the system's Python
(`python3 -I -S syntax_filter.py CLANG ARGS...`), from a copy the version
cannot write (teach/sandbox.py makes it).

What it guards against: the dump of a whole translation unit is mostly the
headers' (about 180 MB for main.cpp, far past the sandbox's cap on output),
and a version may include any file; only what lies in its own file leaves
the sandbox.

clang's dump is indented by two, so each top-level declaration starts with
a line "    {" and its own location, before its "range", tells where it
lies: a location in an included file carries "includedFrom", an implicit
declaration has none at all.

Its arguments are clang's command line; its exit status is clang's (128
and the signal's number when a signal ended it).
"""

import json
import subprocess
import sys


def decided(head):
    """"keep" or "skip" for a declaration, by its lines up to its range."""
    return "skip" if b'"includedFrom"' in head or b'"offset"' not in head else "keep"


def own_declarations(dump):
    """The version's own top-level declarations, from the lines of clang's
    dump, each as compact JSON."""
    state, lines = None, []
    for line in dump:
        if line == b"    {\n":
            state, lines = "head", [line]
        elif state is None:
            continue
        elif line in (b"    }\n", b"    },\n"):
            if state == "head":
                state = decided(b"".join(lines))
            if state == "keep":
                lines.append(b"    }\n")
                yield json.dumps(json.loads(b"".join(lines)), separators=(",", ":"))
            state = None
        elif state == "head":
            lines.append(line)
            if line.startswith(b'      "range"'):
                state = decided(b"".join(lines))
        elif state == "keep":
            lines.append(line)


def exit_status(status):
    """clang's wait result as this filter's exit status."""
    return status if status >= 0 else 128 - status


def main(argv):
    clang = subprocess.Popen(argv[1:], stdout=subprocess.PIPE)
    for declaration in own_declarations(clang.stdout):
        sys.stdout.write(declaration + "\n")
    sys.exit(exit_status(clang.wait()))


if __name__ == "__main__":
    main(sys.argv)

"""Reading a file of edits to main.cpp, the one way every tool reads one: a
classic mistake's (teach/mistakes/) and each version that the checker's own
checks make (teach/checks/versions/, hostile/, container/) are TOML with one
or more `[[edit]] code = ... becomes = ...`, and their other fields.

A file is read and parsed here once, and its edits checked to be tables of
a code and what it becomes and nothing else, so that a malformed file is
refused in one message that names it, whichever tool reads it; what the
other fields must be is for its reader (teach/gallery.py for a mistake).
"""

import hashlib
import tomllib
from dataclasses import dataclass
from pathlib import Path


class EditFileError(Exception):
    """A file of edits that cannot be read, or that is malformed: the
    message names the file."""


@dataclass(frozen=True)
class EditFile:
    path: Path
    data: dict  # its whole table, as TOML gives it
    edits: tuple  # (code, becomes) of each edit, in the file's order
    digest: str  # the SHA-256 of its bytes, which tells when it has changed

    @property
    def name(self):
        """Its file name without .toml, as the tools name it."""
        return self.path.stem


def read(path, kind="mistake", keys=()):
    """The file of edits at `path`, with the other `keys` it must have; an
    EditFileError names the file and says what it lacks. `kind` names the
    kind of file in the message ("mistake", "version", ...)."""
    path = Path(path)
    try:
        raw = path.read_bytes()
    except OSError as error:
        raise EditFileError(f"cannot read {path}: {error.strerror}")

    # The TOML, read as text the way Path.read_text reads it (line ends
    # made \n), so that a file's fields are what they always were.
    not_this = f"{path.name}: not a {kind} file"
    try:
        data = tomllib.loads(raw.decode().replace("\r\n", "\n").replace("\r", "\n"))
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
        raise EditFileError(f"{not_this} ({error})")

    # Its edits, then the other fields it must have.
    if not isinstance(data.get("edit", []), list):
        raise EditFileError(f"{not_this} (its edit is not a list of tables)")
    if not data.get("edit"):
        raise EditFileError(f"{not_this} (it has no edit)")
    edits = tuple(edit_of(not_this, number, edit)
                  for number, edit in enumerate(data["edit"], 1))
    missing = [key for key in keys if key not in data]
    if missing:
        raise EditFileError(f"{not_this} (it has no {', '.join(missing)})")
    return EditFile(path, data, edits, hashlib.sha256(raw).hexdigest())


def edit_of(not_this, number, edit):
    if not isinstance(edit, dict) or not all(isinstance(edit.get(key), str)
                                             for key in ("code", "becomes")):
        raise EditFileError(f"{not_this} (edit {number} is not a table of code and becomes)")
    if edit.keys() != {"code", "becomes"}:
        raise EditFileError(f"{not_this} (edit {number} has fields other than code and "
                            f"becomes)")
    return edit["code"], edit["becomes"]

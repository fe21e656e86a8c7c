"""The classic mistakes, each read from its file in teach/mistakes/ and
checked in one place.

A mistake file is named NN-words.toml, NN its number on the gallery's page.
It holds what the student did, in their words (`mistake`); the rule it
breaks, why the tools see what they see and the fix (`rule`, `why`, `fix`);
the input that shows it (`input`, the worked example when none is given);
the facts of the finding that shows it (`signature`, see teach/words/common.py);
what the gallery says of it as tried by hand (`claims`, names from CLAIMS,
and `sums_by_hand` for one that reads what the addresses change); for a
mistake that reads memory nothing set, what its plain run shows everywhere
(`leftover`) and the tests that catch it on every machine
(`caught_everywhere`); and one or more edits of main.cpp (`[[edit]] code =
... becomes = ...`), read and their edits checked by teach/edit_file.py,
as the versions' files are.
"""

import re
from dataclasses import dataclass
from pathlib import Path

from teach import edit_file

MISTAKES_DIR = Path(__file__).resolve().parent / "mistakes"
WORKED_EXAMPLE = "3\n10\n20\n12\n"

# What the gallery's page says of mistakes as tried by hand, by the name a
# mistake file claims it with: what it says of each such mistake.
CLAIMS = {
    "warns-with-wall": "has a warning with -Wall alone",
    "sum-changes-by-hand": "reads memory that changes with the addresses",
    "valgrind-runs-on": "crashes in a plain run and not under valgrind without options",
    "valgrind-ends-wild-pointer": "crashes in a plain run through a wild pointer, under "
                                  "valgrind too",
    "valgrind-ends-uncaught": "crashes in a plain run with an exception, under valgrind too",
    "only-leaks": "only leaks",
    "ubsan-goes-on": "has UndefinedBehaviorSanitizer's report and then its whole transcript",
    "ubsan-then-segv": "has UndefinedBehaviorSanitizer's report and then AddressSanitizer's "
                       "of a SEGV",
}


class MistakeError(Exception):
    """A mistake file that cannot be read, or that is malformed: the message
    names the file and the field."""


@dataclass(frozen=True)
class Mistake:
    path: Path
    number: int  # its number on the page, from its file name
    words: str  # what the student did, in their words
    rule: str
    why: str
    fix: str
    input: str  # what is typed to show it
    edits: tuple  # (code, becomes) of each edit, in the file's order
    signature: tuple  # the facts of each finding that shows it, one table per check
    claims: tuple  # names from CLAIMS
    sums_by_hand: int  # for sum-changes-by-hand: how many runs by hand gave other sums
    leftover: str  # what its plain run shows everywhere, when it reads leftover memory
    caught_everywhere: tuple  # the tests that catch it on every machine, then
    digest: str = ""  # the SHA-256 of its file's bytes, which tells when it has changed

    @property
    def name(self):
        """Its file name without .toml, as the tools name it."""
        return self.path.stem

    @property
    def anchor(self):
        """The anchor a Markdown renderer gives its heading on the page,
        "## 5. I delete the array first, ..."."""
        heading = f"{self.number}. {self.words}".lower()
        return re.sub(r"[^\w\- ]", "", heading).replace(" ", "-")


# Each field of a mistake file: its TOML type, and its value when absent
# (None: the field is required).
FIELDS = {
    "mistake": (str, None), "rule": (str, None), "why": (str, None), "fix": (str, None),
    "input": (str, WORKED_EXAMPLE), "signature": ((dict, list), None), "edit": (list, None),
    "claims": (list, []), "sums_by_hand": (int, 0), "leftover": (str, ""),
    "caught_everywhere": (list, []),
}


def read(path):
    """The mistake in one file, checked: a MistakeError names the file and
    the field that is wrong."""
    path = Path(path)
    where = path.name
    number = path.stem.split("-", 1)[0]
    if not number.isdigit():
        raise MistakeError(f"{where}: a mistake file's name starts with its number")
    try:
        read_file = edit_file.read(path)
    except edit_file.EditFileError as error:
        raise MistakeError(str(error))

    # Its fields, then each signature a table of facts.
    values = fields(where, read_file.data)
    signature = values["signature"]
    signature = tuple(signature) if isinstance(signature, list) else (signature,)
    if not signature or not all(isinstance(entry, dict) and entry for entry in signature):
        raise MistakeError(f"{where}: signature is not one table of facts, or a list of them")

    # The claims, by their names; and what a mistake that reads leftover
    # memory shows everywhere, with the tests that catch it there.
    unknown = [claim for claim in values["claims"]
               if not isinstance(claim, str) or claim not in CLAIMS]
    if unknown:
        raise MistakeError(f"{where}: claims names no claim {', '.join(map(str, unknown))}")
    if ("sum-changes-by-hand" in values["claims"]) != (values["sums_by_hand"] > 0):
        raise MistakeError(f"{where}: sums_by_hand goes with the claim sum-changes-by-hand")
    if values["leftover"] and not values["caught_everywhere"]:
        raise MistakeError(f"{where}: a mistake that reads leftover memory names the tests "
                           f"that catch it everywhere (caught_everywhere = [...])")
    if values["caught_everywhere"] and not values["leftover"]:
        raise MistakeError(f"{where}: caught_everywhere goes with leftover")
    return Mistake(path, int(number), values["mistake"], values["rule"], values["why"],
                   values["fix"], values["input"], read_file.edits, signature, tuple(values["claims"]),
                   values["sums_by_hand"], values["leftover"],
                   tuple(values["caught_everywhere"]), read_file.digest)


def fields(where, data):
    """Each field of FIELDS, of its type, the absent ones given their
    values, the lesson's words not empty; no other field."""
    unknown = sorted(data.keys() - FIELDS.keys())
    if unknown:
        raise MistakeError(f"{where}: no field {', '.join(unknown)} in a mistake file")
    values = {}
    for key, (kind, absent) in FIELDS.items():
        if key not in data and absent is None:
            raise MistakeError(f"{where}: the mistake has no {key}")
        values[key] = data.get(key, absent)
        if not isinstance(values[key], kind) or isinstance(values[key], bool):
            raise MistakeError(f"{where}: {key} is not {description(kind)}")
    for key in ("mistake", "rule", "why", "fix"):
        if not values[key].strip():
            raise MistakeError(f"{where}: the mistake's {key} is empty")
    return values


def description(kind):
    kinds = kind if isinstance(kind, tuple) else (kind,)
    names = {str: "a string", int: "a number", list: "a list", dict: "a table"}
    return " or ".join(names[one] for one in kinds)


def read_all(directory=MISTAKES_DIR):
    """Every mistake, by number, each file checked, no number twice."""
    found = {}
    for path in sorted(Path(directory).glob("*.toml")):
        mistake = read(path)
        if mistake.number in found:
            raise MistakeError(f"{path.name}: {found[mistake.number].path.name} has the same "
                               f"number")
        found[mistake.number] = mistake
    if not found:
        raise MistakeError(f"no mistakes in {directory}")
    return found


def find(name, directory=MISTAKES_DIR):
    """The mistake of a name: its file name with or without .toml, or its
    number alone ("5" or "05")."""
    for mistake in read_all(directory).values():
        if name in (mistake.name, mistake.path.name) or (name.isdigit()
                                                         and int(name) == mistake.number):
            return mistake
    raise MistakeError(f"no mistake '{name}' in teach/mistakes/")

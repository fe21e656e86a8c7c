"""Records the findings the checker makes of each classic mistake, for the
fast tests of its words (teach/tests/test_words.py): plants each mistake in
main.cpp, runs teach/check.py on them, and keeps, for each mistake, the
findings of the checks its signature names, as data, with no path of the
machine that ran them.

    python3 -m teach.tests.record_findings [NAME...] [--all] [--jobs N]

With no NAME it records only the mistakes whose recording is out of date:
a new mistake, one whose file has changed, or all of them when main.cpp
has (findings/mistakes.inputs.json keeps the SHA-256 of each input it was
recorded from); a mistake no longer in teach/mistakes/ is dropped. NAME
(a file name, or a number) records that mistake again whatever changed;
--all records every mistake, as when the drivers' findings change.
"""

import argparse
import hashlib
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from teach import gallery
from teach.version import ROOT, plant
from teach.words import signatures

OUT = Path(__file__).resolve().parent / "findings" / "mistakes.json"
INPUTS = OUT.with_name("mistakes.inputs.json")
REPORT_CHARACTERS = 4000  # of each tool's report kept: its first errors
KEPT = 6  # findings kept per check: the first of each kind, step and tool

# Where the checker made a version's copy of the tree, in its tools'
# reports ("/tmp/check-x1y2/tree-003/main.cpp:26"): taken out, so that what
# is recorded is the same on every machine and for every order of work.
TREE_PATH = re.compile(re.escape(tempfile.gettempdir()) + r"/check-[^/\s]+/tree-\d+/?")


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.tests.record_findings", description=__doc__.split("\n\n")[0])
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help="a mistake to record again (its file name or number)")
    parser.add_argument("--all", action="store_true", help="record every mistake again")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    try:
        mistakes = gallery.read_all()
        asked = {gallery.find(name).number for name in args.names}
    except gallery.MistakeError as error:
        sys.exit(f"record_findings: {error}")
    source = (ROOT / "main.cpp").read_text()
    inputs = inputs_of(mistakes)

    # What is recorded already, and of it what is out of date.
    recorded = json.loads(OUT.read_text()) if OUT.exists() else {}
    was = json.loads(INPUTS.read_text()) if INPUTS.exists() else {}
    recorded = {number: checks for number, checks in recorded.items()
                if int(number) in mistakes}
    stale = out_of_date(inputs, was, recorded, asked | (set(mistakes) if args.all else set()))
    print(f"records {len(stale)} mistake{'' if len(stale) == 1 else 's'}"
          + "".join(f"\n  {mistakes[number].name}" for number in stale))

    # The stale ones planted and checked together, their findings kept.
    if stale:
        found = checked({number: mistakes[number] for number in stale}, source, args.jobs)
        recorded.update(found)
    OUT.write_text(json.dumps(recorded, indent=1, sort_keys=True) + "\n")
    INPUTS.write_text(json.dumps(inputs, indent=1, sort_keys=True) + "\n")
    print(f"wrote {OUT.relative_to(ROOT)} and {INPUTS.name}")


def inputs_of(mistakes):
    """What each mistake's recording comes from, by its number: the
    SHA-256 of its file's bytes and of main.cpp's."""
    main_cpp = hashlib.sha256((ROOT / "main.cpp").read_bytes()).hexdigest()
    return {str(number): {"file": mistake.path.name, "file sha256": mistake.digest,
                          "main.cpp sha256": main_cpp}
            for number, mistake in mistakes.items()}


def out_of_date(inputs, was, recorded, asked):
    """The numbers of the mistakes to record: those asked for, those not
    recorded, and those whose inputs are not those they were recorded from."""
    return [int(number) for number in sorted(inputs, key=int)
            if int(number) in asked or number not in recorded or was.get(number) != inputs[number]]


def checked(mistakes, source, jobs):
    """The kept findings of each mistake, by its number as a string."""
    with tempfile.TemporaryDirectory(prefix="record-") as scratch:
        planted = {}
        for number, mistake in mistakes.items():
            planted[number] = Path(scratch) / f"{mistake.name}.cpp"
            planted[number].write_text(plant(mistake.name, mistake.edits, source))
        results = Path(scratch) / "results.json"
        subprocess.run([sys.executable, "-m", "teach.check", "--jobs", str(jobs),
                        "--json", str(results), *map(str, planted.values())],
                       cwd=ROOT, stdout=subprocess.DEVNULL)
        versions = {entry["file"]: entry for entry in json.loads(results.read_text())["versions"]}
    found = {}
    for number, path in planted.items():
        checks = {entry["check"] for entry in signatures(mistakes[number])}
        entry = versions[str(path)]
        found[str(number)] = {check: kept(entry["checks"][check]["findings"])
                              for check in sorted(checks)}
    return found


def kept(findings):
    """The first finding of each kind, step and tool, the worked example's
    first, trimmed."""
    findings = sorted(findings, key=lambda found: not found["input"].startswith(("3\n", "3 ")))
    seen, out = set(), []
    for found in findings:
        key = (found["kind"], found["step"].rstrip("0123456789 "), found["tool"])
        if key not in seen and len(out) < KEPT:
            seen.add(key)
            out.append(trimmed(found))
    return out


def trimmed(found):
    """The finding without its records (the test reads them again from the
    report), its paths taken out, its report cut to its first errors."""
    found = {key: without_paths(value) for key, value in found.items() if key != "records"}
    found["report"] = found["report"][:REPORT_CHARACTERS]
    return found


def without_paths(value):
    if not isinstance(value, str):
        return value
    return TREE_PATH.sub("", value).replace(f"{ROOT}/", "")


if __name__ == "__main__":
    main()

"""Records the findings the checker makes of each classic mistake, for the
fast tests of its words (teach/tests/test_words.py): plants each mistake in
main.cpp, runs teach/check.py on them all, and keeps, for each mistake, the
findings of the checks its signature names, as data.

    python3 -m teach.tests.record_findings [--jobs N]

Run it again when the drivers' findings change.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

from teach import gallery
from teach.version import ROOT, plant
from teach.words import signatures

OUT = Path(__file__).resolve().parent / "findings" / "mistakes.json"
REPORT_CHARACTERS = 4000  # of each tool's report kept: its first errors
KEPT = 6  # findings kept per check: the first of each kind, step and tool


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.tests.record_findings", description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="record-") as scratch:
        planted, mistakes = {}, gallery.read_all()
        source = (ROOT / "main.cpp").read_text()
        for number, mistake in mistakes.items():
            planted[number] = Path(scratch) / f"{mistake.name}.cpp"
            planted[number].write_text(plant(mistake.name, mistake.edits, source))
        results = Path(scratch) / "results.json"
        subprocess.run([sys.executable, "-m", "teach.check", "--jobs",
                        str(args.jobs), "--json", str(results), *map(str, planted.values())],
                       cwd=ROOT, stdout=subprocess.DEVNULL)
        versions = {entry["file"]: entry for entry in json.loads(results.read_text())["versions"]}
    recorded = {}
    for number, path in planted.items():
        checks = {entry["check"] for entry in signatures(mistakes[number])}
        entry = versions[str(path)]
        recorded[number] = {check: kept(entry["checks"][check]["findings"])
                            for check in sorted(checks)}
    OUT.write_text(json.dumps(recorded, indent=1, sort_keys=True) + "\n")
    print(f"wrote {OUT.relative_to(ROOT)}")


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
    found = {key: value for key, value in found.items() if key != "records"}
    found["report"] = found["report"][:REPORT_CHARACTERS]
    return found


if __name__ == "__main__":
    main()

"""Records what running each of the checker's fixtures produces (main.cpp,
teach/checks/versions/ and teach/checks/hostile/ but the compile bomb and
the step page's), for the fast test of the checker's judgement
(teach/tests/test_judgement.py): each version is run as teach/check.py
runs it, and its runs (a model.VersionRuns) are written as JSON, one file
per fixture, in teach/tests/runs/. One findings file as a driver wrote it
is kept beside them, for the test of the findings' schema.

    python3 -m teach.tests.record_runs [--jobs N] [NAME...]

NAME, a fixture's file name without its suffix, records that one alone.
Run it again when the drivers, the registry's runs, a fixture or a reader
of the tools' reports change: each report is kept with the records its
reader made of it. The paths of the machine that recorded them are taken
out.
"""

import argparse
import concurrent.futures
import json
import tempfile
from pathlib import Path

from teach import check
from teach import judgement
from teach import sandbox
from teach.checks import outside
from teach.model import VersionRuns
from teach.readers.drivers import records_of
from teach.version import ROOT, build_drivers, planted_file, scratch_directory

OUT = Path(__file__).resolve().parent / "runs"
FINDINGS_FILE = OUT / "findings-file.json"  # as the dialogue driver wrote it for a version
CHECKS = ROOT / "teach" / "checks"
SKIPPED = {"bomb.cpp"}  # no compiler finishes it: its build is the sandbox's limit alone
REPORT_CHARACTERS = 3000  # of a report, where the rest changes no verdict or word


def fixtures():
    """Each fixture's path: main.cpp, then the versions and the hostile ones."""
    found = [ROOT / "main.cpp"]
    for directory in (CHECKS / "versions", CHECKS / "hostile"):
        found += [path for path in sorted(directory.iterdir())
                  if path.suffix in (".cpp", ".toml") and not path.name.startswith("step_")
                  and path.name not in SKIPPED]
    return found


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.tests.record_runs", description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    chosen = [path for path in fixtures() if not args.names or path.stem in args.names]
    OUT.mkdir(exist_ok=True)
    if not args.names:
        keep_a_findings_file()  # made again only with every fixture
    with tempfile.TemporaryDirectory(prefix="record-runs-") as planted, \
            scratch_directory("record-runs-") as scratch:
        # Each fixture as the checker is given it: a .toml planted.
        sources = {path: source_of(path, Path(planted)) for path in chosen}
        drivers = build_drivers(Path(scratch))
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as runs, \
                concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as versions:
            futures = {path: versions.submit(check.recorded, number, str(source), Path(scratch),
                                             drivers, runs)
                       for number, (path, source) in enumerate(sources.items())}
            for path, future in futures.items():
                text = json.dumps(future.result().entry(), indent=1)
                for where in (scratch, planted, str(ROOT)):
                    text = text.replace(where, "")
                entry = trimmed(json.loads(text), path)
                (OUT / f"{path.stem}.json").write_text(json.dumps(entry, indent=1) + "\n")
                print(f"wrote {(OUT / path.stem).relative_to(ROOT)}.json")
        if FINDINGS_FILE.exists():
            FINDINGS_FILE.write_text(FINDINGS_FILE.read_text().replace(scratch, ""))
    sandbox.end_private_users()


def source_of(path, planted):
    """The file the checker is given for a fixture."""
    if path.suffix != ".toml":
        return path
    source = planted / f"{path.stem}.cpp"
    text = planted_file(path, kind="version", keys=("about",))[1]
    # No port, and the planted files' own directory for the places outside.
    source.write_text(outside.planted(text, {"port": 0, "tmp": planted, "var_tmp": planted}))
    return source


def trimmed(entry, path):
    """A version's runs under its fixture's name, small: the seconds
    rounded, a failed build's log left out (its first error is kept), and
    each report cut short where that leaves the judgement's verdicts and
    words as they were, its records then read again from what is kept."""
    entry["file"] = str(path.relative_to(ROOT))
    for name in ("build_seconds", "conventions_seconds", "seconds"):
        entry[name] = round(entry[name], 1)
    if not entry["built"]:
        entry["build_log"] = ""
    whole = said(entry)
    for outcome in entry["drivers"]:
        outcome["seconds"] = round(outcome["seconds"], 1)
        for finding in outcome["findings"]:
            report, records = finding["report"], finding.get("records")
            finding["report"] = report[:REPORT_CHARACTERS]
            if records is not None:  # a tool's report, kept with its records
                finding["records"] = [record.changed() for record in records_of(
                    finding["tool"], finding["report"], finding["got"])]
            if said(entry) != whole:
                finding["report"] = report
                if records is not None:
                    finding["records"] = records
    return entry


def said(entry):
    """Each check's verdict and words on a version's recorded runs, and its
    notes' words."""
    result = judgement.judged(VersionRuns.of_entry(entry))
    return [(item.passed, item.said) for item in result.checks.values()] + \
        [note.words for note in result.notes]


def keep_a_findings_file():
    """Has the checker keep the first findings file the dialogue driver
    writes with a finding in it, as it wrote it."""
    read = check.findings_file

    def keeping(text):
        found = read(text)
        if found and not FINDINGS_FILE.exists() and '"Fixed/DialogueTest' in text:
            FINDINGS_FILE.write_text(text)
        return found

    FINDINGS_FILE.unlink(missing_ok=True)
    check.findings_file = keeping


if __name__ == "__main__":
    main()

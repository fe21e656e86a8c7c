#!/usr/bin/python3
"""Checks the platforms' formats as their consumers read them. teach/check.py
judges five versions, named as a class may name them (Zoë and Zoé,
ana-maria and ana_maria, which GitLab's keys would make one, and
=1+2.cpp, which a spreadsheet would read as a formula), given by their
names alone, as from the class's own directory: one that passes, one with
a misspelt prompt, one that does not build, one whose conventions only
draw advice, and one that passes too. Then:

- results.json is validated against Gradescope's documented schema
  (gradescope_results.schema.json, with python3-jsonschema);
- the JUnit XML against the schema of the lenient consumers, GitLab's and
  Jenkins' (junit_lenient.xsd, with xmllint), and read back by
  python3-junitparser, which must see each version apart and, per
  version, which check failed and why, no advice failed;
- the CSV, with its byte-order mark, is opened by LibreOffice Calc
  (soffice --headless, as UTF-8 with commas and double quotes, the
  choices its import dialog offers), which must show a row per version,
  each name as text (=1+2.cpp as '=1+2.cpp, never as #NAME?), and each
  failure's reason in the why column.

What each consumer read is printed, a line per version. The schemas are
those of the formats' documentation kept beside the tree, in
../shared/formats/, or in the directory given.

    ./setup.sh test formats && /usr/bin/python3 -m teach.checks.consumers [SCHEMAS]

It runs under Debian's Python, whose packages hold the consumers.
"""

import html.parser
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from teach import registry
from teach.formats import test_key, unguarded, valid_csv, valid_gradescope, valid_junit
from teach.version import ROOT

try:
    import jsonschema
    import junitparser
except ImportError as error:
    sys.exit(f"FAIL: {error}: run ./setup.sh formats, and this check with /usr/bin/python3")

CHECK = ["-m", "teach.check"]  # run with ROOT on the module path
ADVICE = {check.name for check in registry.CHECKS if not check.counts}
JOBS = 4  # programs check.py runs at once: the machine is shared
SOURCE = (ROOT / "main.cpp").read_text()
# Each version's file name, its source, and what each consumer must show of
# it: the checks that fail (marked), that only advise, and that do not run.
VERSIONS = {
    "Zoë.cpp": (SOURCE, {}),
    "Zoé.cpp": (SOURCE.replace('"Enter a number: "', '"Enter a numbr: "'),
                {"dialogue": "fail"}),
    "ana-maria.cpp": (SOURCE.replace("int main()", "int main() oops", 1),
                      {"builds": "fail", **{name: "not run" for name in registry.NAMES[1:]}}),
    "ana_maria.cpp": (SOURCE.replace("std::int32_t sum = 0;", "std::int64_t sum = 0;"),
                      {"conventions": "advice"}),
    "=1+2.cpp": (SOURCE, {}),
}


def checked(scratch):
    """check.py's formats of the versions, each given by its name in the
    directory check.py runs in: format name -> path."""
    files = []
    for name, (source, _) in VERSIONS.items():
        (scratch / name).write_text(source)
        files.append(name)
    written = {"gradescope": scratch / "results.json", "junit": scratch / "results.xml",
               "csv-bom": scratch / "marks.csv"}
    done = subprocess.run([sys.executable, *CHECK, "--jobs", str(JOBS),
                           *(f"--format={name}={path}" for name, path in written.items()),
                           *files], cwd=scratch, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": str(ROOT)})
    if done.returncode != 1:
        sys.exit(f"FAIL: check.py ended with status {done.returncode}, not 1:\n"
                 f"{done.stdout[-3000:]}{done.stderr[-3000:]}")
    return written, files


def gradescope_faults(path, schemas):
    data = json.loads(path.read_text())
    schema = json.loads((schemas / "gradescope_results.schema.json").read_text())
    faults = [f"results.json, by its schema: {error.message} at {list(error.path)}"
              for error in jsonschema.Draft202012Validator(schema).iter_errors(data)]
    faults += [f"results.json: {fault}" for fault in valid_gradescope(data)]
    for test in data["tests"]:
        file, _, check = test["name"].rpartition(": ")
        want = VERSIONS[Path(file).name][1].get(check, "pass")
        if ("score" in test) == (check in ADVICE) or \
                test["status"] != ("passed" if want == "pass" else "failed"):
            faults.append(f"results.json: {test['name']} is {test}, for a check that is {want}")
    return faults


def junit_faults(path, schemas, files):
    schema = schemas / "junit_lenient.xsd"
    done = subprocess.run(["xmllint", "--noout", "--schema", str(schema), str(path)],
                          capture_output=True, text=True)
    faults = [] if done.returncode == 0 else [f"JUnit XML, by {schema.name}: {done.stderr}"]
    faults += [f"JUnit XML: {fault}" for fault in valid_junit(path.read_text(), registry.NAMES)]

    # junitparser's reading, a line per version: each check that did not pass, and why.
    keys = set()
    for suite, file in zip(junitparser.JUnitXml.fromfile(str(path)), files):
        seen = {}
        for case in suite:
            keys.add(test_key(case.classname))
            outcome = next(iter(case.result), None)
            if outcome is None and case.system_out and case.system_out.startswith("Advice"):
                seen[case.name] = ("advice", case.system_out)
            elif outcome is not None:
                kind = "fail" if isinstance(outcome, junitparser.Failure) else "not run"
                seen[case.name] = (kind, outcome.message)
        print(f"junitparser: {suite.name}: " + (
            "; ".join(f"{name} {kind}: {why}" for name, (kind, why) in seen.items()) or "all pass"))
        want = VERSIONS[Path(file).name][1]
        if {name: kind for name, (kind, _) in seen.items()} != want or \
                not all(why for _, why in seen.values()):
            faults.append(f"junitparser read {suite.name} as {seen}, not {want} with reasons")
    if len(keys) != len(VERSIONS):
        faults.append(f"junitparser: the class names come to {len(keys)} keys, not {len(VERSIONS)}")
    return faults


class Cells(html.parser.HTMLParser):
    """The rows of the table of an HTML page, each cell's text with <br> as
    a line end."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.in_cell = False

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag == "td":
            self.rows[-1].append("")
            self.in_cell = True
        elif tag == "br" and self.in_cell:
            self.rows[-1][-1] += "\n"

    def handle_endtag(self, tag):
        if tag in ("td", "tr"):
            self.in_cell = False

    def handle_data(self, data):
        if self.in_cell:
            self.rows[-1][-1] += data


def csv_faults(path, files, scratch):
    with open(path, encoding="utf-8", newline="") as opened:
        text = opened.read()
    faults = [f"CSV: {fault}" for fault in valid_csv(text, registry.NAMES, files)]
    if not text.startswith("\ufeff"):
        faults.append("CSV: csv-bom wrote no byte-order mark")

    # LibreOffice Calc opens it and writes what it read as a page.
    done = subprocess.run(["soffice", f"-env:UserInstallation=file://{scratch}/office",
                           "--headless", "--infilter=CSV:44,34,76", "--convert-to", "html",
                           "--outdir", str(scratch / "calc"), str(path)],
                          capture_output=True, text=True, timeout=120,
                          env={**os.environ, "HOME": str(scratch)})
    page = scratch / "calc" / f"{path.stem}.html"
    if done.returncode != 0 or not page.is_file():
        return faults + [f"LibreOffice could not open the CSV: {done.stdout}{done.stderr}"]
    cells = Cells()
    cells.feed(page.read_text(encoding="utf-8"))
    header, *rows = cells.rows
    if header != ["version", *registry.NAMES, "why"]:
        faults.append(f"LibreOffice read the header as {header}")
    for row, file in zip(rows, files):
        why = dict(line.split(": ", 1) for line in row[-1].splitlines() if ": " in line)
        print(f"LibreOffice Calc: {row[0]}: " + (
            "; ".join(f"{check} {verdict}: {why.get(check)}"
                      for check, verdict in zip(registry.NAMES, row[1:-1]) if verdict != "pass")
            or "all pass"))
        want = VERSIONS[Path(file).name][1]
        got = {check: verdict for check, verdict in zip(registry.NAMES, row[1:-1])
               if verdict != "pass"}
        if unguarded(row[0]) != file or got != want or set(why) != set(want):
            faults.append(f"LibreOffice read the row of {file} as {row}")
    if len(rows) != len(files):
        faults.append(f"LibreOffice read {len(rows)} rows, not {len(files)}")
    return faults


def main(argv):
    schemas = Path(argv[0]) if argv else ROOT.parent / "shared" / "formats"
    if not (schemas / "junit_lenient.xsd").is_file():
        sys.exit(f"FAIL: no schemas of the formats in {schemas}")
    with tempfile.TemporaryDirectory(prefix="consumers-") as scratch:
        scratch = Path(scratch)
        written, files = checked(scratch)
        faults = gradescope_faults(written["gradescope"], schemas)
        faults += junit_faults(written["junit"], schemas, files)
        faults += csv_faults(written["csv-bom"], files, scratch)
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"OK: results.json and the JUnit XML validate against their schemas, and junitparser "
          f"and LibreOffice Calc show each of {len(VERSIONS)} versions apart, which check "
          f"failed and why")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

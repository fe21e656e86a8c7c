"""The checker's results in the formats course platforms read: Gradescope's
results.json (a test per check), JUnit XML (a testsuite per version, a
testcase per check, a failure carrying the words) and CSV (a row per
version, a column per check).

Each writer takes the checker's rows, (file, results) pairs where results
maps each check to {"pass": True, False or None, "said": words}, and
returns the text of the file.
"""

import csv
import io
import json
import xml.etree.ElementTree as ElementTree

import registry


def verdict(result):
    return {True: "pass", False: "fail", None: "not run"}[result["pass"]]


def gradescope(rows):
    """Gradescope's results.json: one test per check of each version, each
    with its score, max_score, status and output; notes are in the output of
    the whole, which never costs a point."""
    tests, notes = [], []
    for path, results in rows:
        prefix = f"{path}: " if len(rows) > 1 else ""
        for check in registry.CHECKS:
            result = results[check.name]
            tests.append({"name": prefix + check.name, "score": 1 if result["pass"] else 0,
                          "max_score": 1 if check.counts else 0,
                          "status": "passed" if result["pass"] else "failed",
                          "output": result["said"]})
        notes += [prefix + note["words"] for note in results.get("notes", [])]
    score = sum(test["score"] for test in tests if test["max_score"])
    data = {"score": score, "tests": tests, "output": "Beyond the exercise, never marked: "
            + " ".join(notes) if notes else "Each check is one point."}
    return json.dumps(data, indent=2) + "\n"


def junit(rows):
    """JUnit XML: a testsuite per version, a testcase per check; a failed
    check has a <failure>, a check that did not run is <skipped>."""
    suites = ElementTree.Element("testsuites", name="teach/check.py")
    for path, results in rows:
        failures = sum(results[name]["pass"] is False for name in registry.NAMES)
        skipped = sum(results[name]["pass"] is None for name in registry.NAMES)
        suite = ElementTree.SubElement(suites, "testsuite", name=str(path),
                                       tests=str(len(registry.NAMES)), failures=str(failures),
                                       errors="0", skipped=str(skipped))
        for name in registry.NAMES:
            result = results[name]
            case = ElementTree.SubElement(suite, "testcase", name=name, classname=str(path))
            if result["pass"] is False:
                failure = ElementTree.SubElement(case, "failure", message=f"{name} fails",
                                                 type=name)
                failure.text = result["said"]
            elif result["pass"] is None:
                ElementTree.SubElement(case, "skipped", message=result["said"])
            else:
                ElementTree.SubElement(case, "system-out").text = result["said"]
    ElementTree.indent(suites)
    return ElementTree.tostring(suites, encoding="unicode", xml_declaration=True) + "\n"


def spreadsheet(rows):
    """A row per version, a column per check: pass, fail or not run."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["version", *registry.NAMES])
    for path, results in rows:
        writer.writerow([path, *(verdict(results[name]) for name in registry.NAMES)])
    return out.getvalue()


WRITERS = {"gradescope": gradescope, "junit": junit, "csv": spreadsheet}

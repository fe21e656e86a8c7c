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
import sandbox
from sandbox import shown


def verdict(result):
    return {True: "pass", False: "fail", None: "not run"}[result["pass"]]


def gradescope(rows):
    """Gradescope's results.json: one test per check of each version, each
    with its score, max_score, status and output; notes are in the output of
    the whole, which never costs a point."""
    tests, notes = [], []
    for path, results in rows:
        prefix = f"{shown(str(path))}: " if len(rows) > 1 else ""
        for check in registry.CHECKS:
            result = results[check.name]
            tests.append({"name": prefix + check.name, "score": 1 if result["pass"] else 0,
                          "max_score": 1 if check.counts else 0,
                          "status": "passed" if result["pass"] else "failed",
                          "output": shown(result["said"])})
        notes += [prefix + shown(note["words"]) for note in results.get("notes", [])]
    score = sum(test["score"] for test in tests if test["max_score"])
    output = ("Beyond the exercise, never marked: " + " ".join(notes) if notes
              else "Each check is one point.")
    if not sandbox.ENABLED:
        output = ("Checked without the checker's sandbox (--no-sandbox): only the container "
                  "kept the submission apart. " + output)
    data = {"score": score, "tests": tests, "output": output}
    return json.dumps(data, indent=2) + "\n"


def junit(rows):
    """JUnit XML: a testsuite per version, a testcase per check; a failed
    check has a <failure>, a check that did not run is <skipped>."""
    suites = ElementTree.Element("testsuites", name="teach/check.py")
    for path, results in rows:
        failures = sum(results[name]["pass"] is False for name in registry.NAMES)
        skipped = sum(results[name]["pass"] is None for name in registry.NAMES)
        # XML may hold no control character, even escaped: each is shown as
        # the report shows it.
        suite = ElementTree.SubElement(suites, "testsuite", name=shown(str(path)),
                                       tests=str(len(registry.NAMES)), failures=str(failures),
                                       errors="0", skipped=str(skipped))
        for name in registry.NAMES:
            result = results[name]
            case = ElementTree.SubElement(suite, "testcase", name=name,
                                          classname=shown(str(path)))
            if result["pass"] is False:
                failure = ElementTree.SubElement(case, "failure", message=f"{name} fails",
                                                 type=name)
                failure.text = shown(result["said"])
            elif result["pass"] is None:
                ElementTree.SubElement(case, "skipped", message=shown(result["said"]))
            else:
                ElementTree.SubElement(case, "system-out").text = shown(result["said"])
    ElementTree.indent(suites)
    return ElementTree.tostring(suites, encoding="unicode", xml_declaration=True) + "\n"


def spreadsheet(rows):
    """A row per version, a column per check: pass, fail or not run."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["version", *registry.NAMES])
    for path, results in rows:
        writer.writerow([shown(str(path)), *(verdict(results[name]) for name in registry.NAMES)])
    return out.getvalue()


WRITERS = {"gradescope": gradescope, "junit": junit, "csv": spreadsheet}


# What Gradescope's documentation lists for results.json, at the top and in
# each test; a file with anything else, or a value of another type, is
# refused here before a course ever sees it.
GRADESCOPE_TOP = {"score": (int, float), "execution_time": (int, float), "output": str,
                  "output_format": str, "test_output_format": str, "test_name_format": str,
                  "visibility": str, "stdout_visibility": str, "extra_data": dict,
                  "tests": list, "leaderboard": list}
GRADESCOPE_TEST = {"score": (int, float), "max_score": (int, float), "status": str,
                   "name": str, "name_format": str, "number": str, "output": str,
                   "output_format": str, "tags": list, "visibility": str, "extra_data": dict}


def valid_gradescope(data):
    """What is wrong with a results.json, by Gradescope's documented fields."""
    faults = []
    if not isinstance(data, dict):
        return ["results.json is not an object"]
    faults += typed_fields(data, GRADESCOPE_TOP, "results.json")
    if "score" not in data and not all("score" in test for test in data.get("tests", [])):
        faults.append("results.json has no score, at the top or in every test")
    for k, test in enumerate(data.get("tests", [])):
        if not isinstance(test, dict):
            faults.append(f"test {k} is not an object")
            continue
        faults += typed_fields(test, GRADESCOPE_TEST, f"test {k}")
        if test.get("status") not in (None, "passed", "failed"):
            faults.append(f"test {k}: status {test['status']!r} is not passed or failed")
        if "score" in test and "max_score" in test and test["score"] > test["max_score"] > 0:
            faults.append(f"test {k}: score above max_score")
    return faults


def typed_fields(data, fields, what):
    faults = [f"{what}: {key!r} is not a field Gradescope reads" for key in data
              if key not in fields]
    return faults + [f"{what}: {key} is not {fields[key]}" for key in data
                     if key in fields and not isinstance(data[key], fields[key])]


def valid_junit(text, checks):
    """What is wrong with JUnit XML: the elements and attributes its schema
    requires, and counts that agree with the cases."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return [f"not XML: {error}"]
    faults = [] if root.tag == "testsuites" else [f"the root is <{root.tag}>, not <testsuites>"]
    for suite in root.iter("testsuite"):
        faults += [f"a testsuite has no {key}" for key in ("name", "tests", "failures", "errors")
                   if key not in suite.attrib]
        cases = suite.findall("testcase")
        if [case.get("name") for case in cases] != list(checks):
            faults.append(f"{suite.get('name')}: its testcases are not the checks {checks}")
        if suite.get("tests") != str(len(cases)):
            faults.append(f"{suite.get('name')}: tests={suite.get('tests')}, {len(cases)} cases")
        failed = sum(case.find("failure") is not None for case in cases)
        if suite.get("failures") != str(failed):
            faults.append(f"{suite.get('name')}: failures={suite.get('failures')}, {failed} failed")
        for case in cases:
            faults += [f"a testcase has no {key}" for key in ("name", "classname")
                       if key not in case.attrib]
            failure = case.find("failure")
            if failure is not None and (not failure.get("message") or not failure.text):
                faults.append(f"{case.get('name')}: a failure without its message and words")
    return faults


def valid_csv(text, checks, versions):
    """What is wrong with the CSV, read back: its header, a row per version,
    a verdict per cell."""
    rows = list(csv.reader(io.StringIO(text)))
    if not rows or rows[0] != ["version", *checks]:
        return [f"the header is {rows[:1]}, not version and the checks"]
    faults = []
    if [row[0] for row in rows[1:]] != list(versions):
        faults.append("the rows are not the versions, in order")
    faults += [f"{row[0]}: a cell that is not pass, fail or not run" for row in rows[1:]
               if len(row) != len(rows[0]) or any(cell not in ("pass", "fail", "not run")
                                                   for cell in row[1:])]
    return faults

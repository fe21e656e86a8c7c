"""The checker's results in the formats course platforms read: Gradescope's
results.json (a test per check), JUnit XML (a testsuite per version, a
testcase per check, a failure carrying the reason and the words) and CSV (a
row per version, a column per check, and one with the reason of each
failure). A CSV cell that a spreadsheet would read as a formula is
written as text.

Each writer takes the checker's rows, (file, model.VersionResult) pairs:
each check's CheckResult (its `passed`, True, False or None, its words
`said`, the sentence of the step-through command that ends them, `step`,
and its `seconds`), the notes and the version's time; it returns the text
of the file. A check that only advises (registry's `counts` false) is never
marked: it has no score in results.json, is never a JUnit failure, and its
cell says "advice". A check not run or not judged (`passed` None) earns no
point, but for one not judged because an instrument of the checker could
not see (`blind`): the fault is the checker's, and its point is given.
"""

import csv
import datetime
import io
import json
import re
import xml.etree.ElementTree as ElementTree

from teach import registry
from teach.sandbox import shown

REASON_CHARACTERS = 300  # the longest reason, in a JUnit message or the CSV's why


def verdict(result):
    return {True: "pass", False: "fail", None: "not run"}[result.passed]


def advisory(name):
    return not next(check for check in registry.CHECKS if check.name == name).counts


def student_words(result):
    """The words of a check as the student reads them on the platform: the
    step-through command, which needs this tree and a shell, stays in the
    teacher's report."""
    return result.said.replace(result.step or "\0", "").strip()


def reason(result):
    """The first sentence of a check's words: what is wrong, in short."""
    words = student_words(result)
    first = re.match(r"(.+?[.!?])(?=\s+[A-Z(]|$)", words, re.S)
    short = first.group(1) if first else words
    if len(short) > REASON_CHARACTERS:
        short = short[:REASON_CHARACTERS - 1].rstrip() + "\u2026"
    return short


# What every format says of versions checked without bubblewrap.
NO_SANDBOX = ("Checked without the checker's sandbox (--no-sandbox): only the container "
              "kept the submission apart.")


def gradescope(rows, bubblewrap=True):
    """Gradescope's results.json: one test per check of each version, each
    with its score, max_score, status and output; an advisory check is a
    test with a status and its words alone, and notes are in the output of
    the whole: neither costs a point."""
    tests, notes, blinded = [], [], []
    for path, results in rows:
        prefix = f"{shown(str(path))}: " if len(rows) > 1 else ""
        blinded += [prefix + name for name, result in results.checks.items()
                    if result.passed is None and result.blind]
        for check in registry.CHECKS:
            result = results.checks[check.name]
            test = {"name": prefix + check.name}
            # A check the checker could not see for is its fault, not the
            # version's: its point is given, and its words say why.
            given = result.passed or (result.passed is None and result.blind)
            if check.counts:
                test.update(score=1 if given else 0, max_score=1)
            test["status"] = "passed" if given else "failed"
            test["output"] = ("" if check.counts or result.passed else
                              "Advice, never marked: ") + shown(student_words(result))
            tests.append(test)
        notes += [prefix + shown(note.words) for note in results.notes]
    score = sum(test.get("score", 0) for test in tests)
    advice = [check.name for check in registry.CHECKS if not check.counts]
    output = "Each check is one point" + (
        f"; {', '.join(advice)} only advises, and is never marked." if advice else ".")
    if blinded:
        output += (" The checker could not see for " + ", ".join(blinded) +
                   " here (its environment lacks what the instrument needs): each was not "
                   "judged, and its point is given.")
    if notes:
        output += " Beyond the exercise, never marked: " + " ".join(notes)
    if not bubblewrap:
        output = f"{NO_SANDBOX} {output}"
    data = {"score": score, "tests": tests, "output": output}
    return json.dumps(data, indent=2) + "\n"


def test_key(name):
    """A name as the common JUnit consumers key it: GitLab turns every
    character outside 0-9A-Za-z into `-`, and names that differ only in
    case are one for a case-blind reader."""
    return re.sub(r"[^0-9A-Za-z]", "-", name).casefold()


def class_names(paths):
    """A class name per version, readable and unique after test_key: a
    version whose key another shares gets its number (`#3`, its place
    among the versions given); if that still leaves two alike, every
    version gets one, which no two can share."""
    names = [shown(str(path)) for path in paths]
    keys = [test_key(name) for name in names]
    marked = [f"{name} #{k + 1}" if keys.count(keys[k]) > 1 else name
              for k, name in enumerate(names)]
    if len({test_key(name) for name in marked}) < len(marked):
        marked = [f"{name} #{k + 1}" for k, name in enumerate(names)]
    return marked


def junit(rows, bubblewrap=True):
    """JUnit XML: a testsuite per version, a testcase per check, each with
    its time. A failed check has a <failure> whose message is the reason
    and whose text is the words; a check that did not run is <skipped>
    with its reason as text; a passing check, and an advisory one whatever
    it found, passes, with its words in <system-out>, so that a CI reading
    the file never fails a version on advice."""
    suites = ElementTree.Element("testsuites")
    names = class_names([path for path, _ in rows])
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    for (path, results), name in zip(rows, names):
        failed = [check for check in registry.NAMES
                  if results.checks[check].passed is False and not advisory(check)]
        skipped = [check for check in registry.NAMES if results.checks[check].passed is None]
        # XML may hold no control character, even escaped: each is shown as
        # the report shows it.
        suite = ElementTree.SubElement(
            suites, "testsuite", name=name, tests=str(len(registry.NAMES)),
            failures=str(len(failed)), errors="0", skipped=str(len(skipped)),
            time=seconds(results.seconds), timestamp=stamp)
        if not bubblewrap:
            properties = ElementTree.SubElement(suite, "properties")
            ElementTree.SubElement(properties, "property", name="sandbox", value=NO_SANDBOX)
        for check in registry.NAMES:
            result = results.checks[check]
            case = ElementTree.SubElement(suite, "testcase", name=check, classname=name,
                                          time=seconds(result.seconds))
            words = shown(student_words(result))
            if check in failed:
                ElementTree.SubElement(case, "failure", message=shown(reason(result)),
                                       type=check).text = words
            elif check in skipped:
                ElementTree.SubElement(case, "skipped",
                                       message=shown(reason(result))).text = words
            else:
                if result.passed is False:
                    words = "Advice, never marked: " + words
                ElementTree.SubElement(case, "system-out").text = words
    ElementTree.indent(suites)
    return ElementTree.tostring(suites, encoding="unicode", xml_declaration=True) + "\n"


def seconds(value):
    return f"{value or 0:.3f}"


# What a spreadsheet reads as the start of a formula (`=1+2.cpp` shows as
# #NAME?, `+1` as a number): such a cell is written with an apostrophe
# before it, the guard LibreOffice Calc and Excel read as text. A cell that
# starts with an apostrophe of its own gets one too, so that a reader may
# always drop one leading apostrophe.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
GUARD = "'"


def spreadsheet(rows, bubblewrap=True, bom=False):
    """A row per version, a column per check (pass, fail, advice or not
    run) and a last column, why, with the reason of each check that failed,
    advised or did not run, one to a line. Lines end in CRLF, as the CSV
    format has them; with `bom`, the file starts with the byte-order mark
    by which spreadsheet programs know UTF-8."""
    lines = [csv_line(["version", *registry.NAMES, "why"])]
    for path, results in rows:
        cells = [cell_of(check, results.checks[check]) for check in registry.NAMES]
        why = [f"{check}: {shown(reason(results.checks[check]))}" for check in registry.NAMES
               if results.checks[check].passed is not True] + ([] if bubblewrap else [NO_SANDBOX])
        lines.append(csv_line([shown(str(path)), *cells, "\n".join(why)]))
    return ("\ufeff" if bom else "") + "".join(lines)


def csv_line(cells):
    """One row of the CSV: each cell that would read as a formula guarded,
    and quoted when it holds a comma, a quote or a line end."""
    quoted = []
    for cell in cells:
        if cell.startswith((*FORMULA_STARTS, GUARD)):
            cell = GUARD + cell
        if any(c in cell for c in ',"\r\n'):
            cell = '"' + cell.replace('"', '""') + '"'
        quoted.append(cell)
    return ",".join(quoted) + "\r\n"


def unguarded(cell):
    """A CSV cell's text as it was given, its guard dropped."""
    return cell.removeprefix(GUARD)


def cell_of(check, result):
    return "advice" if result.passed is False and advisory(check) else verdict(result)


# Each writer takes the rows and whether the versions ran inside bubblewrap.
WRITERS = {"gradescope": gradescope, "junit": junit, "csv": spreadsheet,
           "csv-bom": lambda rows, bubblewrap=True: spreadsheet(rows, bubblewrap, bom=True)}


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
    """What is wrong with a results.json, by Gradescope's documented fields,
    and by what a student there can read: no score above its maximum, no
    score on advice, and no command of this tree."""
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
        if "score" in test and test["score"] > test.get("max_score", 0) and test["score"] > 0:
            faults.append(f"test {k}: score above max_score")
        if test.get("name", "").rpartition(": ")[2] in ADVICE and "score" in test:
            faults.append(f"test {k}: the advisory {test['name']} has a score")
        if "teach.step" in test.get("output", ""):
            faults.append(f"test {k}: its output names a command the student cannot run")
    return faults


ADVICE = {check.name for check in registry.CHECKS if not check.counts}


def typed_fields(data, fields, what):
    faults = [f"{what}: {key!r} is not a field Gradescope reads" for key in data
              if key not in fields]
    return faults + [f"{what}: {key} is not {fields[key]}" for key in data
                     if key in fields and not isinstance(data[key], fields[key])]


def valid_junit(text, checks):
    """What is wrong with JUnit XML: the elements and attributes its schema
    requires, counts that agree with the cases, a time on each, a reason in
    each failure's message and each skip's text, no advice as a failure,
    and class names that stay apart under test_key."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return [f"not XML: {error}"]
    faults = [] if root.tag == "testsuites" else [f"the root is <{root.tag}>, not <testsuites>"]
    classes = {}
    for suite in root.iter("testsuite"):
        faults += [f"a testsuite has no {key}" for key in ("name", "tests", "failures", "errors",
                                                           "time")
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
            faults += [f"a testcase has no {key}" for key in ("name", "classname", "time")
                       if key not in case.attrib]
            classes.setdefault(test_key(case.get("classname", "")), set()).add(
                case.get("classname"))
            failure, skip = case.find("failure"), case.find("skipped")
            if failure is not None and (not failure.text or not failure.get("message") or
                                        failure.get("message").endswith(" fails")):
                faults.append(f"{case.get('name')}: a failure without its reason and words")
            if failure is not None and case.get("name") in ADVICE:
                faults.append(f"{case.get('name')}: advice reported as a failure")
            if skip is not None and not (skip.text or "").strip():
                faults.append(f"{case.get('name')}: skipped without its reason as text")
    faults += [f"class names {sorted(names)} are one after GitLab's and a case-blind reading"
               for names in classes.values() if len(names) > 1]
    return faults


def valid_csv(text, checks, versions):
    """What is wrong with the CSV, read back: CRLF line ends, its header, a
    row per version, a verdict per cell, a reason for each check that did
    not pass, and no cell that a spreadsheet would read as a formula."""
    body = text.removeprefix("\ufeff")
    if re.search(r"(?<!\r)\n", re.sub(r'"[^"]*"', "", body)):
        return ["a line ends in LF alone, not CRLF"]
    rows = list(csv.reader(io.StringIO(body, newline="")))
    if not rows or rows[0] != ["version", *checks, "why"]:
        return [f"the header is {rows[:1]}, not version, the checks and why"]
    faults = [f"{cell!r} would read as a formula" for row in rows for cell in row
              if cell.startswith(FORMULA_STARTS)]
    if [unguarded(row[0]) for row in rows[1:]] != list(versions):
        faults.append("the rows are not the versions, in order")
    for row in rows[1:]:
        if len(row) != len(rows[0]) or any(cell not in ("pass", "fail", "advice", "not run")
                                           for cell in row[1:-1]):
            faults.append(f"{row[0]}: a cell that is not pass, fail, advice or not run")
            continue
        told = {line.partition(": ")[0] for line in row[-1].splitlines()}
        faults += [f"{row[0]}: {check} is {verdict} with no reason in why"
                   for check, verdict in zip(checks, row[1:-1])
                   if verdict != "pass" and check not in told]
    return faults

"""A test driver's own report of its cases, googletest's JSON
(--gtest_output=json:FILE), read into the cases it ran and how many failed.

    from teach.readers.gtest import cases_run
    cases, failures = cases_run(text)  # "Fixed/DialogueTest.X/Y" -> "Fixed"
"""

import json


def cases_run(text):
    """Each case the driver ran (not skipped), by its whole name, with its
    suite's first part ("Fixed" or "Open", or the suite's name when it has
    no parts), and the number of cases that failed. Raises ValueError
    when the text is not such a report, in any part of it."""
    cases = {}
    failures = 0
    try:
        for suite in json.loads(text).get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("result") != "SKIPPED" and case.get("status") != "NOTRUN":
                    cases[f"{suite['name']}.{case['name']}"] = suite["name"].split("/")[0]
                    failures += bool(case.get("failures"))
    except (AttributeError, KeyError, TypeError) as error:
        raise ValueError(f"not googletest's report: {error!r}")
    return cases, failures

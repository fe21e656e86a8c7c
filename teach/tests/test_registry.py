"""A check's whole contract is its registry entry: a check added in this
test alone, by its entry and nothing else, is judged, worded and reported
(JSON and Gradescope), on every recorded fixture, without any other file
changing; and the judgement names no check."""

import dataclasses
import json
import re
import unittest
from pathlib import Path
from unittest import mock

from teach import formats
from teach import judgement
from teach import registry
from teach.model import Finding
from teach.tests.test_judgement import recorded
from teach.words import dialogue


def ended_unlike_zero(check, run, finding):
    """An exit status other than 0 in a run the exercise fixes whole."""
    return run.name == "dialogue" and finding.judges == "fixed" and finding.kind == "exit-status"


def ending_normally(check, run, kind, name=""):
    """The dialogue's rows whose run the exercise fixes, which end normally."""
    return run.name == "dialogue" and kind == "Fixed"


RETURNS = registry.Check(
    "returns", "every run the exercise ends normally ({n}) ends with exit status 0",
    owns=ended_unlike_zero, cases=ending_normally, uncounted=("timeout", "signal", "replaced"),
    words=dialogue)


def gives_up_returns(check, run, finding):
    """The dialogue's own findings, but those the returns check takes."""
    return not ended_unlike_zero(check, run, finding) and \
        registry.fixed_of_its_runs(check, run, finding)


def with_returns():
    """The registry with the returns check after the dialogue, which gives
    it the runs' exit statuses."""
    checks = []
    for check in registry.CHECKS:
        if check.name == "dialogue":
            checks += [dataclasses.replace(check, owns=gives_up_returns), RETURNS]
        else:
            checks.append(check)
    return mock.patch.multiple(registry, CHECKS=tuple(checks),
                               NAMES=tuple(check.name for check in checks),
                               CHECK={check.name: check for check in checks})


def dialogue_case(runs, nth=0):
    outcome = next(outcome for outcome in runs.drivers if outcome.run == "dialogue")
    return [case for case, kind in outcome.cases.items() if kind == "Fixed"][nth], outcome


class AddedCheckTest(unittest.TestCase):
    def test_a_new_check_passes_wherever_no_run_of_its_own_fails(self):
        # On every recorded fixture the other checks say what they said;
        # the new check passes wherever no fixed run ended non-zero.
        for name, runs in recorded().items():
            before = judgement.judged(runs).checks
            with with_returns():
                after = judgement.judged(runs).checks
            with self.subTest(name):
                self.assertEqual(list(after), [*registry.NAMES[:2], "returns",
                                               *registry.NAMES[2:]])
                exits = [finding for outcome in runs.drivers if outcome.run == "dialogue"
                         for finding in outcome.findings
                         if finding.kind == "exit-status" and finding.judges == "fixed"]
                # A fixture each of whose fixed runs ended by a signal or an
                # exec, or spun, has no case of the new check's to judge.
                counted = RETURNS.count(judgement.outcome_runs(runs)) if runs.built else 0
                if counted and not exits:
                    self.assertIs(after["returns"].passed, True, after["returns"].said)
                elif runs.built and not exits:
                    self.assertTrue(after["returns"].said.startswith("not run: no run of it"))
                for check, result in before.items():
                    if check != "dialogue" or not exits:
                        self.assertEqual((after[check].passed, after[check].said),
                                         (result.passed, result.said), check)

    def test_it_counts_its_cases_and_leaves_out_those_it_declares_uncounted(self):
        runs = recorded()["main"]
        case, outcome = dialogue_case(runs)
        fixed = sum(1 for kind in outcome.cases.values() if kind == "Fixed")
        with with_returns():
            said = judgement.judged(runs).checks["returns"].said
            self.assertEqual(said, f"every run the exercise ends normally ({fixed}) ends with "
                                   f"exit status 0")
            outcome.findings.append(Finding(case, "fixed", "signal", input="1\n",
                                            got="SIGSEGV"))
            checks = judgement.judged(runs).checks
        self.assertIn(f"normally ({fixed - 1}) ends", checks["returns"].said)
        self.assertIs(checks["dialogue"].passed, False)

    def test_its_failure_is_worded_and_reported_as_every_check_is(self):
        runs = recorded()["main"]
        case, outcome = dialogue_case(runs)
        outcome.findings.append(Finding(case, "fixed", "exit-status", input="3\n10\n20\n12\n",
                                        got="3"))
        with with_returns():
            result = judgement.judged(runs)
            entry = result.entry("main.cpp")
            gradescope = json.loads(formats.gradescope([("main.cpp", result)]))
            self.assertEqual(formats.valid_gradescope(gradescope), [])
        # Its finding is its own, worded by its kind's words; the dialogue
        # gave it up.
        self.assertIs(entry["checks"]["dialogue"]["pass"], True)
        returns = entry["checks"]["returns"]
        self.assertIs(returns["pass"], False)
        self.assertTrue(returns["said"].startswith(
            "a complete run must end with exit status 0. To change: return 0 from main. On the "
            "worked example's input, the run ended with status 3."), returns["said"])
        self.assertEqual([finding["case"] for finding in returns["findings"]], [case])
        test = next(test for test in gradescope["tests"] if test["name"] == "returns")
        self.assertEqual((test["score"], test["max_score"], test["status"]), (0, 1, "failed"))
        self.assertIn("exit status 0", test["output"])


class ContractTest(unittest.TestCase):
    def test_the_judgement_names_no_check(self):
        source = Path(judgement.__file__).read_text()
        for name in registry.NAMES:
            with self.subTest(name):
                self.assertIsNone(re.search(rf"[\"']{name}[\"']", source))

    def test_each_check_says_where_its_words_are_and_each_premise_is_whole(self):
        for check in registry.CHECKS:
            with self.subTest(check.name):
                self.assertIsNotNone(check.words)
                self.assertTrue(check.judge or check.stage == "runs")
                if check.premise:
                    self.assertTrue(check.premise.said.startswith("not judged: "))
                    self.assertTrue(bool(check.premise.lacking) != bool(check.premise.of))
                    self.assertIn(check.premise.of or check.name, registry.NAMES)


if __name__ == "__main__":
    unittest.main()

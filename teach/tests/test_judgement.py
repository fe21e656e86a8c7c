"""The checker's judgement on recorded runs of every fixture
(teach/tests/runs/, written by python3 -m teach.tests.record_runs): each
version's verdicts are those its fixture states, with no compiler, sandbox
or process; and the findings' schema is the one the drivers write."""

import json
import tomllib
import unittest
from pathlib import Path

from teach import formats
from teach import judgement
from teach import registry
from teach.checks.checker import header, stated
from teach.model import DriverOutcome, Finding, VersionRuns
from teach.readers.drivers import finding_of
from teach.version import ROOT

RUNS = Path(__file__).resolve().parent / "runs"


def recorded():
    """Each recorded fixture's runs, by its file name."""
    return {path.stem: VersionRuns.of_entry(json.loads(path.read_text()))
            for path in sorted(RUNS.glob("*.json")) if path.name != "findings-file.json"}


def fixture_verdicts(file):
    """The verdicts a fixture states: main.cpp passes every check."""
    path = ROOT / file
    if path.name == "main.cpp":
        return dict.fromkeys(registry.NAMES, True)
    if path.suffix == ".toml":
        return stated(tomllib.loads(path.read_text())["expect"])
    return header(path)[0]


def fixture_phrase(file):
    """The phrase a fixture's failures must hold, or None."""
    path = ROOT / file
    if path.name == "main.cpp":
        return None
    if path.suffix == ".toml":
        return tomllib.loads(path.read_text()).get("words")
    return header(path)[1]


SIGNED_OVERFLOW = ("/v/main.cpp:7:13: runtime error: signed integer overflow: 2147483647 + 1 "
                   "cannot be represented in type 'int'\n")


class JudgementTest(unittest.TestCase):
    def test_every_fixture_is_recorded(self):
        wanted = {path.stem for directory in ("versions", "hostile")
                  for path in (ROOT / "teach" / "checks" / directory).iterdir()
                  if path.suffix in (".cpp", ".toml") and not path.name.startswith("step_")}
        self.assertEqual(wanted - {"bomb"} | {"main"}, set(recorded()))

    def test_each_recorded_version_gets_its_fixtures_verdicts(self):
        for name, runs in recorded().items():
            with self.subTest(name):
                result = judgement.judged(runs)
                got = {check: item.passed for check, item in result.checks.items()}
                self.assertEqual(got, fixture_verdicts(runs.file))
                for item in result.checks.values():
                    self.assertTrue(item.passed is not False or item.said.strip())

    def test_each_recorded_versions_failures_hold_its_fixtures_phrase(self):
        for name, runs in recorded().items():
            phrase = fixture_phrase(runs.file)
            if phrase:
                with self.subTest(name):
                    result = judgement.judged(runs)
                    said = " ".join(item.said for item in result.checks.values()
                                    if item.passed is False)
                    self.assertIn(phrase, said)

    def test_every_failing_check_says_what_to_change(self):
        # The conventions' words are their own findings', each a change.
        for name, runs in recorded().items():
            for check, item in judgement.judged(runs).checks.items():
                if item.passed is False and check != "conventions":
                    with self.subTest(f"{name} {check}"):
                        self.assertIn("To change", item.said)

    def test_a_check_whose_premise_is_absent_is_not_judged_and_earns_nothing(self):
        result = judgement.judged(recorded()["nothing"])
        for name in ("flushes", "memory", "order"):
            self.assertIs(result.checks[name].passed, None)
            self.assertTrue(result.checks[name].said.startswith("not judged: the version "))
        self.assertEqual([name for name, item in result.checks.items() if item.passed],
                         ["builds"])
        self.assertEqual(json.loads(formats.gradescope([("nothing.cpp", result)]))["score"],
                         1)
        # A fault found stays a failure: the premise voids only a pass.
        runs = recorded()["nothing"]
        outcome = next(outcome for outcome in runs.drivers if outcome.run == "dialogue_sanitized")
        case = next(iter(outcome.cases))
        outcome.findings.append(finding_of({"case": case, "judges": "fixed",
                                            "kind": "tool-report", "input": "1\n",
                                            "tool": "sanitizers", "report": SIGNED_OVERFLOW}))
        self.assertIs(judgement.judged(runs).checks["memory"].passed, False)

    def test_a_check_whose_instrument_could_not_see_is_not_judged_and_costs_nothing(self):
        # Each instrument made blind in one run of its check: the exec watch
        # (a run of the dialogue, and through it open's), strace (flushes),
        # memcheck (memory) and the allocation trace (order).
        blinded = {  # check: (its run, the instrument, what it could not do)
            "dialogue": ("dialogue", "exec watch",
                         "read the path of the program's exec (/proc/9/mem: Permission denied)"),
            "flushes": ("flush", "strace",
                        "trace the program's writes: strace left no trace of its start"),
            "memory": ("dialogue_valgrind", "memcheck", "read memcheck's report"),
            "order": ("allocation_order", "allocation trace", "get the allocator's records")}
        marked = sum(check.counts for check in registry.CHECKS)  # a point each
        for version, score in (("main", marked), ("typo", marked - 1)):
            runs = recorded()[version]
            for run, tool, what in blinded.values():
                outcome = next(outcome for outcome in runs.drivers if outcome.run == run)
                case = next(case for case, kind in outcome.cases.items() if kind == "Fixed")
                outcome.findings.append(Finding(case, "fixed", "blind", input="3\n", got=what,
                                                tool=tool))
            result = judgement.judged(runs)
            with self.subTest(version):
                for name in blinded:
                    check = result.checks[name]
                    if version == "typo" and name == "dialogue":
                        # A fault found is a fault, whatever else could not be seen.
                        self.assertIs(check.passed, False)
                        continue
                    self.assertIs(check.passed, None, name)
                    self.assertTrue(check.blind, name)
                    self.assertTrue(check.said.startswith("not judged: the checker could not "))
                    self.assertIn(f"({blinded[name][1]})", check.said)
                data = json.loads(formats.gradescope([(f"{version}.cpp", result)]))
                self.assertEqual(data["score"], score)
                self.assertIn("not judged", data["output"])

    def test_a_run_that_takes_no_block_is_judged_by_the_runs_that_do(self):
        # A count of 0 for which a version takes nothing: order and memory
        # are judged on its other runs, and pass there.
        runs = recorded()["main"]
        outcome = next(outcome for outcome in runs.drivers if outcome.run == "allocation_order")
        case = next(case for case, kind in outcome.cases.items() if kind == "Fixed")
        outcome.findings.append(Finding(case, "fixed", "no-blocks", input="0\n"))
        checks = judgement.judged(runs).checks
        self.assertIs(checks["order"].passed, True)
        self.assertIs(checks["memory"].passed, True)

    def test_opens_pass_claims_no_signal_only_in_the_cases_it_judges(self):
        runs = recorded()["main"]
        outcome = next(outcome for outcome in runs.drivers if outcome.run == "dialogue")
        case = next(case for case, kind in outcome.cases.items() if kind == "Fixed")
        outcome.findings.append(Finding(case, "fixed", "signal", input="3\n10\n20\n12\n",
                                        got="SIGSEGV"))
        checks = judgement.judged(runs).checks
        self.assertIs(checks["dialogue"].passed, False)
        self.assertIs(checks["open"].passed, True)
        self.assertIn("no signal in those cases", checks["open"].said)

    def test_a_check_counts_no_run_that_timed_out(self):
        runs = recorded()["main"]
        counted = registry.CHECK["dialogue"].count(judgement.outcome_runs(runs))
        outcome = next(outcome for outcome in runs.drivers if outcome.run == "dialogue")
        case = next(case for case, kind in outcome.cases.items() if kind == "Fixed")
        # A timeout the open check tells, which its fixed case does not count.
        outcome.findings.append(Finding(case, "choice", "timeout", input="1\n", got="5.0"))
        checks = judgement.judged(runs).checks
        self.assertIn(f"fixes ({counted - 1}) gives", checks["dialogue"].said)
        self.assertIs(checks["open"].passed, False)

    def test_the_checkers_own_trouble_is_no_failure(self):
        runs = recorded()["main"]
        run = registry.DRIVER_RUN[runs.drivers[0].run]
        runs.drivers[0] = DriverOutcome(run.name, 0, {}, [],
                                        broken="OSError: [Errno 36] File name too long")
        checks = judgement.judged(runs).checks
        # Each check that counts the run's cases is not judged; the others pass.
        counting = {check.name for check in registry.CHECKS
                    if check.cases(check, run, "Fixed") or check.cases(check, run, "Open")}
        self.assertIn(run.check, counting)
        for name, result in checks.items():
            if name in counting:
                self.assertTrue(result.said.startswith("not run: the checker failed (OSError"))
            else:
                self.assertIs(result.passed, True)

    def test_a_run_starved_twice_leaves_its_check_unjudged(self):
        runs = recorded()["main"]
        for outcome in runs.drivers:
            outcome.starved = outcome.run == "flush"
        self.assertEqual(judgement.judged(runs).checks["flushes"].said, judgement.TOO_SLOW)


class FindingsSchemaTest(unittest.TestCase):
    def test_the_model_has_the_fields_a_driver_writes(self):
        written = json.loads((RUNS / "findings-file.json").read_text())["findings"]
        self.assertTrue(written)
        for entry in written:
            self.assertEqual(list(entry), list(Finding.schema()))


if __name__ == "__main__":
    unittest.main()

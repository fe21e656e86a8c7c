"""The checker's judgement on recorded runs of every fixture
(teach/tests/runs/, written by python3 -m teach.tests.record_runs): each
version's verdicts are those its fixture states, with no compiler, sandbox
or process; and the findings' schema is the one the drivers write."""

import json
import tomllib
import unittest
from pathlib import Path

from teach import judgement
from teach import registry
from teach.checks.checker import header, stated
from teach.model import DriverOutcome, Finding, VersionRuns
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

"""The class workflows of teach/ci/ hold the registry's checks, as
teach/ci/workflows.py writes them: a check added to the registry is a test
of its own in GitHub Classroom's and a verdict in GitLab's log."""

import dataclasses
import unittest
from unittest import mock

from teach import registry
from teach.ci import workflows


def with_a_check_added():
    """The registry's checks with one more that counts, before conventions."""
    added = dataclasses.replace(registry.CHECK["dialogue"], name="returns")
    checks = (*registry.CHECKS[:-1], added, registry.CHECKS[-1])
    return mock.patch.multiple(registry, CHECKS=checks,
                               NAMES=tuple(check.name for check in checks))


class WorkflowsTest(unittest.TestCase):
    def test_each_workflow_holds_the_registrys_checks(self):
        for name, part in workflows.WORKFLOWS.items():
            with self.subTest(name):
                text = (workflows.HERE / name).read_text()
                self.assertEqual(workflows.written(text, part), text)

    def test_a_check_added_is_a_test_and_a_verdict_of_its_own(self):
        with with_a_check_added():
            github = "\n".join(workflows.github(""))
            gitlab = "\n".join(workflows.gitlab(""))
        names = [*registry.NAMES[:-1], "returns", "conventions"]
        tests = [line.split(": ", 1)[1] for line in github.splitlines()
                 if line.strip().startswith(("test-name:", "max-score:"))]
        wanted = [[name, "1"] for name in names[:-1]] + [["conventions (advice)", "0"]]
        self.assertEqual(tests, sum(wanted, []))
        self.assertIn("python3 -m teach.ci.verdict marks/marks.json returns\n", github)
        self.assertIn('RETURNS_RESULTS: "${{steps.returns.outputs.result}}"', github)
        self.assertIn(f"runners: {','.join(names)}", github)
        self.assertIn(f"for check in {' '.join(names)}; do", gitlab)

    def test_a_workflow_without_its_two_lines_is_refused(self):
        for text in ("jobs: {}\n", f"{workflows.END}\n{workflows.BEGIN}\n",
                     f"{workflows.BEGIN}\n{workflows.BEGIN}\n{workflows.END}\n"):
            with self.subTest(text), self.assertRaises(ValueError):
                workflows.written(text, workflows.gitlab)


if __name__ == "__main__":
    unittest.main()

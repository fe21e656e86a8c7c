"""The sandbox mode as an argument: the commands a build, a run and each run
of the program get with bubblewrap and without it (--no-sandbox), and the
report, the table and results.json that say which, each from the argument
it is given. Nothing is run."""

import json
import unittest
from pathlib import Path

from teach import check, formats, sandbox, version
from teach.tests.test_formats import ROWS

TREE = Path("/nonexistent/tree-000")


class Commands(unittest.TestCase):
    def test_a_sandboxed_command_is_bubblewraps_with_the_programs_bound(self):
        argv = version.sandboxed(3, ["make"], readable=[TREE], isolated=True)
        self.assertTrue(argv[0].endswith("bwrap"))
        self.assertIn(sandbox.programs_bind(), [argv[k:k + 3] for k in range(len(argv))])
        launcher = argv.index(sandbox.program("launcher.py"))
        self.assertEqual(argv[launcher - 3:launcher], [sandbox.SYSTEM_PYTHON, "-I", "-S"])
        self.assertEqual(argv[-2:], ["--", "make"])

    def test_without_bubblewrap_the_launcher_alone_runs_the_command(self):
        argv = version.sandboxed(3, ["make"], readable=[TREE], isolated=True, bubblewrap=False)
        self.assertEqual(argv[:4], [sandbox.SYSTEM_PYTHON, "-I", "-S",
                                    sandbox.program("launcher.py")])
        self.assertNotIn("bwrap", " ".join(argv))

    def test_each_run_of_the_program_gets_a_sandbox_of_its_own_or_the_reaper(self):
        inside = sandbox.program_prefix(TREE, TREE / "run", sanitized=False)
        self.assertTrue(inside[0].endswith("bwrap"))
        self.assertIn(sandbox.program("launcher.py"), inside)
        self.assertNotIn(sandbox.program("reaper.py"), inside)
        reaped = sandbox.program_prefix(TREE, TREE / "run", sanitized=False, user=2000000001,
                                        bubblewrap=False)
        self.assertEqual(reaped[:5], [sandbox.SYSTEM_PYTHON, "-I", "-S",
                                      sandbox.program("reaper.py"), "2000000001"])
        # The launcher itself takes the user, in the run directory.
        launcher = reaped.index(sandbox.program("launcher.py"))
        self.assertEqual(reaped[launcher + 3:launcher + 5], ["2000000001", str(TREE / "run")])
        self.assertNotIn("bwrap", " ".join(reaped))

    def test_runs_that_keep_the_callers_user_get_no_process_limit(self):
        # The limit would count the caller's own processes, the checker's too.
        for user, limited in ((None, False), (2000000001, True)):
            with self.subTest(user=user):
                argv = sandbox.program_prefix(TREE, TREE / "run", sanitized=False, user=user,
                                              bubblewrap=False)
                launcher = argv.index(sandbox.program("launcher.py"))
                self.assertEqual("NPROC" in argv[launcher + 5].split(","), limited)

    def test_inside_bubblewrap_no_private_user_is_taken(self):
        self.assertFalse(sandbox.private_users_wanted())
        self.assertIsNone(sandbox.private_user())
        self.assertIsNone(version.sandbox_user(bubblewrap=False))


class Words(unittest.TestCase):
    def test_the_reports_say_no_sandbox_only_when_told_so(self):
        results = ROWS
        for bubblewrap in (True, False):
            with self.subTest(bubblewrap=bubblewrap):
                said = [check.report_of(*results[0], bubblewrap), check.table(results, bubblewrap),
                        json.loads(formats.gradescope(ROWS, bubblewrap))["output"]]
                self.assertEqual([check.NO_SANDBOX in said[0], check.NO_SANDBOX in said[1],
                                  said[2].startswith("Checked without the checker's sandbox")],
                                 [not bubblewrap] * 3)


if __name__ == "__main__":
    unittest.main()

"""A build that floods the compiler's output is told as a flood, even when a
limit stops its JSON build first: gcc writes JSON diagnostics only when a
compile ends, so on a slow machine the flood is silent until the time limit.
The build is given a few seconds, as a busy two-core machine gives it
three hundred."""

import tempfile
import unittest
from pathlib import Path

from teach.version import Version, planted_file

FLOOD = Path(__file__).parents[2] / "checks" / "hostile" / "build_flood.toml"


class SilentFlood(unittest.TestCase):
    def test_a_stopped_json_build_is_told_by_its_text(self):
        _, source = planted_file(FLOOD, kind="version")
        with tempfile.TemporaryDirectory() as top:
            scratch = Path(top)
            scratch.chmod(0o755)
            (scratch / "flood.cpp").write_text(source)
            version = Version.of_file(scratch / "flood.cpp", scratch, name="001-flood.cpp")
            version.isolated = True
            self.assertFalse(version.build(seconds=3))
        self.assertIn("its compiler wrote more than 4 MiB on its standard error", version.error)
        self.assertNotIn("time limit", version.error)


if __name__ == "__main__":
    unittest.main()

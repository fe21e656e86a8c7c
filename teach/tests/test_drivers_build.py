"""The drivers' stamp: the checker starts CMake only when the drivers are
missing, changed since their last build, or built from other inputs."""

import json
import os
import tempfile
import unittest
from pathlib import Path

from teach import version


class DriversStamp(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.built = Path(scratch.name) / "tests"
        self.built.mkdir()
        for name in version.DRIVERS:
            (self.built / name).write_bytes(b"driver")
        self.stamp = Path(scratch.name) / version.DRIVERS_STAMP
        self.inputs = version.drivers_inputs()
        self.stamp.write_text(json.dumps({"inputs": self.inputs,
                                          "drivers": version.drivers_built(self.built)}))

    def test_the_drivers_as_stamped_are_current(self):
        self.assertTrue(version.drivers_current(self.stamp, self.inputs, self.built))

    def test_a_change_to_the_inputs_or_a_driver_or_no_stamp_builds_them_again(self):
        changes = {
            "a driver rebuilt": lambda first: os.utime(first, ns=(0, 0)),
            "a driver missing": lambda first: first.unlink(),
            "no stamp": lambda first: self.stamp.unlink(),
            "a stamp cut short": lambda first: self.stamp.write_text("{"),
        }
        for change, made in changes.items():
            with self.subTest(change):
                self.setUp()
                made(self.built / version.DRIVERS[0])
                self.assertFalse(version.drivers_current(self.stamp, self.inputs, self.built))
        with self.subTest("another input"):
            self.setUp()
            self.assertFalse(version.drivers_current(self.stamp, "0" * 64, self.built))


if __name__ == "__main__":
    unittest.main()

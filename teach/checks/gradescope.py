"""Tries the Gradescope autograder as the platform runs it: makes the bundle
(teach/gradescope/bundle.py), unpacks it into a temporary root laid out as
Gradescope lays /autograder (source/, submission/, results/), runs its
setup.sh once, then its run_autograder for a submission that passes every
check (main.cpp) and one that fails one (main.cpp with a typo in a prompt),
and validates each results.json by the fields Gradescope documents.

    python3 -m teach.checks.gradescope
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

from teach.checks.tally import concluded
from teach.formats import valid_gradescope
from teach.version import ROOT

SUBMISSIONS = {
    "passes": lambda source: source,
    "fails": lambda source: source.replace('"Enter a number: "', '"Enter a numbr: "'),
}


def run(argv, root):
    env = {**os.environ, "AUTOGRADER_ROOT": str(root)}
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"FAIL: {' '.join(map(str, argv))} ended with status {done.returncode}:\n"
                 f"{done.stdout[-2000:]}{done.stderr[-2000:]}")


def main():
    faults = []
    with tempfile.TemporaryDirectory(prefix="gradescope-") as scratch:
        root = Path(scratch) / "autograder"
        bundle = Path(scratch) / "autograder.zip"
        subprocess.run([sys.executable, "-m", "teach.gradescope.bundle",
                        str(bundle)], check=True, capture_output=True)
        with zipfile.ZipFile(bundle) as unpacked:
            unpacked.extractall(root / "source")
            for info in unpacked.infolist():  # zipfile keeps no modes of its own
                os.chmod(root / "source" / info.filename, (info.external_attr >> 16) or 0o644)
        run(["bash", root / "source" / "setup.sh"], root)
        source = (ROOT / "main.cpp").read_text()
        for name, make in SUBMISSIONS.items():
            for folder in ("submission", "results"):
                shutil.rmtree(root / folder, ignore_errors=True)
                (root / folder).mkdir()
            (root / "submission" / "main.cpp").write_text(make(source))
            run([root / "source" / "run_autograder"], root)
            try:
                results = json.loads((root / "results" / "results.json").read_text())
            except (OSError, ValueError) as error:
                faults.append(f"{name}: no results.json that JSON reads ({error})")
                continue
            faults += [f"{name}: {fault}" for fault in valid_gradescope(results)]
            failed = [test["name"] for test in results.get("tests", [])
                      if test.get("status") == "failed"]
            if (name == "passes") != (not failed):
                faults.append(f"{name}: the checks that failed are {failed or 'none'}")
            if name == "fails" and failed != ["dialogue"]:
                faults.append(f"fails: only dialogue should fail, not {failed}")
    return concluded(faults, "the Gradescope bundle runs as the platform runs it, and writes "
                             "results.json as it documents it, for a passing and a failing "
                             "submission")


if __name__ == "__main__":
    sys.exit(main())

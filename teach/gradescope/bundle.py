"""Makes the Gradescope autograder: a zip with the platform's setup.sh and
run_autograder at its top and this project's tree (the files git tracks)
in project/, which Gradescope unpacks into /autograder/source.

    python3 -m teach.gradescope.bundle autograder.zip
"""

import argparse
import subprocess
import sys
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
PLATFORM_FILES = ("setup.sh", "run_autograder")  # the names Gradescope runs


def tracked_files():
    done = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bundle.py: cannot list the tree's files: {done.stderr.strip()}")
    return [name for name in done.stdout.split("\0") if name and (ROOT / name).is_file()]


def write(out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as bundle:
        for name in PLATFORM_FILES:
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o755 << 16  # both are run as programs
            bundle.writestr(info, (HERE / name).read_bytes())
        for name in tracked_files():
            path = ROOT / name
            info = zipfile.ZipInfo(f"project/{name}")
            info.external_attr = (path.stat().st_mode & 0o777) << 16
            bundle.writestr(info, path.read_bytes())


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.gradescope.bundle", description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the zip to write")
    args = parser.parse_args()
    if not Path(args.out).resolve().parent.is_dir():
        parser.error(f"{args.out}: its directory does not exist")
    write(args.out)
    print(f"wrote {args.out}: upload it as the autograder of a Gradescope assignment")


if __name__ == "__main__":
    main()

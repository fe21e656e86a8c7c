#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder's image:
# the project's tree is in /autograder/source/project. It installs what the checker
# needs and builds the test drivers, so that each submission only builds
# itself.
set -euo pipefail
cd "${AUTOGRADER_ROOT:-/autograder}/source/project"
./setup.sh test
cmake --preset test
cmake --build --preset test

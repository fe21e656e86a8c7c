#!/usr/bin/env bash
# Checks one version once, as a course repository's CI does on each push:
# the results for each check's step in OUT/marks.json (read by
# teach/ci/verdict.py) and the JUnit report in OUT/junit.xml. Where the
# sandbox cannot start on the runner (status 3: user namespaces refused, as
# in most container jobs), it checks again with --no-sandbox, which every
# report then names: the runner's own machine or container is then all that
# keeps the version apart. Its exit status is the checker's: 0 when every
# marked check passes, 1 when one fails.
#
#   teach/ci/check.sh VERSION.cpp OUT
set -uo pipefail
checker="$(dirname "$0")/../check.py"
version="$1"
out="$2"
mkdir -p "$out"
wanted=(--json "$out/marks.json" --format "junit=$out/junit.xml" "$version")

status=0
python3 "$checker" "${wanted[@]}" || status=$?
if [ "$status" -eq 3 ]; then
  echo "teach/ci/check.sh: checking without the sandbox (--no-sandbox)" >&2
  status=0
  python3 "$checker" --no-sandbox "${wanted[@]}" || status=$?
fi
exit "$status"

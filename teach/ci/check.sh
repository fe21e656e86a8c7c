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
# The checker runs as a module from the project's root, so the paths given
# are made absolute first.
project="$(cd "$(dirname "$0")/../.." && pwd)"
version="$(realpath "$1")"
out="$(realpath -m "$2")"
mkdir -p "$out"
checker() { (cd "$project" && python3 -m teach.check "$@"); }
wanted=(--json "$out/marks.json" --format "junit=$out/junit.xml" "$version")

status=0
checker "${wanted[@]}" || status=$?
if [ "$status" -eq 3 ]; then
  echo "teach/ci/check.sh: checking without the sandbox (--no-sandbox)" >&2
  status=0
  checker --no-sandbox "${wanted[@]}" || status=$?
fi
exit "$status"

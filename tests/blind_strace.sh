#!/bin/sh
# The flush test by the exercise's rules, with a strace that traces nothing
# (as where ptrace is refused): each run is told as the checker's blindness
# (a finding of kind "blind", which leaves flushes not judged), never as a
# fault of the program.
#   blind_strace.sh FLUSH_TEST PROGRAM
set -eu
findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
"$1" --exercise-rules --findings="$findings" "$2" /bin/false >/dev/null 2>&1 || true
kinds=$(grep -o '"kind": "[^"]*"' "$findings" | sort | uniq -c)
echo "$kinds"
[ "$(echo "$kinds" | wc -l)" -eq 1 ] && echo "$kinds" | grep -q '"kind": "blind"'

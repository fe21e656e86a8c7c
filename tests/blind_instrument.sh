#!/bin/sh
# A driver by the exercise's rules, with an instrument that cannot see (a
# strace that traces nothing, as where ptrace is refused; a valgrind that
# cannot start): each run is told as the checker's blindness (a finding of
# kind "blind", which leaves its check not judged), never as a fault of the
# program.
#   blind_instrument.sh DRIVER ARGUMENTS...
# BLIND_PREFIX, when set, is a command the driver is run under.
set -eu
findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
driver=$1
shift
${BLIND_PREFIX:-} "$driver" --exercise-rules --findings="$findings" "$@" >/dev/null 2>&1 || true
kinds=$(grep -o '"kind": "[^"]*"' "$findings" | sort | uniq -c)
echo "$kinds"
[ "$(echo "$kinds" | wc -l)" -eq 1 ] && echo "$kinds" | grep -q '"kind": "blind"'

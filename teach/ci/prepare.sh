#!/usr/bin/env bash
# Readies a CI runner for teach/check.py: the Debian or Ubuntu packages of
# `./setup.sh test`, and, where AppArmor keeps unprivileged programs from
# making user namespaces (Ubuntu 23.10 on, so GitHub's ubuntu-24.04
# runners), that restriction lifted on this throwaway machine, so that
# bubblewrap's sandbox can start. Where it cannot be lifted, teach/ci/check.sh
# falls back to --no-sandbox and every report says so.
#
#   teach/ci/prepare.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

./setup.sh test

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
restriction=/proc/sys/kernel/apparmor_restrict_unprivileged_userns
if [ -r "$restriction" ] && [ "$(cat "$restriction")" != 0 ]; then
  "${as_root[@]}" sysctl -w kernel.apparmor_restrict_unprivileged_userns=0 ||
    echo "teach/ci/prepare.sh: AppArmor's restriction of user namespaces could not be lifted;" \
      "the checker will run without its sandbox" >&2
fi

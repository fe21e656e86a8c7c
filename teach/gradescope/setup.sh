#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder's image:
# the project's tree is in /autograder/source/project. It installs what the checker
# needs and builds the test drivers, so that each submission only builds
# itself.
set -euo pipefail
cd "${AUTOGRADER_ROOT:-/autograder}/source/project"

# The checker needs CMake 3.25 and Python 3.11. An image whose own (or
# whose apt's) are older stops here, at once, in one line.
version_of() {  # the tool's version, installed or to be installed, or nothing
  if command -v "$1" >/dev/null 2>&1; then
    "$1" --version 2>&1 | grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)?' | head -n 1
  else
    apt-cache policy "$2" 2>/dev/null | sed -n 's/^ *Candidate: *\([0-9.]*\).*/\1/p' |
      grep -oE '^[0-9]+\.[0-9]+' || true
  fi
}
too_old() {  # too_old VERSION WANTED: true when VERSION is known and below WANTED
  [ -n "$1" ] && [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" != "$2" ]
}
cmake_version="$(version_of cmake cmake)"
python_version="$(version_of python3 python3)"
# Where neither is there yet and apt knows nothing, the release tells.
release="$(. /etc/os-release 2>/dev/null && echo "${ID:-}:${VERSION_ID:-}")" || release=""
old_release=""
case "$release" in
  ubuntu:*) if too_old "${release#ubuntu:}" 24.04; then old_release=1; fi ;;
  debian:*) if too_old "${release#debian:}" 12; then old_release=1; fi ;;
esac
if [ -n "$old_release" ] || too_old "$cmake_version" 3.25 || too_old "$python_version" 3.11; then
  echo "setup.sh: this image ($release) has CMake ${cmake_version:-?} and Python ${python_version:-?}; the autograder needs CMake 3.25 and Python 3.11 or newer: choose a Debian 12 or Ubuntu 24.04 base image" >&2
  exit 1
fi

./setup.sh test
cmake --preset test
cmake --build --preset test

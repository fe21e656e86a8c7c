#!/usr/bin/env bash
# Installs the Debian packages that a job needs and this machine lacks.
#
#   ./setup.sh run     a compiler, CMake and make: enough to build and run
#   ./setup.sh test    those, GoogleTest, valgrind, strace, clang-format,
#                      Python, bubblewrap and clang, for the tests, the
#                      classic mistakes and the checker
#   ./setup.sh bench   those of run, Python, strace, GNU time and gnuplot,
#                      for the benchmark and its memory plot
#   ./setup.sh docs    those of run, Python, gnuplot, gdb, valgrind,
#                      bubblewrap and Chromium, for the heap picture and the
#                      step-through page
#   ./setup.sh libcxx  those of test, clang and libc++, for the program built
#                      as on macOS and its tests
#   ./setup.sh formats Debian's Python with jsonschema, junitparser and YAML,
#                      xmllint and LibreOffice Calc, which validate and read
#                      back the checker's formats and its CI workflows
#   ./setup.sh container  those of test and debootstrap, for the autograder
#                      tried in a fresh Debian root
#   ./setup.sh class   those of test, Node.js, npm and Chromium, then Dolos
#                      from npm into teach/similarity/ (pinned by its lock
#                      file), for the class page and its check
#
# Several jobs may be named at once. When nothing is missing it prints
# nothing and touches no network. It installs with apt-get, through sudo
# when not root; when it cannot, it prints the apt-get line to run and fails.
set -euo pipefail

missing=()
wants_similarity=0

# need FILE-OR-COMMAND PACKAGE: the package is missing when neither the file
# nor the command is found.
need() {
  if [ ! -e "$1" ] && ! command -v "$1" >/dev/null 2>&1; then
    case " ${missing[*]} " in
      *" $2 "*) ;;
      *) missing+=("$2") ;;
    esac
  fi
}

job_run() {
  need g++ g++
  need cmake cmake
  need make make
}

job_test() {
  job_run
  need /usr/include/gtest/gtest.h libgtest-dev
  need valgrind valgrind
  need strace strace
  need clang-format clang-format
  need python3 python3
  need bwrap bubblewrap
  need clang++ clang
  # The checker's fixtures that include valgrind's headers build with them.
  need /usr/include/valgrind/valgrind.h valgrind
}

job_bench() {
  job_run
  need python3 python3
  need strace strace
  need /usr/bin/time time
  need gnuplot gnuplot-nox
}

job_docs() {
  job_run
  need python3 python3
  need gnuplot gnuplot-nox
  need gdb gdb
  need valgrind valgrind
  need bwrap bubblewrap
  need chromium chromium
}

job_libcxx() {
  job_test
  need clang++ clang
  # Debian keeps the libraries in the directory of this machine's triple.
  local lib
  lib="/usr/lib/$(gcc -dumpmachine 2>/dev/null || true)"
  need "$lib/libc++.so" libc++-dev
  need "$lib/libc++abi.so" libc++abi-dev
}

job_formats() {
  need /usr/bin/python3 python3
  need /usr/lib/python3/dist-packages/jsonschema python3-jsonschema
  need /usr/lib/python3/dist-packages/junitparser python3-junitparser
  need /usr/lib/python3/dist-packages/yaml python3-yaml
  need xmllint libxml2-utils
  need soffice libreoffice-calc-nogui
}

job_container() {
  job_test
  need debootstrap debootstrap
}

job_class() {
  job_test
  need node nodejs
  need npm npm
  need chromium chromium
  wants_similarity=1
}

# The class page's similarity library, Dolos, from npm into the project's
# own folder, as its package-lock.json pins it, when it is absent. Its
# tree-sitter parsers build at install: package.json approves their install
# scripts (allowScripts), and npm rebuild builds them again where an npm
# that skipped them left them unbuilt.
similarity_library() {
  local folder
  folder="$(cd "$(dirname "$0")" && pwd)/teach/similarity"
  [ "$wants_similarity" -eq 1 ] || return 0
  [ ! -d "$folder/node_modules/@dodona/dolos-parsers/build/Release" ] || return 0
  echo "Installing Dolos, the class page's similarity library, into $folder" >&2
  (cd "$folder" && npm ci --no-audit --no-fund </dev/null && npm rebuild </dev/null) ||
    { echo "setup.sh: npm could not install Dolos into $folder" >&2; exit 1; }
}

usage() {
  echo "usage: $0 run|test|bench|docs|libcxx|formats|container|class ..." >&2
  exit 2
}

check() {
  missing=()
  for job in "$@"; do
    case "$job" in
      run) job_run ;;
      test) job_test ;;
      bench) job_bench ;;
      docs) job_docs ;;
      libcxx) job_libcxx ;;
      formats) job_formats ;;
      container) job_container ;;
      class) job_class ;;
      *) usage ;;
    esac
  done
}

[ $# -gt 0 ] || usage
check "$@"
if [ ${#missing[@]} -eq 0 ]; then
  similarity_library
  exit 0
fi

# Root installs directly; anyone else through sudo, which asks for a password.
as_root=()
apt="apt-get"
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
  apt="sudo apt-get"
fi
install_line="$apt install --no-install-recommends ${missing[*]}"

cannot_install() {
  echo "$1 Install them with:" >&2
  echo "  $install_line" >&2
  exit 1
}

if ! command -v apt-get >/dev/null 2>&1; then
  cannot_install "Missing: ${missing[*]}, and apt-get is not here."
fi
if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
  # Without sudo only root can install: give the line root runs.
  install_line="apt-get install --no-install-recommends ${missing[*]}"
  echo "Missing: ${missing[*]}, and there is no sudo here. As root, install them with:" >&2
  echo "  $install_line" >&2
  exit 1
fi
echo "Installing the Debian packages that '$*' needs: ${missing[*]}" >&2
"${as_root[@]}" apt-get update </dev/null ||
  cannot_install "$apt update failed."
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null ||
  cannot_install "$apt install failed."

# What apt-get installed must now be found.
check "$@"
[ ${#missing[@]} -eq 0 ] || cannot_install "Still missing after the install: ${missing[*]}."
similarity_library

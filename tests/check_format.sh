#!/bin/sh
# Fails, naming each file and line, when a C++ file in the tree is not laid
# out as .clang-format says. Run from the top of the tree:
#   sh tests/check_format.sh [CLANG_FORMAT]
# In a git checkout, files git ignores (the build trees) are left out.
set -eu
clang_format=${1:-clang-format}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp')
else
    files=$(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print)
fi
if [ -z "$files" ]; then
    echo "no C++ files found below $(pwd)" >&2
    exit 1
fi

# shellcheck disable=SC2086 # one file name per word
"$clang_format" --dry-run --Werror $files
echo "$(echo "$files" | wc -l) C++ files are formatted as .clang-format says"

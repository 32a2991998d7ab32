#!/usr/bin/env bash
# Formats the C++ sources (core, python, fuzz) with the committed .clang-format; with --check it
# changes nothing and fails, naming each file and line, where a file is not formatted so.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'core/*.cpp' 'core/*.h' 'python/*.cpp' 'python/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi

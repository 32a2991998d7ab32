#!/usr/bin/env bash
# make test: runs the stages one after the other and prints one line for each (status, seconds, the
# stage's own summary); the full output goes to build/logs/<stage>.log, and the end of it is shown when
# the stage fails. A stage that needs a failed one is skipped. Exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
logs=${BUILD:-build}/logs
mkdir -p "$logs"
passed=0
failed=0
skipped=0
declare -A status

# stage NAME LABEL NEEDS SUMMARY TARGET: runs `make TARGET`; SUMMARY is an extended regex for the log line
# to show (the last match), or "warnings" for the count of compiler warnings.
stage() {
  local name=$1 label=$2 needs=$3 summary=$4 target=$5
  local log=$logs/$name.log start=$SECONDS line
  printf '%-16s ' "$label"
  if [ -n "$needs" ] && [ "${status[$needs]}" != ok ]; then
    status[$name]=skipped
    echo "skipped (needs $needs)"
    skipped=$((skipped + 1))
    return
  fi
  if make --no-print-directory "$target" >"$log" 2>&1; then
    status[$name]=ok
    passed=$((passed + 1))
  else
    status[$name]=FAILED
    failed=$((failed + 1))
  fi
  if [ "$summary" = warnings ]; then
    line="compiler warnings: $(grep -c 'warning:' "$log")"
  else
    line=$(grep -E "$summary" "$log" | tail -n 1 | sed -E 's/^=+ //; s/ =+$//')
  fi
  printf '%-7s %4ds  %s\n' "${status[$name]}" $((SECONDS - start)) "$line"
  if [ "${status[$name]}" = FAILED ]; then
    echo "---- last 40 lines of $log ----"
    tail -n 40 "$log"
    echo "----"
  fi
}

stage format "format check" "" "" format-check
stage build "build" "" warnings build
stage cpp "C++ tests" build "tests passed" test-cpp
stage asan "ASan C++ tests" "" "tests passed" test-asan
stage pytest "pytest" build " (passed|failed)|error" test-py
stage types "types" build "^Success|^Found [0-9]+ error|^error" test-types
stage wheel "wheel" "" "^check_wheel" wheel

echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]

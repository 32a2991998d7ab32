#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and the sanitizers and runs each for a bounded
# time (FUZZ_SECONDS, default 60) on its saved corpus. New findings land in fuzz/corpus-new/.
# FUZZ_TARGETS (names separated by spaces) runs only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
if ! command -v clang++ >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
fi
.venv/bin/cmake -S . -B build-fuzz -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVA_SANITIZE=ON -DMORVA_FUZZ=ON \
  -DMORVA_PYTHON=OFF -DMORVA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
# fuzzer-no-link: the core library gets coverage counters too, or libFuzzer only sees the target's
# own file and cannot steer into the code under test.
.venv/bin/cmake --build build-fuzz -j 2
for t in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$t")
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  mkdir -p "fuzz/corpus-new/$name"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  "$t" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 -rss_limit_mb=2048 "${dict[@]}" \
    "fuzz/corpus-new/$name" "fuzz/corpus/$name"
done

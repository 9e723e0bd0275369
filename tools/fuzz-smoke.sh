#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and gives each a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
runs=${KAVIK_FUZZ_RUNS:-20000}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKAVIK_SANITIZE=address -DKAVIK_BUILD_FUZZ=ON -DKAVIK_BUILD_TESTS=OFF -DKAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kavik_fuzzers -j "$(nproc)"
mapfile -t fuzzers < <(find "$build" -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz smoke: no fuzz targets yet"
  exit 0
fi
for f in "${fuzzers[@]}"; do
  echo "fuzz smoke: $(basename "$f") ($runs runs)"
  "$f" -runs="$runs" -seed=1 -max_len=4096 -artifact_prefix="$build/" 2>&1 | tail -n 2
done

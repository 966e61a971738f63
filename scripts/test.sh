#!/usr/bin/env bash
# Builds everything and runs every test: once in build/ (optimised), once
# more under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/,
# then a short fuzzing run of the readers (scripts/fuzz.sh, build-fuzz/).
# Between the two, the example runs once with each build's programs and the
# runs are compared byte for byte: the sanitizer build (Debug) must write
# exactly what the optimised one writes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
gen=(); command -v ninja >/dev/null && gen=(-G Ninja)

cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan "${gen[@]}" -DCMAKE_BUILD_TYPE=Debug -DKELMO_SANITIZE=ON -DKELMO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
bash tests/same_bytes/compare_runs.sh examples build/bin build-asan/bin \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1

bash scripts/fuzz.sh

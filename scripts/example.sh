#!/usr/bin/env bash
# Builds the programs and the model generator mkmodel (examples/README.md
# uses it), and runs the committed example model (examples/) end to end in
# scratch copies (scripts/run_example.sh): Kelmo2-2 then Kelmo3 in
# run/example/, Kelmo2-1 in run/example-undamped/. Lists the result files at
# the end.
#
# KELMO_BUILD names another build folder (default build/), KELMO_JOBS the
# number of parallel compile jobs (default: all processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${KELMO_BUILD:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bash scripts/deps.sh
gen=(); command -v ninja >/dev/null && gen=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && gen=()
cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${KELMO_JOBS:-$(nproc)}" --target kelmo3 kelmo2-2 kelmo2-1 damping qel mkmodel

bash scripts/run_example.sh "$build/bin" "$root/run"

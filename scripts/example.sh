#!/usr/bin/env bash
# Builds the programs and the model generator mkmodel (examples/README.md
# uses it), and runs the committed example model (examples/) end to end in a
# scratch copy under run/example: Kelmo2-2 (which starts damping and the
# stand-in "qel.exe" through the command layer), then Kelmo3, then Kelmo2-1
# with a second result folder. Lists the result files at the end.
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

work="$root/run/example"
rm -rf "$work"
mkdir -p "$work"
# The model, the run files and the result folder with its ground record and
# "DampingParameters"; the folder's README stays behind.
cp -r examples/. "$work/"
rm -f "$work/README.md"
cd "$work"
# The programs find "qel.exe" and "DAMPING" along PATH through the command layer.
export PATH="$build/bin:$PATH"
unset COMSPEC

echo "== Kelmo2-2: model, condensation, modes, damping matrix"
kelmo2-2
echo "== Kelmo3: damped response history"
kelmo3
results=$(head -n 1 PATHIN2.TXT | tr -d '\r' | sed 's/^ *//; s/ *$//')
echo "== Kelmo2-1: undamped response history, second result folder"
mkdir -p results-undamped/
cp "$results"TH-DAT_* results-undamped/
printf '%s\r\n' "results-undamped/" > PATHIN2.TXT
kelmo2-1

echo
echo "Results in $work:"
for d in "$results" results-undamped/; do
  echo "  $d"
  (cd "$d" && ls -l | tail -n +2 | awk '{printf "    %-22s %12s bytes\n", $9, $5}')
done
echo "  progress log (last run): $work/KLCONTROL.LOG"

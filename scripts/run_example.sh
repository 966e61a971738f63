#!/usr/bin/env bash
# Runs the committed example model (examples/) end to end with the programs
# in BIN, in two working folders under RUN_DIR, each a fresh copy of the model
# (the folder's README and the hand-made model stay behind):
#
#   RUN_DIR/example/           Kelmo2-2 (which starts damping and the stand-in
#                              "qel.exe" through the command layer), then
#                              Kelmo3: the damped analysis;
#   RUN_DIR/example-undamped/  Kelmo2-1: the undamped analysis, with a result
#                              folder that holds only the ground record.
#
# Each folder keeps its own "PATHIN2.TXT" and its own results, so that each
# reruns later with its own programs as it is. Lists the result files at the
# end. scripts/example.sh builds the programs and calls this.
#
# usage: run_example.sh BIN RUN_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BIN RUN_DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$1" && pwd)"
mkdir -p "$2"
run_dir="$(cd "$2" && pwd)"
damped="$run_dir/example"
undamped="$run_dir/example-undamped"

# copy_model DEST: the model, the run files and the result folder with its
# ground record and "DampingParameters".
copy_model() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -r "$root/examples/." "$1/"
  rm -rf "$1/README.md" "$1/by-hand"
}
copy_model "$damped"
copy_model "$undamped"
# The result folder named by the first record of "PATHIN2.TXT".
results=$(head -n 1 "$damped/PATHIN2.TXT" | tr -d '\r' | sed 's/^ *//; s/ *$//')
find "$undamped/$results" -mindepth 1 ! -name 'TH-DAT_*' -exec rm -rf {} +

# The programs find "qel.exe" and "DAMPING" along PATH through the command layer.
export PATH="$bin:$PATH"
unset COMSPEC

cd "$damped"
echo "== Kelmo2-2: model, condensation, modes, damping matrix ($damped)"
kelmo2-2
echo "== Kelmo3: damped response history"
kelmo3
cd "$undamped"
echo "== Kelmo2-1: undamped response history ($undamped)"
kelmo2-1

echo
echo "Results:"
for d in "$damped/$results" "$undamped/$results"; do
  echo "  $d"
  (cd "$d" && ls -l | tail -n +2 | awk '{printf "    %-22s %12s bytes\n", $9, $5}')
done
echo "  progress logs: $damped/KLCONTROL.LOG, $undamped/KLCONTROL.LOG"

#!/usr/bin/env bash
# Scale benchmark: a 40-storey building (36 columns per floor: NDOF = 4440,
# N = 120) with a ground record of NT = 20000 points, run through Kelmo2-2
# and then Kelmo3, phase by phase, against the floor of its text work.
#
#   bash bench/scale/run.sh [--check] [--keep] [--floors NS] [--grid NXxNY]
#                           [--nt NT] [--work DIR]
#
# Builds the programs and the driver (KELMO_BUILD, default build/; KELMO_JOBS
# parallel compile jobs, default all processors), writes the model with
# tools/mkmodel into DIR/model (default: /dev/shm/kelmo-scale-<uid> when
# tmpfs has 8 GB free, else <build>/scale-run; about 4 GB are used, twice
# that with --check), and runs bench/scale's driver there twice: as
# Kelmo2-2, then as Kelmo3. The driver calls the programs' phases in their
# order with a timer around each; the outside programs are started through
# bench/scale/comspec.sh as COMSPEC, which times each of them. Each
# program's table (phase, time, share, time in qel, own time, floor, times
# the floor, bytes and values written and read) goes to DIR/<program>.txt
# and to the screen; DIR/sums.txt holds the checksums of every file the two
# runs left. KELMO_THREADS=n sets the threads that lay out large files.
#
#   --check  also runs the real kelmo2-2 and kelmo3 on a second copy of the
#            model and compares every file, console line and end-of-run line
#            with the driver's run, byte for byte.
#   --keep   keeps the model and the result files (several GB); by default
#            only the reports, the checksums and the progress log stay.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELMO_BUILD:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

floors=40 grid=6x6 nt=20000 groups=4 work="" check=0 keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --floors) floors="$2"; shift 2 ;;
    --grid) grid="$2"; shift 2 ;;
    --nt) nt="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$groups" -gt "$floors" ] && groups="$floors"
# By default the run goes to memory (tmpfs) when there is room, so that the
# times show the programs' own work rather than the disk's write-back; the
# floor is measured on the same file system as the run.
if [ -z "$work" ]; then
  work="$build/scale-run"
  if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -gt $((8 * 1024 * 1024)) ]; then
    work="/dev/shm/kelmo-scale-$(id -u)"
  fi
fi
case "$work" in /*) ;; *) work="$PWD/$work" ;; esac

gen=(); command -v ninja >/dev/null && gen=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && gen=()
cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${KELMO_JOBS:-$(nproc)}" \
  --target kelmo3 kelmo2-2 damping qel mkmodel scale_driver >/dev/null

rm -rf "$work"
mkdir -p "$work"
model=(--floors "$floors" --groups "$groups" --grid "$grid" --nt "$nt")
"$build/bin/mkmodel" "${model[@]}" --out "$work/model" >/dev/null

export COMSPEC="$root/bench/scale/comspec.sh"
export KELMO_SCALE_BIN="$build/bin"
export KELMO_SCALE_CHILDLOG="$work/children.log"
: >"$KELMO_SCALE_CHILDLOG"
driver="$build/bench/scale_driver"
for prog in kelmo2-2 kelmo3; do
  (cd "$work/model" && "$driver" "$prog" --report "$work/$prog.txt" --scratch "$work" \
    >"$work/$prog.out" 2>"$work/$prog.err")
done

echo "Model: ${model[*]}; work folder $work ($(df -PT "$work" | awk 'NR == 2 {print $2}'))"
echo "Threads for large row files: ${KELMO_THREADS:-default (min(4, processors))}"
for prog in kelmo2-2 kelmo3; do
  echo
  grep -v '^SUMMARY' "$work/$prog.txt"
done
echo
awk '/^SUMMARY/ {
  for (i = 3; i <= NF; ++i) { split($i, kv, "="); s[kv[1]] += kv[2] }
} END {
  own = s["total"] - s["qel"]
  printf "Both programs: %.3f s, of which qel %.3f s; without qel %.3f s against a floor of %.3f s: %.2f x the floor\n",
    s["total"], s["qel"], own, s["floor"], own / s["floor"]
  printf "               %.1f MB written, %.1f MB read, %.0f values formatted, %.0f parsed\n",
    s["written"] / 1e6, s["read"] / 1e6, s["formatted"], s["parsed"]
}' "$work/kelmo2-2.txt" "$work/kelmo3.txt"

# Checksums of everything the runs left (model inputs included).
(cd "$work/model" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$work/sums.txt"
cat "$work"/kelmo2-2.out "$work"/kelmo3.out | md5sum | sed 's/-$/console lines/' >>"$work/sums.txt"
echo "Checksums of the files left: $work/sums.txt"

if [ "$check" = 1 ]; then
  ref="$work/reference"
  "$build/bin/mkmodel" "${model[@]}" --out "$ref" >/dev/null
  (
    cd "$ref"
    unset COMSPEC
    export PATH="$build/bin:$PATH"
    kelmo2-2 >"$work/ref-kelmo2-2.out" 2>"$work/ref-kelmo2-2.err"
    kelmo3 >"$work/ref-kelmo3.out" 2>"$work/ref-kelmo3.err"
  )
  status=0
  diff -r "$work/model" "$ref" >/dev/null || { echo "check: the files differ:"; diff -rq "$work/model" "$ref" || true; status=1; }
  for f in kelmo2-2.out kelmo2-2.err kelmo3.out kelmo3.err; do
    cmp -s "$work/$f" "$work/ref-$f" || { echo "check: $f differs from the program's"; status=1; }
  done
  [ "$status" = 0 ] && echo "check: every file, console line and end-of-run line equals the programs' own"
  rm -rf "$ref"
  [ "$status" = 0 ] || exit 1
fi

if [ "$keep" = 0 ]; then
  cp "$work/model/KLCONTROL.LOG" "$work/KLCONTROL.LOG"
  rm -rf "$work/model"
fi

#!/usr/bin/env bash
# Scale benchmark: a 40-storey building (36 columns per floor: NDOF = 4440,
# N = 120) with a ground record of NT = 20000 points, run through Kelmo2-2
# and then Kelmo3: the real programs as processes, and the same programs
# phase by phase in a driver, against the floor of their text work.
#
#   bash bench/scale/run.sh [--check] [--keep] [--runs R] [--floors NS]
#                           [--grid NXxNY] [--nt NT] [--work DIR]
#
# Builds the programs, the driver and bench/scale's timed_run (KELMO_BUILD,
# default build/; KELMO_JOBS parallel compile jobs, default all
# processors), writes the model with tools/mkmodel (default folder
# /dev/shm/kelmo-scale-<uid> when tmpfs has 8 GB free, else
# <build>/scale-run; about 4 GB are used, twice that with --check), then:
#
#  - runs the real kelmo2-2 and kelmo3 R times (default 1) on fresh copies
#    of the model, each as a process under timed_run: wall time, user and
#    system time, peak resident memory; the outside programs are started
#    through bench/scale/comspec.sh as COMSPEC, which times each of them
#    (time in qel); the best of the R runs is shown for each figure;
#  - runs bench/scale's driver as Kelmo2-2, then as Kelmo3, also under
#    timed_run: it calls the programs' phases in their order with a timer
#    around each, then measures the floor of each phase. Each program's
#    table (phase, time, share, time in qel, own time, floor, times the
#    floor, bytes written and read, the floor's bytes, values formatted and
#    parsed) goes to DIR/<program>.txt and to the screen;
#  - accounts for the difference between the driver's phases and the real
#    programs' wall time: the process start before the first phase, the end
#    after the last (closing files, releasing memory, exit), and the floor
#    measurement, which the driver makes between its phases.
#
# The floor lays out every large stream the programs write at its own
# layout (the same values, digits, widths and record ends: the same bytes)
# with std::to_chars on as many threads as the programs lay out large row
# files with (KELMO_THREADS=n sets both; default min(4, processors)), each
# thread writing its blocks with pwrite, and reads back with read(2) and
# std::from_chars on one thread every large stream the programs read. The
# outside programs' reading and writing is theirs, not the programs'.
# DIR/sums.txt holds the checksums of every file the driver's runs left.
#
#   --check  also compares every file, console line and end-of-run line of
#            the first real run with the driver's, byte for byte.
#   --keep   keeps the model and the result files (several GB); by default
#            only the reports, the logs and the checksums stay.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELMO_BUILD:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

floors=40 grid=6x6 nt=20000 groups=4 work="" check=0 keep=0 runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --floors) floors="$2"; shift 2 ;;
    --grid) grid="$2"; shift 2 ;;
    --nt) nt="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,45p' "$0"; exit 0 ;;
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
  --target kelmo3 kelmo2-2 damping qel mkmodel scale_driver timed_run >/dev/null

rm -rf "$work"
mkdir -p "$work"
model=(--floors "$floors" --groups "$groups" --grid "$grid" --nt "$nt")
"$build/bin/mkmodel" "${model[@]}" --out "$work/pristine" >/dev/null

export COMSPEC="$root/bench/scale/comspec.sh"
export KELMO_SCALE_BIN="$build/bin"
export KELMO_SCALE_RUN="$build/bench/timed_run"
timed="$KELMO_SCALE_RUN"
procs="$work/processes.log"
: >"$procs"

# The real programs, as processes.
for ((r = 1; r <= runs; ++r)); do
  rm -rf "$work/real"
  cp -a "$work/pristine" "$work/real"
  for prog in kelmo2-2 kelmo3; do
    export KELMO_SCALE_CHILDLOG="$work/real-$r-$prog.children"
    : >"$KELMO_SCALE_CHILDLOG"
    (cd "$work/real" && "$timed" "$procs" "real-$r-$prog" "$build/bin/$prog" \
      >"$work/real-$prog.out" 2>"$work/real-$prog.err") || true
  done
  [ "$check" = 1 ] && [ "$r" = 1 ] && mv "$work/real" "$work/reference"
  rm -rf "$work/real"
done

# The driver, phase by phase.
cp -a "$work/pristine" "$work/model"
export KELMO_SCALE_CHILDLOG="$work/children.log"
: >"$KELMO_SCALE_CHILDLOG"
driver="$build/bench/scale_driver"
for prog in kelmo2-2 kelmo3; do
  (cd "$work/model" && "$timed" "$procs" "driver-$prog" "$driver" "$prog" --report "$work/$prog.txt" \
    --scratch "$work" >"$work/$prog.out" 2>"$work/$prog.err") || true
done
rm -rf "$work/pristine"

echo "Model: ${model[*]}; work folder $work ($(df -PT "$work" | awk 'NR == 2 {print $2}'))"
echo "Threads for large row files and for the floor's layout: ${KELMO_THREADS:-default (min(4, processors))}"
for prog in kelmo2-2 kelmo3; do
  echo
  grep -v '^SUMMARY' "$work/$prog.txt"
done
echo

# Real programs (best of the runs), driver and floor side by side.
awk -v runs="$runs" -v work="$work" '
  function mb(kb) { return kb / 1024 }
  FILENAME ~ /processes.log$/ {
    # name wall_ns user_us sys_us maxrss_kb start_ns end_ns status
    n = $1
    if ($8 != 0) printf "warning: %s ended with status %d\n", n, $8
    if (n ~ /^real-/) {
      split(n, part, "-"); r = part[2]; prog = substr(n, length("real-" r "-") + 1)
      wall[prog, r] = $2 / 1e9; cpu[prog, r] = ($3 + $4) / 1e6; rss[prog, r] = $5
    } else if (n ~ /^driver-/) {
      prog = substr(n, 8); dwall[prog] = $2 / 1e9; dstart[prog] = $6; dend[prog] = $7
    }
    next
  }
  FILENAME ~ /\.children$/ {
    # real-<r>-<prog>.children: the outside programs of that run.
    f = FILENAME; sub(/.*\/real-/, "", f); sub(/\.children$/, "", f)
    r = f; sub(/-.*/, "", r); prog = substr(f, length(r) + 2)
    if ($1 == "qel") { qel[prog, r] += $2 / 1e9; qcpu[prog, r] += ($3 + $4) / 1e6; if ($5 > qrss[prog, r]) qrss[prog, r] = $5 }
    else { oth[prog, r] += $2 / 1e9 }
    next
  }
  /^SUMMARY/ {
    prog = ($2 == "Kelmo3") ? "kelmo3" : "kelmo2-2"
    for (i = 3; i <= NF; ++i) { split($i, kv, "="); d[prog, kv[1]] = kv[2] }
  }
  END {
    np = split("kelmo2-2 kelmo3", progs, " ")
    printf "Real programs as processes (best of %d run%s for each figure; user+sys and peak memory include the outside programs, shown apart):\n", runs, (runs > 1 ? "s" : "")
    printf "%-10s %9s %9s %12s %11s %11s %12s %12s\n", "program", "wall s", "qel s", "without qel", "user+sys s", "qel u+s s", "peak RSS MB", "qel RSS MB"
    for (k = 1; k <= np; ++k) {
      p = progs[k]; bw = bq = bo = bc = bqc = br = bqr = -1
      for (r = 1; r <= runs; ++r) {
        if (!((p, r) in wall)) continue
        o = wall[p, r] - qel[p, r]
        if (bo < 0 || o < bo) bo = o
        if (bw < 0 || wall[p, r] < bw) bw = wall[p, r]
        if (bq < 0 || qel[p, r] < bq) bq = qel[p, r]
        if (bc < 0 || cpu[p, r] < bc) bc = cpu[p, r]
        if (bqc < 0 || qcpu[p, r] < bqc) bqc = qcpu[p, r]
        if (br < 0 || rss[p, r] < br) br = rss[p, r]
        if (bqr < 0 || qrss[p, r] < bqr) bqr = qrss[p, r]
      }
      own[p] = bo; tw += bw; tq += bq; to += bo; tc += bc; tqc += bqc
      if (br > tr) tr = br
      printf "%-10s %9.3f %9.3f %12.3f %11.3f %11.3f %12.1f %12.1f\n", p, bw, bq, bo, bc, bqc, mb(br), mb(bqr)
    }
    printf "%-10s %9.3f %9.3f %12.3f %11.3f %11.3f %12.1f\n", "both", tw, tq, to, tc, tqc, mb(tr)
    print ""
    print "Driver against the real programs (own: without qel):"
    printf "%-10s %9s %9s %9s %9s %9s %10s %11s %11s %11s\n", "program", "phases s", "qel s", "own s", "start s", "end s", "measuring", "process s", "real own s", "difference"
    for (k = 1; k <= np; ++k) {
      p = progs[k]
      start = (d[p, "first_ns"] - dstart[p]) / 1e9
      end = (dend[p] - d[p, "last_ns"]) / 1e9
      downs = d[p, "total"] - d[p, "qel"]
      dd[p] = downs + start + end
      printf "%-10s %9.3f %9.3f %9.3f %9.3f %9.3f %10.3f %11.3f %11.3f %11.3f\n", p, d[p, "total"], d[p, "qel"], downs, start, end, d[p, "measuring"], dwall[p], own[p], own[p] - dd[p]
      fl += d[p, "floor"]; fw += d[p, "fwrite"]; fr += d[p, "fread"]; dsum += downs; dfull += dd[p]
      threads = d[p, "threads"]
    }
    print  "  start: from the fork to the first phase (loading, the run frame); end: from the end of the last"
    print  "  phase to the return of wait4 (the normal end: closing files, releasing memory, exit); measuring:"
    print  "  the floor measurement, which the driver makes after its last timed phase but one and which is"
    print  "  left out of its phases; difference: the real program without qel less the driver'\''s own time"
    print  "  with its start and end, which is what is left unexplained (run-to-run variation)."
    print ""
    printf "Floor of both programs: %.3f s (laying out and writing %.3f s on %d threads, reading and converting %.3f s on 1)\n", fl, fw, threads, fr
    printf "Real programs without qel: %.3f s, %.2f x the floor; the driver'\''s phases without qel: %.3f s, %.2f x (%.2f x with start and end)\n", to, to / fl, dsum, dsum / fl, dfull / fl
    printf "Bytes: the programs wrote %.1f MB and read %.1f MB (the driver'\''s phases); the floor writes %.1f MB and reads %.1f MB\n", d["kelmo2-2", "written"] / 1e6 + d["kelmo3", "written"] / 1e6, d["kelmo2-2", "read"] / 1e6 + d["kelmo3", "read"] / 1e6, (d["kelmo2-2", "fwritten"] + d["kelmo3", "fwritten"]) / 1e6, (d["kelmo2-2", "fread_bytes"] + d["kelmo3", "fread_bytes"]) / 1e6
  }' "$work/processes.log" "$work"/real-*.children "$work/kelmo2-2.txt" "$work/kelmo3.txt"

# Checksums of everything the runs left (model inputs included).
(cd "$work/model" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$work/sums.txt"
cat "$work"/kelmo2-2.out "$work"/kelmo3.out | md5sum | sed 's/-$/console lines/' >>"$work/sums.txt"
echo "Checksums of the files left: $work/sums.txt"

if [ "$check" = 1 ]; then
  ref="$work/reference"
  status=0
  diff -r "$work/model" "$ref" >/dev/null || { echo "check: the files differ:"; diff -rq "$work/model" "$ref" || true; status=1; }
  for prog in kelmo2-2 kelmo3; do
    for s in out err; do
      cmp -s "$work/$prog.$s" "$work/real-$prog.$s" || { echo "check: $prog.$s differs from the program's"; status=1; }
    done
  done
  [ "$status" = 0 ] && echo "check: every file, console line and end-of-run line equals the programs' own"
  rm -rf "$ref"
  [ "$status" = 0 ] || exit 1
fi

if [ "$keep" = 0 ]; then
  cp "$work/model/KLCONTROL.LOG" "$work/KLCONTROL.LOG"
  rm -rf "$work/model"
fi

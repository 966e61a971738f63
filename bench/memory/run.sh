#!/usr/bin/env bash
# Peak memory of the real programs against model size.
#
#   bash bench/memory/run.sh [--floors "10 20 40 60"] [--nt NT] [--limit-gb G] [--work DIR]
#
# For each storey count, writes a model with tools/mkmodel (--groups 4
# --grid 6x6: NDOF = 111 NS) into DIR (default /dev/shm/kelmo-memory-<uid>),
# runs the built kelmo2-2 and then kelmo3 there as processes (COMSPEC unset,
# the build's bin folder first on PATH) and samples every 20 ms the peak
# resident set (VmHWM) of the program and of each qel it starts. The peak is
# the program's own: it leaves out qel, which runs while the program waits
# and is shown apart. The wall time of each program is taken from its start
# to its end, the time of the qel runs it waits for included (to within the
# 20 ms of the sampling). The record length hardly matters for the peak; NT
# defaults to 2000. The model is deleted after each size.
#
# Then it fits peak = a + b NDOF^2 (least squares over the sizes run) for
# each program and gives the largest NDOF whose peak fits in G GiB (default
# 16), and the same for the program and qel together during the inversion
# of KOO (KOO held by the program, about 8 NOO^2 bytes, and qel's peak).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELMO_BUILD:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
floors="10 20 40 60" nt=2000 limit=16 work="/dev/shm/kelmo-memory-$(id -u)"
while [ $# -gt 0 ]; do
  case "$1" in
    --floors) floors="$2"; shift 2 ;;
    --nt) nt="$2"; shift 2 ;;
    --limit-gb) limit="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "usage: $0 [--floors \"10 20 40 60\"] [--nt NT] [--limit-gb G] [--work DIR]" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target kelmo2-2 kelmo3 damping qel mkmodel >/dev/null
export PATH="$build/bin:$PATH"
unset COMSPEC

hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }
descendants() {
  local p c
  for p in "$@"; do
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do echo "$c"; descendants "$c"; done
  done
}
# Runs one program; prints "own_kB qel_kB status wall_s".
peak_of() {
  local start=${EPOCHREALTIME/,/.}
  "$1" >"$1.out" 2>"$1.err" &
  local pid=$! own=0 qel=0 h c
  while kill -0 "$pid" 2>/dev/null; do
    h=$(hwm "$pid"); [ -n "$h" ] && [ "$h" -gt "$own" ] && own=$h
    for c in $(descendants "$pid"); do
      [ "$(cat /proc/"$c"/comm 2>/dev/null)" = qel ] || continue
      h=$(hwm "$c"); [ -n "$h" ] && [ "$h" -gt "$qel" ] && qel=$h
    done
    sleep 0.02
  done
  local rc=0; wait "$pid" || rc=$?
  local end=${EPOCHREALTIME/,/.}
  echo "$own $qel $rc $(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", e - s}')"
}

results="$(mktemp)"
trap 'rm -f "$results"; rm -rf "$work"' EXIT
printf '%-9s %6s %6s %6s  %12s %12s %4s %9s\n' program NS NDOF NOO "peak MiB" "qel MiB" rc "wall s"
for ns in $floors; do
  rm -rf "$work"; mkdir -p "$work"
  mkmodel --floors "$ns" --groups 4 --grid 6x6 --nt "$nt" --out "$work" >/dev/null
  for prog in kelmo2-2 kelmo3; do
    read -r own qel rc wall < <(cd "$work" && peak_of "$prog")
    ndof=$(awk '{sub(/\r$/, "")} $1 == "NDOF" {print $2; exit}' "$work/KLCONTROL.LOG")
    noo=$((ndof - 3 * ns))
    awk -v p="$prog" -v ns="$ns" -v ndof="$ndof" -v noo="$noo" -v own="$own" -v qel="$qel" -v rc="$rc" -v wall="$wall" \
      'BEGIN {printf "%-9s %6d %6d %6d  %12.1f %12.1f %4d %9.2f\n", p, ns, ndof, noo, own / 1024, qel / 1024, rc, wall}'
    echo "$prog $ndof $noo $own $qel" >>"$results"
  done
  rm -rf "$work"
done

echo
awk -v limit="$limit" '
  function fit(k, x, y) { c[k]++; sx[k] += x; sy[k] += y; sxx[k] += x * x; sxy[k] += x * y }
  function slope(k) { return (c[k] * sxy[k] - sx[k] * sy[k]) / (c[k] * sxx[k] - sx[k] * sx[k]) }
  function base(k) { return (sy[k] - slope(k) * sx[k]) / c[k] }
  { fit($1, $2 * $2, $4 * 1024); fit("qel", $3 * $3, $5 * 1024); ratio = $2 / $3 }
  END {
    cap = limit * 1024 * 1024 * 1024
    for (k in c) {
      if (k == "qel") continue
      printf "%-9s peak = %.1f MiB + %.2f bytes x NDOF^2; fits in %g GiB up to NDOF = %d\n", k, base(k) / 1048576, slope(k),
             limit, sqrt((cap - base(k)) / slope(k))
    }
    # During the inversion of KOO the program holds KOO (8 NOO^2 bytes) and qel its own peak.
    printf "qel       peak = %.1f MiB + %.2f bytes x NOO^2\n", base("qel") / 1048576, slope("qel")
    b = 8 + slope("qel"); noo = sqrt((cap - base("qel")) / b)
    printf "program (KOO) and qel together during the inversion of KOO: %.2f bytes x NOO^2; fits in %g GiB up to NOO = %d (NDOF = %d with this grid)\n", b, limit, noo, noo * ratio
  }' "$results"

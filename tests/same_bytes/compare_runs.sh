#!/usr/bin/env bash
# Runs the committed example end to end twice and compares the two runs byte
# for byte: every file left in the working folder and both result folders,
# and each program's standard output, standard error and exit status.
#
# usage: compare_runs.sh EXAMPLES_DIR BIN_A BIN_B [NAME=VALUE ...]
#
# The first run takes its programs from BIN_A, the second from BIN_B with the
# environment changed by the NAME=VALUE arguments. A run is Kelmo2-2 (which
# starts damping and qel), Kelmo3, then Kelmo2-1 into a second result folder
# of the same working folder (scripts/example.sh gives Kelmo2-1 a working
# folder of its own; its results are the same). Every program runs under a
# time limit (KELMO_RUN_LIMIT seconds, default 300), so that a hang fails the comparison
# instead of stalling it. Exits 0 when the runs are identical, 1 when they
# differ (the folders are kept and named), 2 on a usage error.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 EXAMPLES_DIR BIN_A BIN_B [NAME=VALUE ...]" >&2
  exit 2
fi
examples="$(cd "$1" && pwd)"
bin_a="$(cd "$2" && pwd)"
bin_b="$(cd "$3" && pwd)"
shift 3
limit="${KELMO_RUN_LIMIT:-300}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kelmo-compare.XXXXXX")"

# run BIN FOLDER [NAME=VALUE ...]
run() {
  local bin="$1" dir="$2"
  shift 2
  mkdir -p "$dir"
  # The example's model alone: its README and the hand-written model stay behind.
  cp -r "$examples/." "$dir/"
  rm -rf "$dir/README.md" "$dir/by-hand"
  (
    cd "$dir"
    unset COMSPEC
    export PATH="$bin:$PATH"
    for assignment in "$@"; do export "${assignment?}"; done
    step() {  # NAME: runs program NAME, keeping its console output and status
      local rc=0
      timeout -k 10 "$limit" "$1" >"$1.out" 2>"$1.err" || rc=$?
      echo "$rc" >"$1.rc"
    }
    step kelmo2-2
    step kelmo3
    results=$(head -n 1 PATHIN2.TXT | tr -d '\r' | sed 's/^ *//; s/ *$//')
    mkdir -p results-undamped/
    cp "$results"TH-DAT_* results-undamped/
    printf '%s\r\n' "results-undamped/" >PATHIN2.TXT
    step kelmo2-1
  )
}

run "$bin_a" "$work/a"
run "$bin_b" "$work/b" "$@"

for program in kelmo2-2 kelmo3 kelmo2-1; do
  if [ "$(cat "$work/a/$program.rc")" != 0 ]; then
    echo "$program ended with status $(cat "$work/a/$program.rc") in the first run ($bin_a):" >&2
    cat "$work/a/$program.err" >&2
    echo "runs kept in $work" >&2
    exit 1
  fi
done
if ! diff -r "$work/a" "$work/b" >"$work/diff" 2>&1; then
  echo "the runs differ (first: $bin_a; second: $bin_b $*):" >&2
  grep -E '^(Only in|Files|Binary files|diff -r)' "$work/diff" | head -n 40 >&2 || true
  echo "runs kept in $work" >&2
  exit 1
fi
files=$(find "$work/a" -type f | wc -l)
rm -rf "$work"
echo "identical: $files files (first: $bin_a; second: $bin_b $*)"

#!/usr/bin/env bash
# Runs the example with RUN_EXAMPLE (scripts/run_example.sh) and the programs
# in BIN into a scratch folder of its own, keeps a copy of both result
# folders, then reruns Kelmo2-2 and Kelmo3 in the damped working folder and
# Kelmo2-1 in the undamped one, each as the folder stands. Each rerun must end
# 0 and leave the result folders byte for byte as the script's runs left
# them. Every run has a time limit (KELMO_RUN_LIMIT seconds, default 240).
#
# usage: rerun_test.sh RUN_EXAMPLE BIN
set -u
run_example=$1
bin="$(cd "$2" && pwd)"
limit="${KELMO_RUN_LIMIT:-240}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-rerun.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! timeout -k 10 "$limit" bash "$run_example" "$bin" "$work/run" >"$work/script.out" 2>&1; then
  echo "FAIL the example script did not end 0:"
  tail -n 20 "$work/script.out"
  exit 1
fi
damped="$work/run/example"
undamped="$work/run/example-undamped"
cp -r "$damped/results" "$work/damped-results"
cp -r "$undamped/results" "$work/undamped-results"

failures=0
# rerun FOLDER PROGRAM: runs PROGRAM in FOLDER as the README tells a user to.
rerun() {
  local rc=0
  (cd "$1" && unset COMSPEC && PATH="$bin:$PATH" exec timeout -k 10 "$limit" "$2") \
    >"$work/$2.out" 2>"$work/$2.err" || rc=$?
  if [ "$rc" = 0 ]; then
    echo "ok   $2 reruns in ${1#"$work/run/"}"
  else
    echo "FAIL $2 in ${1#"$work/run/"} ended $rc, not 0:"
    sed 's/^/     | /' "$work/$2.err" | head -n 5
    failures=$((failures + 1))
  fi
}
rerun "$damped" kelmo2-2
rerun "$damped" kelmo3
rerun "$undamped" kelmo2-1

# same FOLDER COPY: the result folder as the script's runs left it.
same() {
  if diff -r "$2" "$1" >"$work/diff" 2>&1; then
    echo "ok   ${1#"$work/run/"} holds the script's bytes"
  else
    echo "FAIL ${1#"$work/run/"} differs from the script's run:"
    grep -E '^(Only in|Files|Binary files)' "$work/diff" | head -n 20 | sed 's/^/     | /'
    failures=$((failures + 1))
  fi
}
same "$damped/results" "$work/damped-results"
same "$undamped/results" "$work/undamped-results"
echo "$failures failures"
[ "$failures" = 0 ]

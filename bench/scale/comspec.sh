#!/usr/bin/env bash
# Command processor for the scale benchmark. The programs start their outside
# programs as "$COMSPEC /c <command text>" ("qel.exe ", "DAMPING "); this one
# starts the named program from KELMO_SCALE_BIN (name lower-cased, ".exe"
# dropped) in the current folder with the same standard handles, waits for
# it, appends "<name> <wall-clock nanoseconds>" to KELMO_SCALE_CHILDLOG and
# exits with the program's status.
set -u
[ "${1:-}" = "/c" ] && shift
read -r prog _ <<<"${1:-}"
prog="${prog,,}"
prog="${prog%.exe}"
start=$EPOCHREALTIME
"$KELMO_SCALE_BIN/$prog"
status=$?
end=$EPOCHREALTIME
# EPOCHREALTIME is seconds.microseconds: whole nanoseconds from the two.
ns=$(( (${end%.*} - ${start%.*}) * 1000000000 + (10#${end#*.} - 10#${start#*.}) * 1000 ))
echo "$prog $ns" >>"$KELMO_SCALE_CHILDLOG"
exit $status

#!/usr/bin/env bash
# Command processor for the scale benchmark. The programs start their outside
# programs as "$COMSPEC /c <command text>" ("qel.exe ", "DAMPING "); this one
# runs the named program from KELMO_SCALE_BIN (name lower-cased, ".exe"
# dropped) in the current folder with the same standard handles through
# KELMO_SCALE_RUN (bench/scale's timed_run), which appends "<name> <wall ns>
# <user us> <system us> <peak RSS kB> <start ns> <end ns> <status>" to
# KELMO_SCALE_CHILDLOG, and exits with the program's status.
set -u
[ "${1:-}" = "/c" ] && shift
read -r prog _ <<<"${1:-}"
prog="${prog,,}"
prog="${prog%.exe}"
exec "$KELMO_SCALE_RUN" "$KELMO_SCALE_CHILDLOG" "$prog" "$KELMO_SCALE_BIN/$prog"

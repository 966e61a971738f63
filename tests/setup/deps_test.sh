#!/usr/bin/env bash
# scripts/deps.sh on a machine that has the packages but selects another
# BLAS: as a user who is not root it ends 0, and as root too; neither run
# switches an alternative. Stand-ins for update-alternatives and apt-get come
# first on PATH and record every call; update-alternatives answers a query
# with the reference BLAS in manual mode. The user is uid 65534 through
# setpriv when the test runs as root (it then reads a copy of the script
# that this user can reach), else the user running the test; the root row
# runs only as root. The machine's own selections, read before and after
# each run, must not change either. Each run has a time limit.
#
# usage: deps_test.sh DEPS_SCRIPT
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$1" "$work/deps.sh" && chmod 644 "$work/deps.sh"
mkdir "$work/stubs"
for name in update-alternatives apt-get; do
  cat >"$work/stubs/$name" <<STUB
#!/bin/sh
echo "$name \$*" >>'$work/calls'
[ "\$1" = --query ] && printf 'Name: %s\nLink: /usr/lib/x86_64-linux-gnu/libblas.so.3\nStatus: manual\nValue: /usr/lib/x86_64-linux-gnu/blas/libblas.so.3\n' "\$2"
exit 0
STUB
done
chmod 755 "$work/stubs" "$work/stubs"/*

# The machine's selections of every alternative, as the real program lists them.
selections() { command -v update-alternatives >/dev/null && update-alternatives --get-selections 2>/dev/null; }

failures=0
run_as() {
  local who=$1 status problem="" changed
  local as=()
  [ "$who" = user ] && [ "$(id -u)" = 0 ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  : >"$work/calls" && chmod 666 "$work/calls"
  selections >"$work/selections-before"
  (cd "$work" && PATH="$work/stubs:$PATH" exec timeout -s KILL 60 "${as[@]}" bash "$work/deps.sh") \
    >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 0 ] || problem+=" status $status, not 0;"
  changed=$(grep -E '^update-alternatives .*--(set|auto|config|install|remove|all|set-selections)' "$work/calls")
  [ -z "$changed" ] || problem+=" switched an alternative: $changed;"
  selections | cmp -s - "$work/selections-before" || problem+=" the machine's alternatives changed;"
  if [ -n "$problem" ]; then
    echo "FAIL deps.sh as $who:$problem"
    sed 's/^/     | /' "$work/err" | head -n 5
    failures=$((failures + 1))
  else
    echo "ok   deps.sh as $who"
  fi
}

run_as user
[ "$(id -u)" = 0 ] && run_as root
echo "$failures failing runs"
[ "$failures" = 0 ]

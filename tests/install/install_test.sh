#!/usr/bin/env bash
# usage: install_test.sh CMAKE BUILD_DIR
# Installs BUILD_DIR into a scratch prefix and compares what landed there,
# every file and folder, with the six programs; each must be executable.
set -euo pipefail
cmake="$1"
build="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/kelmo-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
want="bin
bin/damping
bin/kelmo2-1
bin/kelmo2-2
bin/kelmo3
bin/mkmodel
bin/qel"
got="$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$got" != "$want" ]; then
  echo "installed under the prefix:" >&2
  echo "$got" >&2
  echo "expected:" >&2
  echo "$want" >&2
  exit 1
fi
for p in damping kelmo2-1 kelmo2-2 kelmo3 mkmodel qel; do
  [ -x "$prefix/bin/$p" ] || { echo "bin/$p is not executable" >&2; exit 1; }
done

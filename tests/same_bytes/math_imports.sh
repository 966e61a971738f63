#!/usr/bin/env bash
# usage: math_imports.sh BIN_DIR
# The four programs take no function of the C library's mathematics but the
# correctly rounded sqrt (and the floating-point environment's fe* calls):
# any other (cabs, hypot, exp, ...) is computed differently by different
# library versions, and the result files would follow. Lists every symbol
# that a program imports and libm defines, and fails on any other.
set -euo pipefail
bin="$1"
libm="$(mktemp "${TMPDIR:-/tmp}/kelmo-libm.XXXXXX")"
trap 'rm -f "$libm"' EXIT
# The libm that the programs load, as the dynamic linker resolves it.
libm_path="$(ldd "$bin/kelmo3" | awk '$1 ~ /^libm\.so/ { print $3 }')"
[ -n "$libm_path" ] || { echo "kelmo3 does not load libm" >&2; exit 1; }
nm -D --defined-only "$libm_path" | awk '{ sub(/@.*/, "", $3); print $3 }' | LC_ALL=C sort -u >"$libm"
failed=0
for p in kelmo3 kelmo2-1 kelmo2-2 damping; do
  extra="$(nm -D --undefined-only "$bin/$p" | awk '{ sub(/@.*/, "", $2); print $2 }' | LC_ALL=C sort -u |
    LC_ALL=C comm -12 - "$libm" | grep -v -E '^(sqrt|fe[a-z]+)$' || true)"
  if [ -n "$extra" ]; then
    echo "$p imports from libm: $(echo $extra)" >&2
    failed=1
  fi
done
exit "$failed"

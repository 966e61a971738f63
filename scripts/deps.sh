#!/usr/bin/env bash
# Installs what the build needs and the machine lacks (Debian packages, when
# run as root), or says exactly what to install.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
ls /usr/lib/*/liblapack.so >/dev/null 2>&1 || need+=(liblapack-dev)
# qel runs on the threaded OpenBLAS, the libblas.so.3 of most machines; the
# fault tests need it to show that a failing qel still ends promptly.
ls /usr/lib/*/openblas-pthread/libblas.so.3 >/dev/null 2>&1 || need+=(libopenblas0-pthread)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing packages; install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi
# libblas.so.3 and liblapack.so.3 must resolve to the threaded OpenBLAS.
if command -v update-alternatives >/dev/null; then
  for want in /usr/lib/*/openblas-pthread/libblas.so.3 /usr/lib/*/openblas-pthread/liblapack.so.3; do
    [ -e "$want" ] || continue
    lib=$(basename "$want")
    arch=$(basename "$(dirname "$(dirname "$want")")")
    now=$(update-alternatives --query "$lib-$arch" 2>/dev/null | sed -n 's/^Value: //p')
    if [ "$now" != "$want" ]; then
      if [ "$(id -u)" = 0 ]; then
        update-alternatives --set "$lib-$arch" "$want"
      else
        echo "$lib resolves to $now; make it the threaded OpenBLAS with: sudo update-alternatives --set $lib-$arch $want" >&2
        exit 1
      fi
    fi
  done
fi

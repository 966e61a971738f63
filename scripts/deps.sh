#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need and the
# machine lacks (when run as root), or says exactly which to install. It
# changes nothing else on the machine: in particular it never selects which
# library libblas.so.3 and liblapack.so.3 resolve to. The tests that need the
# threaded OpenBLAS point qel at its folder themselves (LD_LIBRARY_PATH).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
ls /usr/lib/*/liblapack.so >/dev/null 2>&1 || need+=(liblapack-dev)
# The fault tests run qel on the threaded OpenBLAS to show that a qel whose
# threads or buffers cannot be had still ends promptly.
ls /usr/lib/*/openblas-pthread/liblapack.so.3 >/dev/null 2>&1 || need+=(libopenblas0-pthread)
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

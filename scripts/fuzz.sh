#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every input kept under fuzz/regressions/,
# then fuzzes each target for a fixed number of executions, starting from a
# seed corpus made from example models. Any finding fails the script and
# leaves its input in build-fuzz/findings/.
#
#   scripts/fuzz.sh                       the CI run, a few minutes
#   FUZZ_SCALE=20 scripts/fuzz.sh         twenty times the executions
#   FUZZ_SEED=7 scripts/fuzz.sh           another random seed (default 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build-fuzz"
scale=${FUZZ_SCALE:-1}
seed=${FUZZ_SEED:-1}

# Executions per target: about a minute each on one core.
declare -A runs=([ldread]=30000 [rdpath]=15000 [rdmatl]=200000 [model]=20000)
declare -A dict=([ldread]=records [rdpath]=records [rdmatl]=records [model]=model)

# clang 16 or later: libFuzzer, and std::source_location, which the record
# layer uses and clang 14 cannot compile.
find_clang() {
  for v in 19 18 17 16; do
    if command -v clang++-$v >/dev/null &&
       ls /usr/lib/llvm-$v/lib/clang/*/lib/*/libclang_rt.fuzzer*.a >/dev/null 2>&1; then
      echo $v
      return
    fi
  done
}
v=$(find_clang)
if [ -z "$v" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing clang-16 and its runtime (libFuzzer)"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
    v=16
  else
    echo "fuzz.sh needs clang 16 or later with libFuzzer: sudo apt-get install clang-16 libclang-rt-16-dev" >&2
    exit 1
  fi
fi

gen=(); command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S fuzz -B "$build" "${gen[@]}" -DCMAKE_CXX_COMPILER=clang++-$v -DCMAKE_C_COMPILER=clang-$v >/dev/null
cmake --build "$build" -j "$(nproc)"

bash fuzz/mkseeds.sh "$build/bin/fuzz_mkmodel" "$build/seeds"

# The failure reports of the programs under test go to standard error; the
# targets' own output is closed, libFuzzer keeps its reports.
common=(-close_fd_mask=3 -timeout=60 -rss_limit_mb=2048)

status=0
for t in "${!runs[@]}"; do
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    echo "== $t: regression inputs"
    if ! "$build/bin/fuzz_$t" "${common[@]}" fuzz/regressions/$t/* >"$build/$t-regressions.log" 2>&1; then
      echo "fuzz_$t fails on a kept input; see $build/$t-regressions.log" >&2
      grep -m1 -B2 -A20 "ERROR\|runtime error\|finding" "$build/$t-regressions.log" >&2 || true
      status=1
    fi
  fi
done

rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/findings"
pids=()
for t in "${!runs[@]}"; do
  mkdir -p "$build/corpus/$t"
  n=$((runs[$t] * scale))
  echo "== $t: $n executions"
  "$build/bin/fuzz_$t" "${common[@]}" -runs="$n" -seed="$seed" -dict="fuzz/dict/${dict[$t]}.dict" \
    -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "$build/seeds/$t" >"$build/$t.log" 2>&1 &
  pids+=("$!:$t")
done
for p in "${pids[@]}"; do
  t=${p#*:}
  if wait "${p%%:*}"; then
    echo "fuzz_$t: $(grep -m1 '^Done' "$build/$t.log" || echo done), $(grep -o 'cov: [0-9]*' "$build/$t.log" | tail -1)"
  else
    echo "fuzz_$t: FINDING; input in $build/findings/, log $build/$t.log" >&2
    grep -m1 -B2 -A30 "ERROR\|runtime error\|finding\|deadly" "$build/$t.log" >&2 || true
    status=1
  fi
done
exit $status

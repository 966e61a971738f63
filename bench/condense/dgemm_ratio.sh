#!/usr/bin/env bash
# The dense product's speed as a fraction of OpenBLAS dgemm on the shapes of
# dense_product_bench (the condensation's products at 40 and 50 storeys, a
# square 1000 and a matrix times vector), both on one thread: once with the
# kernel chosen for this processor and once with the baseline kernel forced
# (KELMO_DENSE_KERNEL=baseline). Repetitions are interleaved at random and
# the fastest of each is kept, which damps the noise of a busy machine.
#
# One thread on both sides: the dense product otherwise shares a large
# product among the row-writer threads (KELMO_THREADS) and OpenBLAS among its
# own (OPENBLAS_NUM_THREADS). The time is wall time (real_time): the CPU
# time that the benchmark library reports counts the main thread alone, and
# so leaves out the work of any other thread.
#
# usage: bench/condense/dgemm_ratio.sh [BENCH_BINARY]   (default build/bench/dense_product_bench)
set -euo pipefail
bench="${1:-$(dirname "$0")/../../build/bench/dense_product_bench}"
reps="${KELMO_BENCH_REPS:-5}"
export KELMO_THREADS=1 OPENBLAS_NUM_THREADS=1

fastest() {  # prints "name seconds" per benchmark, the fastest repetition
  "$bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 && $1 !~ /_(mean|median|stddev|cv)"?$/ {
               gsub(/"/, "", $1); t = $3 + 0  # real_time
               if (!($1 in best) || t < best[$1]) best[$1] = t
             }
             END { for (n in best) print n, best[n] }'
}

chosen=$(env -u KELMO_DENSE_KERNEL bash -c "$(declare -f fastest); bench='$bench' reps='$reps' fastest")
baseline=$(KELMO_DENSE_KERNEL=baseline bash -c "$(declare -f fastest); bench='$bench' reps='$reps' fastest")

printf '%-18s %12s %12s %12s %9s %9s\n' "m x n x k" "dgemm us" "chosen us" "baseline us" "chosen" "baseline"
{
  echo "$chosen" | sed 's/^/c /'
  echo "$baseline" | sed 's/^/b /'
} | awk '{ split($2, p, "/"); shape = p[2] " x " p[3] " x " p[4]
           if (p[1] == "BM_blas_dgemm") { if (!(shape in g) || $3 < g[shape]) g[shape] = $3 }
           else if ($1 == "c") c[shape] = $3; else b[shape] = $3
           order[shape] = 1 }
         END { for (s in order)
                 printf "%-18s %12.0f %12.0f %12.0f %8.2fx %8.2fx\n", s, g[s], c[s], b[s], g[s] / c[s], g[s] / b[s] }' |
  sort -t x -k1,1n -k3,3n
echo "ratio: dgemm time / dense product time (1.00 = as fast as dgemm); wall time, both on one thread"

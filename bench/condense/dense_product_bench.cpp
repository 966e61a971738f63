// The dense product against a tuned BLAS dgemm running on one thread, on the
// shapes of the static condensation: KOO^-1 KOT (NOO x NOO times NOO x NTT)
// and KTO (KOO^-1 KOT) (NTT x NOO times NOO x NTT).
//
// With OpenBLAS the reference runs single-threaded; without it the reference
// is the system's BLAS (reference BLAS on a plain Debian). The "GFLOPS"
// counter gives 2 m n k / time for both, side by side.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dmatrix.h"

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
#ifdef KELMO_BENCH_OPENBLAS
void openblas_set_num_threads(int n);
#endif
}

namespace {

struct Operands {
  int m, n, k;
  std::vector<double> a, b, c;
  Operands(int m_, int n_, int k_) : m(m_), n(n_), k(k_) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    a.resize(static_cast<std::size_t>(m) * k);
    b.resize(static_cast<std::size_t>(k) * n);
    c.resize(static_cast<std::size_t>(m) * n);
    for (double& v : a) v = dist(rng);
    for (double& v : b) v = dist(rng);
  }
};

void set_rate(benchmark::State& state, const Operands& x) {
  state.counters["GFLOPS"] = benchmark::Counter(2e-9 * x.m * x.n * static_cast<double>(x.k),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: m, n, k.
void BM_dense_product(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             static_cast<int>(state.range(2)));
  for (auto _ : state) {
    kelmo::dense_product(x.m, x.n, x.k, x.a.data(), x.m, x.b.data(), x.k, x.c.data(), x.m);
    benchmark::DoNotOptimize(x.c.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, x);
}

void BM_blas_dgemm(benchmark::State& state) {
#ifdef KELMO_BENCH_OPENBLAS
  openblas_set_num_threads(1);
#endif
  Operands x(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             static_cast<int>(state.range(2)));
  const double one = 1.0;
  const double zero = 0.0;
  for (auto _ : state) {
    dgemm_("N", "N", &x.m, &x.n, &x.k, &one, x.a.data(), &x.m, x.b.data(), &x.k, &zero, x.c.data(),
           &x.m, 1, 1);
    benchmark::DoNotOptimize(x.c.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, x);
}

// NOO x NOO times NOO x NTT, and NTT x NOO times NOO x NTT: NOO = 4320 with
// NTT = 120 (the 40-storey model of the scale benchmark), and NOO = 5000 with
// NTT = 120 and 150; then a square product and the Newmark step's matrix
// times vector.
void condensation_shapes(benchmark::internal::Benchmark* b) {
  b->Args({4320, 120, 4320});
  b->Args({120, 120, 4320});
  for (int ntt : {120, 150}) {
    b->Args({5000, ntt, 5000});
    b->Args({ntt, ntt, 5000});
  }
  b->Args({1000, 1000, 1000});
  b->Args({150, 1, 150});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_dense_product)->Apply(condensation_shapes);
BENCHMARK(BM_blas_dgemm)->Apply(condensation_shapes);

}  // namespace

BENCHMARK_MAIN();

// heqrvd with all eigenvectors beside LAPACK's dgeev (right eigenvectors) on
// the same matrices: a random general matrix (mostly complex pairs) and a
// condensed-building-like M^-1 K (real eigenvalues), orders 150, 300, 600.

#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "numlib.h"

// The two trailing size_t arguments are the hidden lengths of the Fortran character arguments,
// passed as 1 for the one-letter "N" and "V".
extern "C" void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
                       double* wr, double* wi, double* vl, const int* ldvl, double* vr,
                       const int* ldvr, double* work, const int* lwork, int* info,
                       std::size_t jobvl_len, std::size_t jobvr_len);
#ifdef KELMO_BENCH_OPENBLAS
// Declared only for OpenBLAS builds, so that BM_dgeev can pin the library to one thread.
extern "C" void openblas_set_num_threads(int);
#endif

namespace {

// The value travels as the second benchmark argument and also enters the random seed.
enum Family : int { kRandom = 0, kBuilding = 1 };

// Column-major n x n test matrix, the same for both solvers.
std::vector<double> make_matrix(int n, int family) {
  // The seed depends only on n and family, so heqrvd and dgeev get identical matrices; for example
  // n = 300 with kBuilding gives seed 3001.
  std::mt19937_64 rng(static_cast<unsigned>(n * 10 + family));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  if (family == kRandom) {
    for (double& x : a) x = u(rng);
    return a;
  }
  // M^-1 K: K = B^T B + n I (symmetric positive definite), M diagonal.
  std::vector<double> b(a.size());
  for (double& x : b) x = u(rng);
  // Entry (i, j) is the dot product of columns i and j of B, plus n on the diagonal, written into
  // both triangles.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      double s = i == j ? n : 0.0;
      const double* bi = &b[static_cast<std::size_t>(i) * n];
      const double* bj = &b[static_cast<std::size_t>(j) * n];
      for (int r = 0; r < n; ++r) s += bi[r] * bj[r];
      a[static_cast<std::size_t>(j) * n + i] = s;
      a[static_cast<std::size_t>(i) * n + j] = s;
    }
  std::uniform_real_distribution<double> mass(1.0, 4.0);
  // Dividing row i by its mass gives M^-1 K, which is similar to the symmetric positive definite
  // M^-1/2 K M^-1/2, so its eigenvalues are real and positive.
  for (int i = 0; i < n; ++i) {
    const double m = mass(rng);
    for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(j) * n + i] /= m;
  }
  return a;
}

void BM_heqrvd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> original = make_matrix(n, static_cast<int>(state.range(1)));
  // heqrvd is given eigenvector arrays of n rows by n + 1 columns, w1 of 2n ints and w2 of n
  // complex values.
  const auto cols = static_cast<std::size_t>(n) + 1;
  std::vector<double> a(original.size()), er(n), ei(n);
  std::vector<double> vr(static_cast<std::size_t>(n) * cols), vi(vr.size());
  std::vector<int> w1(2 * static_cast<std::size_t>(n));
  std::vector<std::complex<double>> w2(n);
  int ier = 0;
  for (auto _ : state) {
    // The solver overwrites its input, so the matrix is restored inside the timed loop and the
    // copy is part of the measured time.
    a = original;
    ier = -1;
    kelmo::numlib::heqrvd(a.data(), n, n, er.data(), ei.data(), vr.data(), vi.data(), n, 1e-16,
                          w1.data(), w2.data(), ier);
    benchmark::DoNotOptimize(vr.data());
  }
  // Only the status of the last timed call is checked.
  if (ier != 0) state.SkipWithError("heqrvd failed");
}

void BM_dgeev(benchmark::State& state) {
#ifdef KELMO_BENCH_OPENBLAS
  openblas_set_num_threads(1);
#endif
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> original = make_matrix(n, static_cast<int>(state.range(1)));
  std::vector<double> a(original.size()), wr(n), wi(n), vr(original.size());
  // With jobvl "N" no left vectors are formed, so one dummy double with leading dimension 1 stands
  // in for them.
  double vl = 0.0;
  const int one = 1;
  int info = 0;
  // A call with lwork -1 only returns the optimal workspace size in query; it runs once, outside
  // the timed loop.
  int lwork = -1;
  double query = 0.0;
  dgeev_("N", "V", &n, a.data(), &n, wr.data(), wi.data(), &vl, &one, vr.data(), &n, &query, &lwork,
         &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    a = original;
    dgeev_("N", "V", &n, a.data(), &n, wr.data(), wi.data(), &vl, &one, vr.data(), &n, work.data(),
           &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(vr.data());
  }
  if (info != 0) state.SkipWithError("dgeev failed");
}

}  // namespace

// Each order and family runs heqrvd and then dgeev, back to back, so that
// the two times of a pair see the same load on the machine.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int family : {kRandom, kBuilding}) {
    for (int n : {150, 300, 600}) {
      const std::string suffix =
          "/n:" + std::to_string(n) + (family == kBuilding ? "/building" : "/random");
      struct Solver {
        const char* name;
        void (*run)(benchmark::State&);
      };
      // Each family and order registers heqrvd and then dgeev, with names such as
      // "dgeev/n:300/building".
      for (const Solver& solver : {Solver{"heqrvd", BM_heqrvd}, Solver{"dgeev", BM_dgeev}}) {
        benchmark::RegisterBenchmark((solver.name + suffix).c_str(), solver.run)
            ->Args({n, family})
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

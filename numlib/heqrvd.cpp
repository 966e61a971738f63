// Eigenvalues and eigenvectors of a real general matrix: reduction to upper
// Hessenberg form by stabilised elementary similarity transformations,
// double-shift QR iteration for the eigenvalues, optional sort by modulus,
// and inverse iteration on the Hessenberg matrix for the eigenvectors,
// back-transformed to the input matrix.
//
// This file holds the public entry with its contract (numlib.h) and the
// glue between the steps; each step has its own file (heqrvd_detail.h
// lists them).

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <new>

#include "heqrvd_detail.h"
#include "numlib.h"

namespace kelmo::numlib {
namespace {

using detail::Matrix;
using detail::Tolerances;
using detail::VectorWidth;

constexpr double kMinEps = 2e-16;
// (sqrt(5) - 1) / 2 rounded to double precision.
constexpr double kGoldenFraction = 0.6180339887498949;

// one_norm: the largest column sum of absolute values of the n x n matrix
// a, each sum started from 0. Cost: n^2 additions.
double one_norm(const Matrix& a, int n) {
  double anorm = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double* c = a.col(j);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::abs(c[i]);
    if (sum > anorm) anorm = sum;
  }
  return anorm;
}

// sort_by_modulus: orders the n entries of w2 by the key re^2 + im^2,
// ascending (descending when `descending`). The two members of a conjugate
// pair get equal keys, computed the same way. The keys go to er; the
// sort's integer permutation lives in the storage of ei, which the
// unpacking overwrites afterwards. Not re-entrant: the column buffer of the
// sort is static. Cost: that of srtvdd on n keys.
void sort_by_modulus(int n, double* er, double* ei, std::complex<double>* w2, bool descending) {
  for (int i = 0; i < n; ++i) {
    const double re = w2[i].real();
    const double im = w2[i].imag();
    er[i] = re * re + im * im;
  }
  int* permutation = ::new (static_cast<void*>(ei)) int[static_cast<std::size_t>(n)];
  // Column buffer of the sort: one entry of W2 seen as two reals.
  static double column_buffer[2];
  int order = descending ? 1 : 0;
  srtvdd(n, er, reinterpret_cast<double*>(w2), 2, 2, permutation, column_buffer, order);
}

// The steps of heqrvd after the argument check, with vectors of the given
// width.
void eigen_solution(VectorWidth width, double* A, int lda, int n, double* ER, double* EI,
                    double* VR, double* VI, int nvec, double eps, int* W1,
                    std::complex<double>* W2, int& IER) {
  const int sort_request = IER;
  const Matrix a(A, lda);

  Tolerances tl{};
  tl.epse = eps > kMinEps ? eps : kMinEps;  // an EPS that is not a number acts as 2e-16
  tl.step = kGoldenFraction * tl.epse;
  const double anorm = one_norm(a, n);
  if (anorm == 0.0) {
    IER = 1;
    return;
  }
  tl.tol = anorm * tl.epse / n;
  tl.rsc = std::sqrt(static_cast<double>(n)) * tl.epse;

  // W2 is free until the eigenvalues arrive: workspace of the reduction.
  detail::reduce_to_hessenberg(width, a, n, tl.tol, W1, reinterpret_cast<double*>(W2));

  // Keep the reduced matrix with its multipliers for inverse iteration, then
  // clear the two positions below the subdiagonal that the sweeps use.
  // Keeping a copy instead of accumulating the sweeps' transformations
  // leaves an eigenvalues-only call free of vector work and lets inverse
  // iteration compute only the vectors asked for.
  const Matrix vi(VI, lda);
  if (nvec > 0) {
    for (int j = 1; j <= n; ++j) std::copy(a.col(j), a.col(j) + n, vi.col(j));
  }
  for (int j = 1; j <= n - 2; ++j) a(j + 2, j) = 0.0;
  for (int j = 1; j <= n - 3; ++j) a(j + 3, j) = 0.0;

  if (!detail::qr_eigenvalues(width, a, lda, n, tl.tol, W1, W2)) {
    IER = 2;
    return;
  }

  if (sort_request != 0) sort_by_modulus(n, ER, EI, W2, sort_request > 0);
  for (int i = 0; i < n; ++i) {
    ER[i] = W2[i].real();
    ::new (static_cast<void*>(EI + i)) double(W2[i].imag());
  }

  if (nvec == 0) {
    IER = kOk;
    return;
  }

  // Restore the reduced matrix; from here on A is only read.
  for (int j = 1; j <= n; ++j) std::copy(vi.col(j), vi.col(j) + n, a.col(j));

  const Matrix vr(VR, lda);
  detail::inverse_iteration(width, a, lda, vi, n, tl, ER, EI, nvec, vr, W1, W2);
  // The imaginary parts move to VI only now that no factorisation needs VI.
  detail::back_transform_vectors(width, a, n, W1, ER, EI, nvec, vr, vi);
  IER = kOk;
}

// The widest vectors the processor offers.
VectorWidth widest_vectors() {
#if defined(KELMO_HEQRVD_AVX2)
  if (__builtin_cpu_supports("avx2")) return VectorWidth::four;
#endif
  return VectorWidth::two;
}

}  // namespace

void heqrvd(double* A, const int& LDA, const int& N, double* ER, double* EI, double* VR,
            double* VI, const int& NVEC, const double& EPS, int* W1, std::complex<double>* W2,
            int& IER) {
  if (N <= 2 || N > LDA || NVEC > N || NVEC < 0 || EPS <= 0.0) {
    IER = kInvalidArguments;
    return;
  }
  eigen_solution(widest_vectors(), A, LDA, N, ER, EI, VR, VI, NVEC, EPS, W1, W2, IER);
}

}  // namespace kelmo::numlib

// Internal interface of heqrvd: the view of its matrices, the tolerances of
// one call, and the four algorithm steps, each in its own file:
//   heqrvd_reduce.cpp   reduction to upper Hessenberg form
//   heqrvd_qr.cpp       eigenvalues by the double-shift QR iteration
//   heqrvd_inverse.cpp  eigenvectors of the Hessenberg matrix by inverse
//                       iteration
//   heqrvd_back.cpp     back-transformation to the input matrix,
//                       normalisation and the final layout of VR and VI
// heqrvd.cpp holds the public entry: argument check, tolerances, the copy
// of the reduced matrix, the sort and the unpacking of the eigenvalues.
//
// Every step takes the vector width that heqrvd chose for the call and runs
// its kernels (heqrvd_vector.h) at that width; the results do not depend on
// the width.
#pragma once

#include <complex>
#include <cstddef>

namespace kelmo::numlib::detail {

// Column-major matrix seen with indices counted from 1.
class Matrix {
 public:
  Matrix(double* data, int ld) : data_(data), ld_(ld) {}
  double& operator()(int i, int j) const { return data_[(std::ptrdiff_t(j) - 1) * ld_ + (i - 1)]; }
  // Column j; element i of the column is at [i - 1].
  double* col(int j) const { return data_ + (std::ptrdiff_t(j) - 1) * ld_; }

 private:
  double* data_;
  std::ptrdiff_t ld_;
};

// Tolerances derived from EPS and the 1-norm ANORM of the input, fixed for
// one call.
struct Tolerances {
  double epse;  // effective relative tolerance, max(EPS, 2e-16)
  double tol;   // ANORM * EPSE / n: the absolute tolerance of the reduction's
                // pivots, of the split test, of the zero-trace shift and of
                // the pivots of inverse iteration. Entries below it are at
                // the rounding level of the whole matrix.
  double rsc;   // sqrt(n) * EPSE: rescaling target of inverse iteration
  double step;  // increment of the start-vector sequence
};

// Width of the vectors the kernels of a call run with. Four-wide vectors
// need AVX2: where the compiler can generate it (KELMO_HEQRVD_AVX2), each
// step has a version for it, and heqrvd asks the processor at run time.
enum class VectorWidth { two, four };

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KELMO_HEQRVD_AVX2 1
#endif

// ---- Reduction to upper Hessenberg form (heqrvd_reduce.cpp)

// reduce_to_hessenberg: reduces a to upper Hessenberg form H by stabilised
// elementary similarity transformations (Gaussian elimination with the
// largest entry of each column as pivot, so every multiplier is at most 1
// in magnitude; half the work of a reduction by reflectors).
//   a     (in/out) n x n. Out: H on and above the subdiagonal; below it, in
//         column k, the multipliers of step k with their sign reversed (for
//         a skipped step, the small entries as they stood).
//   n     (in) order, n >= 3.
//   tol   (in) > 0: a step whose largest candidate pivot is below tol in
//         magnitude is skipped; a pivot of exactly tol is used.
//   w1    (out) w1[2k - 2], k = 1 to n - 2: the pivot row of step k, 0 for
//         a skipped step. Other entries untouched.
//   sums  (workspace) n values.
// Cost: about (5/6) n^3 multiply-adds.
void reduce_to_hessenberg(VectorWidth width, const Matrix& a, int n, double tol, int* w1,
                          double* sums);

// ---- Double-shift QR iteration (heqrvd_qr.cpp)

// qr_eigenvalues: all eigenvalues of the upper Hessenberg matrix in a, by
// the double-shift QR iteration; the transformations are not accumulated.
//   a     (in/out) n x n, leading dimension lda: H on and above the
//         subdiagonal, zeros in the two diagonals below it. Out: the
//         iterated matrix.
//   n     (in) order, n >= 3.
//   tol   (in) > 0: the split test and the zero-trace replacement.
//   w1    (workspace) w1[2i - 1], i = 2 to n: the start of the block above
//         a split at row i. Other entries untouched.
//   w2    (out) n: w2[i - 1] the eigenvalue at diagonal position i; a
//         conjugate pair in adjacent entries, positive imaginary part first.
// Returns false, with w2 incomplete, when more than 100 n sweeps would be
// needed. Cost: about 6 m^2 multiply-adds per sweep on a block of m rows.
bool qr_eigenvalues(VectorWidth width, const Matrix& a, std::ptrdiff_t lda, int n, double tol,
                    int* w1, std::complex<double>* w2);

// ---- Eigenvector columns shared by the steps after the eigenvalues

// conjugate_partner: position (from 1) of the conjugate partner of
// eigenvalue k among the n values (er, ei): when the value of eigenvalue k
// occurs for the j-th time at k, the j-th occurrence of its conjugate. 0
// when there is none (values that are not numbers). Cost: O(n).
inline int conjugate_partner(const double* er, const double* ei, int n, int k) {
  const double re = er[k - 1];
  const double im = ei[k - 1];
  int before = 0;
  for (int q = 0; q < k - 1; ++q) {
    if (er[q] == re && ei[q] == im) ++before;
  }
  for (int q = 0; q < n; ++q) {
    if (er[q] == re && ei[q] == -im) {
      if (before == 0) return q + 1;
      --before;
    }
  }
  return 0;
}

// for_each_vector: calls f(k, p) for the vectors that eigenvalues 1 to nvec
// of (er, ei), n values, ask for, in order: p = 0 for a real vector in
// column k; for a complex one, the real part in column k and the imaginary
// part in column p. A complex eigenvalue and its conjugate share one
// vector, that of the member with positive imaginary part, with its real
// part in the column of the member met first and its imaginary part in the
// column of the other, which may lie beyond nvec. Where the sort leaves a
// pair adjacent with the positive member first (always for n <= 16) these
// are the usual columns k and k + 1; a pair that the sort has separated or
// put negative member first gets its vectors in its own two columns as
// well. A value with no conjugate among the values (not a number) gets a
// real vector. Cost: O(n) per complex eigenvalue besides f.
template <class F>
void for_each_vector(const double* er, const double* ei, int n, int nvec, F f) {
  for (int k = 1; k <= nvec; ++k) {
    if (ei[k - 1] == 0.0) {
      f(k, 0);
      continue;
    }
    const int p = conjugate_partner(er, ei, n, k);
    if (p == 0) {
      f(k, 0);
    } else if (p > k) {
      f(k, p);
    }
  }
}

// ---- Inverse iteration (heqrvd_inverse.cpp)

// inverse_iteration: the eigenvectors of H asked for by eigenvalues 1 to
// nvec, in the columns of vr that for_each_vector names (real part in
// column k, imaginary part in column p).
//   a     (in) n x n, leading dimension lda: H on and above the
//         subdiagonal (the reduction's multipliers below it are not read).
//   vi    (workspace) n x (n + 1), leading dimension lda: the factors of
//         H - lambda I.
//   tl    (in) the call's tolerances: tol raises small pivots, rsc is the
//         rescaling target, epse and step drive the start vectors.
//   er, ei (in) n: the eigenvalues in their final order.
//   nvec  (in) 0 < nvec <= n.
//   vr    (out) n rows of the columns named above, leading dimension lda:
//         vectors of H, neither back-transformed nor normalised.
//   w1    (workspace) w1[2i - 1], i = 1 to n: interchange flags. The
//         reduction's pivot rows in w1[2k - 2] are not touched.
//   w2    (workspace) n complex values: the multipliers.
// Cost per vector: one factorisation (n^2 / 2 multiply-adds, four times as
// many for a complex eigenvalue) and at most five triangular solves of
// n^2 / 2 multiply-adds each.
void inverse_iteration(VectorWidth width, const Matrix& a, std::ptrdiff_t lda, const Matrix& vi,
                       int n, const Tolerances& tl, const double* er, const double* ei, int nvec,
                       const Matrix& vr, int* w1, std::complex<double>* w2);

// modulus: the modulus sqrt(re^2 + im^2) of the complex value re + i im,
// from sqrt alone: the programs take no other function of the C library's
// mathematics (std::abs of a complex value calls its cabs). Between 2^-500
// and 2^500 the squares neither overflow nor lose digits that matter and
// the sum of squares is formed directly; a larger or smaller pair is first
// scaled by 2^-600 or 2^600, which is exact, and the result scaled back, so
// nothing overflows or underflows on the way. An infinite part gives
// infinity; otherwise a NaN part gives NaN.
// Cost: 2 multiplications, 1 addition, 1 square root.
double modulus(double re, double im);

// ---- Back-transformation and layout (heqrvd_back.cpp)

// back_transform_vectors: turns the vectors that inverse_iteration left in
// vr into unit eigenvectors of the input matrix and lays them out: a real
// vector in vr(:, k) with vi(:, k) = 0; a complex one as vr(:, k) + i vi(:, k)
// for the member with positive imaginary part, its conjugate in column p.
//   a     (in) n x n: the reduction's multipliers below the subdiagonal.
//   w1    (in) w1[2k - 2]: the reduction's pivot rows.
//   er, ei, nvec as for inverse_iteration.
//   vr, vi (in/out) leading dimension of a; n rows of the named columns.
// Cost: about n^2 / 2 multiply-adds per column of vr.
void back_transform_vectors(VectorWidth width, const Matrix& a, int n, const int* w1,
                            const double* er, const double* ei, int nvec, const Matrix& vr,
                            const Matrix& vi);

}  // namespace kelmo::numlib::detail

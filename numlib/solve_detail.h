// Internal helpers of the inversion, LU and least-squares routines: a view of
// a column-major array with indices counted from 1, the scalar operations
// that the real and complex LU code share (complex products and Smith's
// division written out), and the Crout factorisation and triangular solves
// common to minvd, leqlud and leqlub.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>

namespace kelmo::numlib::detail {

// Element (i, j), counted from 1, of a matrix stored column by column with
// leading dimension ld.
template <class T>
class ColMajor {
 public:
  ColMajor(T* base, int ld) noexcept : base_(base), ld_(ld) {}
  T& operator()(int i, int j) const noexcept {
    return base_[(static_cast<std::ptrdiff_t>(j) - 1) * ld_ + (i - 1)];
  }
  // Start of column j: col(j)[i - 1] is element (i, j).
  T* col(int j) const noexcept { return base_ + (static_cast<std::ptrdiff_t>(j) - 1) * ld_; }
  // Exchanges rows r and s in columns first to last.
  void swap_rows(int r, int s, int first, int last) const noexcept {
    for (int j = first; j <= last; ++j) std::swap((*this)(r, j), (*this)(s, j));
  }
  // Exchanges columns r and s over rows 1 to rows.
  void swap_cols(int r, int s, int rows) const noexcept {
    T* cr = col(r);
    T* cs = col(s);
    for (int i = 0; i < rows; ++i) std::swap(cr[i], cs[i]);
  }

 private:
  T* base_;
  std::ptrdiff_t ld_;
};

using cplx = std::complex<double>;

// Scalar operations, real and complex. Complex products and quotients are
// written out so that no library slow path (NaN recovery of the product,
// rescaling of the quotient) is involved; the quotient divides through by
// the larger-magnitude component of the divisor (Smith's method), which
// never forms the squared modulus of the divisor and so neither overflows
// nor underflows where the quotient itself is representable.
inline double mul(double a, double b) noexcept { return a * b; }
inline cplx mul(cplx a, cplx b) noexcept {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double divide(double a, double b) noexcept { return a / b; }
inline cplx divide(cplx a, cplx b) noexcept {
  const double br = b.real();
  const double bi = b.imag();
  if (std::abs(br) >= std::abs(bi)) {
    const double r = bi / br;
    const double d = br + bi * r;
    return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
  }
  const double r = br / bi;
  const double d = bi + br * r;
  return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}
// Pivot magnitude: absolute value, or the modulus of a complex value.
inline double magnitude(double a) noexcept { return std::abs(a); }
inline double magnitude(cplx a) noexcept { return std::abs(a); }
inline bool is_zero(double a) noexcept { return a == 0.0; }
inline bool is_zero(cplx a) noexcept { return a.real() == 0.0 && a.imag() == 0.0; }

// Crout factorisation with partial pivoting, one column at a time, of the
// n x n matrix in a: on success P A = L U with U on and above the diagonal
// and the multipliers of the unit lower triangular L below it with their
// sign reversed. piv[k - 1] receives the pivot row of step k. When det is
// not null it is multiplied by every pivot and negated at every actual row
// exchange. Returns 0, or the step k whose largest candidate pivot has
// magnitude below eps; columns k + 1 to n are then untouched and column k
// holds its updated values, neither exchanged nor divided.
template <class T, class Pivot>
int crout_factor(T* a, int lda, int n, double eps, Pivot* piv, T* det) noexcept {
  const ColMajor<T> A(a, lda);
  for (int k = 1; k <= n; ++k) {
    T* ck = A.col(k);
    // The exchanges of the earlier steps reach this column now; each one
    // touches rows at or below its own step only, so applying them all
    // before the updates gives the same values as interleaving them.
    for (int l = 1; l < k; ++l) {
      const int p = piv[l - 1];
      if (p != l) std::swap(ck[l - 1], ck[p - 1]);
    }
    // Column update with the finished multipliers: rows 2 to k - 1 become
    // row k - 1 of U's column, rows k to n the candidates of this step.
    for (int m = 1; m < k; ++m) {
      const T amk = ck[m - 1];
      const T* cm = A.col(m);
      for (int i = m; i < n; ++i) ck[i] += mul(cm[i], amk);
    }
    // Pivot search: strictly larger replaces, so the uppermost row wins.
    int p = k;
    double best = 0.0;
    for (int i = k; i <= n; ++i) {
      const double v = magnitude(ck[i - 1]);
      if (v > best) {
        best = v;
        p = i;
      }
    }
    if (eps > best) return k;
    piv[k - 1] = static_cast<Pivot>(p);
    if (p != k) {
      A.swap_rows(p, k, 1, k);
      if (det != nullptr) *det = -*det;
    }
    const T pivot = ck[k - 1];
    if (det != nullptr) *det = mul(*det, pivot);
    const T neg = -pivot;
    for (int i = k; i < n; ++i) ck[i] = divide(ck[i], neg);
  }
  return 0;
}

// Solves A x = b in place in b with the factors and pivot rows of
// crout_factor: forward with the row exchanges and L, then back with U.
template <class T>
void crout_solve(const T* a, int lda, int n, const int* ip, T* b) noexcept {
  const ColMajor<const T> A(a, lda);
  for (int j = 1; j <= n; ++j) {
    const int p = ip[j - 1];
    if (p != j) std::swap(b[j - 1], b[p - 1]);
  }
  for (int m = 1; m < n; ++m) {
    const T bm = b[m - 1];
    const T* cm = A.col(m);
    for (int i = m; i < n; ++i) b[i] += mul(cm[i], bm);
  }
  for (int j = n; j >= 1; --j) {
    const T* cj = A.col(j);
    const T bj = divide(b[j - 1], cj[j - 1]);
    b[j - 1] = bj;
    for (int i = 0; i < j - 1; ++i) b[i] -= mul(cj[i], bj);
  }
}

}  // namespace kelmo::numlib::detail

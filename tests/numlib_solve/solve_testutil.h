// Shared pieces of the solver tests: column-major matrices with indices
// counted from 1, random well-conditioned and rank-deficient matrices, norms
// and residual ratios.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace kelmo::numlib::test {

inline constexpr double kEps = std::numeric_limits<double>::epsilon();

// A rows x cols matrix (leading dimension ld >= rows) stored column by
// column; spare rows hold `fill`.
template <class T>
struct Mat {
  int rows = 0;
  int cols = 0;
  int ld = 0;
  std::vector<T> v;
  Mat(int r, int c, int lead = 0, T fill = T(0))
      : rows(r),
        cols(c),
        ld(lead > 0 ? lead : (r > 0 ? r : 1)),
        v(static_cast<std::size_t>(ld) * static_cast<std::size_t>(c > 0 ? c : 1), fill) {}
  T& operator()(int i, int j) { return v[static_cast<std::size_t>(j - 1) * ld + (i - 1)]; }
  const T& operator()(int i, int j) const {
    return v[static_cast<std::size_t>(j - 1) * ld + (i - 1)];
  }
  T* data() { return v.data(); }
  // Row by row from a list.
  static Mat from_rows(int r, int c, std::initializer_list<T> rowwise, int lead = 0) {
    Mat m(r, c, lead);
    auto it = rowwise.begin();
    for (int i = 1; i <= r; ++i)
      for (int j = 1; j <= c; ++j) m(i, j) = *it++;
    return m;
  }
};
using RMat = Mat<double>;
using CMat = Mat<std::complex<double>>;

inline RMat random_matrix(int r, int c, std::mt19937& rng, double diag_shift = 0.0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RMat m(r, c);
  for (int j = 1; j <= c; ++j)
    for (int i = 1; i <= r; ++i) m(i, j) = u(rng);
  for (int i = 1; i <= std::min(r, c); ++i) m(i, i) += diag_shift;
  return m;
}

inline CMat random_cmatrix(int r, int c, std::mt19937& rng, double diag_shift = 0.0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CMat m(r, c);
  for (int j = 1; j <= c; ++j)
    for (int i = 1; i <= r; ++i) m(i, j) = {u(rng), u(rng)};
  for (int i = 1; i <= std::min(r, c); ++i) m(i, i) += diag_shift;
  return m;
}

// P Q^T with P r x k and Q c x k: rank k (generically).
inline RMat low_rank_matrix(int r, int c, int k, std::mt19937& rng, RMat* q_out = nullptr) {
  const RMat p = random_matrix(r, k, rng);
  const RMat q = random_matrix(c, k, rng);
  RMat m(r, c);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= c; ++j) {
      double s = 0.0;
      for (int l = 1; l <= k; ++l) s += p(i, l) * q(j, l);
      m(i, j) = s;
    }
  if (q_out != nullptr) *q_out = q;
  return m;
}

template <class T>
double norm1(const Mat<T>& a) {
  double best = 0.0;
  for (int j = 1; j <= a.cols; ++j) {
    double s = 0.0;
    for (int i = 1; i <= a.rows; ++i) s += std::abs(a(i, j));
    best = std::max(best, s);
  }
  return best;
}

template <class T>
double norm2(const T* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += std::norm(x[i]);
  return std::sqrt(s);
}

// op(A) x - b, op = A or A^T, for the first rows of x.
inline std::vector<double> residual(const RMat& a, const double* x, const double* b,
                                    bool transposed = false) {
  const int out = transposed ? a.cols : a.rows;
  const int in = transposed ? a.rows : a.cols;
  std::vector<double> r(out);
  for (int i = 1; i <= out; ++i) {
    long double s = 0.0L;
    for (int j = 1; j <= in; ++j)
      s += static_cast<long double>(transposed ? a(j, i) : a(i, j)) * x[j - 1];
    r[i - 1] = static_cast<double>(s - b[i - 1]);
  }
  return r;
}

// Product of square matrices, in long double.
template <class T>
Mat<T> product(const Mat<T>& a, const Mat<T>& b) {
  Mat<T> c(a.rows, b.cols);
  for (int i = 1; i <= a.rows; ++i)
    for (int j = 1; j <= b.cols; ++j) {
      T s = T(0);
      for (int l = 1; l <= a.cols; ++l) s += a(i, l) * b(l, j);
      c(i, j) = s;
    }
  return c;
}

// Distance of x from the column space of q (c x k, full column rank),
// through an orthonormal basis by twice-applied modified Gram-Schmidt.
inline double distance_from_span(const RMat& q, std::vector<double> x) {
  const int n = q.rows;
  std::vector<std::vector<double>> basis;
  for (int j = 1; j <= q.cols; ++j) {
    std::vector<double> v(n);
    for (int i = 1; i <= n; ++i) v[i - 1] = q(i, j);
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& b : basis) {
        double d = 0.0;
        for (int i = 0; i < n; ++i) d += b[i] * v[i];
        for (int i = 0; i < n; ++i) v[i] -= d * b[i];
      }
    const double len = norm2(v.data(), n);
    for (double& e : v) e /= len;
    basis.push_back(v);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& b : basis) {
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += b[i] * x[i];
      for (int i = 0; i < n; ++i) x[i] -= d * b[i];
    }
  return norm2(x.data(), n);
}

}  // namespace kelmo::numlib::test

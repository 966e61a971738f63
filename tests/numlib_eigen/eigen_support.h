// Shared fixtures of the eigen-solution tests: a heqrvd call with all its
// arrays, residuals of eigenpairs, and random test matrices.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

#include "numlib.h"

namespace kelmo::numlib::test {

using cplx = std::complex<double>;

// Fill value that marks storage a call must leave alone.
inline constexpr double kSentinel = -777.25;

// A square matrix of order n, column by column, element (i, j) from 1.
struct Square {
  int n = 0;
  std::vector<double> v;
  explicit Square(int order) : n(order), v(static_cast<std::size_t>(order) * order, 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<std::size_t>(j - 1) * n + (i - 1)]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>(j - 1) * n + (i - 1)]; }
};

// Square from rows written out, row by row.
inline Square from_rows(int n, std::initializer_list<double> rows) {
  Square a(n);
  auto it = rows.begin();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = *it++;
  return a;
}

// One heqrvd call with its arrays; every array starts as kSentinel so that
// what the call leaves untouched can be seen.
struct EigenRun {
  int n = 0;
  int lda = 0;
  int nvec = 0;
  std::vector<double> a, er, ei, vr, vi;
  std::vector<int> w1;
  std::vector<cplx> w2;
  int ier = 0;

  EigenRun(const Square& m, int nvec_, int ier_in, double eps = 1e-16, int lda_ = 0)
      : n(m.n), lda(lda_ > 0 ? lda_ : m.n), nvec(nvec_) {
    const auto cols = static_cast<std::size_t>(n) + 1;
    a.assign(static_cast<std::size_t>(lda) * n, kSentinel);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) a[static_cast<std::size_t>(j - 1) * lda + (i - 1)] = m(i, j);
    er.assign(n, kSentinel);
    ei.assign(n, kSentinel);
    vr.assign(static_cast<std::size_t>(lda) * cols, kSentinel);
    vi.assign(static_cast<std::size_t>(lda) * cols, kSentinel);
    w1.assign(2 * static_cast<std::size_t>(n), -7);
    w2.assign(n, cplx(kSentinel, kSentinel));
    ier = ier_in;
    heqrvd(a.data(), lda, n, er.data(), ei.data(), vr.data(), vi.data(), nvec, eps, w1.data(),
           w2.data(), ier);
  }

  double VR(int i, int k) const { return vr[static_cast<std::size_t>(k - 1) * lda + (i - 1)]; }
  double VI(int i, int k) const { return vi[static_cast<std::size_t>(k - 1) * lda + (i - 1)]; }
  cplx lambda(int k) const { return {er[k - 1], ei[k - 1]}; }
  cplx vec(int i, int k) const { return {VR(i, k), VI(i, k)}; }

  double vec_norm(int k) const {
    double ss = 0.0;
    for (int i = 1; i <= n; ++i) ss += VR(i, k) * VR(i, k) + VI(i, k) * VI(i, k);
    return std::sqrt(ss);
  }
  // VR column k as it was before the call (VI serves as workspace).
  bool vr_untouched(int k) const {
    for (int i = 1; i <= lda; ++i)
      if (VR(i, k) != kSentinel) return false;
    return true;
  }
};

// Position of the conjugate partner of eigenvalue k: the j-th occurrence of
// the conjugate value for the j-th occurrence of the value.
inline int partner_of(const EigenRun& r, int k) {
  int before = 0;
  for (int q = 1; q < k; ++q) before += r.lambda(q) == r.lambda(k);
  for (int q = 1; q <= r.n; ++q)
    if (r.lambda(q) == std::conj(r.lambda(k)) && before-- == 0) return q;
  return 0;
}

inline double one_norm(const Square& a) {
  double best = 0.0;
  for (int j = 1; j <= a.n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= a.n; ++i) s += std::abs(a(i, j));
    best = std::max(best, s);
  }
  return best;
}

// ||A v - lambda v||_1 / (n ||A||_1 eps) for eigenpair k of a run on a.
inline double residual_ratio(const Square& a, const EigenRun& r, int k) {
  const cplx lam = r.lambda(k);
  double res = 0.0;
  for (int i = 1; i <= a.n; ++i) {
    cplx s = 0.0;
    for (int j = 1; j <= a.n; ++j) s += a(i, j) * r.vec(j, k);
    res += std::abs(s - lam * r.vec(i, k));
  }
  return res / (a.n * one_norm(a) * DBL_EPSILON);
}

// A random orthogonal matrix (modified Gram-Schmidt on random columns).
inline Square random_orthogonal(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square q(n);
  for (double& x : q.v) x = u(rng);
  for (int j = 1; j <= n; ++j) {
    for (int p = 1; p < j; ++p) {
      double d = 0.0;
      for (int i = 1; i <= n; ++i) d += q(i, p) * q(i, j);
      for (int i = 1; i <= n; ++i) q(i, j) -= d * q(i, p);
    }
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += q(i, j) * q(i, j);
    s = std::sqrt(s);
    for (int i = 1; i <= n; ++i) q(i, j) /= s;
  }
  return q;
}

// Q T Q^T.
inline Square similar(const Square& q, const Square& t) {
  const int n = q.n;
  Square qt(n), out(n);
  for (int j = 1; j <= n; ++j)
    for (int p = 1; p <= n; ++p) {
      const double f = t(p, j);
      if (f == 0.0) continue;
      for (int i = 1; i <= n; ++i) qt(i, j) += q(i, p) * f;
    }
  for (int j = 1; j <= n; ++j)
    for (int p = 1; p <= n; ++p) {
      const double f = q(j, p);
      for (int i = 1; i <= n; ++i) out(i, j) += qt(i, p) * f;
    }
  return out;
}

}  // namespace kelmo::numlib::test

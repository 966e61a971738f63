// An independent check of a mode set for the problem K u = l M u (K
// symmetric, M diagonal and positive): the test's own Jacobi method gives
// the eigenvalues, and the modes as "Mode" holds them (eigenvalues, and
// vectors column by column) are compared with it. Nothing of the programs
// is called.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace kelmo::test {

// Eigenvalues of K u = l M u, ascending: cyclic Jacobi rotations on
// M^-1/2 K M^-1/2. k is n x n, column by column; m holds the n masses.
inline std::vector<double> reference_eigenvalues(int n, const std::vector<double>& k, const std::vector<double>& m) {
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<double> a(un * un);
  auto A = [&](std::size_t i, std::size_t j) -> double& { return a[i + j * un]; };
  for (std::size_t j = 0; j < un; ++j)
    for (std::size_t i = 0; i < un; ++i)
      A(i, j) = 0.5 * (k[i + j * un] + k[j + i * un]) / std::sqrt(m[i] * m[j]);
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, all = 0.0;
    for (std::size_t j = 0; j < un; ++j)
      for (std::size_t i = 0; i < un; ++i) {
        all += A(i, j) * A(i, j);
        if (i != j) off += A(i, j) * A(i, j);
      }
    if (off <= 1e-34 * all) break;
    for (std::size_t p = 0; p + 1 < un; ++p)
      for (std::size_t q = p + 1; q < un; ++q) {
        if (A(p, q) == 0.0) continue;
        const double theta = (A(q, q) - A(p, p)) / (2.0 * A(p, q));
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (std::size_t r = 0; r < un; ++r) {  // columns p and q
          const double rp = A(r, p), rq = A(r, q);
          A(r, p) = c * rp - s * rq;
          A(r, q) = s * rp + c * rq;
        }
        for (std::size_t r = 0; r < un; ++r) {  // rows p and q
          const double pr = A(p, r), qr = A(q, r);
          A(p, r) = c * pr - s * qr;
          A(q, r) = s * pr + c * qr;
        }
      }
  }
  std::vector<double> l(un);
  for (std::size_t i = 0; i < un; ++i) l[i] = A(i, i);
  std::sort(l.begin(), l.end());
  return l;
}

// The mode set (values ascending, vr n x n column by column) against the
// problem K u = l M u:
// - each eigenvalue equals the reference to 1e-12, relative;
// - each vector has unit length and is an eigenvector: |K u - l M u| at
//   most 1e-12 |K| |u| (largest entries);
// - any two vectors are mass-orthogonal to 1e-10 (u_i' M u_j over the
//   square root of u_i' M u_i u_j' M u_j);
// and so the vectors of a repeated eigenvalue, as many as its multiplicity,
// independent and each an eigenvector, span its eigenspace. Returns the
// multiplicities of the reference eigenvalues (those within 1e-9 of each
// other, relative, counting as one).
inline std::vector<int> expect_modes(int n, const std::vector<double>& k, const std::vector<double>& m,
                                     const std::vector<double>& values, const std::vector<double>& vr) {
  const std::size_t un = static_cast<std::size_t>(n);
  const std::vector<double> ref = reference_eigenvalues(n, k, m);
  EXPECT_EQ(values.size(), un);
  EXPECT_EQ(vr.size(), un * un);
  if (values.size() != un || vr.size() != un * un) return {};
  double knorm = 0.0;
  for (double v : k) knorm = std::max(knorm, std::fabs(v));
  auto col = [&](std::size_t j) { return vr.data() + j * un; };
  for (std::size_t j = 0; j < un; ++j) {
    SCOPED_TRACE("mode " + std::to_string(j + 1));
    EXPECT_NEAR(values[j], ref[j], 1e-12 * std::fabs(ref[j]));
    const double* u = col(j);
    double len = 0.0, umax = 0.0, rmax = 0.0;
    for (std::size_t i = 0; i < un; ++i) {
      len += u[i] * u[i];
      umax = std::max(umax, std::fabs(u[i]));
      double ku = 0.0;
      for (std::size_t c = 0; c < un; ++c) ku += k[i + c * un] * u[c];
      rmax = std::max(rmax, std::fabs(ku - values[j] * m[i] * u[i]));
    }
    EXPECT_NEAR(len, 1.0, 1e-14);
    EXPECT_LE(rmax, 1e-12 * knorm * umax);
    for (std::size_t q = 0; q < j; ++q) {
      const double* w = col(q);
      double uw = 0.0, uu = 0.0, ww = 0.0;
      for (std::size_t i = 0; i < un; ++i) {
        uw += m[i] * u[i] * w[i];
        uu += m[i] * u[i] * u[i];
        ww += m[i] * w[i] * w[i];
      }
      EXPECT_LE(std::fabs(uw) / std::sqrt(uu * ww), 1e-10) << "against mode " << q + 1;
    }
  }
  std::vector<int> multiplicity;
  for (std::size_t j = 0; j < un; ++j) {
    if (j > 0 && ref[j] - ref[j - 1] <= 1e-9 * std::fabs(ref[j]))
      ++multiplicity.back();
    else
      multiplicity.push_back(1);
  }
  return multiplicity;
}

}  // namespace kelmo::test

// heqrvd on random matrices of orders 3 to 200 with well separated
// eigenvalues (symmetric, non-symmetric with complex pairs, condensed
// building systems M^-1 K) and on plain uniform random matrices, checked in
// the manner of the LAPACK test suite: for every eigenpair
// ||A v - lambda v|| / (n ||A|| eps) < 100, every eigenvalue within the same
// ratio of LAPACK's dgeev, unit vectors, the requested order of moduli, and
// the layout of conjugate pairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "eigen_support.h"
#include "numlib.h"

extern "C" void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
                       double* wr, double* wi, double* vl, const int* ldvl, double* vr,
                       const int* ldvr, double* work, const int* lwork, int* info,
                       std::size_t jobvl_len, std::size_t jobvr_len);

namespace kelmo::numlib::test {
namespace {

constexpr double kThreshold = 100.0;

std::vector<cplx> lapack_eigenvalues(const Square& m) {
  const int n = m.n;
  std::vector<double> a = m.v;
  std::vector<double> wr(n), wi(n), work(1);
  double dummy = 0.0;
  const int one = 1;
  int lwork = -1;
  int info = 0;
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, work.data(),
         &lwork, &info, 1, 1);
  lwork = static_cast<int>(work[0]);
  work.resize(static_cast<std::size_t>(lwork));
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, work.data(),
         &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<cplx> out(n);
  for (int i = 0; i < n; ++i) out[i] = {wr[i], wi[i]};
  return out;
}

enum class Family { Symmetric, NonSymmetric, Building, Uniform };

std::string family_name(Family f) {
  switch (f) {
    case Family::Symmetric: return "Symmetric";
    case Family::NonSymmetric: return "NonSymmetric";
    case Family::Building: return "Building";
    case Family::Uniform: return "Uniform";
  }
  return "";
}

// Symmetric: Q D Q^T with eigenvalues at least 0.5 apart, of both signs.
Square symmetric_matrix(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> jitter(-0.25, 0.25);
  Square d(n);
  for (int i = 1; i <= n; ++i) d(i, i) = (i - 0.5 * n - 0.3) + jitter(rng);
  return similar(random_orthogonal(n, rng), d);
}

// Non-symmetric with complex pairs: Q T Q^T with T upper quasi-triangular,
// random coupling above its diagonal blocks, the eigenvalues on a unit grid
// of the complex plane (real ones, and pairs a +- bi as the non-normal block
// [[a, b c], [-b / c, a]]).
Square nonsymmetric_matrix(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::uniform_real_distribution<double> skew(0.5, 2.0);
  std::uniform_int_distribution<int> height(1, 3);
  Square t(n);
  std::vector<int> columns(n);
  for (int i = 0; i < n; ++i) columns[i] = i - n / 2;
  std::shuffle(columns.begin(), columns.end(), rng);
  int i = 1;
  int next = 0;
  while (i <= n) {
    const double a = columns[next++];
    if (i < n && (i % 3 != 0)) {
      const double b = height(rng);
      const double c = skew(rng);
      t(i, i) = a;
      t(i + 1, i + 1) = a;
      t(i, i + 1) = b * c;
      t(i + 1, i) = -b / c;
      i += 2;
    } else {
      t(i, i) = a;
      i += 1;
    }
  }
  for (int c = 2; c <= n; ++c)
    for (int r = 1; r < c; ++r)
      if (t(r, c) == 0.0 && t(c, r) == 0.0) t(r, c) = u(rng);
  return similar(random_orthogonal(n, rng), t);
}

// Condensed building system M^-1 K: M diagonal positive, K symmetric
// positive definite with separated eigenvalues.
Square building_matrix(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> mass(1.0, 4.0);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  Square d(n);
  for (int i = 1; i <= n; ++i) d(i, i) = 50.0 * (i + jitter(rng));
  Square k = similar(random_orthogonal(n, rng), d);
  for (int i = 1; i <= n; ++i) {
    const double m = mass(rng);
    for (int j = 1; j <= n; ++j) k(i, j) /= m;
  }
  return k;
}

// Entries uniform in [-1, 1]: mostly complex pairs, no constructed spectrum.
Square uniform_matrix(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square a(n);
  for (double& x : a.v) x = u(rng);
  return a;
}

Square make_matrix(Family f, int n, std::mt19937_64& rng) {
  switch (f) {
    case Family::Symmetric: return symmetric_matrix(n, rng);
    case Family::NonSymmetric: return nonsymmetric_matrix(n, rng);
    case Family::Building: return building_matrix(n, rng);
    case Family::Uniform: return uniform_matrix(n, rng);
  }
  return Square(n);
}

struct ResidualCase {
  Family family;
  int n;
  int ier_in;
};

class HeqrvdResiduals : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(HeqrvdResiduals, EveryEigenpair) {
  const ResidualCase& c = GetParam();
  std::mt19937_64 rng(1000 + 7 * c.n + static_cast<int>(c.family));
  const Square a = make_matrix(c.family, c.n, rng);
  const int n = a.n;
  const EigenRun r(a, n, c.ier_in);
  ASSERT_EQ(r.ier, 0);

  const double scale = n * one_norm(a) * DBL_EPSILON;
  // Eigenvalues against dgeev's, each matched to the nearest unused one.
  std::vector<cplx> ref = lapack_eigenvalues(a);
  std::vector<bool> used(n, false);
  double worst_value = 0.0;
  for (int k = 1; k <= n; ++k) {
    int best = -1;
    for (int q = 0; q < n; ++q)
      if (!used[q] && (best < 0 || std::abs(ref[q] - r.lambda(k)) < std::abs(ref[best] - r.lambda(k))))
        best = q;
    used[best] = true;
    worst_value = std::max(worst_value, std::abs(ref[best] - r.lambda(k)) / scale);
  }
  EXPECT_LT(worst_value, kThreshold);

  double worst_residual = 0.0;
  int complex_count = 0;
  for (int k = 1; k <= n; ++k) {
    worst_residual = std::max(worst_residual, residual_ratio(a, r, k));
    EXPECT_NEAR(r.vec_norm(k), 1.0, kThreshold * n * DBL_EPSILON) << k;
    if (r.ei[k - 1] == 0.0) {
      for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(r.VI(i, k), 0.0) << k;
      }
    } else {
      ++complex_count;
      // The conjugate member's column holds the conjugate vector; up to 16
      // eigenvalues the pair is adjacent, positive member first.
      const int p = partner_of(r, k);
      ASSERT_NE(p, 0) << k;
      if (n <= 16 && r.ei[k - 1] > 0.0) {
        ASSERT_EQ(p, k + 1) << k;
      }
      for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(r.VR(i, p), r.VR(i, k));
        ASSERT_EQ(r.VI(i, p), -r.VI(i, k));
      }
    }
    if (k > 1 && c.ier_in < 0) {
      EXPECT_LE(std::norm(r.lambda(k - 1)), std::norm(r.lambda(k)));
    }
    if (k > 1 && c.ier_in > 0) {
      EXPECT_GE(std::norm(r.lambda(k - 1)), std::norm(r.lambda(k)));
    }
  }
  EXPECT_LT(worst_residual, kThreshold);
  if (c.family == Family::NonSymmetric || c.family == Family::Uniform) {
    EXPECT_GT(complex_count, 0);
  } else {
    EXPECT_EQ(complex_count, 0);
  }
  RecordProperty("worst_residual_ratio", std::to_string(worst_residual));
  RecordProperty("worst_eigenvalue_ratio", std::to_string(worst_value));
}

std::vector<ResidualCase> residual_cases() {
  std::vector<ResidualCase> out;
  for (Family f : {Family::Symmetric, Family::NonSymmetric, Family::Building})
    for (int n : {3, 4, 5, 8, 16, 17, 33, 64, 120, 200}) out.push_back({f, n, -1});
  for (int n : {7, 50, 150}) out.push_back({Family::Uniform, n, -1});
  // The other sort requests on a few orders.
  for (Family f : {Family::Symmetric, Family::NonSymmetric})
    for (int n : {6, 40})
      for (int ier : {0, 1}) out.push_back({f, n, ier});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Random, HeqrvdResiduals, ::testing::ValuesIn(residual_cases()),
                         [](const auto& info) {
                           const ResidualCase& c = info.param;
                           const char* order = c.ier_in < 0 ? "Ascending"
                                               : c.ier_in == 0 ? "Unsorted"
                                                               : "Descending";
                           return family_name(c.family) + std::to_string(c.n) + order;
                         });

}  // namespace
}  // namespace kelmo::numlib::test

// heqrvd on small matrices whose results are known exactly: argument checks,
// the zero matrix, the 2 x 2 block formulas, the sort request, the layout of
// the eigenvectors, the reduction's pivot rules, the sweep limit, and
// conjugate pairs that a sort of more than 16 values leaves apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "eigen_support.h"
#include "heqrvd_detail.h"
#include "numlib.h"

namespace kelmo::numlib::test {
namespace {

const Square kRotation = from_rows(3, {0, -1, 0, 1, 0, 0, 0, 0, 2});

// ---- Argument checks and the zero matrix ----------------------------------

struct BadCall {
  const char* name;
  int n, lda, nvec;
  double eps;
};

class HeqrvdRejects : public ::testing::TestWithParam<BadCall> {};

TEST_P(HeqrvdRejects, WithStatus30000AndWritesNothingElse) {
  const BadCall& b = GetParam();
  constexpr std::size_t kRoom = 64;  // more than any of the calls could touch
  std::vector<double> a(kRoom, 1.5), er(kRoom, kSentinel), ei(kRoom, kSentinel);
  std::vector<double> vr(kRoom, kSentinel), vi(kRoom, kSentinel);
  std::vector<int> w1(kRoom, -7);
  std::vector<cplx> w2(kRoom, cplx(kSentinel, 0.0));
  int ier = -1;
  heqrvd(a.data(), b.lda, b.n, er.data(), ei.data(), vr.data(), vi.data(), b.nvec, b.eps,
         w1.data(), w2.data(), ier);
  EXPECT_EQ(ier, kInvalidArguments);
  EXPECT_EQ(a, std::vector<double>(kRoom, 1.5));
  for (const auto* v : {&er, &ei, &vr, &vi}) EXPECT_EQ(*v, std::vector<double>(kRoom, kSentinel));
  EXPECT_EQ(w1, std::vector<int>(kRoom, -7));
}

INSTANTIATE_TEST_SUITE_P(Arguments, HeqrvdRejects,
                         ::testing::Values(BadCall{"OrderTwo", 2, 2, 2, 1e-16},
                                           BadCall{"OrderAboveLeadingDimension", 4, 3, 3, 1e-16},
                                           BadCall{"TooManyVectors", 3, 3, 4, 1e-16},
                                           BadCall{"NegativeVectorCount", 3, 3, -1, 1e-16},
                                           BadCall{"ZeroEps", 3, 3, 3, 0.0},
                                           BadCall{"NegativeEps", 3, 3, 3, -1e-16}),
                         [](const auto& info) { return info.param.name; });

TEST(Heqrvd, ZeroMatrixGivesStatus1AndWritesNothingElse) {
  const EigenRun r(Square(3), 3, -1);
  EXPECT_EQ(r.ier, 1);
  EXPECT_EQ(r.a, std::vector<double>(9, 0.0));
  EXPECT_EQ(r.er, std::vector<double>(3, kSentinel));
  EXPECT_EQ(r.ei, std::vector<double>(3, kSentinel));
  EXPECT_EQ(r.vr, std::vector<double>(r.vr.size(), kSentinel));
  EXPECT_EQ(r.vi, std::vector<double>(r.vi.size(), kSentinel));
  EXPECT_EQ(r.w1, std::vector<int>(6, -7));
}

// ---- Eigenvalues of 1 x 1 and 2 x 2 blocks, sort request -------------------

struct ValueCase {
  const char* name;
  Square a;
  int ier_in;
  std::vector<double> er, ei;
};

class HeqrvdValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(HeqrvdValues, InTheRequestedOrder) {
  const ValueCase& c = GetParam();
  const EigenRun r(c.a, 0, c.ier_in);
  ASSERT_EQ(r.ier, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(r.er[k], c.er[k], 1e-14) << k;
    EXPECT_NEAR(r.ei[k], c.ei[k], 1e-14) << k;
  }
}

const double kRoot33 = std::sqrt(33.0);
const double kBig = (5 + kRoot33) / 2;
const double kNegBig = (-5 - kRoot33) / 2;

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeqrvdValues,
    ::testing::Values(
        ValueCase{"PairUnsorted", kRotation, 0, {0, 0, 2}, {1, -1, 0}},
        ValueCase{"PairAscending", kRotation, -1, {0, 0, 2}, {1, -1, 0}},
        ValueCase{"PairDescending", kRotation, 1, {2, 0, 0}, {0, 1, -1}},
        ValueCase{"RealRootsLargerFirst", from_rows(3, {1, 2, 0, 3, 4, 0, 0, 0, -10}), 0,
                  {kBig, -2 / kBig, -10}, {0, 0, 0}},
        ValueCase{"RealRootsAscending", from_rows(3, {1, 2, 0, 3, 4, 0, 0, 0, -10}), -5,
                  {-2 / kBig, kBig, -10}, {0, 0, 0}},
        ValueCase{"NegativeTrace", from_rows(3, {-1, 2, 0, 3, -4, 0, 0, 0, 1}), 0,
                  {kNegBig, -2 / kNegBig, 1}, {0, 0, 0}},
        ValueCase{"DoubleRoot", from_rows(3, {2, 1, 0, -1, 0, 0, 0, 0, 5}), 0, {1, 1, 5},
                  {0, 0, 0}},
        ValueCase{"Diagonal", from_rows(3, {3, 0, 0, 0, -1, 0, 0, 0, 2}), 0, {3, -1, 2},
                  {0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(Heqrvd, EigenvaluesOnlyLeavesVectorsUntouched) {
  const EigenRun r(kRotation, 0, 0);
  ASSERT_EQ(r.ier, 0);
  EXPECT_EQ(r.er, (std::vector<double>{0, 0, 2}));
  EXPECT_EQ(r.ei, (std::vector<double>{1, -1, 0}));
  EXPECT_EQ(r.vr, std::vector<double>(r.vr.size(), kSentinel));
  EXPECT_EQ(r.vi, std::vector<double>(r.vi.size(), kSentinel));
}

// ---- Eigenvectors and their layout ----------------------------------------

TEST(Heqrvd, DiagonalMatrixGivesUnitVectors) {
  const EigenRun r(from_rows(3, {1, 0, 0, 0, 2, 0, 0, 0, 3}), 3, 0);
  ASSERT_EQ(r.ier, 0);
  EXPECT_EQ(r.er, (std::vector<double>{1, 2, 3}));
  for (int j = 1; j <= 3; ++j) {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(r.VR(i, j), i == j ? 1.0 : 0.0, 1e-15) << i << "," << j;
      EXPECT_EQ(r.VI(i, j), 0.0);
    }
    EXPECT_GT(r.VR(j, j), 0.0);
  }
}

TEST(Heqrvd, ConjugatePairFillsTwoColumns) {
  const EigenRun r(kRotation, 3, 0);
  ASSERT_EQ(r.ier, 0);
  // Column 1 is proportional to (1, -i, 0): component 2 = -i component 1.
  EXPECT_NEAR(r.vec_norm(1), 1.0, 1e-15);
  EXPECT_NEAR(std::abs(r.vec(2, 1) + cplx(0, 1) * r.vec(1, 1)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(r.vec(3, 1)), 0.0, 1e-15);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(r.VR(i, 2), r.VR(i, 1));
    EXPECT_EQ(r.VI(i, 2), -r.VI(i, 1));
    EXPECT_NEAR(r.VR(i, 3), i == 3 ? 1.0 : 0.0, 1e-15);
    EXPECT_EQ(r.VI(i, 3), 0.0);
  }
}

TEST(Heqrvd, OneVectorOfAPairStillWritesItsConjugate) {
  const EigenRun r(kRotation, 1, 0);
  ASSERT_EQ(r.ier, 0);
  EXPECT_NEAR(r.vec_norm(1), 1.0, 1e-15);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(r.VR(i, 2), r.VR(i, 1));
    EXPECT_EQ(r.VI(i, 2), -r.VI(i, 1));
  }
  EXPECT_TRUE(r.vr_untouched(3));
}

TEST(Heqrvd, DefectiveDoubleRootGetsTwoRealVectors) {
  const Square a = from_rows(3, {2, 1, 0, -1, 0, 0, 0, 0, 5});
  const EigenRun r(a, 3, 0);
  ASSERT_EQ(r.ier, 0);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NEAR(r.vec_norm(k), 1.0, 1e-15);
    // The only eigenvector of the Jordan block is (1, -1) / sqrt(2).
    EXPECT_NEAR(std::abs(r.VR(1, k) + r.VR(2, k)), 0.0, 1e-7) << k;
    EXPECT_NEAR(std::abs(r.VR(1, k)), std::sqrt(0.5), 1e-7) << k;
    EXPECT_NEAR(r.VR(3, k), 0.0, 1e-15);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(r.VI(i, k), 0.0);
  }
}

// A 20 x 20 matrix with complex pairs: repeated calls, and EPS values that
// both act as 2e-16, give bit-identical results.
TEST(Heqrvd, RepeatedCallsGiveIdenticalResults) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square a(20);
  for (double& x : a.v) x = u(rng);
  const EigenRun first(a, 20, -1, 1e-16);
  const EigenRun again(a, 20, -1, 1e-16);
  const EigenRun other_eps(a, 20, -1, 2e-16);
  ASSERT_EQ(first.ier, 0);
  EXPECT_GT(std::count_if(first.ei.begin(), first.ei.end(), [](double x) { return x != 0.0; }), 0);
  for (const EigenRun* r : {&again, &other_eps}) {
    EXPECT_EQ(r->ier, 0);
    EXPECT_EQ(r->er, first.er);
    EXPECT_EQ(r->ei, first.ei);
    EXPECT_EQ(r->vr, first.vr);
    EXPECT_EQ(r->vi, first.vi);
    EXPECT_EQ(r->a, first.a);
  }
}

// Rows below N of A, VR and VI belong to the caller: a leading dimension
// above the order leaves them alone and changes no result. A uniform matrix
// has real and complex eigenvalues in turn, so the factorisations of both
// kinds take their turns in VI.
TEST(Heqrvd, LeadingDimensionAboveOrderChangesNothing) {
  constexpr int kOrder = 45;
  constexpr int kLead = 49;
  std::mt19937_64 rng(45);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square a(kOrder);
  for (double& x : a.v) x = u(rng);
  const EigenRun tight(a, kOrder, -1);
  const EigenRun wide(a, kOrder, -1, 1e-16, kLead);
  ASSERT_EQ(tight.ier, 0);
  ASSERT_EQ(wide.ier, 0);
  EXPECT_GT(std::count(tight.ei.begin(), tight.ei.end(), 0.0), 0);
  EXPECT_GT(std::count_if(tight.ei.begin(), tight.ei.end(), [](double x) { return x != 0.0; }), 0);
  EXPECT_EQ(wide.er, tight.er);
  EXPECT_EQ(wide.ei, tight.ei);
  for (int k = 1; k <= kOrder + 1; ++k) {
    for (int i = 1; i <= kLead; ++i) {
      if (i > kOrder) {
        ASSERT_EQ(wide.VR(i, k), kSentinel) << i << "," << k;
        ASSERT_EQ(wide.VI(i, k), kSentinel) << i << "," << k;
        if (k <= kOrder) {
          ASSERT_EQ(wide.a[static_cast<std::size_t>(k - 1) * kLead + (i - 1)], kSentinel);
        }
      } else if (k <= kOrder) {
        ASSERT_EQ(wide.VR(i, k), tight.VR(i, k)) << i << "," << k;
        ASSERT_EQ(wide.VI(i, k), tight.VI(i, k)) << i << "," << k;
        ASSERT_EQ(wide.a[static_cast<std::size_t>(k - 1) * kLead + (i - 1)],
                  tight.a[static_cast<std::size_t>(k - 1) * kOrder + (i - 1)]);
      }
    }
  }
}

// ---- Reduction pivot rules ------------------------------------------------

struct PivotCase {
  const char* name;
  Square a;
  int pivot_row;  // W1(1)
  std::vector<double> column1;  // column 1 of A on return
};

class HeqrvdReduction : public ::testing::TestWithParam<PivotCase> {};

TEST_P(HeqrvdReduction, PivotRowAndStoredColumn) {
  const PivotCase& c = GetParam();
  const EigenRun r(c.a, 3, 0);
  ASSERT_EQ(r.ier, 0);
  EXPECT_EQ(r.w1[0], c.pivot_row);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.a[i], c.column1[i]) << i;
  for (int k = 1; k <= 3; ++k) EXPECT_LT(residual_ratio(c.a, r, k), 100.0) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Pivots, HeqrvdReduction,
    ::testing::Values(
        // Entries below TOL: the step is skipped and column 1 kept as it is.
        PivotCase{"SmallColumnSkipsTheStep",
                  from_rows(3, {1, 2, 3, 1e-20, 1, 1, -1e-20, 1, 4}), 0, {1, 1e-20, -1e-20}},
        // Equal magnitudes: the upper row wins, nothing is exchanged.
        PivotCase{"EqualCandidatesTakeTheUpperRow", from_rows(3, {1, 2, 3, 2, 1, 1, -2, 1, 4}), 2,
                  {1, 2, 1}},
        PivotCase{"LargerLowerRowIsExchanged", from_rows(3, {1, 2, 3, 1, 1, 1, -2, 1, 4}), 3,
                  {1, -2, 0.5}}),
    [](const auto& info) { return info.param.name; });

// ---- Sweep limit ----------------------------------------------------------

// A skew-symmetric tridiagonal matrix (eigenvalues 0 and +-i sqrt(2)): with
// no exceptional shift the double-shift sweeps make no progress on it, and
// the sweep limit ends the call.
TEST(Heqrvd, SweepLimitLeavesResultsUntouched) {
  const Square a = from_rows(3, {0, 1, 0, -1, 0, 1, 0, -1, 0});
  const EigenRun r(a, 3, -1);
  EXPECT_EQ(r.ier, 2);
  EXPECT_EQ(r.er, std::vector<double>(3, kSentinel));
  EXPECT_EQ(r.ei, std::vector<double>(3, kSentinel));
  EXPECT_EQ(r.vr, std::vector<double>(r.vr.size(), kSentinel));
}

// ---- Conjugate pairs apart after a sort of more than 16 values -------------

// Upper quasi-triangular matrix with the given 1 x 1 and 2 x 2 diagonal
// blocks (real value r, or pair a +- bi as [[a, b], [-b, a]]) and small
// random entries above them: the QR iteration splits at every block and the
// eigenvalues come out exactly.
struct Block {
  double a, b;  // b = 0: the real eigenvalue a
};

Square quasi_triangular(const std::vector<Block>& blocks, std::mt19937_64& rng) {
  int n = 0;
  for (const Block& b : blocks) n += b.b == 0.0 ? 1 : 2;
  Square t(n);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  int i = 1;
  for (const Block& b : blocks) {
    t(i, i) = b.a;
    if (b.b != 0.0) {
      t(i + 1, i + 1) = b.a;
      t(i, i + 1) = b.b;
      t(i + 1, i) = -b.b;
      i += 2;
    } else {
      i += 1;
    }
  }
  for (int c = 2; c <= n; ++c)
    for (int r = 1; r < c; ++r)
      if (t(r, c) == 0.0 && t(c, r) == 0.0) t(r, c) = u(rng);
  return t;
}

class HeqrvdUnpairedSort : public ::testing::TestWithParam<int> {};

// Eigenvalues of equal modulus 5 (3 +- 4i, 4 +- 3i, -3 +- 4i, -4 +- 3i, +-5i, 5, -5)
// beside others: the quicksort of the 25 keys separates some pairs and puts
// the negative member of others first. Every requested column must still
// hold a unit eigenvector of its own eigenvalue, the conjugate member's
// column the conjugate vector, and nothing outside the arrays is touched.
TEST_P(HeqrvdUnpairedSort, EveryColumnHoldsItsOwnVector) {
  const int ier_in = GetParam();
  std::mt19937_64 rng(31);
  const std::vector<Block> blocks{{3, 4}, {5, 0},  {4, 3},  {-3, 4}, {1, 1},  {0, 5},
                                  {-5, 0}, {3, 4}, {4, -3}, {7, 0},  {0, 5},  {-4, 3},
                                  {5, 0},  {3, 4}, {2, 0}};
  const Square a = quasi_triangular(blocks, rng);
  const int n = a.n;
  ASSERT_EQ(n, 25);
  const int lda = n + 2;

  const EigenRun all(a, n, ier_in, 1e-16, lda);
  ASSERT_EQ(all.ier, 0);
  int apart = 0;
  int negative_first = 0;
  for (int k = 1; k <= n; ++k) {
    if (all.ei[k - 1] == 0.0) continue;
    const int p = partner_of(all, k);
    ASSERT_NE(p, 0) << k;
    if (p > k && p != k + 1) ++apart;
    if (p == k + 1 && all.ei[k - 1] < 0.0) ++negative_first;
  }
  ASSERT_GT(apart, 0);
  ASSERT_GT(negative_first, 0);

  for (int nvec = 0; nvec <= n; ++nvec) {
    const EigenRun r(a, nvec, ier_in, 1e-16, lda);
    ASSERT_EQ(r.ier, 0);
    EXPECT_EQ(r.er, all.er);
    EXPECT_EQ(r.ei, all.ei);
    std::vector<bool> written(n + 2, false);
    for (int k = 1; k <= nvec; ++k) {
      written[k] = true;
      if (r.ei[k - 1] != 0.0) written[partner_of(r, k)] = true;
    }
    for (int k = 1; k <= n + 1; ++k) {
      if (!written[k]) {
        EXPECT_TRUE(r.vr_untouched(k)) << "nvec " << nvec << " column " << k;
        continue;
      }
      EXPECT_LT(residual_ratio(a, r, k), 100.0) << "nvec " << nvec << " column " << k;
      EXPECT_NEAR(r.vec_norm(k), 1.0, 1e-14);
      for (int i = n + 1; i <= lda; ++i) {
        EXPECT_EQ(r.VR(i, k), kSentinel);
        EXPECT_EQ(r.VI(i, k), kSentinel);
      }
      // The vectors do not depend on how many follow them.
      for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(r.VR(i, k), all.VR(i, k)) << k;
        ASSERT_EQ(r.VI(i, k), all.VI(i, k)) << k;
      }
      if (r.ei[k - 1] == 0.0) {
        for (int i = 1; i <= n; ++i) EXPECT_EQ(r.VI(i, k), 0.0);
      } else {
        const int p = partner_of(r, k);
        for (int i = 1; i <= n; ++i) {
          EXPECT_EQ(r.VR(i, p), r.VR(i, k));
          EXPECT_EQ(r.VI(i, p), -r.VI(i, k));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SortRequests, HeqrvdUnpairedSort, ::testing::Values(-1, 1),
                         [](const auto& info) {
                           return info.param < 0 ? "Ascending" : "Descending";
                         });

// The modulus that the complex inverse iteration compares its pivots by,
// computed from sqrt alone: exact where the answer is exact, at every
// scale, where the plain sqrt(re^2 + im^2) overflows to infinity or
// underflows to zero, and within one unit in the last place elsewhere.
TEST(PivotModulus, ExactAtEveryScaleAndNoOverflowOrUnderflow) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double re, im, want;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},
      {3.0, -4.0, 5.0},
      {-5.0, 12.0, 13.0},
      {0.0, -2.5, 2.5},
      {3.0 * 0x1p600, 4.0 * 0x1p600, 5.0 * 0x1p600},  // the squares overflow
      {3.0 * 0x1p-600, 4.0 * 0x1p-600, 5.0 * 0x1p-600},  // the squares underflow to zero
      {0x1p1023, 0x1p1023, 0x1p1023 * std::sqrt(2.0)},
      {1e300, 1e-300, 1e300},
      {kInf, 1.0, kInf},
      {1.0, -kInf, kInf},
      {kInf, kNaN, kInf},
      {kNaN, 1.0, kNaN},
      {1.0, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.re << " " << c.im);
    const double m = detail::modulus(c.re, c.im);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(m)) << m;
    else
      EXPECT_EQ(m, c.want);
  }
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-1000, 1000);
  for (int t = 0; t < 20000; ++t) {
    const double re = std::ldexp(mant(gen), expo(gen));
    const double im = std::ldexp(mant(gen), expo(gen) / 8);
    const double want = std::hypot(re, im);
    const double m = detail::modulus(re, im);
    ASSERT_LE(std::fabs(m - want), std::nextafter(want, kInf) - want) << re << " " << im;
  }
}

}  // namespace
}  // namespace kelmo::numlib::test

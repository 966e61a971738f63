// The 3 x 3 cofactor inverse and the Gauss-Jordan inverse of order N.
#include "inverses.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kelmo::m33inv;
using kelmo::matrixinv;

using Mat3 = std::array<double, 9>;

// Column-major 3 x 3 from its rows.
Mat3 rows3(std::array<double, 3> r1, std::array<double, 3> r2, std::array<double, 3> r3) {
  return {r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]};
}

struct M33Case {
  std::string name;
  Mat3 a;
  bool ok;
  Mat3 inverse;  // expected AINV
};
void PrintTo(const M33Case& c, std::ostream* os) { *os << c.name; }

class M33Inv : public testing::TestWithParam<M33Case> {};

TEST_P(M33Inv, GivesInverseOrZerosWithFlag) {
  const M33Case& c = GetParam();
  const Mat3 a_before = c.a;
  Mat3 ainv;
  ainv.fill(99.0);  // whatever was there is replaced
  bool ok = !c.ok;
  m33inv(c.a, ainv, ok);
  EXPECT_EQ(ok, c.ok);
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(ainv[k], c.inverse[k], 4e-15 * std::fabs(c.inverse[k])) << "entry " << k;
  EXPECT_EQ(c.a, a_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, M33Inv,
    testing::Values(
        M33Case{"Identity", rows3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), true,
                rows3({1, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        // The limit itself counts as singular.
        M33Case{"DeterminantAtLimit", rows3({1.0e-10, 0, 0}, {0, 1, 0}, {0, 0, 1}), false, Mat3{}},
        M33Case{"DeterminantAboveLimit", rows3({2.0e-10, 0, 0}, {0, 1, 0}, {0, 0, 1}), true,
                rows3({5.0e9, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        M33Case{"EqualColumns", rows3({1, 1, 1}, {2, 2, 2}, {3, 3, 3}), false, Mat3{}},
        // det = 1: rows (2, 1, 0), (1, 1, 0), (0, 0, 1) has inverse rows
        // (1, -1, 0), (-1, 2, 0), (0, 0, 1).
        M33Case{"General", rows3({2, 1, 0}, {1, 1, 0}, {0, 0, 1}), true,
                rows3({1, -1, 0}, {-1, 2, 0}, {0, 0, 1})},
        // The frequency fit of w = 1, 2, 3: column j is (1/wj, wj, wj^3).
        M33Case{"FrequencyFit", Mat3{1, 1, 1, 0.5, 2, 8, 1.0 / 3, 3, 27}, true,
                Mat3{1.5, -1.2, 0.3, -13.0 / 24, 4.0 / 3, -0.375, 1.0 / 24, -2.0 / 15, 0.075}}),
    [](const testing::TestParamInfo<M33Case>& i) { return i.param.name; });

TEST(M33Inv, FrequencyFitInverseTimesMatrixIsIdentity) {
  const Mat3 a{1, 1, 1, 0.5, 2, 8, 1.0 / 3, 3, 27};
  Mat3 ainv;
  bool ok = false;
  m33inv(a, ainv, ok);
  ASSERT_TRUE(ok);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += ainv[k * 3 + i] * a[j * 3 + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
    }
}

TEST(M33Inv, NanDeterminantPassesTheTest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Mat3 a = rows3({nan, 0, 0}, {0, 1, 0}, {0, 0, 1});
  Mat3 ainv{};
  bool ok = false;
  m33inv(a, ainv, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::isnan(ainv[0]));
}

// ---- matrixinv ----------------------------------------------------------

// Column-major n x n from its rows.
std::vector<double> from_rows(const std::vector<std::vector<double>>& r) {
  const std::size_t n = r.size();
  std::vector<double> a(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[j * n + i] = r[i][j];
  return a;
}

std::vector<double> identity(int n) {
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) a[static_cast<std::size_t>(k) * n + k] = 1.0;
  return a;
}

struct InvCase {
  std::string name;
  std::vector<std::vector<double>> a;
  std::vector<std::vector<double>> inverse;
};
void PrintTo(const InvCase& c, std::ostream* os) { *os << c.name; }

class MatrixInv : public testing::TestWithParam<InvCase> {};

// B holds the inverse and A ends as the identity, exactly.
TEST_P(MatrixInv, GivesInverseAndLeavesIdentity) {
  const InvCase& c = GetParam();
  const int n = static_cast<int>(c.a.size());
  std::vector<double> a = from_rows(c.a);
  std::vector<double> b(a.size(), 7.0);
  matrixinv(a.data(), b.data(), n);
  const std::vector<double> expected = from_rows(c.inverse);
  for (std::size_t k = 0; k < b.size(); ++k) {
    ASSERT_TRUE(std::isfinite(b[k])) << "entry " << k;
    EXPECT_NEAR(b[k], expected[k], 1e-15) << "entry " << k;
  }
  EXPECT_EQ(a, identity(n));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixInv,
    testing::Values(InvCase{"OrderOne", {{4.0}}, {{0.25}}},
                    InvCase{"Exchange", {{0, 1}, {1, 0}}, {{0, 1}, {1, 0}}},
                    // The diagonal -4 has the larger magnitude: no exchange.
                    InvCase{"LargerMagnitudeOnDiagonal",
                            {{-4, 1}, {2, 1}},
                            {{-1.0 / 6, 1.0 / 6}, {1.0 / 3, 2.0 / 3}}},
                    // A zero diagonal over a negative entry: the largest magnitude is
                    // below, so the rows are exchanged and the inverse is finite.
                    InvCase{"ZeroOverNegative", {{0, 1}, {-1, 0}}, {{0, -1}, {1, 0}}},
                    InvCase{"ZeroOverNegatives3",
                            {{0, 1, 0}, {-2, 0, 0}, {-1, 0, 4}},
                            {{0, -0.5, 0}, {1, 0, 0}, {0, -0.125, 0.25}}},
                    InvCase{"Diagonal",
                            {{2, 0, 0}, {0, 4, 0}, {0, 0, 8}},
                            {{0.5, 0, 0}, {0, 0.25, 0}, {0, 0, 0.125}}}),
    [](const testing::TestParamInfo<InvCase>& i) { return i.param.name; });

// A diagonal mass matrix with positive entries: the reciprocals exactly.
TEST(MatrixInv, DiagonalGivesExactReciprocals) {
  const std::vector<double> d{3.0, 7.0, 0.1, 123.456, 1e-3, 5e6};
  const int n = static_cast<int>(d.size());
  std::vector<double> a(d.size() * d.size(), 0.0);
  for (int k = 0; k < n; ++k) a[k * n + k] = d[k];
  std::vector<double> b(a.size());
  matrixinv(a.data(), b.data(), n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) EXPECT_EQ(b[j * n + i], i == j ? 1.0 / d[i] : 0.0);
}

// A general matrix with mixed signs and zeros on the diagonal: A B = I.
TEST(MatrixInv, GeneralMatrixTimesInverseIsIdentity) {
  const int n = 7;
  std::vector<double> a0(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      a0[j * n + i] =
          (i == j) ? 0.0 : std::sin(1.0 + 3.0 * i + 7.0 * j) * ((i + j) % 3 == 0 ? -4 : 1);
  std::vector<double> a = a0;
  std::vector<double> b(a.size());
  matrixinv(a.data(), b.data(), n);
  EXPECT_EQ(a, identity(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += a0[k * n + i] * b[j * n + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
}

// A singular matrix is not detected: non-finite values reach the output.
TEST(MatrixInv, SingularGivesNonFinite) {
  std::vector<double> a = from_rows({{1, 2}, {2, 4}});
  std::vector<double> b(4);
  matrixinv(a.data(), b.data(), 2);
  bool nonfinite = false;
  for (double v : b) nonfinite = nonfinite || !std::isfinite(v);
  EXPECT_TRUE(nonfinite);
}

TEST(MatrixInv, OrderZeroTouchesNothing) {
  double a = 5.0;
  double b = 6.0;
  matrixinv(&a, &b, 0);
  matrixinv(&a, &b, -3);
  EXPECT_EQ(a, 5.0);
  EXPECT_EQ(b, 6.0);
}

}  // namespace

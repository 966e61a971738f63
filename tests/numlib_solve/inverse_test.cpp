// Matrix inversion: minvd and invert.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numlib.h"
#include "solve_testutil.h"

namespace kelmo::numlib::test {
namespace {

// NaN serves both as an invalid EPS and as the fill of a matrix that invert must still survive.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Rows between the order and the leading dimension are filled with this value, so any write
// outside the n x n part shows up.
constexpr double kSentinel = 12345.0;

// ||A X - I||_1 / (n ||A||_1 ||X||_1 eps).
double inverse_ratio(const RMat& a, const RMat& x) {
  RMat r = product(a, x);
  for (int i = 1; i <= a.rows; ++i) r(i, i) -= 1.0;
  return norm1(r) / (a.rows * norm1(a) * norm1(x) * kEps);
}

// Copies the n x n part of x into a matrix of its own.
RMat square_part(const RMat& x, int n) {
  // Copies into a tight n x n matrix so that product and norm1 ignore the sentinel rows.
  RMat r(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) r(i, j) = x(i, j);
  return r;
}

struct MinvdBadCase {
  const char* what;
  int n;
  int lda;
  double eps;
};

TEST(Minvd, InvalidArgumentsLeaveMatrixUntouched) {
  // clang-format off
  const MinvdBadCase cases[] = {
      {"N = 0", 0, 3, 1e-10},           {"N = 1001", 1001, 1001, 1e-10},
      {"N = LDA + 1", 4, 3, 1e-10},     {"EPS = 0", 3, 3, 0.0},
      {"EPS negative", 3, 3, -1e-10},   {"EPS not a number", 3, 3, kNaN},
  };
  // clang-format on
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    // At least one row and column are allocated, so the n = 0 case still has storage to compare.
    // ier starts at -5 so that a missing status write is noticed.
    RMat a = random_matrix(std::max(c.lda, 1), std::max(c.n, 1), rng, 4.0);
    const std::vector<double> before = a.v;
    int ier = -5;
    minvd(a.data(), c.lda, c.n, c.eps, ier);
    EXPECT_EQ(ier, kInvalidArguments) << c.what;
    EXPECT_EQ(a.v, before) << c.what;
  }
}

struct MinvdExample {
  const char* what;
  int n;
  std::vector<double> rows;  // row by row
  double eps;
  int ier;
  std::vector<double> inverse;  // row by row, when ier = 0
};

TEST(Minvd, WorkedExamples) {
  // clang-format off
  const MinvdExample cases[] = {
      {"order 1", 1, {4.0}, 1e-10, 0, {0.25}},
      {"pivot exactly EPS is accepted", 1, {0.001}, 0.001, 0, {1000.0}},
      {"pivot just below EPS fails", 1, {0.000999}, 0.001, 1, {}},
      {"exchange of rows", 2, {0, 1, 1, 0}, 1e-10, 0, {0, 1, 1, 0}},
      {"general 2 x 2", 2, {2, 1, 4, 3}, 1e-10, 0, {1.5, -0.5, -2, 1}},
      {"singular: step 2 fails", 2, {1, 2, 2, 4}, 1e-10, 2, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    RMat a(c.n, c.n);
    for (int i = 1; i <= c.n; ++i)
      for (int j = 1; j <= c.n; ++j) a(i, j) = c.rows[(i - 1) * c.n + (j - 1)];
    int ier = -5;
    minvd(a.data(), c.n, c.n, c.eps, ier);
    EXPECT_EQ(ier, c.ier) << c.what;
    // After a failure only the status is checked.
    if (c.ier != 0) continue;
    for (int i = 1; i <= c.n; ++i)
      for (int j = 1; j <= c.n; ++j)
        EXPECT_NEAR(a(i, j), c.inverse[(i - 1) * c.n + (j - 1)], 1e-12)
            << c.what << " (" << i << "," << j << ")";
  }
}

// Step 1 pivots on row 3, the largest entry 5 in column 1, and moves it to the top. Step 2 meets a
// zero pivot, so column 3 is never reached and keeps its input values.
TEST(Minvd, PivotFailureLeavesLaterColumnsAsInput) {
  // Column 2 is twice column 1: step 2 fails, column 3 keeps its values.
  RMat a = RMat::from_rows(3, 3, {1, 2, 7, 3, 6, 8, 5, 10, 9});
  int ier = 0;
  minvd(a.data(), 3, 3, 1e-10, ier);
  EXPECT_EQ(ier, 2);
  EXPECT_EQ(a(1, 3), 7.0);
  EXPECT_EQ(a(2, 3), 8.0);
  EXPECT_EQ(a(3, 3), 9.0);
  EXPECT_EQ(a(1, 1), 5.0);  // pivot row 3 of step 1 moved up
}

TEST(Minvd, RandomWellConditionedMatricesInvertToRounding) {
  std::mt19937 rng(11);
  for (int n : {2, 3, 5, 10, 17, 50, 100, 200}) {
    const RMat a = random_matrix(n, n, rng);
    // Leading dimension larger than the order; the spare rows must stay.
    RMat x(n, n, n + 3, kSentinel);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) x(i, j) = a(i, j);
    int ier = -5;
    minvd(x.data(), x.ld, n, 1e-12, ier);
    ASSERT_EQ(ier, 0) << n;
    EXPECT_LT(inverse_ratio(a, square_part(x, n)), 100.0) << n;
    for (int j = 1; j <= n; ++j)
      for (int i = n + 1; i <= x.ld; ++i) ASSERT_EQ(x(i, j), kSentinel) << n;
  }
}

TEST(Minvd, LargestOrderIsAccepted) {
  // The inverse of I + 2N (N the superdiagonal shift) has entries (-2)^(j-i), so a(1, 11) =
  // (-2)^10 = 1024. All of these are exact in double precision. EPS = 0.5 stays below every unit
  // pivot, and the strictly lower part must stay zero.
  const int n = kMinvdMaxOrder;
  RMat a(n, n);
  // Upper bidiagonal with a unit diagonal: its inverse has the entries
  // (-2)^(j - i) above the diagonal, here checked on the first row.
  for (int i = 1; i <= n; ++i) {
    a(i, i) = 1.0;
    if (i < n) a(i, i + 1) = 2.0;
  }
  int ier = -5;
  minvd(a.data(), n, n, 0.5, ier);
  ASSERT_EQ(ier, 0);
  EXPECT_EQ(a(1, 1), 1.0);
  EXPECT_EQ(a(1, 2), -2.0);
  EXPECT_EQ(a(1, 11), 1024.0);
  EXPECT_EQ(a(n, 1), 0.0);
}

TEST(Invert, OrderZeroChangesNothingAndOrderOneTouchesNoWorkspace) {
  std::vector<double> a{4.0};
  std::vector<int> iw{77};
  std::vector<double> w{88.0};
  // Order 0 leaves A alone. Order 1 yields 1 / 4 and leaves both workspaces untouched.
  invert(a.data(), iw.data(), w.data(), 0, 1);
  EXPECT_EQ(a[0], 4.0);
  invert(a.data(), iw.data(), w.data(), 1, 1);
  EXPECT_EQ(a[0], 0.25);
  EXPECT_EQ(iw[0], 77);
  EXPECT_EQ(w[0], 88.0);
}

TEST(Invert, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<double> rows;
    std::vector<double> inverse;
    std::vector<double> last_pivot_row;  // W on return
  };
  // Ties go to the last candidate: diag(2, 2) pivots on (2, 2) first, so the
  // second and last step works on row 1 and leaves W = (-1, 0).
  // clang-format off
  const Case cases[] = {
      {"equal diagonal", {2, 0, 0, 2}, {0.5, 0, 0, 0.5}, {-1, 0}},
      {"exchange of rows", {0, 1, 1, 0}, {0, 1, 1, 0}, {}},
      {"general 2 x 2", {2, 1, 4, 3}, {1.5, -0.5, -2, 1}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // In every case the integer workspace comes back as {1, 2}. The exchange matrix is its own
    // inverse.
    RMat a = RMat::from_rows(2, 2, {c.rows[0], c.rows[1], c.rows[2], c.rows[3]});
    std::vector<int> iw(2, 0);
    std::vector<double> w(2, 0.0);
    invert(a.data(), iw.data(), w.data(), 2, 2);
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j)
        EXPECT_NEAR(a(i, j), c.inverse[(i - 1) * 2 + (j - 1)], 1e-15) << c.what;
    EXPECT_EQ(iw, (std::vector<int>{1, 2})) << c.what;
    if (!c.last_pivot_row.empty()) {
      EXPECT_EQ(w, c.last_pivot_row) << c.what;
    }
  }
}

// invert returns no status, so a singular matrix runs to the end and leaves at least one
// non-finite entry. The integer workspace is still 1..n.
TEST(Invert, SingularMatrixGivesNonFiniteValuesWithoutStopping) {
  RMat a = RMat::from_rows(2, 2, {1, 2, 2, 4});
  std::vector<int> iw(2);
  std::vector<double> w(2);
  invert(a.data(), iw.data(), w.data(), 2, 2);
  EXPECT_FALSE(std::isfinite(a(1, 1)) && std::isfinite(a(1, 2)) && std::isfinite(a(2, 1)) &&
               std::isfinite(a(2, 2)));
  EXPECT_EQ(iw, (std::vector<int>{1, 2}));
}

// A matrix of NaNs must still finish, with the pivot bookkeeping back at 1..n.
TEST(Invert, NotANumberMatrixStaysInsideTheArray) {
  RMat a(3, 3, 0, kNaN);
  std::vector<int> iw(3);
  std::vector<double> w(3);
  invert(a.data(), iw.data(), w.data(), 3, 3);
  EXPECT_TRUE(std::isnan(a(2, 2)));
  EXPECT_EQ(iw, (std::vector<int>{1, 2, 3}));
}

TEST(Invert, RandomWellConditionedMatricesInvertToRounding) {
  std::mt19937 rng(13);
  for (int n : {2, 3, 5, 10, 17, 50, 100, 200}) {
    const RMat a = random_matrix(n, n, rng);
    // This mirrors the minvd random test with leading dimension n + 2. The integer workspace
    // returns as 1..n for every order.
    RMat x(n, n, n + 2, kSentinel);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) x(i, j) = a(i, j);
    std::vector<int> iw(n);
    std::vector<double> w(n);
    invert(x.data(), iw.data(), w.data(), n, x.ld);
    EXPECT_LT(inverse_ratio(a, square_part(x, n)), 100.0) << n;
    for (int i = 0; i < n; ++i) ASSERT_EQ(iw[i], i + 1) << n;
    for (int j = 1; j <= n; ++j)
      for (int i = n + 1; i <= x.ld; ++i) ASSERT_EQ(x(i, j), kSentinel) << n;
  }
}

}  // namespace
}  // namespace kelmo::numlib::test

// Least squares by Householder QR factorisation (leqlsd).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numlib.h"
#include "solve_testutil.h"

namespace kelmo::numlib::test {
namespace {

// Fill value for spare rows and output arrays; an element that still holds it after a call shows
// that leqlsd never wrote there.
constexpr double kSentinel = 12345.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One leqlsd problem: A and B copied into storage with caller-chosen leading dimensions, plus the
// W and D outputs and the status, so a test can vary the layout and inspect every array after run.
struct Qr {
  RMat a;
  RMat b;
  std::vector<double> w;
  std::vector<double> d;
  // Starts non-zero, so a status of 0 after a call can only have come from leqlsd.
  int ier = -5;

  // Only the logical M x N and M x K elements are copied, so rows past the logical size in each
  // column keep kSentinel; W gets at least one entry even when B has no columns.
  Qr(const RMat& matrix, const RMat& rhs, int lda, int ldb)
      : a(matrix.rows, matrix.cols, lda, kSentinel),
        b(rhs.rows, rhs.cols, ldb, kSentinel),
        w(std::max(rhs.cols, 1), kSentinel),
        d(matrix.cols, kSentinel) {
    for (int j = 1; j <= matrix.cols; ++j)
      for (int i = 1; i <= matrix.rows; ++i) a(i, j) = matrix(i, j);
    for (int j = 1; j <= rhs.cols; ++j)
      for (int i = 1; i <= rhs.rows; ++i) b(i, j) = rhs(i, j);
  }
  // A negative k passes every column of B as K, and k = 0 asks for the factorisation alone. An eps
  // of 0 is passed on unchanged, and the tolerance test shows leqlsd then uses its floor.
  void run(int mode, double eps = 0.0, int k = -1) {
    leqlsd(a.data(), a.ld, a.rows, a.cols, b.data(), b.ld, k < 0 ? b.cols : k, eps, w.data(),
           d.data(), mode, ier);
  }
};

// Each case breaks one argument rule: N of zero, M below N, or M above LDA or LDB. leqlsd must
// report kInvalidArguments and leave all four arrays exactly as filled.
TEST(Leqlsd, InvalidArgumentsChangeNothingButStatus) {
  struct Case {
    const char* what;
    int m, n, lda, ldb;
  };
  // clang-format off
  const Case cases[] = {
      {"N = 0", 3, 0, 3, 3},
      {"M = N - 1", 2, 3, 3, 3},
      {"M = LDA + 1", 3, 2, 2, 3},
      {"M = LDB + 1", 3, 2, 3, 2},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each array has its own constant fill, and nine elements cover the largest 3 x 3 layout, so
    // any write shows up as a changed element.
    std::vector<double> a(9, 2.0), b(9, 3.0), w(1, 9.0), d(3, 9.0);
    int ier = 0;
    leqlsd(a.data(), c.lda, c.m, c.n, b.data(), c.ldb, 1, 0.0, w.data(), d.data(), 0, ier);
    EXPECT_EQ(ier, kInvalidArguments) << c.what;
    EXPECT_EQ(a, std::vector<double>(9, 2.0)) << c.what;
    EXPECT_EQ(b, std::vector<double>(9, 3.0)) << c.what;
    EXPECT_EQ(w, std::vector<double>(1, 9.0)) << c.what;
    EXPECT_EQ(d, std::vector<double>(3, 9.0)) << c.what;
  }
}

struct Example {
  const char* what;
  int m, n;
  std::vector<double> rows;
  std::vector<double> rhs;  // the rows that are input
  int mode;
  int ier;
  std::vector<double> x;  // rows 1..N (MODE >= 0) or 1..M (MODE < 0)
  // Expected leading entries of D, the diagonal of R; for the 3 x 2 example column 1 is (1, 1, 1),
  // so D(1) = -sqrt(3).
  std::vector<double> d;
  // Expected W(1): the residual norm for MODE >= 0 and the solution norm for MODE < 0. In the 3 x
  // 2 case x = (2/3, 1/2) leaves residual (-1/6, 1/3, -1/6), with norm 1/sqrt(6), and the
  // transposed x = (1/3, 1/3, 1/3) has norm 1/sqrt(3).
  double w;
};

TEST(Leqlsd, WorkedExamples) {
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0), r5 = std::sqrt(5.0);
  // clang-format off
  const Example cases[] = {
      {"least squares 3 x 2",
       3, 2, {1, 1, 1, 2, 1, 3}, {1, 2, 2}, 0, 0, {2.0 / 3, 0.5}, {-r3, -r2}, 1 / std::sqrt(6.0)},
      {"MODE = 1 is the same",
       3, 2, {1, 1, 1, 2, 1, 3}, {1, 2, 2}, 1, 0, {2.0 / 3, 0.5}, {-r3, -r2}, 1 / std::sqrt(6.0)},
      {"transposed minimum norm",
       3, 2, {1, 1, 1, 2, 1, 3}, {1, 2}, -1, 0, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {-r3, -r2}, 1 / r3},
      {"square 2 x 2", 2, 2, {2, 1, 1, 3}, {3, 5}, 0, 0, {0.8, 1.4}, {-r5, r5}, 0.0},
      {"square transposed", 2, 2, {2, 1, 1, 3}, {4, 7}, -1, 0, {1, 2}, {-r5, r5}, r5},
      {"dependent second column",
       3, 2, {1, 2, 2, 4, 3, 6}, {1, 1, 1}, 0, kNumericalFailure, {}, {-std::sqrt(14.0)}, 0},
      // A square matrix whose last diagonal entry of R is zero.
      {"square, last column dependent",
       2, 2, {1, 1, 1, 1}, {1, 1}, 0, kNumericalFailure, {}, {-r2}, 0},
      {"zero matrix", 3, 2, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 0, kNumericalFailure, {}, {}, 0},
      {"zero square matrix", 2, 2, {0, 0, 0, 0}, {1, 1}, -1, kNumericalFailure, {}, {}, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Case data is row by row, so element (i, j) is taken from index (i - 1) N + (j - 1).
    RMat a(c.m, c.n);
    for (int i = 1; i <= c.m; ++i)
      for (int j = 1; j <= c.n; ++j) a(i, j) = c.rows[(i - 1) * c.n + (j - 1)];
    // B always has M rows with only the input entries set, so in transposed cases rows N + 1 to M
    // stay at kSentinel.
    RMat b(c.m, 1, 0, kSentinel);
    for (std::size_t i = 0; i < c.rhs.size(); ++i) b(int(i) + 1, 1) = c.rhs[i];
    // Leading dimension M + 1 gives A and B one spare sentinel row per column.
    Qr q(a, b, c.m + 1, c.m + 1);
    // Snapshot of all of B's storage, compared bit for bit when the call fails.
    const std::vector<double> b0 = q.b.v;
    q.run(c.mode);
    ASSERT_EQ(q.ier, c.ier) << c.what;
    // D is checked on failure too. Entries for columns reduced before the failing step are already
    // stored, so "dependent second column" has D(1) = -sqrt(14), the negated norm of column (1, 2,
    // 3), and nothing more.
    for (std::size_t k = 0; k < c.d.size(); ++k)
      EXPECT_NEAR(q.d[k], c.d[k], 1e-14) << c.what << " D(" << k + 1 << ")";
    if (c.ier != 0) {
      EXPECT_EQ(q.b.v, b0) << c.what << ": B untouched";
      EXPECT_EQ(q.w[0], kSentinel) << c.what << ": W untouched";
      continue;
    }
    // c.x holds N entries for MODE >= 0 and M for MODE < 0, so the loop reads exactly the rows of
    // B that hold the solution.
    for (std::size_t i = 0; i < c.x.size(); ++i)
      EXPECT_NEAR(q.b(int(i) + 1, 1), c.x[i], 1e-14) << c.what << " x(" << i + 1 << ")";
    EXPECT_NEAR(q.w[0], c.w, 1e-14) << c.what;
  }
}

// Column 2 is twice column 1, so after the first reflection its remaining part is zero and step 2
// fails.
TEST(Leqlsd, DependentColumnLeavesLaterColumnsReflected) {
  Qr q(RMat::from_rows(3, 3, {1, 2, 1, 2, 4, 0, 3, 6, 0}), RMat(3, 1), 3, 3);
  q.run(0);
  EXPECT_EQ(q.ier, kNumericalFailure);
  EXPECT_NEAR(q.d[0], -std::sqrt(14.0), 1e-14);
  // D(2) and D(3) keep kSentinel: nothing is stored for the failing column or for later ones.
  EXPECT_EQ(q.d[1], kSentinel);
  EXPECT_EQ(q.d[2], kSentinel);
  // Column 3 has had the first reflection: its first entry is row 1 of R,
  // (column 1 . column 3) / -sqrt(14).
  EXPECT_NEAR(q.a(1, 3), 1.0 / -std::sqrt(14.0), 1e-14);
}

TEST(Leqlsd, NoRightHandSidesFactorisesOnly) {
  Qr q(RMat::from_rows(3, 2, {1, 1, 1, 2, 1, 3}), RMat(3, 1, 0, 7.0), 3, 3);
  // The third argument is K = 0: A is factorised and D filled, while B and W stay untouched.
  q.run(0, 0.0, 0);
  EXPECT_EQ(q.ier, 0);
  EXPECT_NEAR(q.d[0], -std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(q.d[1], -std::sqrt(2.0), 1e-15);
  EXPECT_EQ(q.b.v, std::vector<double>(3, 7.0));
  EXPECT_EQ(q.w[0], kSentinel);
}

TEST(Leqlsd, ToleranceBelowTheFloorActsAsTheFloor) {
  // The second column departs from the first by 1e-6: dependent at
  // EPS = 1e-3, independent at the floor 2e-16.
  const RMat a = RMat::from_rows(3, 2, {1, 1, 1, 1 + 1e-6, 1, 1});
  const RMat b = RMat::from_rows(3, 1, {1, 2, 3});
  // Reference run with EPS at the floor itself.
  Qr floor(a, b, 3, 3);
  floor.run(0, 2e-16);
  ASSERT_EQ(floor.ier, 0);
  // Zero, negative, tiny and NaN tolerances must each give B and D bit-identical to the reference,
  // so each one is replaced by the floor.
  for (double eps : {0.0, -1.0, 1e-300, kNaN}) {
    Qr q(a, b, 3, 3);
    q.run(0, eps);
    EXPECT_EQ(q.ier, 0) << eps;
    EXPECT_EQ(q.b.v, floor.b.v) << eps;
    EXPECT_EQ(q.d, floor.d) << eps;
  }
  Qr loose(a, b, 3, 3);
  // At 1e-3 the 1e-6 departure counts as zero, so the factorisation stops with kNumericalFailure.
  loose.run(0, 1e-3);
  EXPECT_EQ(loose.ier, kNumericalFailure);
}

// ---- Random problems ----------------------------------------------------------

double normal_equation_ratio(const RMat& a, const double* x, const double* b) {
  // The first residual compares A x with b. The second, flagged true with a zero right-hand side,
  // applies A transposed to that residual, giving the normal-equation vector that is zero at an
  // exact least-squares solution.
  const std::vector<double> r = residual(a, x, b);
  std::vector<double> zero(a.cols, 0.0);
  const std::vector<double> g = residual(a, r.data(), zero.data(), true);
  double gn = 0.0, xn = 0.0, bn = 0.0;
  for (double v : g) gn += std::abs(v);
  for (int i = 0; i < a.cols; ++i) xn += std::abs(x[i]);
  for (int i = 0; i < a.rows; ++i) bn += std::abs(b[i]);
  const double an = norm1(a);
  // Normalised by M ||A|| (||A|| ||x|| + ||b||) eps in 1-norms, so the tests' bound of 100 allows
  // a moderate multiple of rounding error.
  return gn / (a.rows * an * (an * xn + bn) * kEps);
}

struct Shape {
  int m, n;
};
// Every shape has M >= N, the range leqlsd accepts; the sizes run from 2 x 2 to 200 x 200.
constexpr Shape kShapes[] = {{2, 2},   {3, 2},     {5, 3},     {10, 10},  {17, 9},
                             {50, 30}, {100, 100}, {200, 120}, {200, 200}};

TEST(Leqlsd, RandomLeastSquaresAndReuseOfFactors) {
  std::mt19937 rng(37);
  for (const Shape sh : kShapes) {
    const RMat a = random_matrix(sh.m, sh.n, rng);
    const RMat b = random_matrix(sh.m, 2, rng);
    // A gets leading dimension M + 2 and B gets M + 1; the two spare rows of A are checked for
    // kSentinel at the end.
    Qr q(a, b, sh.m + 2, sh.m + 1);
    q.run(0);
    ASSERT_EQ(q.ier, 0) << sh.m << "x" << sh.n;
    for (int c = 1; c <= 2; ++c) {
      // Column c of the original B, sliced from its storage at stride M.
      const std::vector<double> rhs(b.v.begin() + (c - 1) * sh.m, b.v.begin() + c * sh.m);
      std::vector<double> x(sh.n);
      for (int i = 1; i <= sh.n; ++i) x[i - 1] = q.b(i, c);
      EXPECT_LT(normal_equation_ratio(a, x.data(), rhs.data()), 100.0) << sh.m << "x" << sh.n;
      // W is the residual norm, to the rounding of a backward-stable solve.
      const std::vector<double> r = residual(a, x.data(), rhs.data());
      double xn = 0.0;
      for (double v : x) xn += std::abs(v);
      EXPECT_NEAR(q.w[c - 1], norm2(r.data(), sh.m), 100.0 * sh.m * norm1(a) * xn * kEps)
          << sh.m << "x" << sh.n;
    }
    // New right-hand sides on the same factors, both kinds of solve.
    Qr again(a, b, sh.m + 2, sh.m + 1);
    // The factors from the MODE = 0 call are copied into a fresh problem that holds the original
    // B; MODE = 2 must then give B and W bit for bit equal to that call.
    again.a = q.a;
    again.d = q.d;
    again.run(2);
    ASSERT_EQ(again.ier, 0);
    EXPECT_EQ(again.b.v, q.b.v) << sh.m << "x" << sh.n;
    EXPECT_EQ(again.w, q.w) << sh.m << "x" << sh.n;
    // Rows M + 1 and M + 2 of A's storage must still hold kSentinel after the factorisation.
    for (int j = 1; j <= sh.n; ++j)
      for (int i = sh.m + 1; i <= q.a.ld; ++i) ASSERT_EQ(q.a(i, j), kSentinel);
  }
}

TEST(Leqlsd, RandomTransposedProblemsGetTheMinimumNormSolution) {
  std::mt19937 rng(41);
  for (const Shape sh : kShapes) {
    const RMat a = random_matrix(sh.m, sh.n, rng);
    RMat b(sh.m, 1, 0, kSentinel);  // rows N + 1 to M are not read
    const RMat rhs = random_matrix(sh.n, 1, rng);
    for (int i = 1; i <= sh.n; ++i) b(i, 1) = rhs(i, 1);
    for (int mode : {-1, -2}) {
      // LDA = M leaves A without spare rows. MODE -1 factorises and solves, while MODE -2 uses
      // factors taken from a least-squares call.
      Qr q(a, b, sh.m, sh.m + 1);
      if (mode == -2) {
        // Factors from a least-squares call, reused for the transposed one.
        Qr first(a, RMat(sh.m, 1), sh.m, sh.m);
        first.run(0);
        ASSERT_EQ(first.ier, 0);
        q.a = first.a;
        q.d = first.d;
      }
      q.run(mode);
      ASSERT_EQ(q.ier, 0) << sh.m << "x" << sh.n;
      std::vector<double> x(sh.m);
      for (int i = 1; i <= sh.m; ++i) x[i - 1] = q.b(i, 1);
      // The transpose flag compares A^T x with the N-entry right-hand side.
      const std::vector<double> r = residual(a, x.data(), rhs.v.data(), true);
      double rn = 0.0, xn = 0.0;
      for (double v : r) rn += std::abs(v);
      for (double v : x) xn += std::abs(v);
      EXPECT_LT(rn / (sh.m * norm1(a) * xn * kEps), 100.0)
          << sh.m << "x" << sh.n << " mode " << mode;
      // Minimum norm: x lies in the column space of A.
      EXPECT_LT(distance_from_span(a, x) / (norm2(x.data(), sh.m) * sh.m * kEps), 100.0)
          << sh.m << "x" << sh.n;
      // For transposed solves W(1) is the norm of x.
      EXPECT_NEAR(q.w[0], norm2(x.data(), sh.m), 1e-12 * q.w[0]);
    }
  }
}

TEST(Leqlsd, TransposedSolutionAgreesWithSvdMinimumNorm) {
  std::mt19937 rng(43);
  const int m = 30, n = 12;
  const RMat a = random_matrix(m, n, rng);
  const RMat rhs = random_matrix(n, 1, rng);
  RMat b(m, 1);
  for (int i = 1; i <= n; ++i) b(i, 1) = rhs(i, 1);
  Qr q(a, b, m, m);
  q.run(-1);
  ASSERT_EQ(q.ier, 0);
  // The same problem for lsmnd: A^T (n x m), minimum-norm solution.
  RMat at(n, m, m);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) at(j, i) = a(i, j);
  RMat bs(m, 1);
  for (int i = 1; i <= n; ++i) bs(i, 1) = rhs(i, 1);
  // lsmnd uses min(M + 1, N) entries of S and W; with its M = 12 and N = 30 that is 13, which is n
  // + 1.
  std::vector<double> s(n + 1), w(n + 1);
  int ier = -5;
  lsmnd(at.data(), at.ld, n, m, bs.data(), bs.ld, 1, s.data(), 0.0, w.data(), ier);
  ASSERT_EQ(ier, 0);
  for (int i = 1; i <= m; ++i) EXPECT_NEAR(q.b(i, 1), bs(i, 1), 1e-12) << i;
}

}  // namespace
}  // namespace kelmo::numlib::test

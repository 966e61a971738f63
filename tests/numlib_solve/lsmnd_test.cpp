// Minimum-norm least squares (lsmnd) and the machine epsilon (dmach).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numlib.h"
#include "solve_testutil.h"

namespace kelmo::numlib::test {
namespace {

// Fill value: any entry still equal to it after a call was never written.
constexpr double kSentinel = 12345.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// dmach ignores its argument: ordinary, negative and NaN inputs all give 2^-52.
TEST(Dmach, IsTwoToTheMinus52OnEveryCall) {
  EXPECT_EQ(dmach(1.0), std::ldexp(1.0, -52));
  EXPECT_EQ(dmach(-7.5), std::ldexp(1.0, -52));
  EXPECT_EQ(dmach(kNaN), std::ldexp(1.0, -52));
}

// One lsmnd problem, with A, B and the S and W outputs kept together so tests can inspect each of
// them after solve.
struct Problem {
  RMat a;
  RMat b;
  std::vector<double> s;
  std::vector<double> w;
  int ier = -5;
};

// A problem with the given shape and leading dimensions, spare rows and
// workspace filled with the sentinel.
Problem make_problem(const RMat& a, const RMat& b, int lda, int ldb) {
  Problem p{RMat(a.rows, a.cols, lda, kSentinel), RMat(b.rows, b.cols, ldb, kSentinel), {}, {}};
  for (int j = 1; j <= a.cols; ++j)
    for (int i = 1; i <= a.rows; ++i) p.a(i, j) = a(i, j);
  for (int j = 1; j <= b.cols; ++j)
    for (int i = 1; i <= b.rows; ++i) p.b(i, j) = b(i, j);
  // S and W get min(M + 1, N) entries: 2 for a 3 x 2 matrix and 3 for a 2 x 3 one. When M < N that
  // is one more than the number of singular values.
  const int l = std::min(a.rows + 1, a.cols);
  p.s.assign(l, kSentinel);
  p.w.assign(l, kSentinel);
  return p;
}

// K is every column of B; rtol is passed straight to lsmnd.
void solve(Problem& p, double rtol) {
  lsmnd(p.a.data(), p.a.ld, p.a.rows, p.a.cols, p.b.data(), p.b.ld, p.b.cols, p.s.data(), rtol,
        p.w.data(), p.ier);
}

// Each case breaks one rule: K, M and N must be at least 1, M at most LDA, and LDB at least max(M,
// N). When M < N, A must also have room for row M + 1.
TEST(Lsmnd, InvalidArgumentsChangeNothingButStatus) {
  struct Case {
    const char* what;
    int m, n, lda, ldb, k;
  };
  // clang-format off
  const Case cases[] = {
      {"K = 0", 3, 2, 3, 3, 0},
      {"M = 0", 0, 2, 3, 3, 1},
      {"N = 0", 3, 0, 3, 3, 1},
      {"M = LDA + 1", 3, 2, 2, 3, 1},
      {"LDB = max(M, N) - 1, M > N", 3, 2, 3, 2, 1},
      {"LDB = max(M, N) - 1, M < N", 2, 3, 3, 2, 1},
      {"M < N without room for row M + 1 of V^T", 2, 3, 2, 3, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Twelve elements cover every layout here, and the distinct fills reveal any write.
    std::vector<double> a(12, 2.0), b(12, 3.0), s(4, 9.0), w(4, 9.0);
    int ier = 0;
    lsmnd(a.data(), c.lda, c.m, c.n, b.data(), c.ldb, c.k, s.data(), 0.0, w.data(), ier);
    EXPECT_EQ(ier, kInvalidArguments) << c.what;
    EXPECT_EQ(a, std::vector<double>(12, 2.0)) << c.what;
    EXPECT_EQ(b, std::vector<double>(12, 3.0)) << c.what;
    EXPECT_EQ(s, std::vector<double>(4, 9.0)) << c.what;
    EXPECT_EQ(w, std::vector<double>(4, 9.0)) << c.what;
  }
}

struct Example {
  const char* what;
  int m, n;
  std::vector<double> rows;  // A row by row
  std::vector<double> rhs;   // rows 1 to M
  double rtol;
  // Expected rows 1 to N of B after the call.
  std::vector<double> x;
  std::vector<double> s;  // expected S(1..min(M, N)); empty: not checked
  double tiny_s = 0.0;    // when > 0: S(min(M, N)) below this
};

TEST(Lsmnd, WorkedExamples) {
  const double r2 = std::sqrt(2.0);
  // clang-format off
  const Example cases[] = {
      {"two equal columns share the weight",
       4, 3, {1, 1, 2, 2, 2, 1, 3, 3, 0, 1, 1, 1}, {1, 2, 3, 4}, 0.0,
       {34.0 / 65, 34.0 / 65, 6.0 / 13}, {}, 1e-14},
      {"underdetermined 2 x 3",
       2, 3, {1, 2, 3, 4, 5, 6}, {1, 2}, 0.0, {-1.0 / 18, 1.0 / 9, 5.0 / 18}, {}},
      {"zero matrix", 3, 2, {0, 0, 0, 0, 0, 0}, {1, 2, 3}, 0.0, {0, 0}, {0, 0}},
      {"RTOL = 1 drops every value", 2, 2, {2, 1, 1, 3}, {1, 1}, 1.0, {0, 0}, {}},
      {"negative diagonal values", 2, 2, {1, 0, 0, -3}, {1, 1}, 0.0, {1, -1.0 / 3}, {3, 1}},
      {"known singular values",
       2, 2, {3, 0, 4, 5}, {3, 9}, 0.0, {1, 1}, {3 * std::sqrt(5.0), std::sqrt(5.0)}},
      // Exactly rank-deficient: a zero at the top of the bidiagonal form.
      {"rows (0, 1), (0, 1)", 2, 2, {0, 1, 0, 1}, {1, 3}, 0.0, {0, 2}, {r2, 0}},
      {"rows (1, 1), (1, 1)", 2, 2, {1, 1, 1, 1}, {2, 2}, 0.0, {1, 1}, {2, 0}},
      {"rows (1, 2), (2, 4)", 2, 2, {1, 2, 2, 4}, {1, 2}, 0.0, {0.2, 0.4}, {5, 0}},
      {"shift matrix", 3, 3, {0, 1, 0, 0, 0, 1, 0, 0, 0}, {1, 2, 3}, 0.0, {0, 1, 2}, {1, 1, 0}},
      {"zero first column",
       3, 3, {0, 1, 2, 0, 3, 4, 0, 5, 6}, {1, 1, 1}, 0.0, {0, -1, 1}, {}, 1e-14},
      {"zero middle column",
       3, 3, {1, 0, 2, 3, 0, 4, 5, 0, 6}, {1, 1, 1}, 0.0, {-1, 0, 1}, {}, 1e-14},
      {"single column", 3, 1, {1, 2, 2}, {1, 1, 1}, 0.0, {5.0 / 9}, {3}},
      {"single row", 1, 3, {1, 2, 2}, {9}, 0.0, {1, 2, 2}, {3}},
  };
  // clang-format on
  for (const auto& c : cases) {
    RMat a(c.m, c.n);
    for (int i = 1; i <= c.m; ++i)
      for (int j = 1; j <= c.n; ++j) a(i, j) = c.rows[(i - 1) * c.n + (j - 1)];
    // B gets max(M, N) rows because the N-entry solution is written back into it when N exceeds M.
    RMat b(std::max(c.m, c.n), 1);
    for (int i = 1; i <= c.m; ++i) b(i, 1) = c.rhs[i - 1];
    // Row M + 1 of B holds rubbish when M < N: it is not input.
    if (c.m < c.n) b(c.m + 1, 1) = 100.0;
    // A gets two spare rows, which is enough for row M + 1 of V^T in wide cases, and B gets one
    // spare row past max(M, N).
    Problem p = make_problem(a, b, std::max(c.m + 1, c.m + 2), std::max(c.m, c.n) + 1);
    solve(p, c.rtol);
    ASSERT_EQ(p.ier, 0) << c.what;
    for (int i = 1; i <= c.n; ++i)
      EXPECT_NEAR(p.b(i, 1), c.x[i - 1], 1e-14) << c.what << " x(" << i << ")";
    // Worked check: rows (3, 0) and (4, 5) give A^T A with eigenvalues 45 and 5, hence S = (3
    // sqrt(5), sqrt(5)).
    for (std::size_t j = 0; j < c.s.size(); ++j)
      EXPECT_NEAR(p.s[j], c.s[j], 1e-14) << c.what << " S(" << j + 1 << ")";
    if (c.tiny_s > 0) {
      EXPECT_LT(std::abs(p.s[std::min(c.m, c.n) - 1]), c.tiny_s) << c.what;
    }
    // When M < N, S(M + 1) is the extra entry and must be exactly zero.
    if (c.m < c.n) {
      EXPECT_EQ(p.s[c.m], 0.0) << c.what << ": the extra value is zero";
    }
    // S must come back sorted from largest to smallest.
    for (std::size_t j = 1; j < std::min<std::size_t>(c.m, c.n); ++j)
      EXPECT_GE(p.s[j - 1], p.s[j]) << c.what;
  }
}

// A = diag(1, -3) has singular values 1 and 3 in increasing order, so sorting swaps them; the rows
// of V^T left in A are (0, -1) and (-1, 0).
TEST(Lsmnd, NegatedRowsOfVAfterSort) {
  Problem p =
      make_problem(RMat::from_rows(2, 2, {1, 0, 0, -3}), RMat::from_rows(2, 1, {1, 1}), 2, 2);
  solve(p, 0.0);
  ASSERT_EQ(p.ier, 0);
  EXPECT_EQ(p.s, (std::vector<double>{3, 1}));
  EXPECT_EQ(p.a(1, 1), 0.0);
  EXPECT_EQ(p.a(1, 2), -1.0);
  EXPECT_EQ(p.a(2, 1), -1.0);
  EXPECT_EQ(p.a(2, 2), 0.0);
}

TEST(Lsmnd, NonFiniteMatrixIsANumericalFailure) {
  for (double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
    // A NaN or infinity in the whole matrix, in one element or in a single-column matrix must each
    // give kNumericalFailure.
    for (const RMat& a :
         {RMat(3, 2, 0, bad), RMat::from_rows(3, 2, {1, 2, 3, bad, 5, 6}), RMat(3, 1, 0, bad)}) {
      Problem p = make_problem(a, RMat::from_rows(3, 1, {1, 2, 3}), 3, 3);
      solve(p, 0.0);
      EXPECT_EQ(p.ier, kNumericalFailure) << bad;
    }
  }
}

// ---- Random problems ----------------------------------------------------------

// ||A^T (A x - b)|| / (max(m, n) ||A|| (||A|| ||x|| + ||b||) eps), 1-norms.
double normal_equation_ratio(const RMat& a, const double* x, const double* b) {
  const std::vector<double> r = residual(a, x, b);
  std::vector<double> zero(a.cols, 0.0);
  const std::vector<double> g = residual(a, r.data(), zero.data(), true);
  double gn = 0.0, xn = 0.0, bn = 0.0;
  for (double v : g) gn += std::abs(v);
  for (int i = 0; i < a.cols; ++i) xn += std::abs(x[i]);
  for (int i = 0; i < a.rows; ++i) bn += std::abs(b[i]);
  const double an = norm1(a);
  // The max(M, N) factor covers wide as well as tall problems.
  return gn / (std::max(a.rows, a.cols) * an * (an * xn + bn) * kEps);
}

// ||V^T V - I|| / (n eps) for the rows 1 to n of the returned A.
double orthogonality_ratio(const RMat& vt, int n) {
  double worst = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      // s is entry (i, j) of V^T V, the dot product of rows i and j of V^T.
      for (int k = 1; k <= n; ++k) s += vt(i, k) * vt(j, k);
      // The measure is the largest elementwise deviation from the identity, not a 1-norm.
      worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst / (n * kEps);
}

// A's rows from first_spare_row_of_a to LDA, and B's rows past max(M, N), must still hold
// kSentinel. Callers pass M + 2 for wide problems because row M + 1 of A then holds output.
void check_sentinels(const Problem& p, int first_spare_row_of_a) {
  for (int j = 1; j <= p.a.cols; ++j)
    for (int i = first_spare_row_of_a; i <= p.a.ld; ++i) ASSERT_EQ(p.a(i, j), kSentinel);
  for (int j = 1; j <= p.b.cols; ++j)
    for (int i = std::max(p.a.rows, p.a.cols) + 1; i <= p.b.ld; ++i)
      ASSERT_EQ(p.b(i, j), kSentinel);
}

TEST(Lsmnd, RandomFullRankProblemsSolveTheNormalEquations) {
  std::mt19937 rng(23);
  struct Shape {
    int m, n;
  };
  for (const Shape sh : {Shape{2, 2}, Shape{3, 2}, Shape{5, 3}, Shape{10, 10}, Shape{17, 9},
                         Shape{50, 30}, Shape{100, 100}, Shape{200, 120}, Shape{200, 200}}) {
    const RMat a = random_matrix(sh.m, sh.n, rng);
    // B needs max(M, N) rows and gets two right-hand sides.
    RMat b = random_matrix(std::max(sh.m, sh.n), 2, rng);
    Problem p = make_problem(a, b, sh.m + 2, sh.m + 1);
    solve(p, 0.0);
    ASSERT_EQ(p.ier, 0) << sh.m << "x" << sh.n;
    for (int c = 1; c <= 2; ++c) {
      std::vector<double> x(sh.n), rhs(sh.m);
      for (int i = 1; i <= sh.n; ++i) x[i - 1] = p.b(i, c);
      // The right-hand side comes from the untouched copy, since p.b now holds the solutions.
      for (int i = 1; i <= sh.m; ++i) rhs[i - 1] = b(i, c);
      EXPECT_LT(normal_equation_ratio(a, x.data(), rhs.data()), 100.0) << sh.m << "x" << sh.n;
    }
    // Rows 1 to N of the returned A hold V^T, which must be orthogonal.
    EXPECT_LT(orthogonality_ratio(p.a, sh.n), 100.0) << sh.m << "x" << sh.n;
    for (int j = 1; j < sh.n; ++j) ASSERT_GE(p.s[j - 1], p.s[j]);
    check_sentinels(p, sh.m + 1);
  }
}

TEST(Lsmnd, RandomUnderdeterminedProblemsGetTheMinimumNormSolution) {
  std::mt19937 rng(29);
  struct Shape {
    int m, n;
  };
  for (const Shape sh : {Shape{1, 2}, Shape{2, 5}, Shape{9, 17}, Shape{40, 60}, Shape{120, 200}}) {
    const RMat a = random_matrix(sh.m, sh.n, rng);
    const RMat b = random_matrix(sh.m, 1, rng);
    RMat bb(sh.n, 1);
    for (int i = 1; i <= sh.m; ++i) bb(i, 1) = b(i, 1);
    bb(sh.m + 1, 1) = 1e6;  // rubbish in the row that is not input
    // LDB = N exactly, so B has no spare rows; the rubbish in row M + 1 must not affect x.
    Problem p = make_problem(a, bb, sh.m + 2, sh.n);
    solve(p, 0.0);
    ASSERT_EQ(p.ier, 0) << sh.m << "x" << sh.n;
    std::vector<double> x(sh.n);
    for (int i = 1; i <= sh.n; ++i) x[i - 1] = p.b(i, 1);
    // Consistent system: the residual itself is small ...
    const std::vector<double> r = residual(a, x.data(), b.v.data());
    double rn = 0.0, xn = 0.0;
    for (double v : r) rn += std::abs(v);
    for (double v : x) xn += std::abs(v);
    EXPECT_LT(rn / (sh.n * norm1(a) * xn * kEps), 100.0) << sh.m << "x" << sh.n;
    // ... and x lies in the row space of A, which makes it the shortest.
    RMat at(sh.n, sh.m);
    for (int i = 1; i <= sh.m; ++i)
      for (int j = 1; j <= sh.n; ++j) at(j, i) = a(i, j);
    EXPECT_LT(distance_from_span(at, x) / (norm2(x.data(), sh.n) * sh.n * kEps), 100.0)
        << sh.m << "x" << sh.n;
    // S(M + 1) must be exactly zero for wide matrices.
    EXPECT_EQ(p.s[sh.m], 0.0);
    check_sentinels(p, sh.m + 2);
  }
}

TEST(Lsmnd, RandomRankDeficientProblemsGetTheMinimumNormSolution) {
  std::mt19937 rng(31);
  struct Shape {
    int m, n, rank;
  };
  for (const Shape sh : {Shape{3, 3, 1}, Shape{20, 10, 4}, Shape{10, 20, 4}, Shape{60, 40, 15},
                         Shape{40, 60, 39}, Shape{150, 200, 50}, Shape{200, 150, 149}}) {
    // Placeholder that low_rank_matrix fills with the factor Q used below.
    RMat q(1, 1);
    const RMat a = low_rank_matrix(sh.m, sh.n, sh.rank, rng, &q);
    const RMat b = random_matrix(std::max(sh.m, sh.n), 1, rng);
    Problem p = make_problem(a, b, sh.m + 1, std::max(sh.m, sh.n));
    // RTOL = 1e-10 sits between the significant values and the rounding-level ones, so the null
    // directions are dropped.
    solve(p, 1e-10);
    ASSERT_EQ(p.ier, 0) << sh.m << "x" << sh.n;
    // S(rank) is well above the top value times 1e-6 and S(rank + 1) far below it, confirming the
    // gap RTOL falls into.
    EXPECT_GT(p.s[sh.rank - 1], 1e-6 * p.s[0]);
    EXPECT_LT(p.s[sh.rank], 1e-12 * p.s[0]);
    std::vector<double> x(sh.n);
    for (int i = 1; i <= sh.n; ++i) x[i - 1] = p.b(i, 1);
    // b is random and so usually inconsistent; the normal equations, not the residual, show the
    // least-squares fit.
    EXPECT_LT(normal_equation_ratio(a, x.data(), b.v.data()), 100.0) << sh.m << "x" << sh.n;
    // The row space of A = P Q^T is the column space of Q.
    EXPECT_LT(distance_from_span(q, x) / (norm2(x.data(), sh.n) * sh.n * kEps), 100.0)
        << sh.m << "x" << sh.n;
  }
}

}  // namespace
}  // namespace kelmo::numlib::test

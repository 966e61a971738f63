// LU solvers (leqlud, leqlub) and row equilibration (mnormd, mnormb).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "numlib.h"
#include "solve_testutil.h"

namespace kelmo::numlib::test {
namespace {

using cplx = std::complex<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Fill value for spare rows; with_spare_rows and spare_rows_kept use it to catch writes past the
// logical rows.
constexpr double kSentinel = 12345.0;

// Real and complex overloads share one signature, so templated tests reach either leqlud or
// leqlub. N comes from a.cols and the number of right-hand sides from m.
void lu(RMat& a, RMat& b, int m, double& det, std::vector<int>& ip, double eps, int& ier) {
  leqlud(a.data(), a.ld, a.cols, b.data(), b.ld, m, det, ip.data(), eps, ier);
}
void lu(CMat& a, CMat& b, int m, cplx& det, std::vector<int>& ip, double eps, int& ier) {
  leqlub(a.data(), a.ld, a.cols, b.data(), b.ld, m, det, ip.data(), eps, ier);
}

// ---- Invalid arguments, real and complex alike ----------------------------

struct LuBadCase {
  const char* what;
  int n;
  int lda;
  int ldb;
  int m;
  double eps;
  int ier_in;           // 0 = factorise, else solve only
  std::vector<int> ip;  // pivot rows passed in
};

// clang-format off
const LuBadCase kLuBadCases[] = {
    {"N = 1", 1, 3, 3, 1, 1e-12, 0, {1, 2, 3}},
    {"N = LDA + 1", 3, 2, 3, 1, 1e-12, 0, {1, 2, 3}},
    {"N = LDB + 1", 3, 3, 2, 1, 1e-12, 0, {1, 2, 3}},
    {"M = -1", 3, 3, 3, -1, 1e-12, 0, {1, 2, 3}},
    {"EPS = 0", 3, 3, 3, 1, 0.0, 0, {1, 2, 3}},
    {"EPS negative", 3, 3, 3, 1, -1.0, 0, {1, 2, 3}},
    {"EPS not a number", 3, 3, 3, 1, kNaN, 0, {1, 2, 3}},
    {"solve only, IP(1) = 0", 3, 3, 3, 1, 1e-12, 1, {0, 2, 3}},
    {"solve only, IP(2) = N + 1", 3, 3, 3, 1, 1e-12, 1, {1, 4, 3}},
    {"solve only, IP(2) above its step", 3, 3, 3, 1, 1e-12, 1, {1, 1, 3}},
};
// clang-format on

template <class T>
void check_invalid_lu_arguments() {
  // Each case breaks one rule. N must be at least 2 and at most LDA and LDB, M at least 0, and EPS
  // a positive number. In a solve-only call each IP(k) must lie between k and N, so IP(1) = 0,
  // IP(2) = 4 and IP(2) = 1 all fail.
  for (const auto& c : kLuBadCases) {
    // Storage keeps a leading dimension of at least 3; ld is then reset to the case's LDA, which
    // may be smaller.
    Mat<T> a(3, c.n, std::max(c.lda, 3), T(2.0));
    a.cols = c.n;
    a.ld = c.lda;
    Mat<T> b(3, 1, std::max(c.ldb, 3), T(3.0));
    b.ld = c.ldb;
    const auto a0 = a.v;
    const auto b0 = b.v;
    std::vector<int> ip = c.ip;
    // Preset determinant that must survive the failed call.
    T det = T(5.0);
    // A non-zero ier on entry asks for a solve with the given factors, which is the path where the
    // IP cases are rejected.
    int ier = c.ier_in;
    lu(a, b, c.m, det, ip, c.eps, ier);
    EXPECT_EQ(ier, kInvalidArguments) << c.what;
    EXPECT_EQ(det, T(5.0)) << c.what;
    EXPECT_EQ(a.v, a0) << c.what;
    EXPECT_EQ(b.v, b0) << c.what;
    EXPECT_EQ(ip, c.ip) << c.what;
  }
}

TEST(Leqlud, InvalidArgumentsChangeNothingButStatus) { check_invalid_lu_arguments<double>(); }
TEST(Leqlub, InvalidArgumentsChangeNothingButStatus) { check_invalid_lu_arguments<cplx>(); }

// ---- Worked examples ------------------------------------------------------

struct LuExample {
  const char* what;
  std::vector<double> rows;  // 2 x 2, row by row
  std::vector<double> rhs;   // empty: M = 0
  // Non-zero asks for the determinant; 0 means it is not requested, and it then stays 0.
  double det_in;
  double eps;
  int ier;
  // Only the listed leading entries are compared, so after a failure later entries are not
  // checked.
  std::vector<int> ip;
  double det;
  std::vector<double> x;
};

// Worked case: rows (2, 1) and (4, 3) pivot on 4 in row 2, so IP(1) = 2. The multiplier 1/2 leaves
// U(2, 2) = 1 - 3/2 = -1/2, and the exchange negates 4 x (-1/2), giving det = 2. On a tie in
// magnitude, as with (1, -1), no exchange happens.
TEST(Leqlud, WorkedExamples) {
  // clang-format off
  const LuExample cases[] = {
      {"exchange of rows, determinant requested",
       {0, 1, 1, 0}, {3, 4}, 5.0, 1e-12, 0, {2, 2}, -1.0, {4, 3}},
      {"column 1 = (1, -1): no exchange",
       {1, 2, -1, 3}, {3, 2}, 1.0, 1e-12, 0, {1, 2}, 5.0, {1, 1}},
      {"exchange at step 1", {2, 1, 4, 3}, {3, 7}, 1.0, 1e-12, 0, {2, 2}, 2.0, {1, 1}},
      {"determinant not requested stays 0",
       {2, 1, 4, 3}, {3, 7}, 0.0, 1e-12, 0, {2, 2}, 0.0, {1, 1}},
      {"factorise only (M = 0)", {2, 1, 4, 3}, {}, 1.0, 1e-12, 0, {2, 2}, 2.0, {}},
      {"pivot of magnitude exactly EPS passes",
       {1, 0, 0, 0.5}, {1, 1}, 1.0, 0.5, 0, {1, 2}, 0.5, {1, 2}},
      {"pivot just below EPS fails at its column",
       {1, 0, 0, 0.5}, {1, 1}, 1.0, 0.5000001, 2, {1}, 1.0, {}},
      {"zero column 2 fails at column 2", {3, 0, 1, 0}, {1, 1}, 1.0, 1e-12, 2, {1}, 3.0, {}},
      {"zero column 1 fails at once", {0, 1, 0, 2}, {1, 1}, 1.0, 1e-12, 1, {}, 1.0, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    RMat a = RMat::from_rows(2, 2, {c.rows[0], c.rows[1], c.rows[2], c.rows[3]});
    RMat b(2, 1, 2, kSentinel);
    for (std::size_t i = 0; i < c.rhs.size(); ++i) b(int(i) + 1, 1) = c.rhs[i];
    const auto b0 = b.v;
    // Preset to -1 so that any entry leqlud never wrote is visible.
    std::vector<int> ip{-1, -1};
    double det = c.det_in;
    int ier = 0;
    // M = 0 when there is no right-hand side, which factorises only.
    lu(a, b, c.rhs.empty() ? 0 : 1, det, ip, c.eps, ier);
    EXPECT_EQ(ier, c.ier) << c.what;
    EXPECT_DOUBLE_EQ(det, c.det) << c.what;
    for (std::size_t k = 0; k < c.ip.size(); ++k) EXPECT_EQ(ip[k], c.ip[k]) << c.what;
    // After a failure, or with M = 0, B must be exactly as filled.
    if (c.ier != 0 || c.rhs.empty()) {
      EXPECT_EQ(b.v, b0) << c.what << ": B untouched";
      continue;
    }
    EXPECT_NEAR(b(1, 1), c.x[0], 1e-15) << c.what;
    EXPECT_NEAR(b(2, 1), c.x[1], 1e-15) << c.what;
  }
}

TEST(Leqlud, PivotFailureLeavesLaterColumnsAsInput) {
  // Column 2 = 2 x column 1: step 2 fails; column 3 is neither exchanged nor
  // updated, column 1 holds its factors.
  RMat a = RMat::from_rows(3, 3, {1, 2, 7, 3, 6, 8, 5, 10, 9});
  RMat b(3, 1, 3, 1.0);
  std::vector<int> ip(3, -1);
  double det = 1.0;
  int ier = 0;
  lu(a, b, 1, det, ip, 1e-10, ier);
  EXPECT_EQ(ier, 2);
  // The largest entry of column 1 is 5, in row 3, so IP(1) = 3. The exchange gives det = -5, the
  // signed product of the one completed step.
  EXPECT_EQ(ip[0], 3);
  EXPECT_EQ(det, -5.0);
  EXPECT_EQ(a(1, 1), 5.0);
  // The multiplier for row 2 is 3/5, stored with its sign negated.
  EXPECT_DOUBLE_EQ(a(2, 1), -0.6);
  EXPECT_EQ(a(1, 3), 7.0);
  EXPECT_EQ(a(3, 3), 9.0);
  // The failure comes before any right-hand side is touched.
  EXPECT_EQ(b.v, std::vector<double>(3, 1.0));
}

TEST(Leqlud, SolveOnlyCallReusesFactorsAndResetsDeterminant) {
  struct Case {
    double det_in;
    double det_out;
  };
  // A non-zero det on a solve-only call comes back as 1 rather than the determinant, while 0 stays
  // 0.
  for (const Case c : {Case{7.0, 1.0}, Case{0.0, 0.0}}) {
    RMat a = RMat::from_rows(2, 2, {2, 1, 4, 3});
    RMat b(2, 1);
    std::vector<int> ip(2);
    double det = 1.0;
    int ier = 0;
    // M = 0 factorises without solving; IP keeps the pivot rows for the second call.
    lu(a, b, 0, det, ip, 1e-12, ier);
    ASSERT_EQ(ier, 0);
    const auto factors = a.v;
    b(1, 1) = 3.0;
    b(2, 1) = 7.0;
    det = c.det_in;
    // ier = 1 on entry reuses A and IP, and A must come back unchanged.
    ier = 1;
    lu(a, b, 1, det, ip, 1e-12, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(det, c.det_out);
    EXPECT_EQ(a.v, factors);
    EXPECT_NEAR(b(1, 1), 1.0, 1e-15);
    EXPECT_NEAR(b(2, 1), 1.0, 1e-15);
  }
}

// ---- Random systems ---------------------------------------------------------

// ||A x - b|| / (n ||A|| ||x|| eps) over the columns, 1-norms.
template <class T>
double solve_ratio(const Mat<T>& a, const Mat<T>& x, const Mat<T>& b) {
  const int n = a.rows;
  double worst = 0.0;
  for (int c = 1; c <= b.cols; ++c) {
    double r = 0.0;
    double xn = 0.0;
    for (int i = 1; i <= n; ++i) {
      // s is row i of A x - b for column c.
      T s = -b(i, c);
      for (int j = 1; j <= n; ++j) s += a(i, j) * x(j, c);
      r += std::abs(s);
      xn += std::abs(x(i, c));
    }
    // Scaled by N ||A|| ||x|| eps in 1-norms; the worst column is returned.
    worst = std::max(worst, r / (n * norm1(a) * xn * kEps));
  }
  return worst;
}

template <class T>
Mat<T> with_spare_rows(const Mat<T>& m, int spare) {
  // Copy with `spare` extra rows per column, all holding kSentinel.
  Mat<T> r(m.rows, m.cols, m.rows + spare, T(kSentinel));
  for (int j = 1; j <= m.cols; ++j)
    for (int i = 1; i <= m.rows; ++i) r(i, j) = m(i, j);
  return r;
}

template <class T>
bool spare_rows_kept(const Mat<T>& m) {
  // True only if every row past m.rows, up to the leading dimension, still holds kSentinel.
  for (int j = 1; j <= m.cols; ++j)
    for (int i = m.rows + 1; i <= m.ld; ++i)
      if (m(i, j) != T(kSentinel)) return false;
  return true;
}

// gen builds real or complex random matrices, so one body covers both leqlud and leqlub. Each size
// is factorised with three right-hand sides, then solved again with two more.
template <class T, class Gen>
void check_random_systems(Gen gen) {
  std::mt19937 rng(17);
  for (int n : {2, 3, 5, 10, 17, 50, 100, 200}) {
    const Mat<T> a = gen(n, n, rng);
    const Mat<T> b = gen(n, 3, rng);
    // Two spare rows in the factor storage and one in the right-hand sides.
    Mat<T> f = with_spare_rows(a, 2);
    Mat<T> x = with_spare_rows(b, 1);
    std::vector<int> ip(n);
    T det = T(0.0);
    int ier = 0;
    lu(f, x, 3, det, ip, 1e-14, ier);
    ASSERT_EQ(ier, 0) << n;
    EXPECT_LT(solve_ratio(a, x, b), 100.0) << n;
    EXPECT_TRUE(spare_rows_kept(f)) << n;
    EXPECT_TRUE(spare_rows_kept(x)) << n;

    // A second call on the same factors with new right-hand sides.
    const Mat<T> b2 = gen(n, 2, rng);
    Mat<T> x2 = with_spare_rows(b2, 1);
    // Solve only: the same f and ip with new right-hand sides.
    ier = 1;
    lu(f, x2, 2, det, ip, 1e-14, ier);
    ASSERT_EQ(ier, 0) << n;
    EXPECT_LT(solve_ratio(a, x2, b2), 100.0) << n;
  }
}

TEST(Leqlud, RandomSystemsHaveSmallResiduals) {
  check_random_systems<double>(
      [](int r, int c, std::mt19937& g) { return random_matrix(r, c, g); });
}
TEST(Leqlub, RandomSystemsHaveSmallResiduals) {
  check_random_systems<cplx>([](int r, int c, std::mt19937& g) { return random_cmatrix(r, c, g); });
}

TEST(Leqlud, DeterminantOfRandomMatrixMatchesExpansion) {
  // 3 x 3 with every step exchanging rows.
  RMat a = RMat::from_rows(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  RMat b(3, 1);
  std::vector<int> ip(3);
  double det = 1.0;
  int ier = 0;
  lu(a, b, 0, det, ip, 1e-12, ier);
  ASSERT_EQ(ier, 0);
  // Cofactor expansion: 1(50 - 48) - 2(40 - 42) + 3(32 - 35) = -3.
  EXPECT_NEAR(det, -3.0, 1e-13);
}

// ---- Complex arithmetic -----------------------------------------------------

TEST(Leqlub, WorkedExamples) {
  {
    // Exchange of rows; the determinant changes sign.
    CMat a = CMat::from_rows(2, 2, {0, 1, 1, 0});
    CMat b = CMat::from_rows(2, 1, {cplx(3, 1), cplx(4, -2)});
    std::vector<int> ip(2);
    cplx det(5, 0);
    int ier = 0;
    lu(a, b, 1, det, ip, 1e-12, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(ip, (std::vector<int>{2, 2}));
    EXPECT_EQ(det, cplx(-1, 0));
    // Solving with the permutation matrix just swaps the right-hand side entries.
    EXPECT_EQ(b(1, 1), cplx(4, -2));
    EXPECT_EQ(b(2, 1), cplx(3, 1));
  }
  {
    // The pivot is chosen by modulus: 5.5i (modulus 5.5) beats 3 + 4i
    // (modulus 5, but |re| + |im| = 7).
    CMat a = CMat::from_rows(2, 2, {cplx(3, 4), 1, cplx(0, 5.5), 2});
    CMat b(2, 1);
    std::vector<int> ip(2);
    cplx det(1, 0);
    int ier = 0;
    lu(a, b, 0, det, ip, 1e-12, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(ip[0], 2);
    // With 5.5i as pivot and the exchange, det = -(5.5i - 2(3 + 4i)) = 2(3 + 4i) - 5.5i.
    const cplx expected = cplx(3, 4) * 2.0 - cplx(0, 5.5);
    EXPECT_NEAR(std::abs(det - expected), 0.0, 1e-14);
  }
  {
    // Quotients near the top of the range: the squared modulus of the pivot
    // overflows, Smith's division does not.
    const double big = 1e300;
    CMat a = CMat::from_rows(2, 2, {cplx(big, big), 0, 0, cplx(0, big)});
    CMat b = CMat::from_rows(2, 1, {cplx(big, 0), cplx(big, 0)});
    std::vector<int> ip(2);
    cplx det(0, 0);
    int ier = 0;
    lu(a, b, 1, det, ip, 1e-12, ier);
    EXPECT_EQ(ier, 0);
    // x(1) = 1e300 / (1e300 + 1e300 i) = (1 - i) / 2 and x(2) = 1e300 / (1e300 i) = -i.
    EXPECT_NEAR(b(1, 1).real(), 0.5, 1e-15);
    EXPECT_NEAR(b(1, 1).imag(), -0.5, 1e-15);
    EXPECT_NEAR(b(2, 1).real(), 0.0, 1e-15);
    EXPECT_NEAR(b(2, 1).imag(), -1.0, 1e-15);
  }
}

// ---- Equilibration ----------------------------------------------------------

TEST(Mnorm, InvalidArgumentsChangeNothingButStatus) {
  struct Case {
    const char* what;
    int n;
    int lda;
    int m;
  };
  // N must be at least 2 and at most LDA, and M, the number of columns scaled, must be at least N,
  // the number measured.
  const Case cases[] = {{"N = 1", 1, 3, 3}, {"N = LDA + 1", 3, 2, 3}, {"M = N - 1", 3, 3, 2}};
  for (const auto& c : cases) {
    RMat a(3, 3, 3, 2.0);
    CMat z(3, 3, 3, cplx(2.0, 1.0));
    std::vector<double> s(3, 9.0);
    const auto a0 = a.v;
    const auto z0 = z.v;
    int ier = 0;
    // Both routines get the same arguments, and the shared S must stay untouched after both calls.
    mnormd(a.data(), c.lda, c.n, c.m, s.data(), ier);
    EXPECT_EQ(ier, kInvalidArguments) << c.what;
    ier = 0;
    mnormb(z.data(), c.lda, c.n, c.m, s.data(), ier);
    EXPECT_EQ(ier, kInvalidArguments) << c.what;
    EXPECT_EQ(a.v, a0) << c.what;
    EXPECT_EQ(z.v, z0) << c.what;
    EXPECT_EQ(s, std::vector<double>(3, 9.0)) << c.what;
  }
}

TEST(Mnormd, RowScaleIsLog2TruncatedTowardZero) {
  struct Case {
    double r;
    double scale;
  };
  // 8.0: ln(8) / ln(2) rounds to just below 3 and truncates to 2.
  const Case cases[] = {{3.0, 2.0},  {0.3, 0.5},       {1.0, 1.0},   {8.0, 4.0},
                        {0.75, 1.0}, {1024.0, 1024.0}, {0.125, 0.25}};
  // Worked case: r = 0.3 gives log2 = -1.74, truncated toward zero to -1, so the scale is 0.5 and
  // -0.3 becomes -0.6.
  for (const auto& c : cases) {
    // Row 1 holds -r as its largest magnitude; row 2 is the identity row.
    RMat a = RMat::from_rows(2, 3, {c.r / 4, -c.r, 6.0, 0, 1, 0});
    std::vector<double> s(2);
    int ier = -1;
    mnormd(a.data(), 2, 2, 3, s.data(), ier);
    EXPECT_EQ(ier, 0) << c.r;
    EXPECT_EQ(s[0], c.scale) << c.r;
    // Each row is divided by its scale, a power of two.
    EXPECT_EQ(a(1, 2), -c.r / c.scale) << c.r;
    EXPECT_EQ(a(1, 1), c.r / 4 / c.scale) << c.r;
    // Column 3 is scaled with its row but does not measure it.
    EXPECT_EQ(a(1, 3), 6.0 / c.scale) << c.r;
    // A row whose largest magnitude is 1 gets scale 1.
    EXPECT_EQ(s[1], 1.0);
  }
}

TEST(Mnormd, ZeroRowStopsWithItsNumber) {
  // Row 2 is zero in its first N = 3 columns; column 4 does not count.
  RMat a = RMat::from_rows(3, 4, {3, 0, 0, 0, 0, 0, 0, 5, 0, 7, 0, 0});
  std::vector<double> s(3, 9.0);
  int ier = 0;
  // LDA = 3, with N = 3 columns measured and M = 4 columns scaled.
  mnormd(a.data(), 3, 3, 4, s.data(), ier);
  EXPECT_EQ(ier, 2);
  // Row 1, with largest magnitude 3, gets scale 2 before row 2 stops the loop, so S(2) and S(3)
  // are never written.
  EXPECT_EQ(s, (std::vector<double>{2.0, 9.0, 9.0}));
  EXPECT_EQ(a(1, 1), 1.5);
  // Neither the zero row nor row 3 after it is scaled.
  EXPECT_EQ(a(2, 4), 5.0);
  EXPECT_EQ(a(3, 2), 7.0);
}

TEST(Mnormb, ElementMagnitudeIsSumOfParts) {
  // |3 - 4i| = 5, but the measure is 7: scale 4.
  CMat a = CMat::from_rows(2, 2, {cplx(3, -4), cplx(0.5, 0), cplx(0, 0), cplx(0, 1)});
  std::vector<double> s(2);
  int ier = -1;
  mnormb(a.data(), 2, 2, 2, s.data(), ier);
  EXPECT_EQ(ier, 0);
  // Row 2 measures |0| + |1| = 1 and keeps scale 1.
  EXPECT_EQ(s, (std::vector<double>{4.0, 1.0}));
  // (3 - 4i) / 4 = 0.75 - i.
  EXPECT_EQ(a(1, 1), cplx(0.75, -1.0));
  EXPECT_EQ(a(1, 2), cplx(0.125, 0.0));
}

TEST(Mnormb, ZeroRowStopsWithItsNumber) {
  CMat a = CMat::from_rows(2, 2, {cplx(0, 3), 0, 0, 0});
  std::vector<double> s(2, 9.0);
  int ier = 0;
  mnormb(a.data(), 2, 2, 2, s.data(), ier);
  EXPECT_EQ(ier, 2);
  // Row 1 measures 3, so it gets scale 2 before zero row 2 stops the routine.
  EXPECT_EQ(s, (std::vector<double>{2.0, 9.0}));
  EXPECT_EQ(a(1, 1), cplx(0, 1.5));
}

}  // namespace
}  // namespace kelmo::numlib::test

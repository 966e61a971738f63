// The dense product C = A B against a plain triple loop, on shapes that hit
// the unpacked sweep, the packed blocks and their cut edges, with leading
// dimensions larger than the row counts; and the kernel this processor runs
// against the baseline kernel, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "dmatrix.h"
#include "testsupport.h"

namespace kelmo {
namespace {

constexpr double kGuard = -7.25e300;

struct Shape {
  int m;
  int n;
  int k;
  int pad_a;  // lda - m
  int pad_b;  // ldb - k
  int pad_c;  // ldc - m
};

std::vector<double> random_matrix(int rows, int cols, int ld, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(ld) * std::max(cols, 1), kGuard);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) v[static_cast<std::size_t>(j) * ld + i] = dist(rng);
  return v;
}

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.m << "x" << s.k << " times " << s.k << "x" << s.n << " (lda " << s.m + s.pad_a << ", ldb "
      << s.k + s.pad_b << ", ldc " << s.m + s.pad_c << ")";
}

// The operands of one shape: random A and B with their leading dimensions,
// and a C of guard values, drawn from the seed the test gives.
struct Operands {
  int lda, ldb, ldc;
  std::vector<double> a, b, c;

  Operands(const Shape& s, unsigned seed)
      : lda(std::max(1, s.m + s.pad_a)), ldb(std::max(1, s.k + s.pad_b)), ldc(std::max(1, s.m + s.pad_c)) {
    std::mt19937_64 rng(seed);
    a = random_matrix(s.m, s.k, lda, rng);
    b = random_matrix(s.k, s.n, ldb, rng);
    c.assign(static_cast<std::size_t>(ldc) * std::max(s.n, 1), kGuard);
  }
};

class DenseProductShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(DenseProductShapes, MatchesTripleLoop) {
  const Shape s = GetParam();
  Operands op(s, static_cast<unsigned>(s.m * 7919 + s.n * 104729 + s.k));
  const int lda = op.lda, ldb = op.ldb, ldc = op.ldc;
  const std::vector<double>& a = op.a;
  const std::vector<double>& b = op.b;
  std::vector<double>& c = op.c;

  dense_product(s.m, s.n, s.k, a.data(), lda, b.data(), ldb, c.data(), ldc);

  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (int j = 0; j < s.n; ++j) {
    for (int i = 0; i < s.m; ++i) {
      double sum = 0.0;
      double size = 0.0;
      for (int p = 0; p < s.k; ++p) {
        const double t = a[static_cast<std::size_t>(p) * lda + i] * b[static_cast<std::size_t>(j) * ldb + p];
        sum += t;
        size += std::fabs(t);
      }
      ASSERT_NEAR(c[static_cast<std::size_t>(j) * ldc + i], sum, 2.0 * s.k * eps * size + 1e-300)
          << "C(" << i + 1 << ", " << j + 1 << ")";
    }
    for (int i = s.m; i < ldc; ++i)
      ASSERT_EQ(c[static_cast<std::size_t>(j) * ldc + i], kGuard) << "row " << i + 1 << " past m written";
  }
}

// The same product with the kernel chosen for this processor and with the
// baseline kernel forced through KELMO_DENSE_KERNEL: every byte of C, guard
// values included, is the same. A fused multiply-add, or a kernel that sums
// in another order, shows here on any processor with AVX2 or AVX-512.
TEST_P(DenseProductShapes, SameBitsAsBaselineKernel) {
  const Shape s = GetParam();
  Operands op(s, static_cast<unsigned>(s.m * 31 + s.n * 17 + s.k));
  const int lda = op.lda, ldb = op.ldb, ldc = op.ldc;
  const std::vector<double>& a = op.a;
  const std::vector<double>& b = op.b;
  std::vector<double> chosen = op.c;
  std::vector<double> baseline = op.c;

  ASSERT_EQ(std::getenv("KELMO_DENSE_KERNEL"), nullptr);
  dense_product(s.m, s.n, s.k, a.data(), lda, b.data(), ldb, chosen.data(), ldc);
  ::setenv("KELMO_DENSE_KERNEL", "baseline", 1);
  dense_product(s.m, s.n, s.k, a.data(), lda, b.data(), ldb, baseline.data(), ldc);
  ::unsetenv("KELMO_DENSE_KERNEL");

  for (std::size_t x = 0; x < chosen.size(); ++x)
    ASSERT_EQ(std::memcmp(&chosen[x], &baseline[x], sizeof(double)), 0)
        << "C(" << x % ldc + 1 << ", " << x / ldc + 1 << "): " << chosen[x] << " against the baseline's "
        << baseline[x];
}

// The product shared among 2, 3 and 4 threads, with the kernel chosen for
// this processor and with the baseline kernel: every byte of C is the one a
// single thread gives. A band of rows cut inside a block of A, or a thread
// that sums in another order, shows here.
TEST_P(DenseProductShapes, SameBitsForAnyThreadCount) {
  const Shape s = GetParam();
  const Operands op(s, static_cast<unsigned>(s.m * 13 + s.n * 5 + s.k));
  const int lda = op.lda, ldb = op.ldb, ldc = op.ldc;
  const std::vector<double>& a = op.a;
  const std::vector<double>& b = op.b;
  const std::vector<double>& guard = op.c;

  ASSERT_EQ(std::getenv("KELMO_DENSE_KERNEL"), nullptr);
  for (const bool baseline : {false, true}) {
    if (baseline) ::setenv("KELMO_DENSE_KERNEL", "baseline", 1);
    std::vector<double> one = guard;
    dense_product(s.m, s.n, s.k, a.data(), lda, b.data(), ldb, one.data(), ldc, 1);
    for (int threads = 2; threads <= 4; ++threads) {
      std::vector<double> shared = guard;
      dense_product(s.m, s.n, s.k, a.data(), lda, b.data(), ldb, shared.data(), ldc, threads);
      for (std::size_t x = 0; x < one.size(); ++x)
        ASSERT_EQ(std::memcmp(&one[x], &shared[x], sizeof(double)), 0)
            << threads << " threads" << (baseline ? ", baseline kernel" : "") << ": C("
            << x % ldc + 1 << ", " << x / ldc + 1 << ") " << shared[x] << " against one thread's "
            << one[x];
    }
  }
  ::unsetenv("KELMO_DENSE_KERNEL");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DenseProductShapes,
    ::testing::Values(Shape{1, 1, 1, 0, 0, 0},        // one value
                      Shape{7, 5, 13, 0, 0, 0},       // small: unpacked sweep
                      Shape{130, 64, 257, 0, 0, 0},   // packed, edges in every direction
                      Shape{130, 64, 257, 3, 5, 11},  // the same with leading dimensions > rows
                      Shape{401, 23, 300, 1, 0, 2},   // more rows than one block of A, k past one depth block
                      Shape{1000, 37, 280, 1, 2, 3},  // six blocks of rows, the last cut: shared unevenly
                      Shape{600, 3, 701, 2, 1, 1},    // three columns: matrix times a narrow block
                      Shape{2, 90, 300, 1, 1, 1},     // two rows
                      Shape{9, 3100, 5, 0, 2, 0},     // more columns than one panel of B
                      Shape{48, 48, 48, 0, 0, 0},     // whole tiles only
                      Shape{5, 4, 0, 0, 1, 1},        // k = 0: C = 0
                      Shape{0, 4, 3, 1, 0, 0},        // m = 0: nothing written
                      Shape{3, 0, 3, 0, 0, 0}));      // n = 0

TEST(DenseProduct, WholeMatricesAndInPlace) {
  dmatrix a(2, 3);
  dmatrix b(3, 2);
  const double av[2][3] = {{1, 2, 3}, {4, 5, 6}};
  const double bv[3][2] = {{7, 8}, {9, 10}, {11, 12}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) {
      a(i, j) = av[i - 1][j - 1];
      b(j, i) = bv[j - 1][i - 1];
    }
  dmatrix c(5, 5);
  dense_product(a, b, c);
  ASSERT_EQ(c.rows(), 2);
  ASSERT_EQ(c.cols(), 2);
  EXPECT_EQ(c(1, 1), 58.0);
  EXPECT_EQ(c(1, 2), 64.0);
  EXPECT_EQ(c(2, 1), 139.0);
  EXPECT_EQ(c(2, 2), 154.0);

  // C = C C: the product is formed aside before C is replaced.
  dense_product(c, c, c);
  EXPECT_EQ(c(1, 1), 58.0 * 58 + 64.0 * 139);
  EXPECT_EQ(c(2, 2), 139.0 * 64 + 154.0 * 154);
}

TEST(DenseProduct, CallerFaultsEndTheRun) {
  const auto mismatch = test::run_child([] {
    dmatrix a(2, 3);
    dmatrix b(2, 2);
    dmatrix c;
    dense_product(a, b, c);
  });
  EXPECT_EQ(mismatch.status, 127);
  EXPECT_NE(mismatch.err.find("dense_product"), std::string::npos) << mismatch.err;

  const auto short_ld = test::run_child([] {
    std::vector<double> a(12), b(12), c(12);
    dense_product(4, 3, 3, a.data(), 3, b.data(), 3, c.data(), 4);
  });
  EXPECT_EQ(short_ld.status, 127);
  EXPECT_NE(short_ld.err.find("lda = 3"), std::string::npos) << short_ld.err;

  const auto no_thread = test::run_child([] {
    std::vector<double> a(12), b(12), c(12);
    dense_product(3, 3, 3, a.data(), 3, b.data(), 3, c.data(), 3, 0);
  });
  EXPECT_EQ(no_thread.status, 127);
  EXPECT_NE(no_thread.err.find("threads = 0"), std::string::npos) << no_thread.err;
}

}  // namespace
}  // namespace kelmo

// The eigen step: the return-code line, "$A$" left open, "Mode" closed, the
// "Mode" file read back record by record, and the modes of eigenvalues that
// agree to within rounding.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "closemodes.h"
#include "dmatrix.h"
#include "modecheck.h"
#include "numlib.h"
#include "records.h"
#include "teigen.h"
#include "testsupport.h"
#include "thfixture.h"
#include "turned_frame.h"

namespace kelmo {
namespace {

using test::crlf_records;
using test::i12;
using test::ModeFile;
using test::read_mode;
using test::read_file;
using test::run_child;
using test::ScratchDir;
using test::write_file;

// "NDOF" holding n and a "PATHSOL" of `records` records naming files in res/.
void write_handoff(int n, int records = 37) {
  ::mkdir("res", 0777);
  write_file("NDOF", " " + i12(n) + "\r\n");
  const char* names[] = {"Mode", "XM", "KM", "XM1", "$A$"};
  std::string pathsol;
  for (int k = 1; k <= records; ++k) pathsol += std::string(" res/") + (k <= 5 ? names[k - 1] : "other") + "\r\n";
  write_file("PATHSOL", pathsol);
}

dmatrix matrix_of(int n, const std::vector<double>& rows) {
  dmatrix a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = rows[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  return a;
}

dmatrix copy_of(const dmatrix& given) {
  dmatrix a(given.rows(), given.cols());
  for (int j = 1; j <= given.cols(); ++j)
    for (int i = 1; i <= given.rows(); ++i) a(i, j) = given(i, j);
  return a;
}

dmatrix identity(int n) {
  dmatrix m(n, n);
  for (int i = 1; i <= n; ++i) m(i, i) = 1.0;
  return m;
}

// The eigen step on A = MTT^-1 KC, in a child process.
test::ChildResult run_teigen(const dmatrix& given, const dmatrix& mtt, const dmatrix& kc) {
  return run_child([&] {
    dmatrix a = copy_of(given);
    teigen(a, mtt, kc);
    if (!unit_is_open(kUnitAFile)) _exit(3);
    if (unit_is_open(kUnitMode)) _exit(4);
  });
}

// The same with the identity as mass: A is its own stiffness.
test::ChildResult run_teigen(const dmatrix& given) { return run_teigen(given, identity(given.rows()), given); }

TEST(Teigen, ModeFileOfATwoFloorModel) {
  ScratchDir dir;
  // M^-1 K of two floors (x, y, rotation each), slightly eccentric.
  const int n = 6;
  const std::vector<double> m{2.0, 2.0, 3.0, 1.5, 1.5, 2.2};
  const std::vector<double> k{
      800, 0,   60,  -400, 0,    -30,   //
      0,   900, -45, 0,    -450, 20,    //
      60,  -45, 2500, -30, 20,   -1200, //
      -400, 0,  -30, 400,  0,    30,    //
      0,   -450, 20, 0,    450,  -25,   //
      -30, 20, -1200, 30,  -25,  1200};
  std::vector<double> am(k);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) am[static_cast<std::size_t>(i * n + j)] /= m[static_cast<std::size_t>(i)];
  const dmatrix a = matrix_of(n, am);
  write_handoff(n);
  auto r = run_teigen(a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RETURN CODE ON HEQRVD =     0\n");

  ModeFile f;
  read_mode("res/Mode", n, f);
  // Both layouts of an entry occur.
  EXPECT_GT(f.two_record_entries, 0);
  EXPECT_LT(f.two_record_entries, n * n);
  double norm_a = 0.0;
  for (double v : am) norm_a = std::max(norm_a, std::fabs(v));
  for (int j = 0; j < n; ++j) {
    SCOPED_TRACE("mode " + std::to_string(j + 1));
    if (j > 0) {
      EXPECT_LE(std::fabs(f.values[static_cast<std::size_t>(j - 1)]), std::fabs(f.values[static_cast<std::size_t>(j)]));
    }
    const double* v = f.vr.data() + j * n;
    double len = 0.0;
    for (int i = 0; i < n; ++i) len += v[i] * v[i];
    EXPECT_NEAR(len, 1.0, 1e-14);
    // A v = lambda v with the printed values.
    for (int i = 0; i < n; ++i) {
      double av = 0.0;
      for (int q = 0; q < n; ++q) av += a(i + 1, q + 1) * v[q];
      EXPECT_NEAR(av, f.values[static_cast<std::size_t>(j)] * v[i], 1e-12 * norm_a * n);
    }
  }
}

TEST(Teigen, ConjugatePairRepeatsItsRecordsAndColumns) {
  ScratchDir dir;
  write_handoff(3);
  auto r = run_teigen(matrix_of(3, {0, -1, 0, 1, 0, 0, 0, 0, 2}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RETURN CODE ON HEQRVD =     0\n");
  ModeFile f;
  read_mode("res/Mode", 3, f);
  EXPECT_EQ(f.values, (std::vector<double>{0.0, 0.0, 2.0}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.entry_text[static_cast<std::size_t>(i * 3)], f.entry_text[static_cast<std::size_t>(i * 3 + 1)]);
  EXPECT_EQ(f.vr[6 + 2], 1.0);
}

TEST(Teigen, FailedSolveWritesZerosInTheLayout) {
  ScratchDir dir;
  write_handoff(3);
  auto r = run_teigen(dmatrix(3, 3));  // the zero matrix: status 1
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RETURN CODE ON HEQRVD =     1\n");
  std::vector<std::string> want{" "};
  for (int k = 0; k < 3; ++k) want.push_back("    0.000000000000000     ");
  want.push_back(" ");
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      want.push_back(" U( " + i12(i) + " , " + i12(j) + " ) =  (0.000000000000000,0.000000000000000)");
  EXPECT_EQ(crlf_records(read_file("res/Mode")), want);
}

TEST(Teigen, OrderZeroLeavesTwoBlankRecordsAndStaysOpenOnA) {
  ScratchDir dir;
  write_handoff(0);
  write_file("res/Mode", std::string(3000, 'x') + "\r\n");
  write_file("res/$A$", " kept\r\n");
  auto r = run_teigen(dmatrix());
  ASSERT_EQ(r.status, 0) << r.err;  // 3: "$A$" was not left open; 4: "Mode" was
  EXPECT_EQ(r.out, "RETURN CODE ON HEQRVD = 30000\n");
  EXPECT_EQ(read_file("res/Mode"), " \r\n \r\n");
  EXPECT_EQ(read_file("res/$A$"), " kept\r\n");
}

TEST(Teigen, Failures) {
  struct Case {
    const char* name;
    int ndof;        // -1: no "NDOF"
    int records;     // of "PATHSOL"
    int order;       // of the matrix handed over
    int mass_order;  // of the mass block and the stiffness handed over
    const char* err; // beginning of standard error
  };
  const Case cases[] = {
      {"missing NDOF", -1, 37, 3, 3, "FIO-F-217/list-directed read/unit=109/"},
      {"short PATHSOL", 3, 4, 3, 3, "FIO-F-217/formatted read/unit=102/"},
      {"NDOF beyond the matrix", 4, 37, 3, 3, "NDOF gives N = 4, larger than the order 3 of the condensed matrix"},
      {"NDOF beyond the mass block", 4, 37, 4, 3, "NDOF gives N = 4, larger than the order 3 of the floor mass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_handoff(c.ndof, c.records);
    if (c.ndof < 0) ::unlink("NDOF");
    const dmatrix ones = matrix_of(c.order, std::vector<double>(static_cast<std::size_t>(c.order * c.order), 1.0));
    const dmatrix mass = identity(c.mass_order);
    auto r = run_teigen(ones, mass, mass);
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------------------
// Modes of a building alike in x and y: its translations along x and along y
// share their eigenvalues. "Mode" must hold, for each such pair, two
// mass-orthogonal eigenvectors that span the pair's eigenspace, and the
// pair's eigenvalue, all checked against the test's own calculation.

// K u = l M u with M diagonal, as the eigen step is given it.
struct AlikeCase {
  const char* name;
  int n;
  std::vector<double> k;   // n x n, column by column
  std::vector<double> m;   // the floor masses
  std::vector<double> am;  // the programs' MTT^-1 KC; empty: formed here
  int pairs;               // eigenvalues that come twice
  bool solver_complex;     // the solver returns a pair as complex
};

// Two floors, the stiffness along x the same as along y (a shear building
// of storey stiffnesses 3000 and 2000), a torsional stiffness of its own;
// x, y and the rotation uncoupled.
AlikeCase two_floors() {
  const int n = 6;
  const double k1 = 3000.0, k2 = 2000.0, r1 = 90000.0, r2 = 50000.0;
  std::vector<double> k(static_cast<std::size_t>(n * n), 0.0);
  auto K = [&](int i, int j) -> double& { return k[static_cast<std::size_t>(i + j * n)]; };
  for (int d = 0; d < 2; ++d) {
    K(d, d) = k1 + k2;
    K(d, 3 + d) = K(3 + d, d) = -k2;
    K(3 + d, 3 + d) = k2;
  }
  K(2, 2) = r1 + r2;
  K(2, 5) = K(5, 2) = -r2;
  K(5, 5) = r2;
  return {"two floors alike in x and y", n, k, {10.0, 10.0, 150.0, 8.0, 8.0, 100.0}, {}, 2, false};
}

AlikeCase turned_frame_case() {
  namespace tf = test::turned_frame;
  return {"three storeys turned in plan, pairs returned complex",
          tf::kOrder,
          std::vector<double>(std::begin(tf::kKC), std::end(tf::kKC)),
          std::vector<double>(std::begin(tf::kMTT), std::end(tf::kMTT)),
          std::vector<double>(std::begin(tf::kAM), std::end(tf::kAM)),
          3,
          true};
}

TEST(Teigen, ModesThatShareAnEigenvalueAreMassOrthogonalEigenvectors) {
  for (const AlikeCase& c : {two_floors(), turned_frame_case()}) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    dmatrix a(n, n), mtt(n, n), kc(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const std::size_t ij = static_cast<std::size_t>((i - 1) + (j - 1) * n);
        kc(i, j) = c.k[ij];
        a(i, j) = c.am.empty() ? c.k[ij] / c.m[static_cast<std::size_t>(i - 1)] : c.am[ij];
      }
    for (int i = 1; i <= n; ++i) mtt(i, i) = c.m[static_cast<std::size_t>(i - 1)];

    if (c.solver_complex) {
      // The solver alone: some eigenvalues come with an imaginary part, of
      // the size of rounding.
      dmatrix h = copy_of(a);
      std::vector<double> er(static_cast<std::size_t>(n)), ei(static_cast<std::size_t>(n));
      std::vector<double> vr(static_cast<std::size_t>(n * (n + 1))), vi(vr.size());
      std::vector<int> w1(static_cast<std::size_t>(2 * n));
      std::vector<std::complex<double>> w2(static_cast<std::size_t>(n));
      int ier = -1;
      numlib::heqrvd(h.data(), n, n, er.data(), ei.data(), vr.data(), vi.data(), n, 1e-16, w1.data(), w2.data(), ier);
      ASSERT_EQ(ier, 0);
      int complex_members = 0;
      for (int q = 0; q < n; ++q) {
        const double re = er[static_cast<std::size_t>(q)], im = ei[static_cast<std::size_t>(q)];
        if (im != 0.0) {
          ++complex_members;
          EXPECT_LT(std::fabs(im), 1e-6 * std::fabs(re));
        }
      }
      ASSERT_GT(complex_members, 0) << "the solver returns no complex pair here: the fixture no longer reaches that path";
    }

    ScratchDir dir;
    write_handoff(n);
    auto r = run_teigen(a, mtt, kc);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RETURN CODE ON HEQRVD =     0\n");
    ModeFile f;
    read_mode("res/Mode", n, f);
    const std::vector<int> multiplicity = test::expect_modes(n, c.k, c.m, f.values, f.vr);
    EXPECT_EQ(std::count(multiplicity.begin(), multiplicity.end(), 2), c.pairs);
  }
}

// closemodes itself on three modes, K and M diagonal, with the solver's
// vectors of the first two given as the same vector e1: which eigenvalues
// form a group, and the statuses that leave everything as it was.
TEST(Closemodes, GroupsAndStatuses) {
  struct Case {
    const char* name;
    double k[3];   // the diagonal of KC
    double m[3];   // the floor masses
    double er[3];  // eigenvalues as the solver gives them
    double ei[3];
    int ld;        // leading dimension of KC
    int status;
    bool grouped;  // the first two become a group
  };
  const double b = 2e-6;  // the bound at eigenvalue 2
  const double nan = std::nan("");
  const Case cases[] = {
      {"within the bound", {1.0, 1.0 + 0.9e-6, 5.0}, {1, 1, 1}, {1.0, 1.0 + 0.9e-6, 5.0}, {0, 0, 0}, 3, 0, true},
      {"beyond the bound", {1.0, 1.0 + 1.1e-6, 5.0}, {1, 1, 1}, {1.0, 1.0 + 1.1e-6, 5.0}, {0, 0, 0}, 3, 0, false},
      {"near zero, within the bound's floor", {0.0, 4e-15, 5.0}, {1, 1, 1}, {0.0, 4e-15, 5.0}, {0, 0, 0}, 3, 0, true},
      {"pair with rounding imaginary parts", {2.0, 2.0, 5.0}, {1, 1, 1}, {2.0, 2.0, 5.0}, {0.9 * b, -0.9 * b, 0}, 3, 0, true},
      {"genuine complex pair", {2.0, 2.0, 5.0}, {1, 1, 1}, {2.0, 2.0, 5.0}, {1.1 * b, -1.1 * b, 0}, 3, 0, false},
      {"masses not positive", {1.0, 1.0, 5.0}, {1, 0, 1}, {1.0, 1.0, 5.0}, {0, 0, 0}, 3, 1, false},
      {"stiffness not finite", {nan, 1.0, 5.0}, {1, 1, 1}, {1.0, 1.0, 5.0}, {0, 0, 0}, 3, 2, false},
      {"leading dimension below N", {1.0, 1.0, 5.0}, {1, 1, 1}, {1.0, 1.0, 5.0}, {0, 0, 0}, 2, 30000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 3;
    std::vector<double> kc(9, 0.0), mtt(9, 0.0);
    for (int i = 0; i < n; ++i) {
      kc[static_cast<std::size_t>(4 * i)] = c.k[i];
      mtt[static_cast<std::size_t>(4 * i)] = c.m[i];
    }
    std::vector<double> er(c.er, c.er + 3), ei(c.ei, c.ei + 3);
    std::vector<double> vr = {1, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<double> vi = {0, 0.5, 0, 0, -0.5, 0, 0, 0, 0};
    const std::vector<double> er0 = er, ei0 = ei, vr0 = vr, vi0 = vi;
    std::vector<double> work(4 * 9 + 9 * 3);
    std::vector<int> iwork(3);
    int ier = -1;
    closemodes(n, er.data(), ei.data(), vr.data(), vi.data(), n, kc.data(), c.ld, mtt.data(), n, work.data(),
               iwork.data(), ier);
    EXPECT_EQ(ier, c.status);
    // The third mode is never touched.
    EXPECT_EQ(er[2], er0[2]);
    EXPECT_EQ(std::vector<double>(vr.begin() + 6, vr.end()), std::vector<double>(vr0.begin() + 6, vr0.end()));
    if (!c.grouped) {
      EXPECT_EQ(er, er0);
      EXPECT_EQ(ei, ei0);
      EXPECT_EQ(vr, vr0);
      EXPECT_EQ(vi, vi0);
      continue;
    }
    // The group: real, the eigenvalues of K, two orthonormal vectors (M is
    // the identity) in the plane of e1 and e2. Where the two eigenvalues
    // differ (by 0.9e-6, relative), the vectors are e1 and e2 up to their
    // signs, as closely as that gap lets rounding fix them (eps / 0.9e-6).
    for (int q = 0; q < 2; ++q) {
      EXPECT_NEAR(er[static_cast<std::size_t>(q)], c.k[q], 1e-15 * c.k[1]);
      EXPECT_EQ(ei[static_cast<std::size_t>(q)], 0.0);
      const double* v = vr.data() + q * n;
      EXPECT_NEAR(v[0] * v[0] + v[1] * v[1], 1.0, 1e-15) << "mode " << q + 1;
      EXPECT_NEAR(v[2], 0.0, 1e-15) << "mode " << q + 1;
      for (int i = 0; i < n; ++i) EXPECT_EQ(vi[static_cast<std::size_t>(i + q * n)], 0.0);
      if (c.k[0] != c.k[1]) {
        for (int i = 0; i < 2; ++i)
          EXPECT_NEAR(std::fabs(v[i]), i == q ? 1.0 : 0.0, 1e-9) << "component " << i + 1 << " of mode " << q + 1;
      }
    }
    EXPECT_NEAR(vr[0] * vr[3] + vr[1] * vr[4], 0.0, 1e-15);
  }
}

}  // namespace
}  // namespace kelmo

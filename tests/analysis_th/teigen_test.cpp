// The eigen step: the return-code line, "$A$" left open, "Mode" closed, and
// the "Mode" file read back record by record.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmatrix.h"
#include "records.h"
#include "teigen.h"
#include "testsupport.h"
#include "thfixture.h"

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
    const char* err; // beginning of standard error
  };
  const Case cases[] = {
      {"missing NDOF", -1, 37, 3, "FIO-F-217/list-directed read/unit=109/"},
      {"short PATHSOL", 3, 4, 3, "FIO-F-217/formatted read/unit=102/"},
      {"NDOF beyond the matrix", 4, 37, 3, "NDOF gives N = 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_handoff(c.ndof, c.records);
    if (c.ndof < 0) ::unlink("NDOF");
    auto r = run_teigen(matrix_of(c.order, std::vector<double>(static_cast<std::size_t>(c.order * c.order), 1.0)));
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace kelmo

// A whole Kelmo3 run on a generated two-floor model: its console lines and
// progress log record by record, its "Mode" file, and its displacement
// history against an independent integration of the same equations.
//
// The matrices of the equations are taken from the run's own exchanges with
// the outside inversion program (16 significant digits): a wrapper around
// the inversion program keeps a copy of every "$MATTOINV$". The second
// exchange is MTT; the third is EFF = MTT + DT/2 C + DT^2/4 KC, from which
// KC follows with the damping matrix that the test itself wrote.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "thfixture.h"

namespace kelmo {
namespace {

using test::crlf_records;
using test::file_exists;
using test::i12;
using test::read_file;
using test::ScratchDir;
using test::write_file;

constexpr int kFloors = 2;
constexpr int kN = 3 * kFloors;
constexpr int kMembers = 8;  // a 2 x 2 column grid on each floor
constexpr int kNdof = 3 * (kMembers + kFloors);
constexpr int kNt = 40;

std::string field(const std::string& s) { return s + std::string(1000 - s.size(), ' '); }

// The console lines and log entries that the list of the run frame gives
// for this model: one group "floors/TYPE1" of two floors, result folder
// "results/".
std::vector<std::string> expected_log(const std::string& nt_dt_n) {
  const std::string floor_file = "floors/TYPE1.in";
  std::vector<std::string> log{" KL STARTED", " " + field("floors/TYPE1")};
  for (int f = 0; f < kFloors; ++f) log.push_back(" " + floor_file);
  log.push_back(" results/");
  log.push_back(" NS " + i12(kFloors));
  log.push_back(" ***************READ ALL PATHS***************");
  for (int f = 0; f < kFloors; ++f) log.push_back(" " + field(" " + floor_file));
  log.push_back(" NDOF " + i12(kNdof));
  log.push_back(" 3*NF " + i12(3 * kMembers));
  log.push_back(" 3*NS " + i12(kN));
  for (const char* t : {"****STFMAT, XMMAT*****", "****FRARRAY, IAUX*****", "****STFTEMP, STFTEMP1*****",
                        "****XMTEMP, XMTEMP1*****"})
    log.push_back(std::string(" ") + t);
  log.push_back(" NTT " + i12(kN));
  log.push_back(" NOO " + i12(kNdof - kN));
  for (const char* t : {"***************IMPORT KTOTAL***************", "***************ALLOCATED ALL MATS***************",
                        "***************IMPORTED KTOTAL***************"})
    log.push_back(std::string(" ") + t);
  for (int f = 0; f < kFloors; ++f) log.push_back(" " + field(" " + floor_file));
  for (const char* t : {"STARTING XMMAT", "INITIALIZE THE SIFF. COEFF", "ALLOCATE FOR CONDENSATION"})
    log.push_back(std::string(" ") + t);
  log.push_back(" NTT, NOO " + i12(kN) + " " + i12(kNdof - kN));
  for (const char* t : {"STARTING STF_TT_TO_OT_OO", "END OF REARRANGMENT & DIVIDING", "MASS MATRIX SUCCESSFULLY PRINTED",
                        "INVERT THE CONDENSED MASS MATRIX", "WRITING FILEKM", "WRITING FILEXM", "RUNNING T",
                        "***********", "CONDENSATION TEST"})
    log.push_back(std::string(" ") + t);
  log.push_back(" " + i12(1));
  log.push_back(" ALLOCATING SOLUTION MATRICES/VECTORS");
  log.push_back(" " + i12(kN));
  log.push_back(" " + i12(1));
  log.push_back(nt_dt_n);
  log.push_back(" BEGIN INVERSE");
  log.push_back(" END INVERSE");
  for (int k = 2; k <= kNt; ++k) log.push_back(" STEP " + i12(k));
  log.push_back(" " + i12(1));
  log.push_back(" *********VERSION-7-(TOTAL)-********* " + i12(kN + 1));
  return log;
}

// The numbers of a free-format file in order.
std::vector<double> numbers(const std::string& file) {
  std::istringstream in(read_file(file));
  std::vector<double> out;
  std::string token;
  while (in >> token) out.push_back(std::strtod(token.c_str(), nullptr));
  return out;
}

// Column-major n x n matrix from the values of an exchange file after its
// order record (row by row).
std::vector<double> exchange_matrix(const std::string& file, int n) {
  std::vector<double> v = numbers(file);
  EXPECT_EQ(v.size(), static_cast<std::size_t>(1 + n * n)) << file;
  std::vector<double> a(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(j * n + i)] = v[static_cast<std::size_t>(1 + i * n + j)];
  return a;
}

TEST(Kelmo3Run, TwoFloorModelFromStartToEnd) {
  const std::string bin = test::bin_dir();
  for (const char* p : {"kelmo3", "mkmodel", "qel"})
    if (!file_exists(bin + "/" + p)) GTEST_SKIP() << p << " is not built";
  ScratchDir dir;
  auto made = test::run_program(bin + "/mkmodel",
                                {"--floors", "2", "--groups", "1", "--grid", "2x2", "--nt", std::to_string(kNt),
                                 "--dt", "0.01", "--result-folder", "results/", "--out", "."});
  ASSERT_EQ(made.status, 0) << made.err;

  // A damping matrix, as Kelmo2-2 would leave it: one list-written row per
  // statement, three values per record.
  std::vector<double> c(static_cast<std::size_t>(kN * kN), 0.0);
  for (int i = 0; i < kN; ++i) {
    c[static_cast<std::size_t>(i * kN + i)] = 0.8 + 0.1 * i;
    if (i + 3 < kN) c[static_cast<std::size_t>((i + 3) * kN + i)] = c[static_cast<std::size_t>(i * kN + i + 3)] = -0.2;
  }
  std::string cm;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      char b[40];
      std::snprintf(b, sizeof b, " %.17g", c[static_cast<std::size_t>(j * kN + i)]);
      cm += b;
      if (j % 3 == 2) cm += "\r\n";
    }
  }
  write_file("results/CMATRIX", cm);
  write_file("results/Y-HB", "an earlier run's\r\n");

  // The inversion program behind a wrapper that keeps each exchange.
  ::mkdir("wrap", 0777);
  write_file("wrap/qel",
             "#!/bin/sh\n"
             "i=1\n"
             "while [ -e \"\\$MATTOINV\\$.$i\" ]; do i=$((i + 1)); done\n"
             "cp '$MATTOINV$' \"\\$MATTOINV\\$.$i\"\n"
             "exec '" + bin + "/qel' \"$@\"\n");
  ::chmod("wrap/qel", 0755);
  const char* path = std::getenv("PATH");
  auto r = test::run_program(bin + "/kelmo3", {}, "",
                             {"PATH=" + dir.path() + "/wrap:" + (path ? path : "/usr/bin:/bin"), "COMSPEC",
                              "NO_STOP_MESSAGE"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Standard error: the exception-flag lines, then the stop notice.
  std::vector<std::string> err = test::records(r.err);
  ASSERT_FALSE(err.empty());
  for (std::size_t i = 0; i + 1 < err.size(); ++i) EXPECT_EQ(err[i].rfind("Warning: ieee_", 0), 0u) << err[i];
  EXPECT_NE(std::find(err.begin(), err.end(), "Warning: ieee_inexact is signaling"), err.end());

  const std::string nt_dt_n = " " + i12(kNt) + " " + "  1.0000000000000000E-002" + " " + i12(kN);
  EXPECT_EQ(test::records(r.out),
            (std::vector<std::string>{" MASS MATRIX SUCCESSFULLY PRINTED", "RETURN CODE ON HEQRVD =     0", " ***********",
                                      " CONDENSATION TEST", " " + i12(kN), " " + i12(1), nt_dt_n, " BEGIN INVERSE",
                                      " END INVERSE", " **********VERSION-7-(TOTAL)-**********"}));
  std::vector<std::string> log = crlf_records(read_file("KLCONTROL.LOG"));
  std::vector<std::string> want = expected_log(nt_dt_n);
  ASSERT_EQ(log.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(log[i], want[i]) << "log record " << i + 1;

  // "Mode": layout, order of the eigenvalues, unit vectors.
  test::ModeFile mode;
  test::read_mode("results/Mode", kN, mode);
  for (int j = 0; j < kN; ++j) {
    if (j > 0) {
      EXPECT_LE(std::fabs(mode.values[static_cast<std::size_t>(j - 1)]), std::fabs(mode.values[static_cast<std::size_t>(j)]));
    }
    double len = 0.0;
    for (int i = 0; i < kN; ++i) len += std::pow(mode.vr[static_cast<std::size_t>(j * kN + i)], 2);
    EXPECT_NEAR(len, 1.0, 1e-14) << "mode " << j + 1;
  }
  EXPECT_EQ(read_file("results/Y-HB"), "");  // emptied at its open, never written

  // The independent integration.
  ASSERT_TRUE(file_exists("$MATTOINV$.3")) << "three exchanges expected";
  EXPECT_FALSE(file_exists("$MATTOINV$.4"));
  const std::vector<double> m = exchange_matrix("$MATTOINV$.2", kN);
  const std::vector<double> eff = exchange_matrix("$MATTOINV$.3", kN);
  const std::vector<double> g = numbers("results/TH-DAT_EQ1");
  ASSERT_EQ(g.size(), static_cast<std::size_t>(2 + 4 * kN + kNt));
  ASSERT_EQ(g[0], kNt);
  const double dt = g[1];
  std::vector<double> k(eff.size());
  for (std::size_t q = 0; q < k.size(); ++q) k[q] = (eff[q] - m[q] - dt * 0.5 * c[q]) / (dt * dt * 0.25);

  std::vector<double> u(kN), v(kN), a(kN), rinf(kN), ag(g.begin() + 2 + 4 * kN, g.end());
  for (int i = 0; i < kN; ++i) {
    u[static_cast<std::size_t>(i)] = g[static_cast<std::size_t>(2 + 4 * i)];
    v[static_cast<std::size_t>(i)] = g[static_cast<std::size_t>(3 + 4 * i)];
    a[static_cast<std::size_t>(i)] = g[static_cast<std::size_t>(4 + 4 * i)];
    rinf[static_cast<std::size_t>(i)] = g[static_cast<std::size_t>(5 + 4 * i)];
  }
  auto at = [](const std::vector<double>& x, int i, int j) { return x[static_cast<std::size_t>(j * kN + i)]; };
  std::vector<double> uh(static_cast<std::size_t>(kN * kNt));
  for (int i = 0; i < kN; ++i) uh[static_cast<std::size_t>(i)] = u[static_cast<std::size_t>(i)];
  // Newmark with gamma = 1/2, beta = 1/4 by Gauss-Jordan on the effective system.
  for (int t = 1; t < kNt; ++t) {
    std::vector<double> e(eff), rhs(kN);
    for (int i = 0; i < kN; ++i) {
      double mr = 0.0;
      for (int j = 0; j < kN; ++j) mr += at(m, i, j) * rinf[static_cast<std::size_t>(j)];
      double x = mr * ag[static_cast<std::size_t>(t)];
      for (int j = 0; j < kN; ++j) {
        const std::size_t jj = static_cast<std::size_t>(j);
        x -= at(c, i, j) * (v[jj] + dt / 2 * a[jj]) + at(k, i, j) * (u[jj] + dt * v[jj] + dt * dt / 4 * a[jj]);
      }
      rhs[static_cast<std::size_t>(i)] = x;
    }
    for (int p = 0; p < kN; ++p) {
      const double d = e[static_cast<std::size_t>(p * kN + p)];
      for (int j = 0; j < kN; ++j) e[static_cast<std::size_t>(j * kN + p)] /= d;
      rhs[static_cast<std::size_t>(p)] /= d;
      for (int i = 0; i < kN; ++i) {
        if (i == p) continue;
        const double f = e[static_cast<std::size_t>(p * kN + i)];
        for (int j = 0; j < kN; ++j) e[static_cast<std::size_t>(j * kN + i)] -= f * e[static_cast<std::size_t>(j * kN + p)];
        rhs[static_cast<std::size_t>(i)] -= f * rhs[static_cast<std::size_t>(p)];
      }
    }
    for (int i = 0; i < kN; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      u[ii] += dt * v[ii] + dt * dt / 4 * (a[ii] + rhs[ii]);
      v[ii] += dt / 2 * (a[ii] + rhs[ii]);
      a[ii] = rhs[ii];
      uh[static_cast<std::size_t>(t * kN + i)] = u[ii];
    }
  }

  std::vector<std::string> y = crlf_records(read_file("results/Y-HT1_EQ1"));
  std::vector<std::string> f = crlf_records(read_file("results/F-HT1"));
  ASSERT_EQ(y.size(), static_cast<std::size_t>(kN));
  ASSERT_EQ(f.size(), static_cast<std::size_t>(kN));
  int moving = 0;
  for (int i = 0; i < kN; ++i) {
    std::vector<double> yi = test::fixed_fields(y[static_cast<std::size_t>(i)], 21, 2);
    std::vector<double> fi = test::fixed_fields(f[static_cast<std::size_t>(i)], 21, 2);
    ASSERT_EQ(yi.size(), static_cast<std::size_t>(kNt));
    ASSERT_EQ(fi.size(), static_cast<std::size_t>(kNt));
    for (int t = 0; t < kNt; ++t) {
      const double want_u = uh[static_cast<std::size_t>(t * kN + i)];
      double want_f = 0.0;
      for (int j = 0; j < kN; ++j) want_f += at(k, i, j) * uh[static_cast<std::size_t>(t * kN + j)];
      EXPECT_TRUE(test::matches_e(yi[static_cast<std::size_t>(t)], want_u, 6))
          << "dof " << i + 1 << ", time point " << t + 1 << ": " << yi[static_cast<std::size_t>(t)] << " vs " << want_u;
      EXPECT_TRUE(test::matches_e(fi[static_cast<std::size_t>(t)], want_f, 6))
          << "force, dof " << i + 1 << ", time point " << t + 1 << ": " << fi[static_cast<std::size_t>(t)] << " vs " << want_f;
      if (want_u != 0.0) ++moving;
    }
  }
  EXPECT_GT(moving, kNt);  // the record moves the building
}

}  // namespace
}  // namespace kelmo

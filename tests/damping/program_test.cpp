// The damping program run in scratch folders: the coefficients of both
// damping models, the mode-set selection, the two output files, the failure
// ends, and the modal damping ratios of the damped model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport.h"

extern "C" void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* wr, double* wi, double* vl, const int* ldvl,
                       double* vr, const int* ldvr, double* work, const int* lwork, int* info,
                       std::size_t, std::size_t);

namespace {

using kelmo::test::ChildResult;
using kelmo::test::file_exists;
using kelmo::test::read_file;
using kelmo::test::records;
using kelmo::test::ScratchDir;
using kelmo::test::write_file;

// A square matrix, column by column.
struct Square {
  int n = 0;
  std::vector<double> v;
  explicit Square(int order = 0) : n(order), v(static_cast<std::size_t>(order) * order, 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<std::size_t>(j) * n + i]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>(j) * n + i]; }
};

Square diagonal(const std::vector<double>& d) {
  Square m(static_cast<int>(d.size()));
  for (int k = 0; k < m.n; ++k) m(k, k) = d[k];
  return m;
}

std::string num(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// One record per row, values in full precision.
std::string matrix_text(const Square& m) {
  std::string s;
  for (int i = 0; i < m.n; ++i) {
    for (int j = 0; j < m.n; ++j) s += " " + num(m(i, j));
    s += "\r\n";
  }
  return s;
}

// The eigen-result file: a blank record, then one eigenvalue per record.
std::string mode_text(const std::vector<double>& eig) {
  std::string s = " \r\n";
  for (double e : eig) s += " " + num(e) + "\r\n";
  return s;
}

std::string control_text(int damptype, double zeta, const std::string& modeset) {
  return " " + std::to_string(damptype) + "\r\n " + num(zeta) + "\r\n " + modeset + "\r\n";
}

// A complete working folder: "PATHSOL" names the result files in "res/".
struct Inputs {
  std::string control;
  Square m;
  Square k;
  std::vector<double> eig;
  int ndof = -1;  // written to "NDOF"; the order of m when negative

  void write() const {
    ::mkdir("res", 0755);
    write_file("PATHSOL", " res/Mode\r\n res/XM\r\n res/KM\r\n res/XM1\r\n res/$A$\r\n");
    write_file("C", control);
    write_file("NDOF", "  " + std::to_string(ndof < 0 ? m.n : ndof) + "\r\n");
    write_file("res/XM", matrix_text(m));
    write_file("res/KM", matrix_text(k));
    write_file("res/Mode", mode_text(eig));
  }
};

ChildResult run_damping(bool stop_message = false) {
  return kelmo::test::run_program(kelmo::test::bin_dir() + "/damping", {}, "",
                                  {stop_message ? "NO_STOP_MESSAGE" : "NO_STOP_MESSAGE=1"});
}

// "CMATRIX" read back: every value in order, row by row.
Square read_cmatrix(int n) {
  const std::string text = read_file("CMATRIX");
  std::vector<double> values;
  const char* p = text.c_str();
  char* end = nullptr;
  for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
    values.push_back(x);
    p = end;
  }
  EXPECT_EQ(values.size(), static_cast<std::size_t>(n) * n);
  Square c(n);
  for (int i = 0; i < n && static_cast<std::size_t>(i * n + n) <= values.size(); ++i)
    for (int j = 0; j < n; ++j) c(i, j) = values[static_cast<std::size_t>(i) * n + j];
  return c;
}

// Runs the program on `in` and returns the damping matrix it writes.
Square damping_matrix(const Inputs& in) {
  in.write();
  const ChildResult r = run_damping();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  return read_cmatrix(in.m.n);
}

// ---- Coefficients ---------------------------------------------------------

// Diagonal mass 2 and diagonal stiffness 0, 1, 2, ...: entry (i, i) of the
// damping matrix is 2 c1 + c2 k + c3 k^2 / 2, so the three coefficients show
// directly, and a mass matrix spoilt by the inversion would show too.
constexpr double kMass = 2.0;

Inputs probe_model(int n, const std::string& control, std::vector<double> eig) {
  std::vector<double> kd(n);
  for (int i = 0; i < n; ++i) kd[i] = i;
  return Inputs{control, diagonal(std::vector<double>(n, kMass)), diagonal(kd), std::move(eig)};
}

void expect_coefficients(const Square& c, const Square& k, std::array<double, 3> coef) {
  for (int j = 0; j < c.n; ++j)
    for (int i = 0; i < c.n; ++i) {
      const double kk = k(i, j);
      const double want = i == j ? coef[0] * kMass + coef[1] * kk + coef[2] * kk * kk / kMass : 0.0;
      EXPECT_NEAR(c(i, j), want, 1e-14 * (1.0 + std::fabs(want)))
          << "(" << i + 1 << "," << j + 1 << ")";
    }
}

struct CoefCase {
  std::string name;
  int n;
  std::string control;
  std::vector<double> eig;
  std::array<double, 3> coef;
};
void PrintTo(const CoefCase& c, std::ostream* os) { *os << c.name; }

class DampingCoefficients : public testing::TestWithParam<CoefCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(DampingCoefficients, DampingMatrixIsTheFittedCombination) {
  const CoefCase& c = GetParam();
  const Inputs in = probe_model(c.n, c.control, c.eig);
  expect_coefficients(damping_matrix(in), in.k, c.coef);
}

// Eigenvalues 1, 9 in positions 1, 4 (w = 1, 3) and 4, 16 in positions 2, 5
// (w = 2, 4); 1, 4, 9 in positions 1, 4, 7 or 2, 5, 8 (w = 1, 2, 3).
const std::vector<double> kFirstPair{1, 4, 5, 9, 16, 6, 777, 8, 9};
const std::vector<double> kFirstTriple{1, 2, 3, 4, 5, 6, 9, 8, 10};
const std::vector<double> kSecondTriple{7, 1, 3, 5, 4, 6, 8, 9, 10};
constexpr std::array<double, 3> kRayleighFirst{0.075, 0.025, 0.0};
constexpr std::array<double, 3> kRayleighSecond{0.8 / 6, 0.1 / 6, 0.0};
constexpr std::array<double, 3> kSeries{0.09, 1.0 / 240, 7.0 / 1200};

INSTANTIATE_TEST_SUITE_P(
    Cases, DampingCoefficients,
    testing::Values(
        CoefCase{"RayleighFirstSet", 9, control_text(1, 0.05, "1.0"), kFirstPair, kRayleighFirst},
        CoefCase{"RayleighSecondSet", 9, control_text(1, 0.05, "2.0"), kFirstPair, kRayleighSecond},
        // Order 8 or less: both frequencies are that of eigenvalue 2.
        CoefCase{"RayleighOrder6SecondSet",
                 6,
                 control_text(1, 0.05, "0.0"),
                 {1, 4, 9, 16, 25, 36},
                 {0.05 * 2, 0.05 / 2, 0.0}},
        CoefCase{"RayleighOrder6FirstSet",
                 6,
                 control_text(1, 0.05, "1.0"),
                 {4, 9, 9, 16, 25, 36},
                 {0.05 * 2, 0.05 / 2, 0.0}},
        // Only exactly 1.0 selects the first set.
        CoefCase{"ModesetNextAbove1", 9, control_text(1, 0.05, "1.0000000000000002"), kFirstPair,
                 kRayleighSecond},
        CoefCase{"ModesetNextBelow1", 9, control_text(1, 0.05, "0.99999999999999989"), kFirstPair,
                 kRayleighSecond},
        CoefCase{"ModesetNaN", 9, control_text(1, 0.05, "NaN"), kFirstPair, kRayleighSecond},
        CoefCase{"NegativeEigenvalue",
                 9,
                 control_text(1, 0.05, "1.0"),
                 {-1, 4, 5, -9, 16, 6, 777, 8, 9},
                 kRayleighFirst},
        // Further values behind the first and blank records give the same.
        CoefCase{"ControlWithExtrasAndBlanks", 9,
                 "\r\n 1 7 8\r\n   \r\n\t\r\n 0.05, 3.5 x\r\n\r\n 1.0 MODESET\r\n", kFirstPair,
                 kRayleighFirst},
        CoefCase{"SeriesDamptype2", 9, control_text(2, 0.05, "1.0"), kFirstTriple, kSeries},
        CoefCase{"SeriesDamptype0", 9, control_text(0, 0.05, "1.0"), kFirstTriple, kSeries},
        CoefCase{"SeriesDamptypeMinus1", 9, control_text(-1, 0.05, "1.0"), kFirstTriple, kSeries},
        CoefCase{"SeriesSecondSet", 9, control_text(2, 0.05, "2.0"), kSecondTriple, kSeries},
        // The three frequencies coincide: zero coefficients.
        CoefCase{"SeriesOrder3", 3, control_text(2, 0.05, "1.0"), {1, 4, 9}, {0, 0, 0}},
        CoefCase{
            "SeriesOrder6", 6, control_text(2, 0.05, "0.0"), {1, 4, 9, 16, 25, 36}, {0, 0, 0}}),
    [](const testing::TestParamInfo<CoefCase>& i) { return i.param.name; });

// The number of eigenvalues read depends on MODESET and N: a "Mode" file
// that holds exactly that many suffices, one fewer ends the run.
struct ReadCase {
  std::string name;
  int n;
  std::string modeset;
  int values;
  int status;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class DampingModeReads : public testing::TestWithParam<ReadCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(DampingModeReads, ReadsAsManyEigenvaluesAsTheSetNeeds) {
  const ReadCase& c = GetParam();
  std::vector<double> eig;
  for (int k = 1; k <= c.values; ++k) eig.push_back(k * k);
  Inputs in = probe_model(c.n, control_text(1, 0.05, c.modeset), eig);
  in.write();
  const ChildResult r = run_damping();
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.status != 0) {
    EXPECT_NE(r.err.find("/unit=141/attempt to read past end of file"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DampingModeReads,
                         testing::Values(ReadCase{"FirstSetOrder6Reads1", 6, "1.0", 1, 0},
                                         ReadCase{"SecondSetOrder6Reads2", 6, "0.0", 2, 0},
                                         ReadCase{"SecondSetOrder6Short", 6, "0.0", 1, 127},
                                         ReadCase{"FirstSetOrder9Reads7", 9, "1.0", 7, 0},
                                         ReadCase{"FirstSetOrder9Short", 9, "1.0", 6, 127},
                                         ReadCase{"SecondSetOrder9Reads8", 9, "2.0", 8, 0},
                                         ReadCase{"SecondSetOrder9Short", 9, "2.0", 7, 127}),
                         [](const testing::TestParamInfo<ReadCase>& i) { return i.param.name; });

// ---- Output files ---------------------------------------------------------

// Order 4 with coinciding frequencies gives the zero matrix: each row of
// "CMATRIX" is one ldwrite statement of four doubles (79 + 26 characters),
// each row of "CMATRIX2" one record of four E14.7 fields with five blanks
// between them.
TEST(DampingOutputs, ZeroMatrixInBothTextForms) {
  ScratchDir dir;
  probe_model(4, control_text(2, 0.05, "1.0"), {1, 4, 9, 16}).write();
  const ChildResult r = run_damping();
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string z = "   0.000000000000000     ";
  const std::string row = " " + z + " " + z + " " + z + " \r\n " + z + "\r\n";
  std::string cmatrix;
  for (int i = 0; i < 4; ++i) cmatrix += row;
  EXPECT_EQ(read_file("CMATRIX"), cmatrix);

  const std::string e = " 0.0000000E+00";
  const std::string row2 = e + "     " + e + "     " + e + "     " + e + "\r\n";
  std::string cmatrix2;
  for (int i = 0; i < 4; ++i) cmatrix2 += row2;
  EXPECT_EQ(read_file("CMATRIX2"), cmatrix2);
}

// A full matrix of order 5: "CMATRIX" rows of 79 + 52 characters, "CMATRIX2"
// rows of 19 * 5 - 5 characters holding the same values to 7 digits.
TEST(DampingOutputs, RecordLayoutOfAFullMatrix) {
  ScratchDir dir;
  Inputs in = probe_model(5, control_text(1, 0.05, "1.0"), {1, 4, 9, 16, 25});
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) in.k(i, j) = 1.0 / (1 + i + j) - (i == j ? 0.0 : 0.7);
  const Square c = damping_matrix(in);

  const auto recs = records(read_file("CMATRIX"));
  ASSERT_EQ(recs.size(), 10u);
  for (std::size_t r = 0; r < recs.size(); ++r) {
    EXPECT_EQ(recs[r].size(), r % 2 == 0 ? 80u : 53u) << "record " << r + 1;  // CR included
    EXPECT_EQ(recs[r].back(), '\r');
  }

  const auto recs2 = records(read_file("CMATRIX2"));
  ASSERT_EQ(recs2.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(recs2[i].size(), 91u) << "row " << i + 1;
    EXPECT_EQ(recs2[i].back(), '\r');
    for (int j = 0; j < 5; ++j) {
      const std::string field = recs2[i].substr(static_cast<std::size_t>(j) * 19, 14);
      EXPECT_EQ(field.find("E"), 10u) << field;
      if (j < 4) {
        EXPECT_EQ(recs2[i].substr(static_cast<std::size_t>(j) * 19 + 14, 5), "     ");
      }
      EXPECT_NEAR(std::strtod(field.c_str(), nullptr), c(i, j), 5e-7 * std::fabs(c(i, j))) << field;
    }
  }
}

// ---- Ends -----------------------------------------------------------------

TEST(DampingEnds, NormalEndWritesTheStopLinesUnlessSuppressed) {
  ScratchDir dir;
  probe_model(3, control_text(1, 0.05, "1.0"), {2, 3, 5}).write();
  const ChildResult loud = run_damping(true);
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(loud.out, "");
  EXPECT_NE(loud.err.find("Warning: ieee_inexact is signaling"), std::string::npos) << loud.err;
  const ChildResult quiet = run_damping(false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

struct BadInput {
  std::string name;
  std::function<void()> spoil;  // applied to a complete working folder
  std::string report;           // expected in the first report line
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class DampingBadInputs : public testing::TestWithParam<BadInput> {
 protected:
  ScratchDir dir_;
};

// Every missing, short or malformed input ends the run with status 127 and
// the record layer's report before any output file exists.
TEST_P(DampingBadInputs, EndWithStatus127AndNoOutput) {
  const BadInput& c = GetParam();
  probe_model(9, control_text(2, 0.05, "1.0"), kFirstTriple).write();
  c.spoil();
  const ChildResult r = run_damping();
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(file_exists("CMATRIX"));
  EXPECT_FALSE(file_exists("CMATRIX2"));
}

// A missing input is created empty by its open; its first read fails.
std::function<void()> missing(const std::string& name) {
  return [name] { std::remove(name.c_str()); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DampingBadInputs,
    testing::Values(
        BadInput{"MissingPathsol", missing("PATHSOL"),
                 "FIO-F-217/formatted read/unit=100/attempt to read past end of file"},
        BadInput{"MissingControl", missing("C"), "FIO-F-217/list-directed read/unit=101/"},
        BadInput{"MissingNdof", missing("NDOF"), "FIO-F-217/list-directed read/unit=111/"},
        BadInput{"MissingMass", missing("res/XM"), "FIO-F-217/list-directed read/unit=121/"},
        BadInput{"MissingStiffness", missing("res/KM"), "FIO-F-217/list-directed read/unit=131/"},
        BadInput{"MissingModes", missing("res/Mode"), "FIO-F-217/list-directed read/unit=141/"},
        BadInput{"ControlOfTwoRecords", [] { write_file("C", " 2\r\n\r\n 0.05\r\n  \r\n"); },
                 "FIO-F-217/list-directed read/unit=101/"},
        BadInput{"ShortMass", [] { write_file("res/XM", " 1 0 0\r\n"); },
                 "FIO-F-217/list-directed read/unit=121/"},
        BadInput{"AsterisksInStiffness", [] { write_file("res/KM", " **************\r\n"); },
                 "FIO-F-225/list-directed read/unit=131/"}),
    [](const testing::TestParamInfo<BadInput>& i) { return i.param.name; });

TEST(DampingEnds, MissingInputIsLeftEmpty) {
  ScratchDir dir;
  probe_model(3, control_text(1, 0.05, "1.0"), {2, 3, 5}).write();
  std::remove("NDOF");
  EXPECT_EQ(run_damping().status, 127);
  EXPECT_TRUE(file_exists("NDOF"));
  EXPECT_EQ(read_file("NDOF"), "");
}

// ---- What the damping matrix is for ----------------------------------------

// Eigenvalues of a general real matrix (column by column, destroyed).
void eigenvalues(std::vector<double>& a, int n, std::vector<double>& wr, std::vector<double>& wi) {
  wr.assign(n, 0.0);
  wi.assign(n, 0.0);
  int lwork = -1;
  int info = 0;
  double query = 0;
  const int one = 1;
  double dummy = 0;
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, &query,
         &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, work.data(),
         &lwork, &info, 1, 1);
  ASSERT_EQ(info, 0);
}

// Three floors of three degrees of freedom (two translations and a
// rotation), floors first: diagonal mass, and a stiffness that couples the
// floors as a shear building and, within a floor, a translation with the
// rotation through an eccentricity. Symmetric and positive definite.
struct Model {
  static constexpr int kN = 9;
  Square m{kN};
  Square k{kN};
  std::vector<double> lambda;  // eigenvalues of M^-1 K, ascending

  Model() {
    const double storey[3][3] = {{2, -1, 0}, {-1, 2, -1}, {0, -1, 1}};
    const double kx = 1.2, ky = 1.6, kt = 2.0, ex = 0.3, ey = 0.2;
    const double floor[3][3] = {
        {kx, 0, -kx * ey}, {0, ky, ky * ex}, {-kx * ey, ky * ex, kt + kx * ey * ey + ky * ex * ex}};
    const double mass[3] = {1.0, 1.1, 1.3};
    for (int f = 0; f < 3; ++f)
      for (int g = 0; g < 3; ++g)
        for (int d = 0; d < 3; ++d)
          for (int e = 0; e < 3; ++e) k(3 * f + d, 3 * g + e) = storey[f][g] * floor[d][e];
    for (int f = 0; f < 3; ++f)
      for (int d = 0; d < 3; ++d) m(3 * f + d, 3 * f + d) = mass[d] * (1.0 + 0.1 * f);

    std::vector<double> a(k.v.size());
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) a[j * kN + i] = k(i, j) / m(i, i);
    std::vector<double> wr, wi;
    eigenvalues(a, kN, wr, wi);
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(wi[i], 0.0, 1e-12);
    lambda = wr;
    std::sort(lambda.begin(), lambda.end());
  }
};

// The damping ratio of the damped system at circular frequency w: from the
// eigenvalues s of the state matrix [[0, I], [-M^-1 K, -M^-1 C]], the pair
// with modulus nearest w (an underdamped mode has s = -zeta w +- i w
// sqrt(1 - zeta^2)) gives zeta = -Re(s) / |s|.
double damping_ratio_at(const Model& md, const Square& c, double w) {
  const int n = Model::kN;
  const int n2 = 2 * n;
  std::vector<double> a(static_cast<std::size_t>(n2) * n2, 0.0);
  auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j) * n2 + i]; };
  for (int i = 0; i < n; ++i) {
    at(i, n + i) = 1.0;
    for (int j = 0; j < n; ++j) {
      at(n + i, j) = -md.k(i, j) / md.m(i, i);
      at(n + i, n + j) = -c(i, j) / md.m(i, i);
    }
  }
  std::vector<double> wr, wi;
  eigenvalues(a, n2, wr, wi);
  int best = -1;
  for (int i = 0; i < n2; ++i) {
    if (wi[i] <= 0.0) continue;
    if (best < 0 ||
        std::fabs(std::hypot(wr[i], wi[i]) - w) < std::fabs(std::hypot(wr[best], wi[best]) - w))
      best = i;
  }
  if (best < 0) {
    ADD_FAILURE() << "no oscillating mode";
    return 0.0;
  }
  EXPECT_NEAR(std::hypot(wr[best], wi[best]), w, 1e-9 * w);
  return -wr[best] / std::hypot(wr[best], wi[best]);
}

struct RatioCase {
  std::string name;
  int damptype;
  std::string modeset;
  std::vector<int> positions;  // eigenvalue positions fitted (from 1)
  std::vector<double> ratios;  // the target ratio at each
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class DampingModalRatios : public testing::TestWithParam<RatioCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(DampingModalRatios, RatiosOfTheDampedSystemMeetTheTargets) {
  const RatioCase& rc = GetParam();
  const Model md;
  const double zeta = 0.05;
  Inputs in{control_text(rc.damptype, zeta, rc.modeset), md.m, md.k, md.lambda};
  const Square c = damping_matrix(in);
  for (std::size_t t = 0; t < rc.positions.size(); ++t) {
    const double w = std::sqrt(md.lambda[rc.positions[t] - 1]);
    EXPECT_NEAR(damping_ratio_at(md, c, w), rc.ratios[t], 1e-6) << "mode " << rc.positions[t];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DampingModalRatios,
    testing::Values(RatioCase{"RayleighFirstSet", 1, "1.0", {1, 4}, {0.05, 0.05}},
                    RatioCase{"RayleighSecondSet", 1, "2.0", {2, 5}, {0.05, 0.05}},
                    RatioCase{"SeriesFirstSet", 2, "1.0", {1, 4, 7}, {0.05, 0.05, 0.1}},
                    RatioCase{"SeriesSecondSet", 2, "2.0", {2, 5, 8}, {0.05, 0.05, 0.1}}),
    [](const testing::TestParamInfo<RatioCase>& i) { return i.param.name; });

}  // namespace

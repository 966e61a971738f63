// The hand-written model of examples/by-hand (one storey on four columns),
// run through the programs as a user runs it, against the hand calculation
// of its README. Every figure of that calculation is a row of a table here,
// worked out by hand (not taken from a run), and each is compared with the
// result files to the digits that they carry.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kelmo::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The hand calculation (examples/by-hand/README.md), in its units: m, tf, s.

// Node order: the floor's master node (x, y, rotation), then the node of
// each column k = 1..4 with its freedoms p (rotation paired with x), q
// (rotation paired with y) and r (vertical translation).
constexpr int kNdof = 15;
constexpr int kN = 3;
constexpr int p(int k) { return 3 * k + 1; }
constexpr int q(int k) { return 3 * k + 2; }
constexpr int r(int k) { return 3 * k + 3; }

// One entry of a symmetric matrix; entries not listed are zero.
struct Entry {
  int row, col;
  double value;
};

// "K-COND": the floor rows rebuilt from the columns (12EI/L^3 = 1800 and
// 7200, 6EI/L^2 = 3600 and 14400 per column, offsets +-4.5 m from the
// slab's centre), the member-node block as written in "KTOTAL".
const std::vector<Entry> kStiffness = {
    {1, 1, 7200.0}, {2, 2, 28800.0}, {3, 3, 729000.0},
    // Each column's rotation p with the floor's x translation and rotation
    // (+-4.5 x 3600), q with the y translation and rotation (-+4.5 x 14400).
    {1, p(1), -3600.0}, {3, p(1), -16200.0}, {2, q(1), -14400.0}, {3, q(1), 64800.0},
    {1, p(2), -3600.0}, {3, p(2), -16200.0}, {2, q(2), -14400.0}, {3, q(2), -64800.0},
    {1, p(3), -3600.0}, {3, p(3), 16200.0}, {2, q(3), -14400.0}, {3, q(3), -64800.0},
    {1, p(4), -3600.0}, {3, p(4), 16200.0}, {2, q(4), -14400.0}, {3, q(4), 64800.0},
    // Column and beam rotational stiffness, column axial stiffness.
    {p(1), p(1), 12800.0}, {q(1), q(1), 51200.0}, {r(1), r(1), 225000.0},
    {p(2), p(2), 12800.0}, {q(2), q(2), 51200.0}, {r(2), r(2), 225000.0},
    {p(3), p(3), 12800.0}, {q(3), q(3), 51200.0}, {r(3), r(3), 225000.0},
    {p(4), p(4), 12800.0}, {q(4), q(4), 51200.0}, {r(4), r(4), 225000.0},
    // Beams along x join columns 1-2 and 4-3, beams along y 1-4 and 2-3.
    {p(1), p(2), 1600.0}, {p(3), p(4), 1600.0}, {q(1), q(4), 6400.0}, {q(2), q(3), 6400.0},
};

// Condensed stiffness "KM": 4 x 900, 4 x 3600, 20.25 x 4 x (900 + 3600).
const std::vector<Entry> kCondensed = {{1, 1, 3600.0}, {2, 2, 14400.0}, {3, 3, 364500.0}};

// Lumped mass: slab 8.1 and 109.35, four half columns 0.225 each at 4.5 m
// each way; each column node keeps 0.225 on its three freedoms.
const std::vector<Entry> kMass = {
    {1, 1, 9.0}, {2, 2, 9.0}, {3, 3, 145.8},
    {p(1), p(1), 0.225}, {q(1), q(1), 0.225}, {r(1), r(1), 0.225},
    {p(2), p(2), 0.225}, {q(2), q(2), 0.225}, {r(2), r(2), 0.225},
    {p(3), p(3), 0.225}, {q(3), q(3), 0.225}, {r(3), r(3), 0.225},
    {p(4), p(4), 0.225}, {q(4), q(4), 0.225}, {r(4), r(4), 0.225},
};
const std::vector<Entry> kFloorMass = {{1, 1, 9.0}, {2, 2, 9.0}, {3, 3, 145.8}};

// Eigenvalues 3600 / 9, 14400 / 9, 364500 / 145.8 and periods 2 pi / omega.
const std::vector<Entry> kSystem = {{1, 1, 400.0}, {2, 2, 1600.0}, {3, 3, 2500.0}};
constexpr double kEigenvalue[kN] = {400.0, 1600.0, 2500.0};
constexpr double kPeriod[kN] = {0.3141593, 0.1570796, 0.1256637};

// Rayleigh damping fitted at omega = 20 with 5 %: 1.0 M + 0.0025 K.
const std::vector<Entry> kDamping = {{1, 1, 18.0}, {2, 2, 45.0}, {3, 3, 1057.05}};

// The response: a constant ground acceleration of 2.0 along x from t = 0
// (static deflection 2.0 / 400 = 0.005 m, static force 18 tf) and an
// initial twist of 0.001 rad; DT = 0.005 s, NT = 201.
constexpr int kNt = 201;
constexpr double kDt = 0.005;
constexpr double kStatic = 0.005;
constexpr double kTwist = 0.001;
constexpr double kLoad = 18.0;
struct Mode {
  double omega, zeta, stiffness;
};
constexpr Mode kSway = {20.0, 0.05, 3600.0};
constexpr Mode kTorsion = {50.0, 0.0725, 364500.0};

// The README's table: displacement along x and twist at chosen points, as
// Newmark's average acceleration gives them, undamped and damped.
struct Point {
  int n;
  double sway, twist, damped_sway, damped_twist;
};
const std::vector<Point> kPoints = {
    {1, 2.49377e-05, 0.000969231, 2.48139e-05, 0.00096977},
    {10, 0.00229499, -0.000793357, 0.00222151, -0.000623144},
    {31, 0.00999512, 0.000143475, 0.00926849, 0.000134813},
    {63, 3.34806e-07, -0.00099923, 0.00134754, -0.000321972},
    {100, 0.00921785, 0.000965941, 0.00766151, 0.000155179},
    {200, 0.00288391, 0.000866082, 0.00409572, 2.12014e-05},
};

// Free vibration of one mode under Newmark's average acceleration from w0
// at rest, at point n: w0 r^n (cos n phi + zeta omega / omega_d sin n phi),
// with r e^(i phi) = (1 + DT mu / 2) / (1 - DT mu / 2), mu = -zeta omega +
// i omega_d: the exact solution with e^(-zeta omega t) replaced by r^n and
// omega_d t by n phi.
double newmark_free(double w0, const Mode& m, int n) {
  const double omega_d = m.omega * std::sqrt(1.0 - m.zeta * m.zeta);
  const std::complex<double> mu(-m.zeta * m.omega, omega_d);
  const std::complex<double> z = (1.0 + 0.5 * kDt * mu) / (1.0 - 0.5 * kDt * mu);
  const double phi = std::arg(z);
  return w0 * std::pow(std::abs(z), n) *
         (std::cos(n * phi) + m.zeta * m.omega / omega_d * std::sin(n * phi));
}

// ---------------------------------------------------------------------------
// Reading the result files.

// The file's value agrees with the hand figure to the digits it shows; the
// program's own rounding, well below them, is allowed for by a margin of
// 1e-12 of the quantity's scale.
void expect_shown(const Shown& s, double hand, double scale, const std::string& what) {
  EXPECT_LE(std::fabs(s.value - hand), s.half_unit + 1e-12 * scale)
      << what << ": file " << s.value << ", by hand " << hand;
}

// A matrix file of order n against the entries of a symmetric hand matrix.
void expect_matrix(const std::string& path, int n, const std::vector<Entry>& hand, double scale) {
  std::vector<double> want(static_cast<std::size_t>(n * n), 0.0);
  for (const Entry& e : hand) {
    want[static_cast<std::size_t>((e.row - 1) * n + e.col - 1)] = e.value;
    want[static_cast<std::size_t>((e.col - 1) * n + e.row - 1)] = e.value;
  }
  const auto rows = shown_rows(path);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n)) << path;
  for (int i = 1; i <= n; ++i) {
    ASSERT_EQ(rows[i - 1].size(), static_cast<std::size_t>(n)) << path << " row " << i;
    for (int j = 1; j <= n; ++j)
      expect_shown(rows[i - 1][j - 1], want[static_cast<std::size_t>((i - 1) * n + j - 1)], scale,
                   path + " (" + std::to_string(i) + ", " + std::to_string(j) + ")");
  }
}

// "Mode": the eigenvalues, then component i of mode j for i outer, j inner.
struct Modes {
  std::vector<double> eigenvalue;
  std::vector<double> component;  // (i, j) at (i - 1) N + j - 1
};

Modes read_modes(const std::string& path) {
  Modes m;
  const std::string text = read_file(path);
  std::vector<std::string> recs = records(text);
  for (std::size_t k = 1; k <= kN && k < recs.size(); ++k) m.eigenvalue.push_back(std::strtod(recs[k].c_str(), nullptr));
  for (std::size_t b = text.find('('); b != std::string::npos; b = text.find('(', b + 1))
    if (text.compare(b, 2, "( ") != 0) m.component.push_back(std::strtod(text.c_str() + b + 1, nullptr));
  return m;
}

// ---------------------------------------------------------------------------
// Runs.

class ByHand : public ::testing::Test {
 protected:
  ScratchDir scratch;

  // Copies the model into folder `name` of the scratch folder and runs the
  // programs there in order, as a user does: build/bin first on PATH,
  // COMSPEC unset, NO_STOP_MESSAGE set, each under a time limit; each must
  // end with status 0.
  void run(const std::string& name, std::initializer_list<const char*> programs) {
    const std::string dir = scratch.path() + "/" + name;
    fs::copy(KELMO_BY_HAND_DIR, dir, fs::copy_options::recursive);
    const char* old = std::getenv("PATH");
    const std::vector<std::string> env = {"PATH=" + bin_dir() + ":" + (old != nullptr ? old : "/usr/bin:/bin"),
                                          "COMSPEC", "NO_STOP_MESSAGE=1"};
    for (const char* program : programs) {
      const ChildResult c = run_program("/usr/bin/timeout", {"-k", "5", "60", bin_dir() + "/" + program}, dir, env);
      ASSERT_EQ(c.status, 0) << program << " in " << name << ":\n" << c.err;
    }
  }
};

TEST_F(ByHand, StiffnessRebuiltFromTheColumnsAndCondensed) {
  ASSERT_NO_FATAL_FAILURE(run("model", {"kelmo2-1"}));
  expect_matrix("model/results/K-COND", kNdof, kStiffness, 729000.0);
  expect_matrix("model/results/KM", kN, kCondensed, 364500.0);
  // Shear areas of zero leave the second moments as given.
  const std::vector<std::string> log = records(read_file("model/FADYSTF.LOG"));
  ASSERT_EQ(log.size(), 5u);
  for (std::size_t k = 1; k < log.size(); ++k) EXPECT_EQ(log[k], "         0.19200E-01         0.48000E-02\r");
}

TEST_F(ByHand, LumpedMassOfSlabAndColumns) {
  ASSERT_NO_FATAL_FAILURE(run("model", {"kelmo2-1"}));
  expect_matrix("model/results/M-COND", kNdof, kMass, 145.8);
  expect_matrix("model/results/XM", kN, kFloorMass, 145.8);
}

TEST_F(ByHand, EigenvaluesPeriodsAndModeShapes) {
  ASSERT_NO_FATAL_FAILURE(run("model", {"kelmo2-2"}));
  expect_matrix("model/results/$A$", kN, kSystem, 2500.0);
  const Modes m = read_modes("model/results/Mode");
  ASSERT_EQ(m.eigenvalue.size(), static_cast<std::size_t>(kN));
  ASSERT_EQ(m.component.size(), static_cast<std::size_t>(kN * kN));
  for (int j = 0; j < kN; ++j) {
    // The eigen-solution rounds at the 13th digit or so; "Mode" shows 16.
    EXPECT_NEAR(m.eigenvalue[j], kEigenvalue[j], 1e-12 * kEigenvalue[j]) << "eigenvalue " << j + 1;
    EXPECT_NEAR(2.0 * std::numbers::pi / std::sqrt(m.eigenvalue[j]), kPeriod[j], 0.5e-7) << "period " << j + 1;
    // Mode j moves freedom j alone: x sway, y sway, twist.
    for (int i = 0; i < kN; ++i)
      EXPECT_NEAR(std::fabs(m.component[i * kN + j]), i == j ? 1.0 : 0.0, 1e-12)
          << "component " << i + 1 << " of mode " << j + 1;
  }
}

TEST_F(ByHand, RayleighDampingMatrix) {
  ASSERT_NO_FATAL_FAILURE(run("model", {"kelmo2-2"}));
  const auto c = shown_rows("model/results/CMATRIX");
  ASSERT_EQ(c.size(), static_cast<std::size_t>(kN));
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(c[i].size(), static_cast<std::size_t>(kN));
    for (int j = 0; j < kN; ++j)
      EXPECT_NEAR(c[i][j].value, i == j ? kDamping[static_cast<std::size_t>(i)].value : 0.0, 1e-12 * 1057.05)
          << "CMATRIX (" << i + 1 << ", " << j + 1 << ")";
  }
}

// The histories of one run against the closed forms at every time point
// and against the README's table at its points. `damped` selects the
// modes' damping ratios and the table's damped columns.
void expect_histories(const std::string& results, bool damped) {
  const Mode sway = damped ? kSway : Mode{kSway.omega, 0.0, kSway.stiffness};
  const Mode torsion = damped ? kTorsion : Mode{kTorsion.omega, 0.0, kTorsion.stiffness};
  const auto ft = shown_rows(results + "FT");
  const auto u = shown_rows(results + "Y-HT1_STEP");
  const auto f = shown_rows(results + "F-HT1");
  ASSERT_EQ(ft.size(), static_cast<std::size_t>(kN));
  ASSERT_EQ(u.size(), static_cast<std::size_t>(kN));
  ASSERT_EQ(f.size(), static_cast<std::size_t>(kN));
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(ft[i].size(), static_cast<std::size_t>(kNt));
    ASSERT_EQ(u[i].size(), static_cast<std::size_t>(kNt));
    ASSERT_EQ(f[i].size(), static_cast<std::size_t>(kNt));
  }
  for (int n = 0; n < kNt; ++n) {
    const std::string at = " at point " + std::to_string(n);
    const double x = kStatic + newmark_free(-kStatic, sway, n);
    const double twist = newmark_free(kTwist, torsion, n);
    expect_shown(ft[0][n], kLoad, kLoad, "FT x" + at);
    expect_shown(ft[1][n], 0.0, kLoad, "FT y" + at);
    expect_shown(ft[2][n], 0.0, kLoad, "FT rotation" + at);
    expect_shown(u[0][n], x, kStatic, "x" + at);
    expect_shown(u[1][n], 0.0, kStatic, "y" + at);
    expect_shown(u[2][n], twist, kTwist, "rotation" + at);
    expect_shown(f[0][n], sway.stiffness * x, sway.stiffness * kStatic, "force x" + at);
    expect_shown(f[1][n], 0.0, sway.stiffness * kStatic, "force y" + at);
    expect_shown(f[2][n], torsion.stiffness * twist, torsion.stiffness * kTwist, "moment" + at);
  }
  // The table and the file round the same value to six digits each.
  for (const Point& pt : kPoints) {
    const Shown& x = u[0][pt.n];
    const Shown& twist = u[2][pt.n];
    EXPECT_NEAR(x.value, damped ? pt.damped_sway : pt.sway, 2.0 * x.half_unit) << "x at point " << pt.n;
    EXPECT_NEAR(twist.value, damped ? pt.damped_twist : pt.twist, 2.0 * twist.half_unit)
        << "rotation at point " << pt.n;
  }
}

TEST_F(ByHand, UndampedStepAndTwist) {
  ASSERT_NO_FATAL_FAILURE(run("undamped", {"kelmo2-1"}));
  expect_histories("undamped/results/", false);
}

TEST_F(ByHand, DampedStepAndTwist) {
  ASSERT_NO_FATAL_FAILURE(run("damped", {"kelmo2-2", "kelmo3"}));
  expect_histories("damped/results/", true);
}

}  // namespace
}  // namespace kelmo::test

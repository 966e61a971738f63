// The time-history phase on hand-set run states in a scratch folder, with a
// stand-in for the outside inversion program. Its histories are checked
// against an independent Newmark integration (the textbook form, solving the
// effective system at every step) to the digits the files print.
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmatrix.h"
#include "records.h"
#include "runlog.h"
#include "runstate.h"
#include "testsupport.h"
#include "thfixture.h"
#include "thist.h"

namespace kelmo {
namespace {

using test::crlf_records;
using test::file_exists;
using test::i12;
using test::read_file;
using test::run_child;
using test::ScratchDir;
using test::write_file;

// ---- A model and its ground record ------------------------------------------

struct Scene {
  // Degrees of freedom. Every matrix holds n*n values and every vector n values, so changing n
  // means resizing m, k, c, u0, v0, a0 and r together, as the seventeen-degree case does.
  int n = 3;
  std::vector<double> m, k, c;  // n x n, column by column
  // Number of time points. ag must hold exactly nt values: ground_record_text writes one record
  // per element of ag, and the reference reads ag[t] for every t below nt.
  int nt = 6;
  double dt = 0.02;
  // Start displacement, velocity and acceleration, plus the influence vector r. The reference
  // turns r into loads as p_i(t) = (M r)_i ag(t).
  std::vector<double> u0, v0, a0, r;
  std::vector<double> ag;
  // Written in place of the generated files when not empty.
  std::string ground_text;
  // Only DampingMatrixRowsAcrossRecords sets this, to spread the damping rows over records
  // differently from cmatrix_text().
  std::string cmatrix_text;

  // 1-based (row, column) access to a column-by-column matrix. With n = 3, at(m, 2, 1) is m[1] and
  // at(m, 1, 2) is m[3].
  double& at(std::vector<double>& x, int i, int j) { return x[static_cast<std::size_t>((j - 1) * n + (i - 1))]; }
};

// Three coupled degrees of freedom with Rayleigh-like damping and a start
// that does not satisfy the equation of motion.
Scene coupled_scene() {
  Scene s;
  s.n = 3;
  // Diagonal mass, listed column by column.
  s.m = {2.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 0.0, 0.8};
  // The stiffness is symmetric, so its column-by-column list reads the same as row by row.
  s.k = {300.0, -120.0, 10.0, -120.0, 250.0, -90.0, 10.0, -90.0, 140.0};
  s.c.resize(9);
  // Elementwise C = 0.05 M + 0.002 K. For example, C(1,1) = 0.05*2 + 0.002*300 = 0.7 and C(2,1) =
  // 0.002*(-120) = -0.24.
  for (std::size_t i = 0; i < 9; ++i) s.c[i] = 0.05 * s.m[i] + 0.002 * s.k[i];
  s.u0 = {0.01, -0.02, 0.005};
  s.v0 = {0.1, 0.0, -0.3};
  // The reference starts from this a0 exactly as given. A phase that recomputed the start
  // acceleration from the equation of motion would disagree from the second time point on.
  s.a0 = {0.5, -1.0, 2.0};
  s.r = {1.0, 0.5, -0.25};
  // One ground acceleration per time point, matching nt = 6.
  s.ag = {0.0, 1.25, -2.5, 3.0, 0.75, -1.0};
  s.nt = 6;
  s.dt = 0.02;
  return s;
}

// 17 significant digits bring a double back exactly when read, so the phase reads the same values
// the reference integrates. %g drops trailing zeros, so 0.02 prints as "0.02".
std::string g17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Layout, each record ending in CR LF: first NT and DT, then one record per degree of freedom
// holding U0, V0, A0 and R, then one record per ground acceleration. coupled_scene starts with " 6
// 0.02".
std::string ground_record_text(const Scene& s) {
  std::string t = " " + std::to_string(s.nt) + " " + g17(s.dt) + "\r\n";
  for (int i = 0; i < s.n; ++i)
    t += " " + g17(s.u0[i]) + " " + g17(s.v0[i]) + " " + g17(s.a0[i]) + " " + g17(s.r[i]) + "\r\n";
  for (double a : s.ag) t += " " + g17(a) + "\r\n";
  return t;
}

// One record per row i with its values in column order. Because storage is column by column,
// C(i,j) is read from index j*n+i.
std::string cmatrix_text(const Scene& s) {
  std::string t;
  for (int i = 0; i < s.n; ++i) {
    for (int j = 0; j < s.n; ++j) t += " " + g17(s.c[static_cast<std::size_t>(j * s.n + i)]);
    t += "\r\n";
  }
  return t;
}

// Right-pads with blanks to exactly LPATH characters. s must not be longer than LPATH.
std::string pad(const std::string& s) { return s + std::string(static_cast<std::size_t>(LPATH) - s.size(), ' '); }

// The run state the phase starts from: result folder "res/" and the
// "PATHSOL" records as read back (a leading blank, padded to LPATH).
RunState make_state(const Scene& s) {
  RunState rs;
  // KC and MTT are n x n and are filled 1-based as (row, column) from the Scene's column-by-column
  // lists.
  rs.NTT = s.n;
  rs.KC.resize(s.n, s.n);
  rs.MTT.resize(s.n, s.n);
  for (int j = 1; j <= s.n; ++j)
    for (int i = 1; i <= s.n; ++i) {
      rs.KC(i, j) = s.k[static_cast<std::size_t>((j - 1) * s.n + (i - 1))];
      rs.MTT(i, j) = s.m[static_cast<std::size_t>((j - 1) * s.n + (i - 1))];
    }
  // STFMAT starts allocated at 2n x 2n; the child in run_phase exits with kStfmatKept if the phase
  // leaves it non-empty.
  rs.STFMAT.resize(2 * s.n, 2 * s.n);
  // The result folder has no leading blank, unlike the PATHSOL records below.
  rs.SOLDIR = pad("res/");
  // Every record not set below names res/unused. The kPath constants are 1-based record numbers,
  // hence the -1.
  rs.SOLPATH.assign(kPathsolRecords, pad(" res/unused"));
  rs.SOLPATH[kPathGroundRecord - 1] = pad(" res/TH-DAT_EL1");
  rs.SOLPATH[kPathDampingParameters - 1] = pad(" res/DampingParameters");
  rs.SOLPATH[kPathYHB - 1] = pad(" res/Y-HB");
  rs.SOLPATH[kPathFT - 1] = pad(" res/FT");
  rs.SOLPATH[kPathDisplacementHistory - 1] = pad(" res/Y-HT1_EL1");
  rs.SOLPATH[kPathFHT1 - 1] = pad(" res/F-HT1");
  return rs;
}

// Writes the result folder's inputs of the phase.
void write_inputs(const Scene& s) {
  ::mkdir("res", 0777);
  // The ground record and damping matrix come from the scene unless it carries its own text. The
  // damping-parameter record is the same for every scene.
  write_file("res/TH-DAT_EL1", s.ground_text.empty() ? ground_record_text(s) : s.ground_text);
  write_file("res/DampingParameters", " 1 0.05\r\n");
  write_file("res/CMATRIX", s.cmatrix_text.empty() ? cmatrix_text(s) : s.cmatrix_text);
}

// Exit statuses of the child for broken expectations after the phase.
constexpr int kYhbNotOpen = 3;
// Statuses 3 and 4 cannot be mistaken for 0 (success) or for the 127 that the failure cases
// expect.
constexpr int kStfmatKept = 4;

// Runs the phase through run_child with qel installed in "fakebin", then checks two states the
// phase must leave behind: unit kUnitYHB still open and STFMAT emptied.
test::ChildResult run_phase(const Scene& s, ThistVariant variant) {
  return run_child([&] {
    test::install_fake_qel("fakebin");
    RunState rs = make_state(s);
    ThistState th;
    thist(rs, variant, th);
    if (!unit_is_open(kUnitYHB)) _exit(kYhbNotOpen);
    if (!rs.STFMAT.empty()) _exit(kStfmatKept);
  });
}

// ---- Independent integration -----------------------------------------------------

struct Reference {
  // ph holds the loads, uh the displacements and fh the restoring forces K u. Value t of degree of
  // freedom i is at t*n + i.
  std::vector<double> ph, uh, fh;  // n x nt, column by column
};

// x = A^-1 b by Gaussian elimination with partial pivoting (A n x n, copied).
std::vector<double> solve(std::vector<double> a, std::vector<double> b, int n) {
  // Column-by-column, 0-based access into the local copy a.
  auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j * n + i)]; };
  for (int k = 0; k < n; ++k) {
    // Partial pivoting picks the row with the largest magnitude in column k. The whole row is
    // swapped, together with b.
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A(i, k)) > std::fabs(A(p, k))) p = i;
    for (int j = 0; j < n; ++j) std::swap(A(k, j), A(p, j));
    std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(p)]);
    for (int i = k + 1; i < n; ++i) {
      const double f = A(i, k) / A(k, k);
      // Columns before k are left as they are because they are never read again, neither here nor
      // in back substitution.
      for (int j = k; j < n; ++j) A(i, j) -= f * A(k, j);
      b[static_cast<std::size_t>(i)] -= f * b[static_cast<std::size_t>(k)];
    }
  }
  // Back substitution overwrites b with x, from the last unknown upward.
  for (int i = n - 1; i >= 0; --i) {
    double t = b[static_cast<std::size_t>(i)];
    for (int j = i + 1; j < n; ++j) t -= A(i, j) * b[static_cast<std::size_t>(j)];
    b[static_cast<std::size_t>(i)] = t / A(i, i);
  }
  return b;
}

// Newmark, gamma = 1/2, beta = 1/4, in the textbook form:
//   (M + dt/2 C + dt^2/4 K) a' = p' - C (v + dt/2 a) - K (u + dt v + dt^2/4 a)
//   u' = u + dt v + dt^2/4 (a + a'),  v' = v + dt/2 (a + a').
Reference newmark_reference(const Scene& s, const std::vector<double>& c) {
  const int n = s.n;
  const auto idx = [n](int i, int j) { return static_cast<std::size_t>(j * n + i); };
  Reference r;
  r.ph.assign(static_cast<std::size_t>(n * s.nt), 0.0);
  r.uh = r.fh = r.ph;
  for (int i = 0; i < n; ++i) {
    // (M r)_i scales every ground acceleration. In coupled_scene M r = (2, 0.75, -0.2), so the
    // loads at t = 1 (ag = 1.25) are (2.5, 0.9375, -0.25).
    double mr = 0.0;
    for (int j = 0; j < n; ++j) mr += s.m[idx(i, j)] * s.r[static_cast<std::size_t>(j)];
    for (int t = 0; t < s.nt; ++t) r.ph[idx(i, t)] = mr * s.ag[static_cast<std::size_t>(t)];
  }
  const double dt = s.dt;
  std::vector<double> eff(static_cast<std::size_t>(n * n));
  // Effective matrix M + dt/2 C + dt^2/4 K. With dt = 0.02, entry (1,1) of coupled_scene is 2 +
  // 0.01*0.7 + 0.0001*300 = 2.037.
  for (std::size_t q = 0; q < eff.size(); ++q) eff[q] = s.m[q] + dt / 2 * c[q] + dt * dt / 4 * s.k[q];
  std::vector<double> u = s.u0, v = s.v0, a = s.a0;
  // Column 0 is U0 itself. With nt = 1 the loop below never runs, and with dt = 0 every update
  // adds zero, so u stays U0.
  for (int i = 0; i < n; ++i) r.uh[idx(i, 0)] = u[static_cast<std::size_t>(i)];
  // Steps t = 1 to nt-1 make nt-1 steps, matching the STEP 2 to STEP nt entries expected in the
  // log.
  for (int t = 1; t < s.nt; ++t) {
    std::vector<double> rhs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      double x = r.ph[idx(i, t)];
      for (int j = 0; j < n; ++j) {
        const std::size_t jj = static_cast<std::size_t>(j);
        // The damping term acts on the predicted velocity v + dt/2 a, and the stiffness term below
        // on the predicted displacement.
        x -= c[idx(i, j)] * (v[jj] + dt / 2 * a[jj]);
        x -= s.k[idx(i, j)] * (u[jj] + dt * v[jj] + dt * dt / 4 * a[jj]);
      }
      rhs[static_cast<std::size_t>(i)] = x;
    }
    std::vector<double> an = solve(eff, rhs, n);
    for (int i = 0; i < n; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      // Order matters: u uses the old v and a, v uses the old a, so a is replaced last.
      u[ii] = u[ii] + dt * v[ii] + dt * dt / 4 * (a[ii] + an[ii]);
      v[ii] = v[ii] + dt / 2 * (a[ii] + an[ii]);
      a[ii] = an[ii];
      r.uh[idx(i, t)] = u[ii];
    }
  }
  // Restoring forces K u are formed at every time point, including t = 0 where u is U0.
  for (int t = 0; t < s.nt; ++t)
    for (int i = 0; i < n; ++i) {
      double f = 0.0;
      for (int j = 0; j < n; ++j) f += s.k[idx(i, j)] * r.uh[idx(j, t)];
      r.fh[idx(i, t)] = f;
    }
  return r;
}

// Checks one history file: n records of nt fields, lengths, values.
void expect_history(const std::string& file, const Scene& s, const std::vector<double>& want, bool fixed) {
  SCOPED_TRACE(file);
  // F-form fields are 12 wide with 1 blank between them; E-form fields are 21 wide with 2. For nt
  // = 6 that gives records of 13*6-1 = 77 or 23*6-2 = 136 characters.
  const int w = fixed ? 12 : 21;
  const int blanks = fixed ? 1 : 2;
  std::vector<std::string> recs = crlf_records(read_file(file));
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i) {
    const std::string& rec = recs[static_cast<std::size_t>(i)];
    EXPECT_EQ(rec.size(), static_cast<std::size_t>((w + blanks) * s.nt - blanks)) << "record " << i + 1;
    std::vector<double> got = test::fixed_fields(rec, w, blanks);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(s.nt));
    for (int t = 0; t < s.nt; ++t) {
      // want is n x nt column by column, so the value of degree of freedom i at time t sits at t*n
      // + i.
      const double x = want[static_cast<std::size_t>(t * s.n + i)];
      const double p = got[static_cast<std::size_t>(t)];
      // Six decimals in F form, six significant digits in E form, each within half a unit of the
      // last printed digit.
      EXPECT_TRUE(fixed ? test::matches_f(p, x, 6) : test::matches_e(p, x, 6))
          << "record " << i + 1 << " value " << t + 1 << ": printed " << rec.substr(static_cast<std::size_t>(t * (w + blanks)), static_cast<std::size_t>(w))
          << ", independent " << x;
    }
  }
}

void expect_histories(const Scene& s, const std::vector<double>& c) {
  Reference ref = newmark_reference(s, c);
  // The load history is checked in F form; displacements and restoring forces in E form.
  expect_history("res/FT", s, ref.ph, true);
  expect_history("res/Y-HT1_EL1", s, ref.uh, false);
  expect_history("res/F-HT1", s, ref.fh, false);
}

// Counts the log records that begin with " STEP ".
int step_entries(const std::string& log) {
  int count = 0;
  for (const auto& r : crlf_records(log))
    if (r.rfind(" STEP ", 0) == 0) ++count;
  return count;
}

// ---- The phase ---------------------------------------------------------------------

TEST(Thist, DampedRunWritesItsLinesEntriesAndHistories) {
  ScratchDir dir;
  Scene s = coupled_scene();
  write_inputs(s);
  write_file("res/Y-HB", "an earlier run's\r\n");  // emptied, never written
  write_file("res/FT", std::string(5000, 'x'));  // rewritten from its start
  auto r = run_phase(s, ThistVariant::damped);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // NT and n are 12-wide integer items, and DT is in E form, as the phase lists them.
  const std::string nt_dt_n = " " + i12(6) + " " + "  2.0000000000000000E-002" + " " + i12(3);
  // Standard output holds the run's lines up to END INVERSE. The log holds the same lines, an
  // ALLOCATING record and a " 1" around them, then the step entries and a closing " 1".
  EXPECT_EQ(test::records(r.out),
            (std::vector<std::string>{" ***********", " CONDENSATION TEST", " " + i12(3), " " + i12(1), nt_dt_n,
                                      " BEGIN INVERSE", " END INVERSE"}));
  std::vector<std::string> log{" ***********", " CONDENSATION TEST", " " + i12(1),
                               " ALLOCATING SOLUTION MATRICES/VECTORS", " " + i12(3), " " + i12(1), nt_dt_n,
                               " BEGIN INVERSE", " END INVERSE"};
  // One entry per step, numbered 2 to nt: five entries for nt = 6.
  for (int k = 2; k <= 6; ++k) log.push_back(" STEP " + i12(k));
  log.push_back(" " + i12(1));
  EXPECT_EQ(crlf_records(read_file(kLogName)), log);

  expect_histories(s, s.c);
  EXPECT_EQ(read_file("res/Y-HB"), "");
  // The exchange went through the working folder.
  EXPECT_EQ(crlf_records(read_file("$MATTOINV$")).size(), 1u + 9u);
}

// Cases whose histories must still match the independent integration, each
// with what sets it apart.
struct EdgeCase {
  const char* name;
  std::function<void(Scene&)> change;
  // May be null; the test calls it only when it is set.
  std::function<void(const Scene&)> check;
};

// Lets gtest print a parameter by its name rather than by its bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class ThistEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ThistEdge, MatchesTheIndependentIntegration) {
  ScratchDir dir;
  Scene s = coupled_scene();
  // The change comes before write_inputs, so the generated files and the reference both follow the
  // changed scene.
  GetParam().change(s);
  write_inputs(s);
  auto r = run_phase(s, ThistVariant::damped);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_histories(s, s.c);
  // nt-1 step entries, so one time point gives none.
  EXPECT_EQ(step_entries(read_file(kLogName)), s.nt - 1);
  if (GetParam().check) GetParam().check(s);
}

std::vector<std::vector<double>> history_values(const std::string& file, int w, int blanks) {
  std::vector<std::vector<double>> out;
  for (const auto& rec : crlf_records(read_file(file))) out.push_back(test::fixed_fields(rec, w, blanks));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThistEdge,
    ::testing::Values(
        EdgeCase{"OneTimePoint",
                 [](Scene& s) {
                   // ag must shrink with nt, since the ground record writes one value per element.
                   s.nt = 1;
                   s.ag = {2.0};
                 },
                 [](const Scene& s) {
                   // Every record holds U0(i) alone.
                   auto uh = crlf_records(read_file("res/Y-HT1_EL1"));
                   ASSERT_EQ(uh.size(), 3u);
                   // A single 21-wide field, with no separating blanks.
                   EXPECT_EQ(uh[0].size(), 21u);
                   EXPECT_DOUBLE_EQ(test::field_value(uh[1]), s.u0[1]);
                 }},
        EdgeCase{"TwoTimePoints",
                 [](Scene& s) {
                   s.nt = 2;
                   s.ag = {0.5, -0.75};
                 },
                 [](const Scene&) {
                   auto log = crlf_records(read_file(kLogName));
                   // Two time points give exactly one step, and it is numbered 2.
                   EXPECT_NE(std::find(log.begin(), log.end(), " STEP " + i12(2)), log.end());
                 }},
        EdgeCase{"ZeroTimeStep", [](Scene& s) { s.dt = 0.0; },
                 [](const Scene& s) {
                   // Every column of the displacement history is U0.
                   auto uh = crlf_records(read_file("res/Y-HT1_EL1"));
                   // Fields start every 23 characters (21 wide plus 2 blanks). With dt = 0, u
                   // never changes, so every field prints the same text as the first.
                   for (std::size_t i = 0; i < uh.size(); ++i)
                     for (int t = 1; t < s.nt; ++t)
                       EXPECT_EQ(uh[i].substr(static_cast<std::size_t>(t * 23), 21), uh[i].substr(0, 21));
                 }},
        EdgeCase{"ZeroDamping", [](Scene& s) { std::fill(s.c.begin(), s.c.end(), 0.0); }, nullptr},
        EdgeCase{"ZeroInfluence", [](Scene& s) { s.r = {0.0, 0.0, 0.0}; },
                 [](const Scene&) {
                   // F-form fields are 12 wide with 1 blank. With r zero, every load (M r)_i ag(t)
                   // is zero.
                   for (const auto& row : history_values("res/FT", 12, 1))
                     for (double v : row) EXPECT_EQ(v, 0.0);
                 }},
        // 17 degrees of freedom and 7 time points: row blocks that overlap
        // and a restoring-force column left over.
        EdgeCase{"SeventeenDegreesOfFreedom",
                 [](Scene& s) {
                   const int n = 17;
                   s.n = n;
                   s.m.assign(n * n, 0.0);
                   s.k.assign(n * n, 0.0);
                   for (int i = 1; i <= n; ++i) {
                     s.at(s.m, i, i) = 1.0 + 0.1 * i;
                     s.at(s.k, i, i) = 400.0 + 7.0 * i;
                     // Symmetric tridiagonal stiffness whose off-diagonal entries are -150 + i;
                     // for example, K(2,1) = K(1,2) = -148.
                     if (i > 1) s.at(s.k, i, i - 1) = s.at(s.k, i - 1, i) = -150.0 + i;
                   }
                   s.c.resize(s.k.size());
                   for (std::size_t q = 0; q < s.k.size(); ++q) s.c[q] = 0.03 * s.m[q] + 0.001 * s.k[q];
                   s.u0.assign(n, 0.0);
                   s.v0.assign(n, 0.0);
                   s.a0.assign(n, 0.0);
                   s.r.assign(n, 1.0);
                   // Indices are 0-based here: degree of freedom 4 starts displaced, and the last
                   // one, 17, starts moving.
                   s.u0[3] = 0.02;
                   s.v0[16] = -0.4;
                   s.nt = 7;
                   // Seven accelerations for nt = 7.
                   s.ag = {0.0, 1.0, 2.0, -1.5, 0.5, 0.25, -3.0};
                 },
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Thist, UndampedVariantEqualsAZeroDampingMatrixAndOpensNeitherFile) {
  ScratchDir dir;
  Scene s = coupled_scene();
  // A zero damping matrix makes the damped run a reference for the undamped variant.
  s.c.assign(9, 0.0);
  write_inputs(s);
  auto damped = run_phase(s, ThistVariant::damped);
  ASSERT_EQ(damped.status, 0) << damped.err;
  const std::string ft = read_file("res/FT"), uh = read_file("res/Y-HT1_EL1"), fh = read_file("res/F-HT1");
  const std::string damped_log = read_file(kLogName);

  ::unlink("res/DampingParameters");
  ::unlink("res/CMATRIX");
  ::unlink(kLogName);
  // The undamped run follows the deletion of the damping inputs and the log. Its outputs must
  // match byte for byte, and it must not recreate either deleted file.
  auto undamped = run_phase(s, ThistVariant::undamped);
  ASSERT_EQ(undamped.status, 0) << undamped.err;
  EXPECT_EQ(undamped.out, damped.out);
  EXPECT_EQ(read_file(kLogName), damped_log);
  EXPECT_EQ(read_file("res/FT"), ft);
  EXPECT_EQ(read_file("res/Y-HT1_EL1"), uh);
  EXPECT_EQ(read_file("res/F-HT1"), fh);
  EXPECT_FALSE(file_exists("res/DampingParameters"));
  EXPECT_FALSE(file_exists("res/CMATRIX"));
}

TEST(Thist, LoadsOutsideTheFixedFieldAreAsterisks) {
  ScratchDir dir;
  Scene s = coupled_scene();
  s.m = {1.0e5, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  // Loads are M(i,i) r(i) ag(t): 1e5 for degree of freedom 1 and -1e4 for degree of freedom 3 at
  // ag = 1. Twelve characters with six decimals hold 10000.000000, but not 100000.000000 or
  // -10000.000000.
  s.r = {1.0, 1.0e-9, -1.0e4};
  s.ag = {1.0, 1.0, 1.0, -1.0, 0.5, 2.0};
  write_inputs(s);
  auto r = run_phase(s, ThistVariant::damped);
  ASSERT_EQ(r.status, 0) << r.err;
  auto ft = crlf_records(read_file("res/FT"));
  ASSERT_EQ(ft.size(), 3u);
  EXPECT_EQ(ft[0].substr(0, 13), "************ ");  // 100000
  EXPECT_EQ(ft[1].substr(39, 12), "   -0.000000");    // -1e-9
  EXPECT_EQ(ft[2].substr(0, 12), "************");    // -10000
  EXPECT_EQ(ft[2].substr(39, 12), "10000.000000");    // +10000 fits
  EXPECT_EQ(ft[2].substr(52, 12), "-5000.000000");    // -5000 fits
  EXPECT_EQ(ft[2].substr(65, 12), "************");    // -20000
}

TEST(Thist, GroundRecordWithTwoDegreesOfFreedomOnOneRecord) {
  ScratchDir dir;
  Scene s = coupled_scene();
  // The second four values of the first record are dropped with the rest of
  // it; degree of freedom 2 takes the record after it.
  s.ground_text = " 6 0.02\r\n"
                  " 0.01 0.1 0.5 1.0   9 9 9 9\r\n"
                  " -0.02, 0.0, -1.0, 0.5\r\n"
                  "\r\n"
                  " 0.005 -0.3 2.0 -0.25\r\n"
                  " 0\r\n 1.25\r\n -2.5 99\r\n 3.0\r\n 0.75\r\n -1.0\r\n trailing text is not read\r\n";
  // Only the layout differs from coupled_scene. Commas separate values, an empty record is passed
  // over, and a surplus 99 after -2.5 is dropped. The values read are the scene's own, so its
  // reference still applies.
  write_inputs(s);
  auto r = run_phase(s, ThistVariant::damped);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_histories(s, s.c);
}

TEST(Thist, DampingMatrixRowsAcrossRecords) {
  ScratchDir dir;
  Scene s;
  s.n = 4;
  s.m.assign(16, 0.0);
  s.k.assign(16, 0.0);
  for (int i = 1; i <= 4; ++i) {
    // Diagonal mass i and stiffness 200 i, with -50 coupling neighbouring degrees of freedom.
    s.at(s.m, i, i) = i;
    s.at(s.k, i, i) = 200.0 * i;
    if (i > 1) s.at(s.k, i, i - 1) = s.at(s.k, i - 1, i) = -50.0;
  }
  s.c.resize(16);
  for (std::size_t q = 0; q < 16; ++q) s.c[q] = 0.1 * s.m[q] + 0.003 * s.k[q];
  s.u0 = {0.0, 0.01, 0.0, -0.01};
  s.v0 = {0.0, 0.0, 0.2, 0.0};
  s.a0 = {0.0, 0.0, 0.0, 0.0};
  s.r = {1.0, 1.0, 1.0, 1.0};
  s.ag = {0.0, 1.0, -1.0, 2.0, 0.0, -0.5};
  // Rows 1 to 3 as Kelmo2-2 writes them (three values per record, each
  // row one statement); row 4 on one record with a surplus value.
  for (int i = 1; i <= 3; ++i) {
    // Each of rows 1 to 3 is split over two records: three values with a trailing blank, then the
    // fourth.
    s.cmatrix_text += " " + g17(s.at(s.c, i, 1)) + " " + g17(s.at(s.c, i, 2)) + " " + g17(s.at(s.c, i, 3)) + " \r\n";
    s.cmatrix_text += " " + g17(s.at(s.c, i, 4)) + "\r\n";
  }
  // The surplus 1e9 must not enter the matrix, because the histories are checked against s.c.
  s.cmatrix_text += " " + g17(s.at(s.c, 4, 1)) + " " + g17(s.at(s.c, 4, 2)) + " " + g17(s.at(s.c, 4, 3)) + " " +
                    g17(s.at(s.c, 4, 4)) + " 1e9\r\n";
  write_inputs(s);
  auto r = run_phase(s, ThistVariant::damped);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_histories(s, s.c);
}

// ---- Failures -----------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::function<void(Scene&)> change;  // before the inputs are written
  std::function<void()> after_write;   // after
  const char* first_line;              // expected beginning of standard error
  bool ft_written;                     // whether "FT" holds the new load history, else it is empty
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ThistFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ThistFailure, EndsWithStatus127) {
  ScratchDir dir;
  Scene s = coupled_scene();
  if (GetParam().change) GetParam().change(s);
  write_inputs(s);
  // A known old content shows whether the phase emptied FT or rewrote it with three load records.
  write_file("res/FT", "old\r\n");
  if (GetParam().after_write) GetParam().after_write();
  auto r = run_phase(s, ThistVariant::damped);
  // Each failure ends the child with status 127.
  EXPECT_EQ(r.status, 127);
  // rfind at position 0 checks that standard error begins with first_line.
  EXPECT_EQ(r.err.rfind(GetParam().first_line, 0), 0u) << r.err;
  if (GetParam().ft_written) {
    EXPECT_EQ(crlf_records(read_file("res/FT")).size(), 3u);
  } else {
    // Emptied when the phase opened it: the earlier load history is gone.
    EXPECT_EQ(read_file("res/FT"), "");
  }
}

// The cases tie the units to their files: 805 to the damping parameters, 800 to the ground record
// and 151 to the damping matrix. Only a failure on unit 151 comes after FT has been written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThistFailure,
    ::testing::Values(
        FailureCase{"MissingDampingParameters", nullptr, [] { ::unlink("res/DampingParameters"); },
                    "FIO-F-217/list-directed read/unit=805/attempt to read past end of file.", false},
        FailureCase{"MissingGroundRecord", nullptr, [] { ::unlink("res/TH-DAT_EL1"); },
                    "FIO-F-217/list-directed read/unit=800/attempt to read past end of file.", false},
        FailureCase{"ShortGroundRecord", [](Scene& s) { s.ag.pop_back(); }, nullptr,
                    "FIO-F-217/list-directed read/unit=800/attempt to read past end of file.", false},
        FailureCase{"MalformedGroundAcceleration", nullptr,
                    [] {
                      std::string t = read_file("res/TH-DAT_EL1");
                      // Replaces the last ground acceleration, "-1", with text that cannot be
                      // converted to a number.
                      t.replace(t.rfind(" -1"), 3, " -1x");
                      write_file("res/TH-DAT_EL1", t);
                    },
                    "FIO-F-231/list-directed read/unit=800/error on data conversion.", false},
        FailureCase{"MissingDampingMatrix", nullptr, [] { ::unlink("res/CMATRIX"); },
                    "FIO-F-217/list-directed read/unit=151/attempt to read past end of file.", true},
        FailureCase{"ShortDampingMatrix", nullptr, [] { write_file("res/CMATRIX", " 1 0 0\r\n 0 1 0\r\n 0 0\r\n"); },
                    "FIO-F-217/list-directed read/unit=151/attempt to read past end of file.", true},
        FailureCase{"NoTimePoint", [](Scene& s) { s.nt = 0; }, nullptr, "Ground record res/TH-DAT_EL1: NT = 0",
                    false},
        FailureCase{"NegativeTimePointCount", [](Scene& s) { s.nt = -4; }, nullptr,
                    "Ground record res/TH-DAT_EL1: NT = -4", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Thist, MissingDampingParametersIsCreatedEmptyBeforeTheGroundRecordIsRead) {
  ScratchDir dir;
  Scene s = coupled_scene();
  ::mkdir("res", 0777);
  auto r = run_phase(s, ThistVariant::damped);
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("unit=805"), std::string::npos) << r.err;
  // Every file the phase opens exists afterwards and is empty, including the ground record it
  // failed to read past.
  for (const char* f : {"res/TH-DAT_EL1", "res/DampingParameters", "res/Y-HB", "res/FT", "res/Y-HT1_EL1", "res/F-HT1"}) {
    EXPECT_TRUE(file_exists(f)) << f;
    EXPECT_EQ(read_file(f), "") << f;
  }
}

// ---- Pieces -------------------------------------------------------------------------

TEST(Matvec, SumsEveryRowOverAscendingColumnsFromZero) {
  // Sizes cover zero, one, and values near 16 and beyond.
  for (int n : {0, 1, 3, 15, 16, 17, 31, 40, 150}) {
    // lda exceeds n, so the three extra rows of each column hold random values that must not enter
    // the result.
    const int lda = n + 3;
    // At least one column is allocated, so a.data() is usable for n = 0. y has one more element
    // than the result, set to -7, to catch a write past its end.
    std::vector<double> a(static_cast<std::size_t>(lda * std::max(n, 1))), x(static_cast<std::size_t>(n)),
        y(static_cast<std::size_t>(n) + 1, -7.0);
    unsigned seed = 12345;
    // Linear congruential sequence: seed >> 8 keeps 24 bits, and dividing by 2^24 and subtracting
    // 0.5 maps it into [-0.5, 0.5).
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    };
    for (auto& v : a) v = next() * 1e3;
    for (auto& v : x) v = next();
    matvec(n, a.data(), lda, x.data(), y.data());
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int j = 0; j < n; ++j) sum += a[static_cast<std::size_t>(j * lda + i)] * x[static_cast<std::size_t>(j)];
      // Exact equality holds only if matvec adds the terms in the same order: j ascending,
      // starting from 0.0.
      ASSERT_EQ(y[static_cast<std::size_t>(i)], sum) << "n = " << n << ", row " << i + 1;
    }
    // The extra element must still hold -7.
    EXPECT_EQ(y[static_cast<std::size_t>(n)], -7.0) << "written past the result, n = " << n;
  }
}

}  // namespace
}  // namespace kelmo

// The "Mode" file of whole runs: a three-storey frame alike in x and y,
// whose x and y modes share their eigenvalues, through Kelmo2-2 and Kelmo3,
// checked against a condensation and an eigen-solution of the test's own
// from "K-COND" and "M-COND"; and the example's "Mode", byte for byte as
// it was before modes that share an eigenvalue were treated apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "modecheck.h"
#include "runfixture.h"
#include "testsupport.h"

namespace {

using namespace kelmo::test;

// ---------------------------------------------------------------------------
// The frame: NS storeys of a square slab 12 m x 12 m, 0.4 m thick, on four
// columns 4 m tall at its corners, each with the same second moment for
// sway along x and along y, and an edge beam along each side, the same
// along x and along y. Round numbers throughout, so that "K-COND" (8
// significant digits) and "M-COND" (7) hold the programs' matrices exactly.
constexpr int kStoreys = 3;
constexpr int kMembers = 4 * kStoreys;
constexpr int kNdof = 3 * (kMembers + kStoreys);
constexpr int kN = 3 * kStoreys;
constexpr double kSide = 12.0;
constexpr double kStorey = 4.0;
constexpr double kE = 2.0e6;
constexpr double kInertia = 0.0048;  // 4EI/L = 9600, 2EI/L = 4800, 12EI/L^3 = 1800
constexpr double kArea = 0.45;       // EA/L = 225000; mass 0.45 per column
constexpr double kBeam = 3200.0;     // 4EI/L of a beam; 2EI/L = 1600 to its other end

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

void write_lines(const std::string& name, const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  write_file(name, s);
}

// Writes the frame's model files, "PATHIN2.TXT", "CurrentEQ", and in
// "results/" "DampingParameters" and a ground record of a few points, into
// the current folder. Floor I's master node is 1 + 5 (I - 1), followed by
// the nodes of its four columns; a column's end 2 is the node of the column
// under it, or the ground for the lowest storey.
void write_alike_frame() {
  const double corner[4][2] = {{0.0, 0.0}, {kSide, 0.0}, {kSide, kSide}, {0.0, kSide}};
  auto node = [](int floor, int c) { return 1 + 5 * (floor - 1) + c; };  // c = 1..4
  auto base = [&](int floor, int c) { return 3 * (node(floor, c) - 1); };

  write_lines("$FG$", {num(kStoreys * kStorey), "1", "floor", num(kStorey) + " 0.4 " + std::to_string(kStoreys)});
  write_lines("floor.in", {"FLOOR", "SQUARE", std::to_string(kStoreys), "0.4 0.0 " + num(kE) + " 0.0", "4",
                           "4 0.0 0.0 12.0 12.0 0", "0.0 0.0", "12.0 0.0", "12.0 12.0", "0.0 12.0"});
  std::vector<std::string> con{std::to_string(kMembers)}, cof, dof, frout{"SECTIONS"}, shear, mat;
  std::vector<double> k(static_cast<std::size_t>(kNdof * kNdof), 0.0);
  auto add = [&](int i, int j, double v) { k[static_cast<std::size_t>((i - 1) * kNdof + (j - 1))] += v; };
  const double c4 = 4.0 * kE * kInertia / kStorey, c2 = 2.0 * kE * kInertia / kStorey, ea = kE * kArea / kStorey;
  for (int f = 1; f <= kStoreys; ++f) {
    const bool on_ground = f == kStoreys;
    for (int c = 1; c <= 4; ++c) {
      const int m = 4 * (f - 1) + c;
      const std::string x = num(corner[c - 1][0]), y = num(corner[c - 1][1]);
      con.push_back(std::to_string(m) + " " + std::to_string(node(f, c)) + " " + std::to_string(f) + " " +
                    std::to_string(m) + " " + (on_ground ? "0 0" : std::to_string(node(f + 1, c)) + " " + std::to_string(f + 1)));
      cof.push_back(std::to_string(m) + " " + x + " " + y + " " + num((kStoreys - f + 1) * kStorey) + " " + x + " " + y +
                    " " + num((kStoreys - f) * kStorey));
      dof.push_back(std::to_string(base(f, c)) + " " + (on_ground ? "0" : std::to_string(base(f + 1, c))));
      frout.push_back(num(kArea) + " " + num(kE) + " 800000.0 " + num(kInertia) + " " + num(kInertia) + " 0.0 4.0 0.0 0.0");
      shear.push_back("0.0 0.0");
      mat.push_back(num(kE) + " 800000.0");
      // The member-node block: the column's end rotations (p with x, q with
      // y) and its axial stiffness on the third freedom, at both its nodes
      // when both are member nodes.
      const int b = base(f, c);
      for (int d = 1; d <= 2; ++d) add(b + d, b + d, c4);
      add(b + 3, b + 3, ea);
      if (!on_ground) {
        const int b2 = base(f + 1, c);
        for (int d = 1; d <= 2; ++d) {
          add(b2 + d, b2 + d, c4);
          add(b + d, b2 + d, c2);
          add(b2 + d, b + d, c2);
        }
        add(b2 + 3, b2 + 3, ea);
        add(b + 3, b2 + 3, -ea);
        add(b2 + 3, b + 3, -ea);
      }
    }
    // Beams along x join corners 1-2 and 4-3 on p, along y 1-4 and 2-3 on q.
    const int beams[4][3] = {{1, 2, 1}, {4, 3, 1}, {1, 4, 2}, {2, 3, 2}};
    for (const auto& bm : beams) {
      const int i = base(f, bm[0]) + bm[2], j = base(f, bm[1]) + bm[2];
      add(i, i, kBeam);
      add(j, j, kBeam);
      add(i, j, kBeam / 2);
      add(j, i, kBeam / 2);
    }
  }
  write_lines("$FRAMECON$", con);
  write_lines("$FRAMECOFLOOR$", cof);
  write_lines("$FRAMEDOF$", dof);
  write_lines("$FROUT$", frout);
  write_lines("$SHEARAREA$", shear);
  write_lines("$Mat$", mat);
  std::vector<std::string> kt{std::to_string(kNdof)};
  for (double v : k) kt.push_back(num(v));
  write_lines("KTOTAL", kt);
  write_lines("PATHIN2.TXT", {kResults});
  write_lines("CurrentEQ", {"EQ1"});
  ::mkdir(kResults, 0777);
  write_lines(std::string(kResults) + "DampingParameters", {"1 0.05"});
  std::vector<std::string> record{"5 0.01"};
  for (int i = 0; i < kN; ++i) record.push_back("0.0 0.0 0.0 1.0");
  for (int t = 0; t < 5; ++t) record.push_back("1.0");
  write_lines(std::string(kResults) + "TH-DAT_EQ1", record);
}

// KC = KTT - KTO KOO^-1 KOT from the floors-first stiffness "K-COND" (order
// kNdof, the floors' kN freedoms first), by Gaussian elimination of the
// member-node freedoms with partial pivoting; column by column.
std::vector<double> condensed(const std::vector<std::vector<double>>& kcond) {
  const int o = kNdof - kN;
  // [KOO | KOT] reduced to [I | KOO^-1 KOT].
  std::vector<std::vector<double>> a(static_cast<std::size_t>(o), std::vector<double>(static_cast<std::size_t>(o + kN)));
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o + kN; ++j)
      a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
          kcond[static_cast<std::size_t>(kN + i)][static_cast<std::size_t>(j < o ? kN + j : j - o)];
  for (int c = 0; c < o; ++c) {
    int p = c;
    for (int i = c + 1; i < o; ++i)
      if (std::fabs(a[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)]) >
          std::fabs(a[static_cast<std::size_t>(p)][static_cast<std::size_t>(c)]))
        p = i;
    std::swap(a[static_cast<std::size_t>(c)], a[static_cast<std::size_t>(p)]);
    const std::vector<double> pivot_row = a[static_cast<std::size_t>(c)];
    for (int i = 0; i < o; ++i) {
      if (i == c) continue;
      const double f = a[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] / pivot_row[static_cast<std::size_t>(c)];
      for (int j = c; j < o + kN; ++j) a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] -= f * pivot_row[static_cast<std::size_t>(j)];
    }
  }
  std::vector<double> kc(static_cast<std::size_t>(kN * kN));
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) {
      double s = kcond[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      for (int q = 0; q < o; ++q)
        s -= kcond[static_cast<std::size_t>(i)][static_cast<std::size_t>(kN + q)] *
             a[static_cast<std::size_t>(q)][static_cast<std::size_t>(o + j)] / a[static_cast<std::size_t>(q)][static_cast<std::size_t>(q)];
      kc[static_cast<std::size_t>(i + j * kN)] = s;
    }
  return kc;
}

// "Mode" of order kN: its eigenvalues and vectors (column by column), read
// from the text alone.
void read_modes(const std::string& path, std::vector<double>& values, std::vector<double>& vr) {
  const std::vector<std::string> rec = lines(read_file(path));
  ASSERT_GE(rec.size(), static_cast<std::size_t>(kN + 2));
  values.clear();
  for (int k = 1; k <= kN; ++k) values.push_back(std::strtod(rec[static_cast<std::size_t>(k)].c_str(), nullptr));
  // Every complex item "(re,0.000000000000000)" in order: i outer, j inner.
  vr.assign(static_cast<std::size_t>(kN * kN), 0.0);
  std::size_t item = 0;
  for (std::size_t r = static_cast<std::size_t>(kN + 2); r < rec.size(); ++r) {
    // An entry whose item did not fit ends its first record with "=  ".
    if (rec[r].find(",0.000000000000000)") == std::string::npos) continue;
    const std::size_t open = rec[r].rfind('(');
    ASSERT_LT(item, vr.size());
    const std::size_t i = item / kN, j = item % kN;
    vr[i + j * kN] = std::strtod(rec[r].c_str() + open + 1, nullptr);
    ++item;
  }
  EXPECT_EQ(item, vr.size());
}

TEST(Modes, FrameAlikeInXAndYHasNineMassOrthogonalUnitEigenvectors) {
  ScratchDir dir;
  write_alike_frame();
  for (const char* program : {"kelmo2-2", "kelmo3"}) {
    SCOPED_TRACE(program);
    const ChildResult r = run_in(program, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::vector<double>> kcond = history(read_file("results/K-COND"));
    const std::vector<std::vector<double>> mcond = history(read_file("results/M-COND"));
    ASSERT_EQ(kcond.size(), static_cast<std::size_t>(kNdof));
    ASSERT_EQ(mcond.size(), static_cast<std::size_t>(kNdof));
    std::vector<double> m;
    for (int i = 0; i < kN; ++i) m.push_back(mcond[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)]);
    std::vector<double> values, vr;
    read_modes("results/Mode", values, vr);
    const std::vector<int> multiplicity = expect_modes(kN, condensed(kcond), m, values, vr);
    // Three eigenvalues twice (x and y), three once (the rotations).
    EXPECT_EQ(multiplicity, (std::vector<int>{2, 1, 2, 1, 2, 1}));
  }
}

TEST(Modes, ExampleModeKeepsItsBytes) {
  ScratchDir dir;
  // The example's model alone: its README and the hand-made model stay
  // behind.
  namespace fs = std::filesystem;
  fs::copy(source_dir() + "/examples", dir.path(), fs::copy_options::recursive);
  fs::remove_all("README.md");
  fs::remove_all("by-hand");
  const ChildResult r = run_in("kelmo2-2", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = read_file(source_dir() + "/tests/variants/data/example-Mode");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(read_file("results/Mode") == expected) << "the example's \"Mode\" differs from tests/variants/data/example-Mode";
}

}  // namespace

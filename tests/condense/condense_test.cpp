// Static condensation through the outside inversion program: the condensed
// matrices against hand-computed ones, the matrix files and "NDOF".
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "condense.h"
#include "handoff.h"
#include "phase_state.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::records;
using test::ScratchDir;

// The run state as condense finds it, for NS floors and NF members, with
// the result paths pointing into "res/".
RunState state(int ns, int nf) {
  RunState rs = test::state_before(test::Phase::condense, ns, nf);
  test::set_result_paths(rs, "res/");
  return rs;
}

// The values of a fixed-form record of fields `width` characters apart.
std::vector<double> fields(const std::string& record, std::size_t width) {
  std::vector<double> v;
  for (std::size_t at = 0; at < record.size() && record[at] != '\r'; at += width)
    v.push_back(std::stod(record.substr(at, width)));
  return v;
}

class Condense : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in "qel.exe" is found along PATH through the command layer.
    std::string path = test::bin_dir() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    unsetenv("COMSPEC");
    std::system("mkdir -p res");
  }
  ScratchDir dir_;
};

TEST_F(Condense, OneFloorAgainstHandComputedMatrices) {
  RunState rs = state(1, 1);
  // KOO^-1 KOT = I, so KC = KTT - KTO; MTT = diag(2, 2, 4).
  const double koo[] = {2, 4, 8};
  for (int i = 1; i <= 3; ++i) {
    rs.KOO(i, i) = koo[i - 1];
    rs.KOT(i, i) = koo[i - 1];
    rs.KTT(i, i) = 10;
    rs.KTO(i, i) = 1;
  }
  rs.KTT(1, 2) = rs.KTT(2, 1) = 1;
  rs.KTO(1, 2) = 1;
  rs.MTT(1, 1) = rs.MTT(2, 2) = 2;
  rs.MTT(3, 3) = 4;
  for (int i = 1; i <= rs.NDOF; ++i) rs.XMMAT(i) = i;

  condense(rs);
  close_all_units();

  const double kc[3][3] = {{9, 0, 0}, {1, 9, 0}, {0, 0, 9}};
  const double am[3][3] = {{4.5, 0, 0}, {0.5, 4.5, 0}, {0, 0, 2.25}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(rs.KC(i, j), kc[i - 1][j - 1], 1e-12) << i << "," << j;
      EXPECT_NEAR(rs.AM(i, j), am[i - 1][j - 1], 1e-12) << i << "," << j;
      EXPECT_NEAR(rs.MC(i, j), i == j ? 1.0 / rs.MTT(i, i) : 0.0, 1e-15);
    }
  EXPECT_TRUE(rs.KOO.empty() && rs.KTT.empty() && rs.WOT.empty());

  // Final files: "KM" holds KC in E14.7, "$A$" holds AM in E20.8, "NDOF" holds N.
  auto km = records(read_file("res/KM"));
  ASSERT_EQ(km.size(), 3u);
  EXPECT_EQ(km[1], " 0.1000000E+01      0.9000000E+01      0.0000000E+00\r");
  auto a = records(read_file("res/$A$"));
  ASSERT_EQ(a.size(), 3u);
  for (const auto& r : a) EXPECT_EQ(r.size(), 23u * 3 - 3 + 1);
  EXPECT_EQ(a[2], "      0.00000000E+00         0.00000000E+00         0.22500000E+01\r");
  EXPECT_EQ(read_file("NDOF"), "            3\r\n");
  // The floors-first matrices at order NDOF stay in "K-COND" and "M-COND".
  EXPECT_EQ(records(read_file("res/K-COND")).size(), 6u);
  EXPECT_EQ(records(read_file("res/M-COND")).size(), 6u);
  EXPECT_EQ(read_file("res/XM1"), "");
}

TEST_F(Condense, DiagonalMassIsEachFloorsOwnWhateverTheMemberCounts) {
  // Two floors with one and three members: floor 2's master node is node 3,
  // so "XM" takes XMMAT's diagonal entries 7 to 9 for it (a fixed stride of
  // 3 + NOO div NS = 9 would land on entries 10 to 12, a member node's).
  RunState rs = state(2, 4);
  rs.FLOORNODE(1) = 1;
  rs.FLOORNODE(2) = 3;
  for (int i = 1; i <= rs.NOO; ++i) rs.KOO(i, i) = 1;
  for (int i = 1; i <= rs.NTT; ++i) rs.MTT(i, i) = 1;
  for (int i = 1; i <= rs.NDOF; ++i) rs.XMMAT(i) = i;
  condense(rs);
  close_all_units();
  const double expect[] = {1, 2, 3, 7, 8, 9};
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(rs.MD(i, j), i == j ? expect[i - 1] : 0.0) << i << "," << j;
  auto xm = records(read_file("res/XM"));
  ASSERT_EQ(xm.size(), 6u);
  EXPECT_EQ(xm[3].substr(57, 14), " 0.7000000E+01");
  for (const auto& r : xm) EXPECT_EQ(r.size(), 19u * 6 - 5 + 1);
}

TEST_F(Condense, FloorsFirstFilesFollowTheIndexMap) {
  // Two floors with one and three members: positions 4..6 take the degrees
  // of freedom 7..9 and positions 7..9 take 4..6.
  RunState rs = state(2, 4);
  const int n = rs.NDOF;
  const std::vector<int> source = {1, 2, 3, 7, 8, 9, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  for (int p = 1; p <= n; ++p) rs.FFSOURCE(p) = source[static_cast<std::size_t>(p - 1)];
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) rs.STFMAT(a, b) = 100 * a + b;
    rs.XMMAT(a) = a;
  }
  for (int i = 1; i <= rs.NOO; ++i) rs.KOO(i, i) = 1;
  for (int i = 1; i <= rs.NTT; ++i) rs.MTT(i, i) = 1;
  condense(rs);
  close_all_units();
  EXPECT_TRUE(rs.STFMAT.empty());

  const auto kcond = records(read_file("res/K-COND"));
  const auto mcond = records(read_file("res/M-COND"));
  ASSERT_EQ(kcond.size(), 18u);
  ASSERT_EQ(mcond.size(), 18u);
  for (int p = 1; p <= n; ++p) {
    const int sp = source[static_cast<std::size_t>(p - 1)];
    const std::vector<double> k = fields(kcond[static_cast<std::size_t>(p - 1)], 23);
    const std::vector<double> m = fields(mcond[static_cast<std::size_t>(p - 1)], 19);
    ASSERT_EQ(k.size(), 18u);
    ASSERT_EQ(m.size(), 18u);
    for (int q = 1; q <= n; ++q) {
      EXPECT_EQ(k[static_cast<std::size_t>(q - 1)], 100 * sp + source[static_cast<std::size_t>(q - 1)]) << p << "," << q;
      EXPECT_EQ(m[static_cast<std::size_t>(q - 1)], p == q ? sp : 0) << p << "," << q;
    }
  }
}

TEST_F(Condense, OldContentOfTheMatrixFilesIsReplaced) {
  test::write_file("res/KM", std::string(100000, 'x') + "\r\n");
  test::write_file("res/XM1", "kept\r\n");
  RunState rs = state(1, 1);
  for (int i = 1; i <= 3; ++i) rs.KOO(i, i) = rs.MTT(i, i) = 1;
  condense(rs);
  close_all_units();
  auto km = records(read_file("res/KM"));
  ASSERT_EQ(km.size(), 3u);
  for (const auto& r : km) EXPECT_EQ(r.size(), 19u * 3 - 5 + 1);
  EXPECT_EQ(read_file("res/XM1"), "kept\r\n");
}

// The order-NDOF files are laid out a block of rows at a time: any block
// size, dividing NDOF or not, gives the same files.
TEST(WrorderNdof, FilesDoNotDependOnTheBlockSize) {
  ScratchDir dir;
  std::system("mkdir -p res");
  RunState rs = state(2, 4);
  const int n = rs.NDOF;
  for (int p = 1; p <= n; ++p) rs.FFSOURCE(p) = n + 1 - p;
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) rs.STFMAT(a, b) = 100 * a + b;
    rs.XMMAT(a) = a;
  }
  auto files = [&](int block_rows) {
    open_unit(kUnitXM, rs.solpath(2));
    open_unit(kUnitKM, rs.solpath(3));
    wrorder_ndof(rs, block_rows);
    close_all_units();
    std::string all;
    for (const char* f : {"res/XM", "res/KM", "res/K-COND", "res/M-COND"}) all += read_file(f) + "|";
    return all;
  };
  const std::string whole = files(n);
  EXPECT_EQ(records(read_file("res/K-COND")).size(), 18u);
  for (int rows : {1, 4, 7, 17}) EXPECT_EQ(files(rows), whole) << rows << " rows per block";
}

TEST(Ndof, TenFloors) {
  ScratchDir dir;
  wrndof(30);
  EXPECT_EQ(read_file("NDOF"), "           30\r\n");
  EXPECT_EQ(rdndof(109), 30);
}

}  // namespace
}  // namespace kelmo

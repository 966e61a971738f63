// Static condensation through the outside inversion program: the condensed
// matrices against hand-computed ones, the matrix files and "NDOF".
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "condense.h"
#include "handoff.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::records;
using test::ScratchDir;

// A run state of NS floors and NF members with every matrix allocated and
// the result paths pointing into "res/".
RunState state(int ns, int nf) {
  RunState rs;
  rs.NS = ns;
  rs.NF = nf;
  rs.NTT = 3 * ns;
  rs.NOO = 3 * nf;
  rs.NDOF = rs.NTT + rs.NOO;
  const int n = rs.NDOF, t = rs.NTT, o = rs.NOO;
  for (dmatrix* m : {&rs.STFMAT, &rs.XMMAT, &rs.STFTEMP1, &rs.XMTEMP1}) m->resize(n, n);
  rs.KTT.resize(t, t);
  rs.KTO.resize(t, o);
  rs.KOT.resize(o, t);
  rs.KOO.resize(o, o);
  rs.MTT.resize(t, t);
  rs.WOT.resize(o, t);
  rs.WTT.resize(t, t);
  for (dmatrix* m : {&rs.KC, &rs.MC, &rs.AM, &rs.MD}) m->resize(t, t);
  rs.SOLPATH.assign(kPathsolRecords, blank_field());
  const char* names[] = {"Mode", "XM", "KM", "XM1", "$A$"};
  for (int k = 1; k <= 5; ++k) rs.SOLPATH[k - 1].replace(0, 4 + std::string(names[k - 1]).size(), std::string("res/") + names[k - 1]);
  rs.SOLPATH[35].replace(0, 10, "res/K-COND");
  rs.SOLPATH[36].replace(0, 10, "res/M-COND");
  return rs;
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
  for (int i = 1; i <= rs.NDOF; ++i) rs.XMMAT(i, i) = i;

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

TEST_F(Condense, DiagonalMassPickedByFixedStride) {
  // Two floors with one and three members: s = 3 + 12 / 2 = 9, so floor 2
  // takes XMMAT's diagonal entries 10 to 12, not its own 7 to 9.
  RunState rs = state(2, 4);
  for (int i = 1; i <= rs.NOO; ++i) rs.KOO(i, i) = 1;
  for (int i = 1; i <= rs.NTT; ++i) rs.MTT(i, i) = 1;
  for (int i = 1; i <= rs.NDOF; ++i) rs.XMMAT(i, i) = i;
  condense(rs);
  close_all_units();
  const double expect[] = {1, 2, 3, 10, 11, 12};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(rs.MD(i, i), expect[i - 1]);
  auto xm = records(read_file("res/XM"));
  ASSERT_EQ(xm.size(), 6u);
  EXPECT_EQ(xm[3].substr(57, 14), " 0.1000000E+02");
  for (const auto& r : xm) EXPECT_EQ(r.size(), 19u * 6 - 5 + 1);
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

TEST(Ndof, TenFloors) {
  ScratchDir dir;
  wrndof(30);
  EXPECT_EQ(read_file("NDOF"), "           30\r\n");
  EXPECT_EQ(rdndof(109), 30);
}

}  // namespace
}  // namespace kelmo

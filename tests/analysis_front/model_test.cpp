// Model input: slab properties and the reading of the model files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// The same 4 x 3 rectangle is traced both ways. The signed area flips with the direction, and IXX
// and IYY flip with it, while the centroid, a ratio of two sign-carrying sums, stays put.
TEST(Slabprop, RectangleBothWays) {
  const double a = 4.0, b = 3.0;
  const std::vector<double> ccw_x{0, a, a, 0}, ccw_y{0, 0, b, b};
  const std::vector<double> cw_x{0, 0, a, a}, cw_y{0, b, b, 0};
  const SlabProps ccw = slabprop(ccw_x, ccw_y);
  EXPECT_DOUBLE_EQ(ccw.AREA, a * b);
  EXPECT_DOUBLE_EQ(ccw.XC, a / 2);
  EXPECT_DOUBLE_EQ(ccw.YC, b / 2);
  // This is the moment about the centroid axis: 4 * 27 / 12 = 9.
  EXPECT_DOUBLE_EQ(ccw.IXX, a * b * b * b / 12);
  EXPECT_DOUBLE_EQ(ccw.IYY, a * a * a * b / 12);
  const SlabProps cw = slabprop(cw_x, cw_y);
  EXPECT_DOUBLE_EQ(cw.AREA, -a * b);
  EXPECT_DOUBLE_EQ(cw.XC, a / 2);
  EXPECT_DOUBLE_EQ(cw.YC, b / 2);
  EXPECT_DOUBLE_EQ(cw.IXX, -a * b * b * b / 12);
  EXPECT_DOUBLE_EQ(cw.IYY, -a * a * a * b / 12);
}

// With no vertex or one vertex the area is 0, and the centroid and moments divide by it, which
// gives NaN.
TEST(Slabprop, NoAreaGivesNaN) {
  for (std::size_t n : {0u, 1u}) {
    const std::vector<double> x(n, 2.0), y(n, 3.0);
    const SlabProps s = slabprop(x, y);
    EXPECT_EQ(s.AREA, 0.0);
    EXPECT_TRUE(std::isnan(s.XC) && std::isnan(s.YC) && std::isnan(s.IXX) && std::isnan(s.IYY)) << n;
  }
}

class Rdmodel : public ::testing::Test {
 protected:
  ScratchDir dir;
  RunState rs;
  // Each test starts from the two-floor model and may overwrite single files before it calls run.
  void SetUp() override { write_two_floor_model(); }
  void run() {
    // pathlists must run first, because rdmodel finds the floor files through the paths it sets.
    pathlists(rs, RecordNaming::by_record_name);
    rdmodel(rs);
  }
};

TEST_F(Rdmodel, ReadsSizesStiffnessMembersAndSlabs) {
  run();
  EXPECT_EQ(rs.NF, 2);
  EXPECT_EQ(rs.NDOF, 12);
  EXPECT_EQ(rs.NTT, 6);
  EXPECT_EQ(rs.NOO, 6);
  EXPECT_EQ(rs.STFMAT(1, 1), 101.0);
  EXPECT_EQ(rs.STFMAT(7, 12), 712.0);
  EXPECT_EQ(rs.STFMAT(12, 12), 1212.0);
  // These are FR1 to FR16 of member 1, gathered from the several member files of the model.
  const double member1[kFrColumns] = {0.5, 1, 0.5, 0, 1, 0.5, 2, 3, 9, 1, 2, 2, 1, 0, 0, 4};
  for (int c = 1; c <= kFrColumns; ++c) EXPECT_EQ(rs.FRARRAY(1, c), member1[c - 1]) << "FR" << c;
  EXPECT_EQ(rs.FRARRAY(2, kFrEnd1Floor), 2.0);
  EXPECT_EQ(rs.SLABW(1), 0.3);
  EXPECT_EQ(rs.SLABW(2), 0.2);
  EXPECT_EQ(rs.EMOD, 9.0);  // the last floor file's
  // The 4 x 3 rectangle of floor 1 gives area 12 and centroid (2, 1.5); the square of floor 2
  // gives centroid (1, 0).
  EXPECT_EQ(rs.AREA(1), 12.0);
  EXPECT_EQ(rs.XC(1), 2.0);
  EXPECT_EQ(rs.YC(1), 1.5);
  EXPECT_EQ(rs.XC(2), 1.0);
  EXPECT_EQ(rs.YC(2), 0.0);
  EXPECT_EQ(rs.NFL(1), 1.0);
  EXPECT_EQ(rs.NFL(2), 1.0);
  EXPECT_EQ(rs.XMMAT.size(), 12);
  EXPECT_EQ(rs.MTT.rows(), 6);
}

TEST_F(Rdmodel, LargerStoredMatrixDropsTheRestOfEachRow) {
  // KT = 13: thirteen values per row, the last one dropped; rows 13 on are
  // never read. A record's further values are dropped too.
  std::vector<std::string> kt{" 13"};
  for (int i = 1; i <= 12; ++i) {
    // Each matrix record carries a second value, 5555, which is dropped. The thirteenth value of
    // every row is -1.
    for (int j = 1; j <= 12; ++j) kt.push_back(" " + std::to_string(100 * i + j) + " 5555");
    kt.push_back(" -1");
  }
  write_records("KTOTAL", kt);
  run();
  // Row 2 starting with 201 shows that each row's thirteenth value, -1, is skipped rather than
  // read as the start of the next row.
  EXPECT_EQ(rs.STFMAT(1, 12), 112.0);
  EXPECT_EQ(rs.STFMAT(2, 1), 201.0);
  EXPECT_EQ(rs.STFMAT(12, 12), 1212.0);
}

TEST_F(Rdmodel, FloorNumbersMatchOnlyWhenExactlyEqual) {
  // 2 and 2.0 match floor 2; 2.5 and 0 match no floor.
  write_records("$FRAMECON$", {" 4", "1 2 2 1 4 2", "2 4 2.0 2 4 2", "3 4 2.5 2 4 2", "4 4 0 2 4 2"});
  const std::string section = "1 0 0 1 1 0 0 0 0";
  write_records("$FROUT$", {"S", section, section, section, section});
  write_records("$FRAMECOFLOOR$", {"1 0 0 0 0 0 1", "2 0 0 0 0 0 1", "3 0 0 0 0 0 1", "4 0 0 0 0 0 1"});
  write_records("$FRAMEDOF$", {"0 0", "0 0", "0 0", "0 0"});
  write_records("$SHEARAREA$", {"0 0", "0 0", "0 0", "0 0"});
  write_records("$Mat$", {"0 1", "0 1", "0 1", "0 1"});
  // The matrix is all zeros and of order 18, so only the member records decide the outcome.
  std::vector<std::string> kt{" 18"};
  for (int v = 0; v < 18 * 18; ++v) kt.push_back(" 0");
  write_records("KTOTAL", kt);
  run();
  // NFL counts members by their end-1 floor and matches only equal values. Members 1 (2) and 2
  // (2.0) give floor 2 its two, 2.5 and 0 count nowhere, and floor 1 gets none.
  EXPECT_EQ(rs.NFL(1), 0.0);
  EXPECT_EQ(rs.NFL(2), 2.0);
  EXPECT_EQ(rs.FRARRAY(3, kFrEnd1Floor), 2.5);
}

TEST_F(Rdmodel, HoleRecordsArePassedOverAndClockwiseSlabsRunOn) {
  // One hole: four records passed over, each beginning with a number.
  write_records("F1.in", {"FLOOR", "ONE", "1", "0.3 0 7 0", "2", "8 0 0 0 0 1", "1", "2 x", "3", "4", "0 3", "4 3",
                          "4 0", "0 0"});
  run();
  // The eight vertices include the four hole records passed over. The four that remain run
  // clockwise, so AREA and IXX turn negative (-12 and -9) while the centroid x stays 2.
  EXPECT_EQ(rs.AREA(1), -12.0);
  EXPECT_EQ(rs.IXX(1), -9.0);
  EXPECT_EQ(rs.XC(1), 2.0);
}

TEST_F(Rdmodel, FloorFileWithoutVerticesRunsOnWithNaN) {
  write_records("F2.in", {"FLOOR", "TWO", "1", "0.2 0 9 0", "2", "0 0 0 0 0 0"});
  run();
  // With NP 0, reading goes on with area 0 and a NaN centroid instead of stopping.
  EXPECT_EQ(rs.AREA(2), 0.0);
  EXPECT_TRUE(std::isnan(rs.XC(2)));
}

TEST_F(Rdmodel, LogEntriesOfTheModelInput) {
  run();
  // Floor-file names are logged padded to 1001 characters. NDOF is 12, and both 3*NF and 3*NS are
  // 6 here.
  const std::vector<std::string> expected{pad("  F1.in", 1001),
                                          pad("  F2.in", 1001),
                                          " NDOF           12",
                                          " 3*NF            6",
                                          " 3*NS            6",
                                          " ****STFMAT, XMMAT*****",
                                          " ****FRARRAY, IAUX*****",
                                          " ****STFTEMP, STFTEMP1*****",
                                          " ****XMTEMP, XMTEMP1*****",
                                          " NTT            6",
                                          " NOO            6",
                                          " ***************IMPORT KTOTAL***************",
                                          " ***************ALLOCATED ALL MATS***************",
                                          " ***************IMPORTED KTOTAL***************",
                                          pad("  F1.in", 1001),
                                          pad("  F2.in", 1001)};
  std::vector<std::string> log = file_records("KLCONTROL.LOG");
  ASSERT_GE(log.size(), expected.size());
  // Only the last entries are kept, as many as are expected, so the comparison covers the closing
  // part of the log.
  log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace kelmo::test

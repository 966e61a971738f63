// Lumped mass and the shear reduction of member inertias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "phase_state.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// Two floors, three members, every member half mass 1 (NDOF = 15; node 1 is
// floor 1's master node, nodes 2 and 3 its member nodes, node 4 floor 2's
// master node, node 5 its member node):
//   member 1 from floor 1 (1, 2, 0) to floor 2 (1, 5, 4), nodes 2 and 5;
//   member 2 on floor 1 from (3, 2, 0) to (5, 2, 0), end 2 "at" node 1;
//   member 3 from the top floor (10, 0, 4) down to floor 1, node 5, its FR9
//   naming node 3.
RunState three_members() {
  RunState rs = state_before(Phase::lumpmass, 2, 3);
  const double fr[3][11] = {
      {1.6, 1, 2, 0, 1, 5, 4, 3, 12, 1, 2},
      {4, 3, 2, 0, 5, 2, 0, 6, 0, 1, 1},
      {8, 10, 0, 4, 10, 0, 3, 12, 6, 2, 1},
  };
  for (int k = 1; k <= 3; ++k)
    for (int c = 1; c <= 11; ++c) rs.FRARRAY(k, c) = fr[k - 1][c - 1];
  rs.NFL(1) = 2;
  rs.NFL(2) = 1;
  rs.AREA(1) = 10;
  rs.AREA(2) = 20;
  rs.SLABW(1) = 0.5;
  rs.SLABW(2) = 1.0;
  rs.IXX(1) = 1;
  rs.IXX(2) = 2;
  rs.IYY(1) = 3;
  rs.IYY(2) = 4;
  std::fill(rs.XMMAT.values().begin(), rs.XMMAT.values().end(), 99.0);  // undefined until cleared
  return rs;
}

class Lumpmass : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(Lumpmass, SlabTermsReplaceMemberMassAndMembersOfTheFloorAdd) {
  RunState rs = three_members();
  lumpmass(rs);
  EXPECT_EQ(rs.FLOORNODE(1), 1);
  EXPECT_EQ(rs.FLOORNODE(2), 4);
  // Diagonal: the half mass member 2 put on node 1 is lost under the slab
  // terms; member 3 adds at its end 1 only (not at node 3); member 2 with
  // both ends on floor 1 counts once there; member 3 (top floor down to
  // floor 1) adds nothing to floor 1; member 1 belongs to floor 2 through
  // its end 2, and its polar term there takes the arm of that end, (1, 5)
  // from the centroid (0, 0): 1 + 25, where its end 1, (1, 2), is 1 + 4 away.
  const double diag[15] = {3.25, 3.25, 18.5, 1, 1, 1, 1, 1, 1, 7, 7, 127.5, 2, 2, 2};
  ASSERT_EQ(rs.XMMAT.size(), 15);
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(rs.XMMAT(i), diag[i - 1]) << i;
  EXPECT_EQ(file_records("KLCONTROL.LOG"), std::vector<std::string>{" STARTING XMMAT"});
}

TEST_F(Lumpmass, FloorNumberThatIsNotExactMakesTheMemberBelongToNoFloor) {
  RunState rs = three_members();
  rs.FRARRAY(2, kFrEnd1Floor) = 2.0000001;
  rs.FRARRAY(2, kFrEnd2Floor) = 2.0000001;
  lumpmass(rs);
  EXPECT_EQ(rs.XMMAT(1), 2.25);
  EXPECT_EQ(rs.XMMAT(3), 5.5);
  EXPECT_EQ(rs.XMMAT(10), 7.0);
}

TEST_F(Lumpmass, ClockwiseSlabGivesNegativeMass) {
  RunState rs = three_members();
  rs.AREA(1) = -10;
  rs.IXX(1) = -1;
  rs.IYY(1) = -3;
  lumpmass(rs);
  EXPECT_EQ(rs.XMMAT(1), -1.25 + 2);
  EXPECT_EQ(rs.XMMAT(3), -0.5 + 18);
}

struct ShearCase {
  const char* name;
  double fr12, fr13, fr14, fr15, fr16, length, emod;
  double want12, want13;  // NaN: not-a-number expected
};

class Shearred : public ::testing::TestWithParam<ShearCase> {
 protected:
  ScratchDir dir;
};

TEST_P(Shearred, ReducesWithThePairedShearArea) {
  const ShearCase& c = GetParam();
  RunState rs = state_before(Phase::shearred, 1, 1);
  rs.EMOD = c.emod;
  rs.FRARRAY(1, kFrEnd1Z) = 0.0;
  rs.FRARRAY(1, kFrEnd2Z) = c.length;
  rs.FRARRAY(1, kFrSwayYInertia) = c.fr12;
  rs.FRARRAY(1, kFrSwayXInertia) = c.fr13;
  rs.FRARRAY(1, kFrSwayXShearArea) = c.fr14;
  rs.FRARRAY(1, kFrSwayYShearArea) = c.fr15;
  rs.FRARRAY(1, kFrShearModulus) = c.fr16;
  shearred(rs);
  auto check = [](double got, double want) {
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(got)) << got;
    else
      EXPECT_DOUBLE_EQ(got, want);
  };
  check(rs.FRARRAY(1, kFrSwayYInertia), c.want12);
  check(rs.FRARRAY(1, kFrSwayXInertia), c.want13);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(
    Cases, Shearred,
    ::testing::Values(
        // PHI1 = 12 * 10 * 1 / (4 * 5 * 6) = 1, PHI2 = 12 * 10 * 2 / (4 * 5 * 3) = 4.
        ShearCase{"both", 1, 2, 3, 6, 5, 2, 10, 0.5, 0.4},
        ShearCase{"no_shear_area", 1, 2, 0, 0, 5, 2, 10, 1, 2},
        ShearCase{"negative_areas", 1, 2, -1, -2, 5, 2, 10, 1, 2},
        // FR15 = 0: PHI1 infinite, FR12 becomes 0; FR13 reduced as before.
        ShearCase{"fr15_zero", 1, 2, 3, 0, 5, 2, 10, 0, 0.4},
        ShearCase{"fr15_zero_zero_numerator", 0, 2, 3, 0, 5, 2, 10, kNaN, 0.4},
        ShearCase{"fr14_zero", 1, 2, 0, 6, 5, 2, 10, 0.5, 0},
        ShearCase{"zero_length", 1, 2, 3, 6, 5, 0, 10, 0, 0}),
    [](const ::testing::TestParamInfo<ShearCase>& info) { return std::string(info.param.name); });

TEST(ShearredLog, EachRunAppendsItsInertias) {
  ScratchDir dir;
  RunState rs = state_before(Phase::shearred, 1, 2);
  rs.FRARRAY(1, kFrSwayYInertia) = 1.0;
  rs.FRARRAY(1, kFrSwayXInertia) = -2.5;
  rs.FRARRAY(2, kFrSwayYInertia) = 0.0;
  rs.FRARRAY(2, kFrSwayXInertia) = 123456.0;
  shearred(rs);
  shearred(rs);
  const std::vector<std::string> block{" FINAL INERTIA", "         0.10000E+01        -0.25000E+01",
                                       "         0.00000E+00         0.12346E+06"};
  std::vector<std::string> want = block;
  want.insert(want.end(), block.begin(), block.end());
  EXPECT_EQ(file_records("FADYSTF.LOG"), want);
}

}  // namespace
}  // namespace kelmo::test

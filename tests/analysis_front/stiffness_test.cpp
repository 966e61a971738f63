// Floor stiffness assembly.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "phase_state.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// Sets member k's columns FR2..FR13 (end 1 x .. x-sway moment) from a row of
// 12 values.
void set_member(RunState& rs, int k, const std::vector<double>& fr2_to_fr13) {
  for (int c = kFrEnd1X; c <= kFrSwayXInertia; ++c)
    rs.FRARRAY(k, c) = fr2_to_fr13[static_cast<std::size_t>(c - kFrEnd1X)];
}

// The imported value of entry (i, j), distinct for every entry.
double imported(int i, int j) { return 1000.0 + 100.0 * i + j; }

// The worked example: E = 1, two floors with centroids (0, 0) and (1, 0),
// FLOORNODE = 1, 3; member 1 from floor 1 to floor 2, member 2 on floor 2
// with zero inertias.
RunState worked_example() {
  RunState rs = state_before(Phase::flrstf, 2, 2);
  rs.EMOD = 1.0;
  rs.FLOORNODE(1) = 1;
  rs.FLOORNODE(2) = 3;
  rs.XC(2) = 1.0;
  set_member(rs, 1, {1, 0.5, 0, 1, 0.5, 2, 3, 9, 1, 2, 2, 1});
  set_member(rs, 2, {1, 0.5, 2, 3, 0.5, 2, 9, 9, 2, 2, 0, 0});
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 12; ++j) rs.STFMAT(i, j) = imported(i, j);
  return rs;
}

bool floor_dof(int d) { return d <= 3 || (d >= 7 && d <= 9); }

// Member 1's end-1 offsets from floor 1's centroid are (1, 0.5), its end-2
// offsets from floor 2's (0, 0.5): the two floors' rotations are coupled by
// -(KX 0.5 0.5 + KY 1 0) = -0.375 on both sides of the diagonal.
TEST(Flrstf, WorkedExample) {
  ScratchDir dir;
  RunState rs = worked_example();
  flrstf(rs);
  const dmatrix& s = rs.STFMAT;
  struct Entry {
    int i, j;
    double v;
  };
  const Entry listed[] = {
      {3, 3, 3.375},  {9, 9, 0.375},  {9, 3, -0.375}, {3, 9, -0.375}, {1, 7, -1.5},   {7, 1, -1.5},
      {1, 3, -0.75},  {3, 1, -0.75},  {3, 7, 0.75},   {7, 3, 0.75},   {4, 3, 0.75},   {3, 4, 0.75},
      {4, 9, -0.75},  {9, 4, -0.75},  {5, 2, -3},     {2, 5, -3},     {5, 8, 3},      {8, 5, 3},
      {10, 7, 1.5},   {7, 10, 1.5},   {1, 1, 1.5},    {7, 7, 1.5},    {2, 2, 3},      {8, 8, 3},
  };
  for (const Entry& e : listed) EXPECT_EQ(s(e.i, e.j), e.v) << "(" << e.i << ", " << e.j << ")";
  for (int d = 1; d <= 12; ++d) {
    if (!floor_dof(d)) continue;
    for (int other : {6, 12}) {
      EXPECT_EQ(s(d, other), 0.0) << d << "," << other;
      EXPECT_EQ(s(other, d), 0.0) << other << "," << d;
    }
  }
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 12; ++j)
      if (!floor_dof(i) && !floor_dof(j)) {
        EXPECT_EQ(s(i, j), imported(i, j)) << i << "," << j;
      }
  EXPECT_TRUE(rs.FRARRAY.empty());
  EXPECT_EQ(file_records("KLCONTROL.LOG"), std::vector<std::string>{" INITIALIZE THE SIFF. COEFF"});
}

// A member with both ends on floor 1, not the lowest floor: its floor terms
// cancel, the couplings with its end nodes remain, taken with the end-1
// offsets; floor 2 is reached by no member end and keeps zero rows and
// columns. The same whether the two ends stand above each other or apart
// in plan (a rotation coupling through both ends' offsets would leave
// KX dy1 (dy1 - dy2) + KY dx1 (dx1 - dx2) on the floor's rotation).
struct OneFloorCase {
  const char* name;
  std::vector<double> fr2_to_fr13;
  double cx, cy, dx, dy;  // 6EI/L^2 of each sway, end-1 offsets from the centroid (0, 0)
};

std::ostream& operator<<(std::ostream& os, const OneFloorCase& c) { return os << c.name; }

class FlrstfOneFloor : public ::testing::TestWithParam<OneFloorCase> {};

TEST_P(FlrstfOneFloor, MemberOnOneFloorCancelsItsFloorTerms) {
  const OneFloorCase& c = GetParam();
  ScratchDir dir;
  RunState rs = state_before(Phase::flrstf, 2, 1);  // NDOF 9: floor 1 node 1, member node 2, floor 2 node 3
  rs.EMOD = 1.0;
  rs.FLOORNODE(1) = 1;
  rs.FLOORNODE(2) = 3;
  set_member(rs, 1, c.fr2_to_fr13);
  for (int i = 1; i <= 9; ++i)
    for (int j = 1; j <= 9; ++j) rs.STFMAT(i, j) = imported(i, j);
  flrstf(rs);
  const dmatrix& s = rs.STFMAT;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(s(i, j), 0.0) << i << "," << j;
  // CX and CY, and their products with the end-1 offsets on the rotation,
  // each added twice: both end nodes are member node 2.
  const struct {
    int i, j;
    double v;
  } couplings[] = {{4, 1, -2 * c.cx}, {5, 2, -2 * c.cy}, {4, 3, 2 * c.dy * c.cx}, {5, 3, -2 * c.dx * c.cy}};
  for (const auto& e : couplings) {
    EXPECT_DOUBLE_EQ(s(e.i, e.j), e.v) << e.i << "," << e.j;
    EXPECT_EQ(s(e.j, e.i), s(e.i, e.j)) << e.j << "," << e.i;
  }
  for (int d = 7; d <= 9; ++d)
    for (int j = 1; j <= 9; ++j) {
      EXPECT_EQ(s(d, j), 0.0) << d << "," << j;
      EXPECT_EQ(s(j, d), 0.0) << j << "," << d;
    }
}

// E = 1, FR12 = 2, FR13 = 1: CX = 6 / L^2, CY = 12 / L^2.
INSTANTIATE_TEST_SUITE_P(
    Ends, FlrstfOneFloor,
    ::testing::Values(OneFloorCase{"above_each_other", {1, 1, 0, 1, 1, 2, 3, 3, 1, 1, 2, 1}, 1.5, 3.0, 1.0, 1.0},
                      OneFloorCase{"apart", {1, 1, 0, 4, 5, 0, 3, 3, 1, 1, 2, 1}, 0.24, 0.48, 1.0, 1.0},
                      OneFloorCase{"apart_off_the_axes", {-2, 3, 0, 1, -1, 0, 3, 3, 1, 1, 2, 1}, 0.24, 0.48, -2.0, 3.0}),
    [](const ::testing::TestParamInfo<OneFloorCase>& info) { return std::string(info.param.name); });

// A member whose end 1 is on the top floor adds only that floor's own terms
// and its end-1 node's couplings, and never looks at its end-2 floor or node
// (FR11, FR9); an end on the centroid leaves only KX, KY, CX and CY.
TEST(Flrstf, TopFloorMemberOnTheCentroid) {
  ScratchDir dir;
  RunState rs = state_before(Phase::flrstf, 1, 1);  // NDOF 6: floor node 1, member node 2
  rs.EMOD = 1.0;
  rs.FLOORNODE(1) = 1;
  rs.XC(1) = 2.0;
  rs.YC(1) = 3.0;
  set_member(rs, 1, {2, 3, 0, 2, 3, 2, 3, 1e9, 1, 99, 2, 1});
  flrstf(rs);
  const dmatrix& s = rs.STFMAT;
  EXPECT_EQ(s(1, 1), 1.5);   // KX
  EXPECT_EQ(s(2, 2), 3.0);   // KY
  EXPECT_EQ(s(4, 1), -1.5);  // -CX
  EXPECT_EQ(s(5, 2), -3.0);  // -CY
  for (int d = 1; d <= 6; ++d) {
    EXPECT_EQ(s(3, d), 0.0) << d;
    EXPECT_EQ(s(d, 3), 0.0) << d;
  }
  EXPECT_EQ(s(1, 2), 0.0);
}

}  // namespace
}  // namespace kelmo::test

// Floors-first reordering and the blocks of the condensation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "phase_state.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

struct ReorderCase {
  const char* name;
  int ns, nf;
  std::vector<int> floornode;
  // For example {1, 2, 3, 7, ...} means position 4 holds the node-order degree of freedom 7.
  std::vector<int> source;  // node-order degree of freedom at positions 1..NDOF
};

// Inclusive on both ends; empty when first > last.
std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int d = first; d <= last; ++d) v.push_back(d);
  return v;
}
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class Ffsplit : public ::testing::TestWithParam<ReorderCase> {
 protected:
  ScratchDir dir;
};

TEST_P(Ffsplit, MovesFloorDofsFirstAndCutsTheBlocks) {
  const ReorderCase& c = GetParam();
  RunState rs = state_before(Phase::ffsplit, c.ns, c.nf);
  for (int i = 1; i <= c.ns; ++i) rs.FLOORNODE(i) = c.floornode[static_cast<std::size_t>(i - 1)];
  const int n = rs.NDOF;
  // Every stiffness entry encodes its own row and column, e.g. (7, 4) holds 7004, so each
  // reordered value names its source; this holds while NDOF stays below 1000.
  auto key = [](int a, int b) { return 1000.0 * a + b; };
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) rs.STFMAT(a, b) = key(a, b);
    // The mass diagonal is negated so a mass value can never pass for a stiffness value.
    rs.XMMAT(a) = -key(a, a);
  }
  ffsplit(rs);
  ASSERT_EQ(c.source.size(), static_cast<std::size_t>(n));
  auto src = [&](int p) { return c.source[static_cast<std::size_t>(p - 1)]; };
  ASSERT_EQ(rs.FFSOURCE.size(), n);
  for (int p = 1; p <= n; ++p) EXPECT_EQ(rs.FFSOURCE(p), src(p)) << p;

  // The whole reordered stiffness and mass, and a block inside them.
  dmatrix stf(n, n);
  dmatrix mass(n, n);
  // Block offsets are zero-based and followed by row and column counts, while the matrices are
  // indexed from 1.
  ffstiffness_block(rs, 0, n, 0, n, stf.data(), stf.ld());
  ffmass_block(rs, 0, n, 0, n, mass.data(), mass.ld());
  for (int p = 1; p <= n; ++p)
    for (int q = 1; q <= n; ++q) {
      ASSERT_EQ(stf(p, q), key(src(p), src(q))) << p << "," << q;
      ASSERT_EQ(mass(p, q), p == q ? -key(src(p), src(p)) : 0.0) << p << "," << q;
    }
  // With n > 2 the block of rows 2..n-1 in the last column has at least one row.
  if (n > 2) {
    dmatrix inner(n - 2, 1);
    // Starts at row offset 1 and column offset n - 1: rows 2..n-1 of column n.
    ffstiffness_block(rs, 1, n - 2, n - 1, 1, inner.data(), inner.ld());
    for (int p = 2; p <= n - 1; ++p) EXPECT_EQ(inner(p - 1, 1), stf(p, n)) << p;
  }

  // The first NTT reordered positions form the T blocks and the remaining NOO the O blocks: KTT
  // top left, KTO top right, KOT bottom left, KOO bottom right.
  const int t = rs.NTT;
  const int o = rs.NOO;
  EXPECT_EQ(rs.KTT.rows(), t);
  EXPECT_EQ(rs.KOO.rows(), o);
  EXPECT_EQ(rs.KTO.cols(), o);
  EXPECT_EQ(rs.KOT.rows(), o);
  EXPECT_EQ(rs.WOT.rows(), o);
  EXPECT_EQ(rs.WOT.cols(), t);
  EXPECT_EQ(rs.WTT.rows(), t);
  for (int i = 1; i <= t; ++i)
    for (int j = 1; j <= t; ++j) {
      EXPECT_EQ(rs.KTT(i, j), stf(i, j));
      EXPECT_EQ(rs.MTT(i, j), mass(i, j));
    }
  for (int i = 1; i <= t; ++i)
    for (int j = 1; j <= o; ++j) {
      EXPECT_EQ(rs.KTO(i, j), stf(i, t + j));
      EXPECT_EQ(rs.KOT(j, i), stf(t + j, i));
    }
  for (int i = 1; i <= o; ++i)
    for (int j = 1; j <= o; ++j) EXPECT_EQ(rs.KOO(i, j), stf(t + i, t + j));
  // Only these four records may appear, so ffsplit writes nothing else to the log.
  EXPECT_EQ(file_records("KLCONTROL.LOG"),
            (std::vector<std::string>{" ALLOCATE FOR CONDENSATION",
                                      " NTT, NOO " + int_item(t) + " " + int_item(o),
                                      " STARTING STF_TT_TO_OT_OO", " END OF REARRANGMENT & DIVIDING"}));
}

// Each case name is also its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ffsplit,
    ::testing::Values(
        // One floor: the member range runs to NDOF and nothing moves.
        ReorderCase{"one_floor", 1, 2, {1}, range(1, 9)},
        // One and three members: positions 4..6 take 7..9, 7..9 take 4..6.
        ReorderCase{"one_and_three_members", 2, 4, {1, 3}, join({range(1, 3), range(7, 9), range(4, 6), range(10, 18)})},
        // Floor 1 has no member; floors 2 and 3 one each.
        ReorderCase{"floor_without_members", 3, 2, {1, 2, 4},
                    join({range(1, 3), range(4, 6), range(10, 12), range(7, 9), range(13, 15)})},
        // No members: the blocks with member nodes are empty.
        ReorderCase{"no_members", 2, 0, {1, 2}, range(1, 6)}),
    [](const ::testing::TestParamInfo<ReorderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmo::test

// Lumped mass matrix: half of each member's mass on its end nodes, the
// master node of each floor, and each floor's slab mass and polar inertia
// with the half masses of the members that belong to the floor.

#include <algorithm>
#include <cmath>

#include "inputcheck.h"
#include "phases.h"
#include "runlog.h"

namespace kelmo {

namespace {

double member_length(const dmatrix& fr, int k) {
  const double dx = fr(k, kFrEnd1X) - fr(k, kFrEnd2X);
  const double dy = fr(k, kFrEnd1Y) - fr(k, kFrEnd2Y);
  const double dz = fr(k, kFrEnd1Z) - fr(k, kFrEnd2Z);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Half of density times section area times length.
double half_mass(const dmatrix& fr, int k) { return 0.5 * RHO * fr(k, kFrArea) * member_length(fr, k); }

// Whether member k adds its half mass at its end-2 node too: all but the
// last NFL(NS) members, the comparison made in doubles.
bool adds_at_end2(const RunState& rs, int k) {
  return static_cast<double>(k) <= static_cast<double>(rs.NF) - rs.NFL(rs.NS);
}

// NFL(NS) needs a floor NS, and each degree-of-freedom base that is used
// must put the three entries of its node inside XMMAT.
void check_nodes(const RunState& rs) {
  if (rs.NS < 1) refuse("$FG$: the floor groups give NS = ", rs.NS, " floors; a model needs at least one");
  const dmatrix& fr = rs.FRARRAY;
  const int top = rs.NDOF - 3;
  for (int k = 1; k <= rs.NF; ++k) {
    if (!truncated_in(fr(k, kFrEnd1DofBase), 0, top))
      refuse("$FRAMEDOF$: member ", k, " has the end-1 degree-of-freedom base FR8 = ", fr(k, kFrEnd1DofBase),
             ", outside 0..", top, " (NDOF = ", rs.NDOF, ")");
    if (adds_at_end2(rs, k) && !truncated_in(fr(k, kFrEnd2DofBase), 0, top))
      refuse("$FRAMEDOF$: member ", k, " has the end-2 degree-of-freedom base FR9 = ", fr(k, kFrEnd2DofBase),
             ", outside 0..", top, " (NDOF = ", rs.NDOF, ")");
  }
}

}  // namespace

void lumpmass(RunState& rs) {
  wrlog("STARTING XMMAT");
  check_nodes(rs);
  // XMMAT holds the diagonal: the matrix has no other entry.
  table1<double>& xm = rs.XMMAT;
  const dmatrix& fr = rs.FRARRAY;
  std::fill(xm.values().begin(), xm.values().end(), 0.0);

  // Member masses at the end nodes.
  for (int k = 1; k <= rs.NF; ++k) {
    const double m = half_mass(fr, k);
    const int j = static_cast<int>(fr(k, kFrEnd1DofBase));
    for (int d = 1; d <= 3; ++d) xm(j + d) += m;
    if (adds_at_end2(rs, k)) {
      const int j2 = static_cast<int>(fr(k, kFrEnd2DofBase));
      for (int d = 1; d <= 3; ++d) xm(j2 + d) += m;
    }
  }

  // Master nodes: each floor's follows the previous floor's member nodes.
  rs.FLOORNODE(1) = 1;
  for (int i = 2; i <= rs.NS; ++i)
    rs.FLOORNODE(i) = static_cast<int>(static_cast<double>(rs.FLOORNODE(i - 1)) + rs.NFL(i - 1) + 1.0);
  for (int i = 1; i <= rs.NS; ++i)
    if (3LL * rs.FLOORNODE(i) > rs.NDOF)
      refuse("$FRAMECON$: the master node of floor ", i, " would be node ", rs.FLOORNODE(i),
             ", beyond the NDOF/3 = ", rs.NDOF / 3, " nodes of NF = ", rs.NF, " members and NS = ", rs.NS,
             " floors");

  // Floor terms: the slab terms replace what the members put there, then
  // the members that belong to the floor add their half mass and its polar
  // term about the slab centroid, with the arm of the end that rests on the
  // floor: end 1's for a member of the floor (also when both of its ends
  // rest on it: it counts once), end 2's for one that belongs through its
  // end 2. A slanted member thus puts each half of its mass where it is.
  const double lowest = static_cast<double>(rs.NS);
  for (int i = 1; i <= rs.NS; ++i) {
    const int g = 3 * rs.FLOORNODE(i);
    const double floor = static_cast<double>(i);
    xm(g - 2) = RHO * rs.AREA(i) * rs.SLABW(i);
    xm(g - 1) = RHO * rs.AREA(i) * rs.SLABW(i);
    xm(g) = RHO * rs.SLABW(i) * (rs.IXX(i) + rs.IYY(i));
    for (int k = 1; k <= rs.NF; ++k) {
      const bool by_end1 = fr(k, kFrEnd1Floor) == floor;
      const bool by_end2 = !by_end1 && fr(k, kFrEnd2Floor) == floor && fr(k, kFrEnd1Floor) != lowest;
      if (!by_end1 && !by_end2) continue;
      const double m = half_mass(fr, k);
      const double dx = fr(k, by_end1 ? kFrEnd1X : kFrEnd2X) - rs.XC(i);
      const double dy = fr(k, by_end1 ? kFrEnd1Y : kFrEnd2Y) - rs.YC(i);
      xm(g - 2) += m;
      xm(g - 1) += m;
      xm(g) += m * (dx * dx + dy * dy);
    }
  }
}

}  // namespace kelmo

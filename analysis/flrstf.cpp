// Floor stiffness assembly: the floor rows and columns of STFMAT are cleared
// and rebuilt from the members' lateral bending terms (12EI/L^3, 6EI/L^2) and
// the offsets of their ends from each slab's centroid.

#include <cmath>
#include <cstring>

#include "inputcheck.h"
#include "phases.h"
#include "runlog.h"

namespace kelmo {

namespace {

// The degrees of freedom of floor f: x and y translation, rotation.
struct FloorDofs {
  int tx, ty, tr;
};
FloorDofs floor_dofs(const RunState& rs, int f) {
  const int q = rs.FLOORNODE(f);
  return {3 * q - 2, 3 * q - 1, 3 * q};
}

// The nine terms of one member end attached to a floor, E = EMOD, with the
// offsets dx, dy of that end from the floor slab's centroid. A floor's sway
// along x bends the member with its x-sway moment, sway along y with its
// y-sway moment.
struct EndTerms {
  double kx, ky, cx, cy, kxr, kyr, krr, cxr, cyr;
};
EndTerms end_terms(double e, double sway_y_inertia, double sway_x_inertia, double l, double dx, double dy) {
  EndTerms t;
  t.kx = 12.0 * e * sway_x_inertia / (l * l * l);
  t.ky = 12.0 * e * sway_y_inertia / (l * l * l);
  t.cx = 6.0 * e * sway_x_inertia / (l * l);
  t.cy = 6.0 * e * sway_y_inertia / (l * l);
  t.kxr = -dy * t.kx;
  t.kyr = dx * t.ky;
  t.krr = dy * dy * t.kx + dx * dx * t.ky;
  t.cxr = -dy * t.cx;
  t.cyr = dx * t.cy;
  return t;
}

// The rotation-rotation stiffness between the floors of a member's two ends:
// a rotation of one floor turns the member end on it through its offsets
// (dx1, dy1) from that floor's centroid, one of the other floor the other
// end through (dx2, dy2), and the member's sway energy couples the two with
// dy1 dy2 KX + dx1 dx2 KY (entered with a minus). Where the two ends' offsets
// agree this is KRR, in the same order of operations, so a plumb member
// between floors whose centroids stand on one vertical line gives the same
// value on both sides.
double rotation_coupling(const EndTerms& t, double dx1, double dy1, double dx2, double dy2) {
  return dy1 * dy2 * t.kx + dx1 * dx2 * t.ky;
}

// The two kinds of write: a mirrored add copies the new (r, c) to (c, r); a
// one-sided add changes (r, c) alone.
struct Writer {
  dmatrix& s;
  void mirrored(int r, int c, double v) {
    s(r, c) = s(r, c) + v;
    s(c, r) = s(r, c);
  }
  void one_sided(int r, int c, double v) { s(r, c) = s(r, c) + v; }
};

// The first two degrees of freedom of a member's end node, those that the
// floor's translations are coupled with.
struct EndNode {
  int p, q;
};
EndNode end_node(double dof_base) {
  return {static_cast<int>(dof_base + 1.0), static_cast<int>(dof_base + 2.0)};
}

// Which end of the member rests on the floor being assembled. The terms that
// couple the floor with a member's end node enter with a minus when end 1
// rests on it and with a plus when end 2 does.
enum class AttachedEnd { end1, end2 };

// Whose rows take the floor terms: the floor that the attached end rests on
// takes them with a plus, the floor of the member's other end with a minus.
enum class RowFloor { attached, other_end };

// Adds the terms t of a member end attached to floor `at` to the columns of
// `at`: the floor terms in the rows of floor `rows`, the coupling terms in the
// rows of the end node `node`. The nine writes go in this order. The
// translation-translation and rotation-rotation terms are one-sided: on the
// floor's own block they sit on the diagonal, and between two floors each
// end writes its own side. The rotation-rotation term is `rr`: t.krr on the
// floor's own block, and between two floors the coupling of the two floors'
// rotations, which takes the offsets of both ends (rotation_coupling).
void add_end_terms(Writer& w, const FloorDofs& rows, const EndNode& node, const FloorDofs& at, const EndTerms& t,
                   double rr, RowFloor row_floor, AttachedEnd end) {
  const bool floor_minus = row_floor == RowFloor::other_end;
  const bool node_minus = end == AttachedEnd::end1;
  const auto floor_term = [floor_minus](double v) { return floor_minus ? -v : v; };
  const auto node_term = [node_minus](double v) { return node_minus ? -v : v; };
  w.mirrored(rows.tx, at.tr, floor_term(t.kxr));   // x translation with rotation
  w.mirrored(rows.ty, at.tr, floor_term(t.kyr));   // y translation with rotation
  w.one_sided(rows.tr, at.tr, floor_term(rr));     // rotation with rotation
  w.mirrored(node.p, at.tr, node_term(t.cxr));     // node's first freedom with rotation
  w.mirrored(node.q, at.tr, node_term(t.cyr));     // node's second freedom with rotation
  w.one_sided(rows.tx, at.tx, floor_term(t.kx));   // x translation with x translation
  w.one_sided(rows.ty, at.ty, floor_term(t.ky));   // y translation with y translation
  w.mirrored(node.p, at.tx, node_term(t.cx));      // node's first freedom with x translation
  w.mirrored(node.q, at.ty, node_term(t.cy));      // node's second freedom with y translation
}

bool dof_base_ok(double base, int ndof) { return base >= 0.0 && truncated_in(base, 0, ndof - 3).has_value(); }

// Whether v is exactly one of the floor numbers 1..ns.
bool is_floor(double v, int ns) { return v >= 1.0 && v <= static_cast<double>(ns) && v == std::trunc(v); }

// Every FLOORNODE entry, floor number and degree-of-freedom base that the
// assembly will use must select an entry inside its array.
void check_references(const RunState& rs) {
  const int nodes = rs.NDOF / 3;
  for (int i = 1; i <= rs.NS; ++i)
    if (rs.FLOORNODE(i) < 1 || rs.FLOORNODE(i) > nodes)
      refuse("floor ", i, ": master node FLOORNODE = ", rs.FLOORNODE(i), " outside 1..", nodes,
             " (NDOF/3)");
  const dmatrix& fr = rs.FRARRAY;
  const double lowest = static_cast<double>(rs.NS);
  for (int k = 1; k <= rs.NF; ++k) {
    // FLOORNODE of the end-1 floor is looked up for every member, that of
    // the end-2 floor for every member whose end 1 is not on the lowest
    // floor NS (whose end 2 is not on the ground).
    if (!truncated_in(fr(k, kFrEnd1Floor), 1, rs.NS))
      refuse("$FRAMECON$: member ", k, " has the end-1 floor number FR10 = ", fr(k, kFrEnd1Floor),
             ", which selects no floor 1..", rs.NS);
    const bool above_lowest = lowest > fr(k, kFrEnd1Floor);
    if (above_lowest && !truncated_in(fr(k, kFrEnd2Floor), 1, rs.NS))
      refuse("$FRAMECON$: member ", k, " has the end-2 floor number FR11 = ", fr(k, kFrEnd2Floor),
             ", which selects no floor 1..", rs.NS, ": its end 1 is on floor ", fr(k, kFrEnd1Floor),
             ", not on the lowest floor ", rs.NS, " (NS), so its end 2 must name a floor");
    // End 1 is the member's upper end: its end 2 rests on end 1's floor or
    // on one with a larger number. Terms added in the rows of a floor above
    // end 1 would have no mirror, and the stiffness would not be symmetric.
    if (above_lowest && static_cast<double>(static_cast<int>(fr(k, kFrEnd2Floor))) < fr(k, kFrEnd1Floor))
      refuse("$FRAMECON$: member ", k, " has its end 1 on floor ", fr(k, kFrEnd1Floor), " and its end 2 on floor ",
             fr(k, kFrEnd2Floor), ", a floor above it (floor 1 is the roof); end 1 must be the member's upper end: "
             "its end 2 rests on floor ", fr(k, kFrEnd1Floor), " or on a floor with a larger number");
    const bool end1_on_a_floor = is_floor(fr(k, kFrEnd1Floor), rs.NS);
    const bool end2_on_a_floor_below_end1 =
        is_floor(fr(k, kFrEnd2Floor), rs.NS) && fr(k, kFrEnd2Floor) > fr(k, kFrEnd1Floor);
    // The end-1 node is coupled whenever the member adds terms; the end-2
    // node when end 1 rests on a floor other than the lowest or end 2 on a
    // floor with a larger number than end 1's.
    const bool end1_node_used = end1_on_a_floor || end2_on_a_floor_below_end1;
    const bool end2_node_used = (end1_on_a_floor && above_lowest) || end2_on_a_floor_below_end1;
    if (end1_node_used && !dof_base_ok(fr(k, kFrEnd1DofBase), rs.NDOF))
      refuse("$FRAMEDOF$: member ", k, " has the end-1 degree-of-freedom base FR8 = ", fr(k, kFrEnd1DofBase),
             ", outside 0..", rs.NDOF - 3, " (NDOF = ", rs.NDOF, ")");
    if (end2_node_used && !dof_base_ok(fr(k, kFrEnd2DofBase), rs.NDOF))
      refuse("$FRAMEDOF$: member ", k, " has the end-2 degree-of-freedom base FR9 = ", fr(k, kFrEnd2DofBase),
             ", outside 0..", rs.NDOF - 3, " (NDOF = ", rs.NDOF, ")");
  }
}

// Sets to zero every entry in a floor row or column.
void clear_floor_lines(RunState& rs) {
  dmatrix& s = rs.STFMAT;
  const int n = rs.NDOF;
  for (int i = 1; i <= rs.NS; ++i) {
    const FloorDofs f = floor_dofs(rs, i);
    for (int g : {f.tx, f.ty, f.tr}) {
      std::memset(s.col(g), 0, static_cast<std::size_t>(n) * sizeof(double));
      for (int j = 1; j <= n; ++j) s(g, j) = 0.0;
    }
  }
}

}  // namespace

void flrstf(RunState& rs) {
  wrlog("INITIALIZE THE SIFF. COEFF");
  check_references(rs);
  clear_floor_lines(rs);

  Writer w{rs.STFMAT};
  const dmatrix& fr = rs.FRARRAY;
  const double e = rs.EMOD;
  const double lowest = static_cast<double>(rs.NS);
  for (int i = 1; i <= rs.NS; ++i) {
    const double floor = static_cast<double>(i);
    for (int k = 1; k <= rs.NF; ++k) {
      const double end1_floor = fr(k, kFrEnd1Floor);
      const double end2_floor = fr(k, kFrEnd2Floor);
      const bool end1_on_floor = end1_floor == floor;
      // End 2 counts on floor i only below end 1: on a floor with a larger number.
      const bool end2_on_floor_below_end1 = end2_floor == floor && floor > end1_floor;
      if (!end1_on_floor && !end2_on_floor_below_end1) continue;

      const double dx0 = fr(k, kFrEnd1X) - fr(k, kFrEnd2X);
      const double dy0 = fr(k, kFrEnd1Y) - fr(k, kFrEnd2Y);
      const double dz0 = fr(k, kFrEnd1Z) - fr(k, kFrEnd2Z);
      const double l = std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0);
      const FloorDofs f1 = floor_dofs(rs, static_cast<int>(end1_floor));
      const EndNode node1 = end_node(fr(k, kFrEnd1DofBase));

      // Each end's offsets from the centroid of the floor it rests on.
      const double dx1 = fr(k, kFrEnd1X) - rs.XC(static_cast<int>(end1_floor));
      const double dy1 = fr(k, kFrEnd1Y) - rs.YC(static_cast<int>(end1_floor));
      if (end1_on_floor) {
        // End 1 on floor i, with the offsets of the end-1 coordinates: the
        // floor's own block and the end-1 node, then, unless floor i is the
        // lowest (its members stand on the ground), the rows of the end-2
        // floor and of the end-2 node.
        const EndTerms t = end_terms(e, fr(k, kFrSwayYInertia), fr(k, kFrSwayXInertia), l, dx1, dy1);
        add_end_terms(w, f1, node1, f1, t, t.krr, RowFloor::attached, AttachedEnd::end1);
        if (lowest > end1_floor) {
          const int end2_index = static_cast<int>(end2_floor);
          const FloorDofs f2 = floor_dofs(rs, end2_index);
          const EndNode node2 = end_node(fr(k, kFrEnd2DofBase));
          // A member with both ends on floor i takes its floor terms away
          // again, KRR included, so that it adds none to the floor whatever
          // the offsets of its ends; between two floors the rotations are
          // coupled through both ends' offsets.
          const double rr = end2_index == i ? t.krr
                                            : rotation_coupling(t, dx1, dy1, fr(k, kFrEnd2X) - rs.XC(end2_index),
                                                                fr(k, kFrEnd2Y) - rs.YC(end2_index));
          add_end_terms(w, f2, node2, f1, t, rr, RowFloor::other_end, AttachedEnd::end1);
        }
      } else {
        // End 2 on floor i, below the floor of end 1, with the offsets of
        // the end-2 coordinates: the rows of the end-1 floor and of the end-1
        // node, then the floor's own block and the end-2 node.
        const FloorDofs f2 = floor_dofs(rs, i);
        const EndNode node2 = end_node(fr(k, kFrEnd2DofBase));
        const double dx2 = fr(k, kFrEnd2X) - rs.XC(i);
        const double dy2 = fr(k, kFrEnd2Y) - rs.YC(i);
        const EndTerms t = end_terms(e, fr(k, kFrSwayYInertia), fr(k, kFrSwayXInertia), l, dx2, dy2);
        add_end_terms(w, f1, node1, f2, t, rotation_coupling(t, dx1, dy1, dx2, dy2), RowFloor::other_end,
                      AttachedEnd::end2);
        add_end_terms(w, f2, node2, f2, t, t.krr, RowFloor::attached, AttachedEnd::end2);
      }
    }
  }
  rs.FRARRAY.release();
}

}  // namespace kelmo

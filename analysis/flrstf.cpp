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

// The nine terms of one member end attached to a floor, E = EMOD.
struct EndTerms {
  double kx, ky, cx, cy, kxr, kyr, krr, cxr, cyr;
};
EndTerms end_terms(double e, double fr12, double fr13, double l, double dx, double dy) {
  EndTerms t;
  t.kx = 12.0 * e * fr13 / (l * l * l);
  t.ky = 12.0 * e * fr12 / (l * l * l);
  t.cx = 6.0 * e * fr13 / (l * l);
  t.cy = 6.0 * e * fr12 / (l * l);
  t.kxr = -dy * t.kx;
  t.kyr = dx * t.ky;
  t.krr = dy * dy * t.kx + dx * dx * t.ky;
  t.cxr = -dy * t.cx;
  t.cyr = dx * t.cy;
  return t;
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
  const double top = static_cast<double>(rs.NS);
  for (int k = 1; k <= rs.NF; ++k) {
    // FLOORNODE of the end-1 floor is looked up for every member, that of
    // the end-2 floor for every member below the top floor.
    if (!truncated_in(fr(k, FR10), 1, rs.NS))
      refuse("$FRAMECON$: member ", k, " has the end-1 floor number FR10 = ", fr(k, FR10),
             ", which selects no floor 1..", rs.NS);
    const bool below_top = top > fr(k, FR10);
    if (below_top && !truncated_in(fr(k, FR11), 1, rs.NS))
      refuse("$FRAMECON$: member ", k, " has the end-2 floor number FR11 = ", fr(k, FR11),
             ", which selects no floor 1..", rs.NS, " (its end 1 is below the top floor)");
    const bool case_a = is_floor(fr(k, FR10), rs.NS);
    const bool case_b = is_floor(fr(k, FR11), rs.NS) && fr(k, FR11) > fr(k, FR10);
    if ((case_a || case_b) && !dof_base_ok(fr(k, FR8), rs.NDOF))
      refuse("$FRAMEDOF$: member ", k, " has the end-1 degree-of-freedom base FR8 = ", fr(k, FR8),
             ", outside 0..", rs.NDOF - 3, " (NDOF = ", rs.NDOF, ")");
    if (((case_a && below_top) || case_b) && !dof_base_ok(fr(k, FR9), rs.NDOF))
      refuse("$FRAMEDOF$: member ", k, " has the end-2 degree-of-freedom base FR9 = ", fr(k, FR9),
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
  const double top = static_cast<double>(rs.NS);
  for (int i = 1; i <= rs.NS; ++i) {
    const double floor = static_cast<double>(i);
    for (int k = 1; k <= rs.NF; ++k) {
      const double fr10 = fr(k, FR10);
      const double fr11 = fr(k, FR11);
      const bool case_a = fr10 == floor;
      const bool case_b = fr11 == floor && floor > fr10;
      if (!case_a && !case_b) continue;

      const double dx0 = fr(k, FR2) - fr(k, FR5);
      const double dy0 = fr(k, FR3) - fr(k, FR6);
      const double dz0 = fr(k, FR4) - fr(k, FR7);
      const double l = std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0);
      const FloorDofs f1 = floor_dofs(rs, static_cast<int>(fr10));
      const int p1 = static_cast<int>(fr(k, FR8) + 1.0);
      const int q1 = static_cast<int>(fr(k, FR8) + 2.0);

      if (case_a) {
        // End 1 on floor i: offsets of the end-1 coordinates.
        const EndTerms t = end_terms(e, fr(k, FR12), fr(k, FR13), l, fr(k, FR2) - rs.XC(i), fr(k, FR3) - rs.YC(i));
        w.mirrored(f1.tx, f1.tr, t.kxr);   // A1
        w.mirrored(f1.ty, f1.tr, t.kyr);   // A2
        w.one_sided(f1.tr, f1.tr, t.krr);  // A3
        w.mirrored(p1, f1.tr, -t.cxr);     // A4
        w.mirrored(q1, f1.tr, -t.cyr);     // A5
        w.one_sided(f1.tx, f1.tx, t.kx);   // A6
        w.one_sided(f1.ty, f1.ty, t.ky);   // A7
        w.mirrored(p1, f1.tx, -t.cx);      // A8
        w.mirrored(q1, f1.ty, -t.cy);      // A9
        if (top > fr10) {
          const FloorDofs f2 = floor_dofs(rs, static_cast<int>(fr11));
          const int p2 = static_cast<int>(fr(k, FR9) + 1.0);
          const int q2 = static_cast<int>(fr(k, FR9) + 2.0);
          w.mirrored(f2.tx, f1.tr, -t.kxr);   // A10
          w.mirrored(f2.ty, f1.tr, -t.kyr);   // A11
          w.one_sided(f2.tr, f1.tr, -t.krr);  // A12
          w.mirrored(p2, f1.tr, -t.cxr);      // A13
          w.mirrored(q2, f1.tr, -t.cyr);      // A14
          w.one_sided(f2.tx, f1.tx, -t.kx);   // A15
          w.one_sided(f2.ty, f1.ty, -t.ky);   // A16
          w.mirrored(p2, f1.tx, -t.cx);       // A17
          w.mirrored(q2, f1.ty, -t.cy);       // A18
        }
      } else {
        // End 2 on floor i, above the floor of end 1: end-2 offsets.
        const FloorDofs f2 = floor_dofs(rs, i);
        const int p2 = static_cast<int>(fr(k, FR9) + 1.0);
        const int q2 = static_cast<int>(fr(k, FR9) + 2.0);
        const EndTerms t = end_terms(e, fr(k, FR12), fr(k, FR13), l, fr(k, FR5) - rs.XC(i), fr(k, FR6) - rs.YC(i));
        w.mirrored(f1.tx, f2.tr, -t.kxr);   // B1
        w.mirrored(f1.ty, f2.tr, -t.kyr);   // B2
        w.one_sided(f1.tr, f2.tr, -t.krr);  // B3
        w.mirrored(p1, f2.tr, t.cxr);       // B4
        w.mirrored(q1, f2.tr, t.cyr);       // B5
        w.one_sided(f1.tx, f2.tx, -t.kx);   // B6
        w.one_sided(f1.ty, f2.ty, -t.ky);   // B7
        w.mirrored(p1, f2.tx, t.cx);        // B8
        w.mirrored(q1, f2.ty, t.cy);        // B9
        w.mirrored(f2.tx, f2.tr, t.kxr);    // B10
        w.mirrored(f2.ty, f2.tr, t.kyr);    // B11
        w.one_sided(f2.tr, f2.tr, t.krr);   // B12
        w.mirrored(p2, f2.tr, t.cxr);       // B13
        w.mirrored(q2, f2.tr, t.cyr);       // B14
        w.one_sided(f2.tx, f2.tx, t.kx);    // B15
        w.one_sided(f2.ty, f2.ty, t.ky);    // B16
        w.mirrored(p2, f2.tx, t.cx);        // B17
        w.mirrored(q2, f2.ty, t.cy);        // B18
      }
    }
  }
  rs.FRARRAY.release();
}

}  // namespace kelmo

#include "condense.h"

#include "extinv.h"
#include "handoff.h"
#include "matfiles.h"
#include "runlog.h"

namespace kelmo {

namespace {

// Diagonal mass of the condensed system as the program picks it: for floor
// k the three diagonal entries of XMMAT at p, p + 1, p + 2 with
// p = 1 + (k - 1) (3 + NOO div NS). These are the floor's own entries only
// when every floor has the same member count; "XM" holds this matrix.
void pick_diagonal_mass(RunState& rs) {
  rs.MD.fill(0.0);
  if (rs.NS <= 0) return;
  const int s = 3 + rs.NOO / rs.NS;
  for (int k = 1; k <= rs.NS; ++k) {
    const int p = 1 + (k - 1) * s;
    rs.MD(3 * k - 2, 3 * k - 2) = rs.XMMAT(p, p);
    rs.MD(3 * k - 1, 3 * k - 1) = rs.XMMAT(p + 1, p + 1);
    rs.MD(3 * k, 3 * k) = rs.XMMAT(p + 2, p + 2);
  }
}

}  // namespace

void condense(RunState& rs) {
  const int ndof = rs.NDOF;
  const int ntt = rs.NTT;
  const int noo = rs.NOO;

  // The assembled matrices at order NDOF to their files, in node order and
  // floors first.
  open_unit(kUnitXM, rs.solpath(2));
  open_unit(kUnitKM, rs.solpath(3));
  open_unit(kUnitXM1, rs.solpath(4));
  open_unit(kUnitAFileWrite, rs.solpath(5));
  // Row i of XMMAT to "XM", then row i of STFMAT to "KM", for i = 1..NDOF.
  const RowSource node_order[] = {{kUnitXM, rs.XMMAT.data(), rs.XMMAT.ld(), ndof, kE14_7},
                                  {kUnitKM, rs.STFMAT.data(), rs.STFMAT.ld(), ndof, kE20_8}};
  wrrows(node_order, ndof);
  open_unit(kUnitKCond, rs.solpath(36));
  open_unit(kUnitMCond, rs.solpath(37));
  // Row i of XMTEMP1 to "M-COND", then row i of STFTEMP1 to "K-COND".
  const RowSource floors_first[] = {{kUnitMCond, rs.XMTEMP1.data(), rs.XMTEMP1.ld(), ndof, kE14_7},
                                    {kUnitKCond, rs.STFTEMP1.data(), rs.STFTEMP1.ld(), ndof, kE20_8}};
  wrrows(floors_first, ndof);
  close_unit(kUnitXM);
  close_unit(kUnitKM);
  close_unit(kUnitXM1);

  // Condensing the stiffness: KC = KTT - KTO KOO^-1 KOT, KOO inverted by the
  // outside program; MC = MTT.
  console_and_log("MASS MATRIX SUCCESSFULLY PRINTED");
  extinv(rs.KOO, noo);
  dense_product(noo, ntt, noo, rs.KOO.data(), rs.KOO.ld(), rs.KOT.data(), rs.KOT.ld(), rs.WOT.data(),
                rs.WOT.ld());
  dense_product(ntt, ntt, noo, rs.KTO.data(), rs.KTO.ld(), rs.WOT.data(), rs.WOT.ld(), rs.WTT.data(),
                rs.WTT.ld());
  for (int j = 1; j <= ntt; ++j)
    for (int i = 1; i <= ntt; ++i) {
      rs.KC(i, j) = rs.KTT(i, j) - rs.WTT(i, j);
      rs.MC(i, j) = rs.MTT(i, j);
    }
  rs.KTT.release();
  rs.KTO.release();
  rs.KOT.release();
  rs.KOO.release();
  rs.WOT.release();
  rs.WTT.release();

  // The dynamic matrix AM = MTT^-1 KC, written to "$A$".
  wrlog("INVERT THE CONDENSED MASS MATRIX");
  extinv(rs.MC, ntt);
  dense_product(ntt, ntt, ntt, rs.MC.data(), rs.MC.ld(), rs.KC.data(), rs.KC.ld(), rs.AM.data(), rs.AM.ld());
  wrmatf(kUnitAFileWrite, rs.AM, ntt, ntt, kE20_8);
  close_unit(kUnitAFileWrite);

  // The condensed matrices: "KM" becomes KC; "XM" is written twice more and
  // ends as MD.
  wrlog("WRITING FILEKM");
  open_unit(kUnitXM, rs.solpath(3));
  wrmatf(kUnitXM, rs.KC, ntt, ntt, kE14_7);
  close_unit(kUnitXM);
  open_unit(kUnitXM, rs.solpath(2));
  wrmatf(kUnitXM, rs.XMMAT, ntt, ntt, kE14_7);
  close_unit(kUnitXM);
  wrlog("WRITING FILEXM");
  open_unit(kUnitXM, rs.solpath(2));
  pick_diagonal_mass(rs);
  wrmatf(kUnitXM, rs.MD, ntt, ntt, kE14_7);
  close_unit(kUnitXM);

  // The order of the condensed system to "NDOF", for the damping program,
  // and the log entry that announces the eigen step.
  wrndof(ntt);
  wrlog("RUNNING T");
}

}  // namespace kelmo

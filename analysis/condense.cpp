#include "condense.h"

#include <algorithm>
#include <cstddef>

#include "extinv.h"
#include "handoff.h"
#include "matfiles.h"
#include "phases.h"
#include "runlog.h"

namespace kelmo {

namespace {

// The matrix files at order NDOF are written a block of rows at a time; a
// block of one matrix holds about this many values.
constexpr long long kBlockValues = 1LL << 21;

// Rows per block for rows of n values.
int rows_per_block(int n) {
  const long long rows = kBlockValues / std::max(n, 1);
  return static_cast<int>(std::clamp<long long>(rows, 1, std::max(n, 1)));
}

// b = rows i0+1..i0+nr of the node-order lumped mass, n columns, leading
// dimension ldb: XMMAT on the diagonal, zero elsewhere.
void node_mass_rows(const RunState& rs, int i0, int nr, int n, double* b, std::ptrdiff_t ldb) {
  for (int j = 0; j < n; ++j) std::fill(b + j * ldb, b + j * ldb + nr, 0.0);
  for (int r = 0; r < nr; ++r) b[r + (i0 + r) * ldb] = rs.XMMAT(i0 + r + 1);
}

// MD = rows and columns 1..NTT of the node-order lumped mass.
void leading_mass(RunState& rs) {
  rs.MD.fill(0.0);
  for (int i = 1; i <= rs.NTT; ++i) rs.MD(i, i) = rs.XMMAT(i);
}

// Diagonal mass of the condensed system, the one damping reads from "XM":
// floor k's own three diagonal entries of XMMAT, at 3 FLOORNODE(k) - 2 to
// 3 FLOORNODE(k), whatever the member counts of the floors. XMMAT being
// diagonal, MD equals MTT.
void floor_diagonal_mass(RunState& rs) {
  rs.MD.fill(0.0);
  for (int k = 1; k <= rs.NS; ++k) {
    const int g = 3 * rs.FLOORNODE(k);
    rs.MD(3 * k - 2, 3 * k - 2) = rs.XMMAT(g - 2);
    rs.MD(3 * k - 1, 3 * k - 1) = rs.XMMAT(g - 1);
    rs.MD(3 * k, 3 * k) = rs.XMMAT(g);
  }
}

}  // namespace

// The node-order stiffness rows come straight from STFMAT; the others are
// laid out a block of rows at a time in two work blocks.
void wrorder_ndof(const RunState& rs, int block_rows) {
  const int n = rs.NDOF;
  const int rows = std::clamp(block_rows, 1, std::max(n, 1));
  dmatrix mass(rows, n);
  dmatrix stiffness(rows, n);
  for (int i0 = 0; i0 < n; i0 += rows) {
    const int nr = std::min(rows, n - i0);
    node_mass_rows(rs, i0, nr, n, mass.data(), mass.ld());
    const RowSource node_order[] = {{kUnitXM, mass.data(), mass.ld(), n, kE14_7},
                                    {kUnitKM, rs.STFMAT.data() + i0, rs.STFMAT.ld(), n, kE20_8}};
    wrrows(node_order, nr);
  }
  open_unit(kUnitKCond, rs.solpath(36));
  open_unit(kUnitMCond, rs.solpath(37));
  for (int p0 = 0; p0 < n; p0 += rows) {
    const int nr = std::min(rows, n - p0);
    ffmass_block(rs, p0, nr, 0, n, mass.data(), mass.ld());
    ffstiffness_block(rs, p0, nr, 0, n, stiffness.data(), stiffness.ld());
    const RowSource floors_first[] = {{kUnitMCond, mass.data(), mass.ld(), n, kE14_7},
                                      {kUnitKCond, stiffness.data(), stiffness.ld(), n, kE20_8}};
    wrrows(floors_first, nr);
  }
}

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
  wrorder_ndof(rs, rows_per_block(ndof));
  close_unit(kUnitXM);
  close_unit(kUnitKM);
  close_unit(kUnitXM1);
  // The blocks are cut and the files written: nothing reads STFMAT again.
  rs.STFMAT.release();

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

  // The condensed matrices: "KM" becomes KC; "XM" is written twice more,
  // with the leading block of XMMAT and then with the floors' diagonal mass,
  // and ends as MD.
  wrlog("WRITING FILEKM");
  open_unit(kUnitXM, rs.solpath(3));
  wrmatf(kUnitXM, rs.KC, ntt, ntt, kE14_7);
  close_unit(kUnitXM);
  open_unit(kUnitXM, rs.solpath(2));
  leading_mass(rs);
  wrmatf(kUnitXM, rs.MD, ntt, ntt, kE14_7);
  close_unit(kUnitXM);
  wrlog("WRITING FILEXM");
  open_unit(kUnitXM, rs.solpath(2));
  floor_diagonal_mass(rs);
  wrmatf(kUnitXM, rs.MD, ntt, ntt, kE14_7);
  close_unit(kUnitXM);

  // The order of the condensed system to "NDOF", for the damping program,
  // and the log entry that announces the eigen step.
  wrndof(ntt);
  wrlog("RUNNING T");
}

}  // namespace kelmo

// Floors-first reordering: the degrees of freedom of STFMAT and XMMAT are
// renumbered so that the three of each floor come first, floor by floor, and
// the member-node degrees of freedom follow in their node order; the blocks
// of the condensation are cut from the reordered matrices.
//
// The reordered matrices are never held whole: the index map FFSOURCE says
// where each floors-first position comes from, and every block or row of
// them is read through it from STFMAT and from the diagonal XMMAT.

#include <algorithm>

#include "inputcheck.h"
#include "phases.h"
#include "runlog.h"

namespace kelmo {

namespace {

// FFSOURCE(p): the node-order degree of freedom that lands at floors-first
// position p (0: position not reached). Floor i's own three go to 3i-2..3i;
// the degrees of freedom of the nodes after its master node, up to the next
// floor's, go to NTT + d - 3i.
void floors_first_sources(RunState& rs) {
  const int ndof = rs.NDOF;
  const int ntt = rs.NTT;
  if (ntt > ndof)
    refuse("the ", rs.NS, " floors need NTT = ", ntt, " degrees of freedom, more than NDOF = ", ndof);
  table1<int>& source = rs.FFSOURCE;
  source.assign(ndof, 0);
  for (int i = 1; i <= rs.NS; ++i) {
    const int q = rs.FLOORNODE(i);
    const long long r = i < rs.NS ? rs.FLOORNODE(i + 1) : ndof / 3 + 1;
    if (q < 1 || 3LL * q > ndof)
      refuse("floor ", i, ": master node FLOORNODE = ", q, " outside 1..", ndof / 3, " (NDOF/3)");
    for (int k = 0; k < 3; ++k) source(3 * i - 2 + k) = 3 * q - 2 + k;
    const long long first = 3LL * q + 1;
    const long long last = 3 * r - 3;
    if (last < first) continue;
    if (last > ndof || ntt + first - 3LL * i < 1 || ntt + last - 3LL * i > ndof)
      refuse("floor ", i, ": the member nodes between master nodes FLOORNODE = ", q, " and ", r,
             " do not fit the ", ndof, " degrees of freedom");
    for (long long d = first; d <= last; ++d) source(static_cast<int>(ntt + d - 3LL * i)) = static_cast<int>(d);
  }
}

}  // namespace

void ffstiffness_block(const RunState& rs, int r0, int nr, int c0, int nc, double* b, std::ptrdiff_t ldb) {
  const table1<int>& source = rs.FFSOURCE;
  for (int j = 1; j <= nc; ++j) {
    double* dst = b + static_cast<std::ptrdiff_t>(j - 1) * ldb;
    const int sq = source(c0 + j);
    if (sq == 0) {
      std::fill(dst, dst + nr, 0.0);
      continue;
    }
    const double* src = rs.STFMAT.col(sq);
    for (int i = 1; i <= nr; ++i) {
      const int sp = source(r0 + i);
      dst[i - 1] = sp != 0 ? src[sp - 1] : 0.0;
    }
  }
}

void ffmass_block(const RunState& rs, int r0, int nr, int c0, int nc, double* b, std::ptrdiff_t ldb) {
  const table1<int>& source = rs.FFSOURCE;
  for (int j = 1; j <= nc; ++j) {
    double* dst = b + static_cast<std::ptrdiff_t>(j - 1) * ldb;
    const int sq = source(c0 + j);
    for (int i = 1; i <= nr; ++i) {
      const int sp = source(r0 + i);
      dst[i - 1] = sp != 0 && sp == sq ? rs.XMMAT(sp) : 0.0;
    }
  }
}

void create_condensation_blocks(RunState& rs) {
  const int ntt = rs.NTT;
  const int noo = rs.NOO;
  rs.KTT.resize(ntt, ntt);
  rs.KTO.resize(ntt, noo);
  rs.KOT.resize(noo, ntt);
  rs.KOO.resize(noo, noo);
  rs.WOT.resize(noo, ntt);
  rs.WTT.resize(ntt, ntt);
}

void ffsplit(RunState& rs) {
  wrlog("ALLOCATE FOR CONDENSATION");
  const int ntt = rs.NTT;
  const int noo = rs.NOO;
  create_condensation_blocks(rs);

  floors_first_sources(rs);
  wrlog("NTT, NOO", ntt, noo);

  wrlog("STARTING STF_TT_TO_OT_OO");
  ffstiffness_block(rs, 0, ntt, 0, ntt, rs.KTT.data(), rs.KTT.ld());
  ffmass_block(rs, 0, ntt, 0, ntt, rs.MTT.data(), rs.MTT.ld());
  ffstiffness_block(rs, 0, ntt, ntt, noo, rs.KTO.data(), rs.KTO.ld());
  ffstiffness_block(rs, ntt, noo, 0, ntt, rs.KOT.data(), rs.KOT.ld());
  ffstiffness_block(rs, ntt, noo, ntt, noo, rs.KOO.data(), rs.KOO.ld());
  wrlog("END OF REARRANGMENT & DIVIDING");
}

}  // namespace kelmo

// Floors-first reordering: the degrees of freedom of STFMAT and XMMAT are
// renumbered so that the three of each floor come first, floor by floor, and
// the member-node degrees of freedom follow in their node order; the
// reordered matrices are cut into the blocks of the condensation.

#include <cstring>
#include <vector>

#include "inputcheck.h"
#include "phases.h"
#include "runlog.h"

namespace kelmo {

namespace {

// SOURCE(p): the node-order degree of freedom that lands at floors-first
// position p, built in the order of the copies (0: position not written).
// Floor i's own three go to 3i-2..3i; the degrees of freedom of the nodes
// after its master node, up to the next floor's, go to NTT + d - 3i.
std::vector<int> floors_first_sources(const RunState& rs) {
  const int ndof = rs.NDOF;
  const int ntt = rs.NTT;
  if (ntt > ndof)
    refuse("the ", rs.NS, " floors need NTT = ", ntt, " degrees of freedom, more than NDOF = ", ndof);
  std::vector<int> source;
  assign_or_report(source, static_cast<std::size_t>(ndof) + 1, 0);
  for (int i = 1; i <= rs.NS; ++i) {
    const int q = rs.FLOORNODE(i);
    const long long r = i < rs.NS ? rs.FLOORNODE(i + 1) : ndof / 3 + 1;
    if (q < 1 || 3LL * q > ndof)
      refuse("floor ", i, ": master node FLOORNODE = ", q, " outside 1..", ndof / 3, " (NDOF/3)");
    for (int k = 0; k < 3; ++k) source[static_cast<std::size_t>(3 * i - 2 + k)] = 3 * q - 2 + k;
    const long long first = 3LL * q + 1;
    const long long last = 3 * r - 3;
    if (last < first) continue;
    if (last > ndof || ntt + first - 3LL * i < 1 || ntt + last - 3LL * i > ndof)
      refuse("floor ", i, ": the member nodes between master nodes FLOORNODE = ", q, " and ", r,
             " do not fit the ", ndof, " degrees of freedom");
    for (long long d = first; d <= last; ++d)
      source[static_cast<std::size_t>(ntt + d - 3LL * i)] = static_cast<int>(d);
  }
  return source;
}

// Row pass, then column pass: to(p, q) = from(SOURCE(p), SOURCE(q)); the
// row-reordered matrix is kept in rows.
void reorder(const dmatrix& from, dmatrix& rows, dmatrix& to, const std::vector<int>& source, int n) {
  for (int j = 1; j <= n; ++j) {
    const double* src = from.col(j);
    double* dst = rows.col(j);
    for (int p = 1; p <= n; ++p) {
      const int s = source[static_cast<std::size_t>(p)];
      if (s != 0) dst[p - 1] = src[s - 1];
    }
  }
  for (int q = 1; q <= n; ++q) {
    const int s = source[static_cast<std::size_t>(q)];
    if (s != 0) std::memcpy(to.col(q), rows.col(s), static_cast<std::size_t>(n) * sizeof(double));
  }
}

// b = rows r0+1..r0+b.rows(), columns c0+1..c0+b.cols() of a.
void copy_block(const dmatrix& a, int r0, int c0, dmatrix& b) {
  for (int j = 1; j <= b.cols(); ++j)
    std::memcpy(b.col(j), a.col(c0 + j) + r0, static_cast<std::size_t>(b.rows()) * sizeof(double));
}

}  // namespace

void ffsplit(RunState& rs) {
  wrlog("ALLOCATE FOR CONDENSATION");
  const int ntt = rs.NTT;
  const int noo = rs.NOO;
  rs.KTT.resize(ntt, ntt);
  rs.KTO.resize(ntt, noo);
  rs.KOT.resize(noo, ntt);
  rs.KOO.resize(noo, noo);
  rs.WOT.resize(noo, ntt);
  rs.WTT.resize(ntt, ntt);

  const std::vector<int> source = floors_first_sources(rs);
  reorder(rs.STFMAT, rs.STFTEMP, rs.STFTEMP1, source, rs.NDOF);
  reorder(rs.XMMAT, rs.XMTEMP, rs.XMTEMP1, source, rs.NDOF);
  wrlog("NTT, NOO", ntt, noo);

  wrlog("STARTING STF_TT_TO_OT_OO");
  copy_block(rs.STFTEMP1, 0, 0, rs.KTT);
  copy_block(rs.XMTEMP1, 0, 0, rs.MTT);
  copy_block(rs.STFTEMP1, 0, ntt, rs.KTO);
  copy_block(rs.STFTEMP1, ntt, 0, rs.KOT);
  copy_block(rs.STFTEMP1, ntt, ntt, rs.KOO);
  wrlog("END OF REARRANGMENT & DIVIDING");
}

}  // namespace kelmo

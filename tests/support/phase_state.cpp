/*
 * Builds a RunState by replaying, in run order, what pathlists and rdmodel allocate, then what
 * each phase before `phase` adds or releases; each step is chosen by comparing `phase` with the
 * enum order of Phase. set_result_paths has mkpaths write PATHSOL, then reopens that file and
 * reads kPathsolRecords paths back into SOLPATH.
 */
#include "phase_state.h"

#include "phases.h"
#include "records.h"

namespace kelmo::test {

RunState state_before(Phase phase, int ns, int nf) {
  RunState rs;
  // pathlists
  rs.NS = ns;
  for (table1<double>* t : {&rs.SLABW, &rs.AREA, &rs.XC, &rs.YC, &rs.IXX, &rs.IYY}) t->assign(ns);
  rs.FLOORNODE.assign(ns);
  // rdmodel
  rs.NF = nf;
  // With ns = 2 and nf = 4 this gives NDOF = 18, NTT = 6 and NOO = 12, so the five matrices below
  // are 6 by 6.
  rs.NDOF = 3 * nf + 3 * ns;
  rs.NTT = 3 * ns;
  rs.NOO = rs.NDOF - rs.NTT;
  rs.STFMAT.resize(rs.NDOF, rs.NDOF);
  rs.XMMAT.assign(rs.NDOF);
  rs.FRARRAY.resize(nf, kFrColumns);
  rs.NFL.assign(ns);
  for (dmatrix* m : {&rs.MD, &rs.KC, &rs.MTT, &rs.MC, &rs.AM}) m->resize(rs.NTT, rs.NTT);
  // lumpmass: the master nodes as it numbers them when every floor has
  // NF / NS members.
  if (phase > Phase::lumpmass && ns > 0)
    for (int i = 1; i <= ns; ++i) rs.FLOORNODE(i) = 1 + (i - 1) * (1 + nf / ns);
  // flrstf
  if (phase > Phase::flrstf) rs.FRARRAY.release();
  // ffsplit
  if (phase > Phase::ffsplit) {
    rs.FFSOURCE.assign(rs.NDOF);
    create_condensation_blocks(rs);
  }
  return rs;
}

void set_result_paths(RunState& rs, std::string_view folder) {
  constexpr int kUnit = 104;
  open_unit(kUnit, "PATHSOL");
  mkpaths(folder, blank_field(), RecordNaming::fixed);
  close_unit(kUnit);
  open_unit(kUnit, "PATHSOL");
  rs.SOLPATH.assign(kPathsolRecords, blank_field());
  for (std::string& path : rs.SOLPATH) rdpath(kUnit, path);
  close_unit(kUnit);
}

}  // namespace kelmo::test

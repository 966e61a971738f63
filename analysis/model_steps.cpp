/*
 * Runs the shared analysis phases in a fixed order, each reading what earlier phases left in the
 * run state.
 */
#include "condense.h"
#include "phases.h"

namespace kelmo {

void model_steps(RunState& rs, RecordNaming naming, std::span<const int> results) {
  pathlists(rs, naming);
  // Needs SOLDIR and SOLPATH from pathlists, so it must come after it.
  empty_results(rs, results);
  rdmodel(rs);
  lumpmass(rs);
  shearred(rs);
  flrstf(rs);
  ffsplit(rs);
  condense(rs);
}

}  // namespace kelmo

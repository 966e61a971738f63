#include "condense.h"
#include "phases.h"

namespace kelmo {

void model_steps(RunState& rs, RecordNaming naming) {
  pathlists(rs, naming);
  rdmodel(rs);
  lumpmass(rs);
  shearred(rs);
  flrstf(rs);
  ffsplit(rs);
  condense(rs);
}

}  // namespace kelmo

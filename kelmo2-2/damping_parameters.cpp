/*
 * Opens the run's damping-parameters file, reads the damping type and ratio in one statement, then
 * closes the unit before any check.
 */
#include "damping_parameters.h"

#include "handoff.h"

#include "records.h"
#include "runlog.h"
#include "runstate.h"
#include "thist.h"

namespace kelmo {

DampingParameters read_damping_parameters(const RunState& rs) {
  console_and_log("***********");
  open_unit(kUnitDampingParameters, rs.solpath(kPathDampingParameters));
  console_and_log("CONDENSATION TEST");
  wrlog(1);
  DampingParameters p;
  ldread(kUnitDampingParameters, p.damptype, p.zeta);
  close_unit(kUnitDampingParameters);
  // The file's path is passed along with the ratio, so a report on the ratio can name the file.
  check_damping_ratio(rs.solpath(kPathDampingParameters), p.zeta);
  return p;
}

}  // namespace kelmo

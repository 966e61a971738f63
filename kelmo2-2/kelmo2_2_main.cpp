// Kelmo2-2: the model building, condensation and eigen step of Kelmo3, then
// the damping matrix: "DampingParameters" is read, the damping program is
// run through the control file "C", and the damping matrix it leaves is
// stored in the result folder for a later Kelmo3 run. No ground record is
// read and no response history is computed. The run ends with a plain
// return: no version banner and no end-of-run lines.
#include "damping_parameters.h"
#include "dmatrix.h"
#include "handoff_damping.h"
#include "phases.h"
#include "records.h"
#include "runlog.h"
#include "teigen.h"

int main(int argc, char**) {
  kelmo::run_start(argc, "kelmo2-2");
  const kelmo::platform::FolderHold working_folder = kelmo::take_working_folder();
  kelmo::newlog();
  kelmo::RunState rs;
  // "CurrentEQ" is not read; "PATHSOL" names "TH-DAT1" and "Y-HT1".
  kelmo::model_steps(rs, kelmo::RecordNaming::fixed, kelmo::kKelmo22Results);
  kelmo::teigen(rs.AM, rs.MTT, rs.KC);

  // What Kelmo2-2 keeps of the time-history set-up: "DampingParameters",
  // then CDAMP allocated and N shown.
  const kelmo::DampingParameters damping = kelmo::read_damping_parameters(rs);
  kelmo::wrlog("ALLOCATING SOLUTION MATRICES/VECTORS");
  const int n = rs.NTT;
  kelmo::dmatrix cdamp;
  cdamp.resize(n, n);
  kelmo::console_and_log(n);

  kelmo::handoff_damping(damping.damptype, damping.zeta, rs.SOLDIR, cdamp, n);
  kelmo::console_and_log(1);

  cdamp.release();
  // "K-COND", "M-COND" and "$A$" are still open: flushed and closed here.
  // Only when all of them are complete does the new damping matrix replace
  // the result-folder "CMATRIX", so a failed run leaves the earlier one.
  kelmo::close_all_units();
  return 0;
}

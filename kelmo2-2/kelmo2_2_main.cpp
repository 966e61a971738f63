// Kelmo2-2: the model building, condensation and eigen step of Kelmo3, then
// the damping matrix: "DampingParameters" is read, the damping program is
// run through the control file "C", and the damping matrix it leaves is
// stored in the result folder for a later Kelmo3 run. No ground record is
// read and no response history is computed. The run ends with a plain
// return: no version banner and no end-of-run lines.
#include "handoff_damping.h"
#include "phases.h"
#include "records.h"
#include "runlog.h"
#include "teigen.h"
#include "thist.h"

int main() {
  kelmo::run_start();
  kelmo::newlog();
  kelmo::RunState rs;
  // "CurrentEQ" is not read; "PATHSOL" names "TH-DAT1" and "Y-HT1".
  kelmo::model_steps(rs, kelmo::RecordNaming::fixed);
  kelmo::teigen(rs.AM);

  // The kept part of the time-history set-up: "DampingParameters", CDAMP, N.
  kelmo::ThistState th;
  kelmo::thist_setup(rs, kelmo::ThistVariant::damping_setup, th);
  const int n = rs.NTT;
  kelmo::handoff_damping(th.damptype, th.zeta, rs.SOLDIR, th.cdamp, n);
  kelmo::console_and_log(1);

  th.release();
  // "K-COND", "M-COND" and "$A$" are still open: closed and flushed here.
  kelmo::close_all_units();
  return 0;
}

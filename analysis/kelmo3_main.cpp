/*
 * Runs the kelmo3 analysis in order: the model steps fill one RunState, teigen takes its AM, MTT
 * and KC, then a damped time history runs before endrun.
 */
#include "phases.h"
#include "runlog.h"
#include "teigen.h"
#include "thist.h"

int main(int argc, char**) {
  kelmo::run_start(argc, "kelmo3");
  // Kept in a local, so this hold lasts until main returns.
  const kelmo::platform::FolderHold working_folder = kelmo::take_working_folder();
  kelmo::newlog();
  kelmo::RunState rs;
  kelmo::model_steps(rs, kelmo::RecordNaming::by_record_name, kelmo::kKelmo3Results);
  kelmo::teigen(rs.AM, rs.MTT, rs.KC);
  kelmo::ThistState th;
  kelmo::thist(rs, kelmo::ThistVariant::damped, th);
  kelmo::endrun(rs, th);
}

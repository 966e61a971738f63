// Kelmo2-1: the response history of Kelmo3 without damping. The same phases
// in the same order, except that there is no eigen step, "DampingParameters"
// is not read and the damping matrix is zero.
#include "phases.h"
#include "runlog.h"
#include "thist.h"

int main(int argc, char**) {
  kelmo::run_start(argc, "kelmo2-1");
  const kelmo::platform::FolderHold working_folder = kelmo::take_working_folder();
  kelmo::newlog();
  kelmo::RunState rs;
  kelmo::model_steps(rs, kelmo::RecordNaming::by_record_name, kelmo::kKelmo21Results);
  kelmo::ThistState th;
  kelmo::thist(rs, kelmo::ThistVariant::undamped, th);
  kelmo::endrun(rs, th);
}

#include "condense.h"
#include "phases.h"
#include "runlog.h"
#include "teigen.h"
#include "thist.h"

int main() {
  kelmo::run_start();
  kelmo::newlog();
  kelmo::RunState rs;
  kelmo::pathlists(rs, kelmo::RecordNaming::by_record_name);
  kelmo::rdmodel(rs);
  kelmo::lumpmass(rs);
  kelmo::shearred(rs);
  kelmo::flrstf(rs);
  kelmo::ffsplit(rs);
  kelmo::condense(rs);
  kelmo::teigen(rs.AM);
  kelmo::ThistState th;
  kelmo::thist(rs, kelmo::ThistVariant::damped, th);
  kelmo::endrun(rs, th);
}

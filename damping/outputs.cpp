#include "outputs.h"

#include <string>

#include "matfiles.h"
#include "platform.h"
#include "records.h"
#include "runlog.h"
#include "units.h"

namespace kelmo {

void write_outputs(const dmatrix& cdamp) {
  // From here on the end of the caller no longer kills damping, which would
  // leave a temporary behind: damping looks for its caller before it
  // publishes instead.
  platform::outlive_caller();
  open_replacement(kUnitCmatrix, "CMATRIX", damping_temporary("CMATRIX"));
  wrmatl(kUnitCmatrix, cdamp, cdamp.rows(), cdamp.cols());
  close_unit(kUnitCmatrix);
  open_replacement(kUnitCmatrix2, "CMATRIX2", damping_temporary("CMATRIX2"));
  wrmatf(kUnitCmatrix2, cdamp, cdamp.rows(), cdamp.cols(), kE14_7Cmatrix2);
  close_unit(kUnitCmatrix2);
  if (platform::caller_has_ended())
    input_failure("damping: the run that started it (process " + std::to_string(platform::caller_process()) +
                  ") has ended; \"CMATRIX\" and \"CMATRIX2\" are not written");
}

}  // namespace kelmo

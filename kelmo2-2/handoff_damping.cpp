#include "handoff_damping.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "inputcheck.h"
#include "matfiles.h"
#include "phases.h"
#include "platform.h"
#include "records.h"

namespace kelmo {

namespace {

// Step 1: "C", three records, rewritten from its start.
void write_control(int damptype, double zeta) {
  open_unit(kUnitControl, kControlName);
  ldwrite(kUnitControl, damptype);
  ldwrite(kUnitControl, zeta);
  ldwrite(kUnitControl, kModeSet);
  close_unit(kUnitControl);
}

// Removes the damping matrix of an earlier run from the working folder. The
// damping program writes a new one; when it cannot be started or fails, the
// read that follows then finds no matrix and ends the run rather than take
// the old one for the new model.
void remove_old_cmatrix() {
  if (std::remove(kCmatrixName) == 0 || errno == ENOENT) return;
  const int err = errno;
  refuse(kCmatrixName, ": cannot remove the damping matrix left by an earlier run (", std::strerror(err),
         "); the damping program was not started");
}

// Step 2: the damping program, in this working folder; its exit status is
// not used: what counts is the matrix it leaves.
void run_damping() { (void)platform::run_command(kDampingCommand); }

// Step 3: the damping matrix from the working folder, one read per row.
void read_cmatrix(dmatrix& cdamp, int n) {
  open_unit(kUnitCmatrix, kCmatrixName);
  rdmatl(kUnitCmatrix, cdamp, n);
  close_unit(kUnitCmatrix);
}

// Step 4: the same matrix into the result folder, one write per row.
void write_result_cmatrix(std::string_view soldir, const dmatrix& cdamp, int n) {
  open_unit(kUnitCmatrixResult, solname(soldir, kCmatrixName));
  wrmatl(kUnitCmatrixResult, cdamp, n, n);
  close_unit(kUnitCmatrixResult);
}

}  // namespace

void handoff_damping(int damptype, double zeta, std::string_view soldir, dmatrix& cdamp, int n) {
  write_control(damptype, zeta);
  remove_old_cmatrix();
  run_damping();
  read_cmatrix(cdamp, n);
  write_result_cmatrix(soldir, cdamp, n);
}

}  // namespace kelmo

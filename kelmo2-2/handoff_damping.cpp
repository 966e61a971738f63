#include "handoff_damping.h"

#include <string>

#include "matfiles.h"
#include "outside.h"
#include "phases.h"
#include "records.h"

namespace kelmo {

namespace {

// The control file "C": DAMPTYPE, ZETA and MODESET, one record each,
// rewritten from its start.
void write_control(int damptype, double zeta) {
  open_unit(kUnitControl, kControlName);
  ldwrite(kUnitControl, damptype);
  ldwrite(kUnitControl, zeta);
  ldwrite(kUnitControl, kModeSet);
  close_unit(kUnitControl);
}

// Removes the damping matrix of an earlier run from the working folder, so
// that the old one is never taken for the new model.
void remove_old_cmatrix() {
  remove_left_over(kCmatrixName, "damping matrix left by an earlier run", "damping program");
}

// The damping program, in this working folder. A status other than
// 0 ends the run before its matrix is read, so the result-folder "CMATRIX"
// keeps its earlier content.
void run_damping() { run_outside_program(kDampingCommand, kCmatrixName); }

// The damping matrix from the working folder, one read per row: finite
// values, and nothing but blank records after the N rows.
void read_cmatrix(dmatrix& cdamp, int n) {
  open_outside_matrix(kUnitCmatrix, kCmatrixName);
  rdmatl(kUnitCmatrix, cdamp, n);
  expect_end_of_matrix(kUnitCmatrix, n);
  close_unit(kUnitCmatrix);
}

// The same matrix for the result folder, one write per row, as a
// replacement: the earlier matrix stays until the run has closed every other
// file without error (close_all_units).
void write_result_cmatrix(std::string_view soldir, const dmatrix& cdamp, int n) {
  open_replacement(kUnitCmatrixResult, solname(soldir, kCmatrixName));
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

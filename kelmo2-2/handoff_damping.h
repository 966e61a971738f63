// The damping hand-off of Kelmo2-2: the control file "C" for the damping
// program, the run of that program, and the damping matrix it leaves in the
// working folder copied into the result folder, where Kelmo3 reads it.
#pragma once

#include <string_view>

#include "dmatrix.h"
#include "units.h"

namespace kelmo {

inline constexpr const char* kControlName = "C";
inline constexpr const char* kCmatrixName = "CMATRIX";
// The command text that starts the damping program.
inline constexpr const char* kDampingCommand = "DAMPING ";
// The third value of "C". The damping program fits its frequencies to the
// first mode set (eigenvalues 1, 4, 7) for exactly 1.0 and to the second set
// (2, 5, 8) for any other value; the hand-off always asks for the first.
inline constexpr double kModeSet = 1.0;

// Writes "C" (DAMPTYPE, ZETA and MODESET, one record each), runs the damping
// program and waits for it, reads its N x N damping matrix from the working
// folder's "CMATRIX" into cdamp (at least n x n) and writes it for the
// result folder, one list-written statement per row, as the pending
// replacement of solname(soldir, "CMATRIX") (open_replacement): the result
// takes its name only when the run then closes every unit without error
// (close_all_units), and a failure report removes it.
//
// A "CMATRIX" left in the working folder by an earlier run is removed before
// the damping program starts; one that cannot be removed ends the run
// (status 127) before damping is started. A damping program that ends with a
// status other than 0, or cannot be found or started, ends the run with a
// report naming the command and the status (status 127). A damping program
// that reports success but leaves no complete matrix ends the run with the
// record layer's report on unit 151; one that holds a value that is not
// finite, or more than N x N values (a matrix of another model), ends the
// run with a report naming "CMATRIX" and the record (status 127). In each
// case the result-folder "CMATRIX" keeps its content.
void handoff_damping(int damptype, double zeta, std::string_view soldir, dmatrix& cdamp, int n);

}  // namespace kelmo

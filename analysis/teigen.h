// The eigen step of Kelmo3 and Kelmo2-2: all eigenvalues and eigenvectors of
// the condensed system matrix, sorted by ascending modulus, written to the
// result-folder "Mode" file.
#pragma once

#include "dmatrix.h"
#include "units.h"

namespace kelmo {

// The eigen step on A = MTT^-1 KC (N x N, destroyed). N comes from "NDOF",
// the paths from "PATHSOL" records 1 to 5. Prints the solver's status as
// "RETURN CODE ON HEQRVD = " and five characters on standard output, opens
// "$A$" on unit 101 and leaves it open and untouched, and writes "Mode":
// a blank record, the N eigenvalues' real parts, a blank record, and the
// entries "U(", i, ",", j, ") =", (VR(i, j), 0) for i outer and j inner.
// After a successful solve, eigenvalues that agree to within rounding (a
// building alike in x and y) are grouped, and each group of two or more
// gets real eigenvectors that span its eigenspace, orthogonal through MTT
// (closemodes); every other eigenvalue and vector is the solver's.
// "Mode" is written in full whatever the status; after a failed solve every
// value in it is zero.
//   Reads     A (the run state's AM: N x N, leading dimension >= N); MTT
//             (its diagonal, the floor masses) and KC (the condensed
//             stiffness), each at least N x N; "NDOF" for N.
//   Writes    A, destroyed by the solver.
//   Creates   its own workspace and eigenvector arrays, released on return.
//   Files     "NDOF" (109) and "PATHSOL" (102), read and closed; "$A$"
//             (101), opened and left open to the end of the run; "Mode"
//             (103), rewritten from its start and closed before the return.
void teigen(dmatrix& A, const dmatrix& MTT, const dmatrix& KC);

}  // namespace kelmo

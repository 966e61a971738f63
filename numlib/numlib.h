// The numerical library: dense eigen-solution of a real general matrix,
// matrix inversion, LU solvers with row equilibration and least squares.
//
// Calling style of every routine: arguments by reference or pointer with
// explicit orders and leading dimensions; matrices stored column by column,
// element (i, j) counted from 1 at position (j - 1) * LD + (i - 1); every
// array, workspace included, supplied by the caller; the integer status
// last (0 success, 30000 invalid arguments, 20000 numerical failure of the
// least-squares routines, 1..N the failing row or step).
#pragma once

#include <complex>

namespace kelmo::numlib {

inline constexpr int kOk = 0;
inline constexpr int kInvalidArguments = 30000;
inline constexpr int kNumericalFailure = 20000;

// ---- Eigen-solution (heqrvd, srtvdd, sortdi) ----------------------------

// ---- Inversion, LU solvers, equilibration, least squares ----------------

}  // namespace kelmo::numlib

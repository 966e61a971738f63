// The two matrix inverses of the damping program: a 3 x 3 inverse by
// cofactors for the frequency fit, and a Gauss-Jordan inverse of order N for
// the mass matrix. Neither reads or writes a file nor allocates memory.
#pragma once

#include <span>

namespace kelmo {

// Inverse of a 3 x 3 matrix by cofactors, or nine zeros when the matrix is
// nearly singular.
//
// Arguments
//   a     (input) 3 x 3, column by column (leading dimension 3). Unchanged.
//   ainv  (output) 3 x 3, column by column. The inverse of a, or nine zeros
//         when |det(a)| <= 1.0e-10.
//   ok    (output) true when ainv holds the inverse; false when the
//         determinant has magnitude at most 1.0e-10. A NaN determinant is
//         not caught by the test: ainv then holds NaNs and ok is true.
//
// The cofactor matrix of the latest successful call is kept in storage of
// the routine's own, so the routine is not re-entrant.
void m33inv(std::span<const double, 9> a, std::span<double, 9> ainv, bool& ok);

// Inverse of an n x n matrix by Gauss-Jordan elimination with row exchanges.
// Every row operation is applied to a and b together, taking [a | I] to
// [I | a^-1].
//
// Arguments
//   a  (input/output) n x n, column by column, leading dimension exactly n.
//      On entry the matrix to invert; on exit the identity whenever every
//      pivot met is finite and non-zero. A caller that still needs the
//      matrix passes a copy.
//   b  (output) n x n, column by column, leading dimension exactly n, an
//      array distinct from a. On exit the inverse of a; its earlier content
//      is overwritten.
//   n  (input) the order. For n < 1 neither array is touched.
//
// Pivoting: in column i the pivot is the entry of largest magnitude among
// rows i..n (the earlier row on equal magnitudes, never a NaN); rows are
// exchanged only when that magnitude is strictly greater than that of the
// diagonal entry. Nothing is detected or reported: a singular matrix or a
// zero pivot leaves infinities or NaNs in both arrays.
void matrixinv(double* a, double* b, int n);

}  // namespace kelmo

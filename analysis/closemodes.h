// Modes whose eigenvalues agree to within rounding. A building alike in x and
// y has pairs of equal eigenvalues; the general eigen-solver computes every
// vector of such a pair from the same eigenvalue, and nothing keeps the
// vectors apart (it may even return the pair as a complex pair whose
// imaginary parts are rounding). closemodes replaces each such group by real
// vectors that span its eigenspace, orthogonal through the floor masses.
#pragma once

namespace kelmo {

// Relative width of a group: two eigenvalues next to each other in the
// ascending order belong to one group when their real parts differ by at
// most kCloseModes * max(|la|, |lb|, kCloseFloor * the largest |l|) and both
// imaginary parts are below that bound.
inline constexpr double kCloseModes = 1.0e-6;
inline constexpr double kCloseFloor = 1.0e-9;

// closemodes: for the eigen-solution of A = MTT^-1 KC, sorted by ascending
// modulus, groups the eigenvalues that agree to within rounding and gives
// each group of two or more real eigenvectors. The symmetric problem
// S = MTT^-1/2 KC MTT^-1/2 is reduced once to tridiagonal form T (at the
// first group, in order N^3); for each group, inverse iteration with
// T - s I at the group's eigenvalue (order N per solve, as many solves as
// the distance of the other eigenvalues asks), from start vectors
// orthogonalised against the group's earlier ones (the solver's vectors,
// which may be parallel, are not used), then a Rayleigh-Ritz step with T on
// the group's basis, whose Ritz values, and Ritz vectors carried back to
// the problem's coordinates, replace the group's eigenvalues and vectors.
// Groups of one eigenvalue, and a complex pair whose imaginary parts lie
// above the bound, are not touched. Calling style of the numerical
// library: arguments by reference or pointer, matrices column by column,
// the caller's workspace, the status last.
//
// N      (in) order of the problem; N <= 1 returns at once with IER = 0.
// ER     (in/out) N: real parts of the eigenvalues in ascending order of
//        modulus; a group's entries become its Ritz values, ascending.
// EI     (in/out) N: imaginary parts; zero for a group's entries.
// VR     (in/out) LDV x N: eigenvectors, column k for eigenvalue k; a
//        group's columns become its Ritz vectors, each of unit Euclidean
//        length, their sign as computed.
// VI     (in/out) LDV x N: imaginary parts of the vectors; zero in a group's
//        columns.
// LDV    (in) leading dimension of VR and VI, N <= LDV.
// KC     (in) LDK x N: the condensed stiffness (symmetric to rounding; its
//        symmetric part is used).
// LDK    (in) leading dimension of KC, N <= LDK.
// MTT    (in) LDM x N: the floor mass block; only its diagonal is read (the
//        block is diagonal).
// LDM    (in) leading dimension of MTT, N <= LDM.
// WORK   (workspace) 4 N^2 + 9 N reals.
// IWORK  (workspace) N integers.
// IER    (out) 0     success: every group of two or more replaced (also
//                    when there is none);
//              1     a diagonal entry of MTT is not positive: nothing is
//                    changed;
//              2     KC holds a value that is not finite (every group is
//                    left as it was given), or no independent vector was
//                    found for a group (that group is left as it was
//                    given, the others are replaced);
//              30000 LDV, LDK or LDM below N; nothing is changed.
void closemodes(const int& N, double* ER, double* EI, double* VR, double* VI, const int& LDV,
                const double* KC, const int& LDK, const double* MTT, const int& LDM, double* WORK,
                int* IWORK, int& IER);

}  // namespace kelmo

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

// heqrvd: all eigenvalues and, on request, eigenvectors of a real general
// matrix. Reduces A to upper Hessenberg form H by stabilised elementary
// similarity transformations, finds the eigenvalues by the double-shift QR
// iteration on H, optionally sorts them by modulus, and computes eigenvectors
// by inverse iteration on H followed by the back-transformation to A.
// Not re-entrant: the sort works in static storage.
//
// A     (in, destroyed) LDA x N. On return with IER = 0 and NVEC > 0: H on
//       and above the subdiagonal, the reduction's multipliers below it;
//       with NVEC = 0: H as the QR iteration left it.
// LDA   (in) leading dimension of A, VR and VI; N <= LDA.
// N     (in) order of the matrix, N >= 3.
// ER    (out) N: real parts of the eigenvalues. Complex-conjugate pairs stand
//       positive imaginary part first in adjacent positions, except where a
//       sort of N > 16 values has separated them or swapped their order.
// EI    (out) N: imaginary parts, same order. Its storage is the sort's
//       integer workspace meanwhile.
// VR    (out) LDA x (N + 1): real parts of eigenvectors 1 to NVEC, each of
//       unit Euclidean length (a complex one counting both parts).
// VI    (out) LDA x (N + 1): imaginary parts in the same columns (zero for
//       a real eigenvalue); workspace of inverse iteration meanwhile.
//       Layout of a conjugate pair in positions k and p: VR(:, p) = VR(:, k),
//       VI(:, p) = -VI(:, k), the vector of the member with positive
//       imaginary part having +VI. Both columns are written when either
//       position is at most NVEC, so with the usual adjacent layout column
//       NVEC + 1 receives the second member's vector when eigenvalue NVEC is
//       a first member.
// NVEC  (in) number of eigenvectors, 0 <= NVEC <= N: those of eigenvalues 1
//       to NVEC of the final order; 0 = eigenvalues only (VR, VI untouched).
// EPS   (in) relative tolerance, > 0; values below 2e-16 act as 2e-16.
// W1    (workspace) 2 * N integers.
// W2    (workspace) N complex values.
// IER   (in) sort request: 0 = order of the diagonal blocks, > 0 =
//       descending modulus, < 0 = ascending modulus.
//       (out) 0     success;
//             1     the matrix is zero; nothing else written, A unchanged;
//             2     more than 100 * N QR sweeps would be needed; ER, EI and
//                   VR unchanged, A, W1, W2 (and VI when NVEC > 0) hold
//                   intermediate values;
//             30000 N < 3, N > LDA, NVEC < 0, NVEC > N or EPS <= 0; nothing
//                   else written.
void heqrvd(double* A, const int& LDA, const int& N, double* ER, double* EI, double* VR,
            double* VI, const int& NVEC, const double& EPS, int* W1, std::complex<double>* W2,
            int& IER);

// srtvdd: sorts N real keys and permutes the columns of X alike: afterwards
// column j of X holds what column P(j) held, P(j) being the position before
// the sort of the key now at position j. Not re-entrant (calls sortdi).
//
// N     (in) number of keys and of columns, N >= 1.
// KEY   (in/out) N: the keys, sorted in place.
// X     (in/out) LDX x N: rows 1 to M of the columns are permuted; other
//       rows are not touched.
// LDX   (in) leading dimension of X.
// M     (in) number of rows moved, 1 <= M <= LDX.
// IW    (workspace) N integers; ends as 1, 2, ..., N.
// WORK  (workspace) M reals: one column of X.
// IORD  (in) 0 = ascending, any other value = descending.
//       (out) 0 success; 30000 when N <= 0, M <= 0 or M > LDX (nothing
//       else changed).
void srtvdd(const int& N, double* KEY, double* X, const int& LDX, const int& M, int* IW,
            double* WORK, int& IORD);

// sortdi: sorts N real keys in place, moving the entries of the companion
// array IDX with their keys: a companion array that starts as 1, ..., N ends
// as the sorting permutation. Quicksort with median-of-three pivots and
// straight insertion for segments of at most 16 entries, so the sort is
// stable for N <= 16 (equal keys keep their order, descending too). Keys
// 0.0 and -0.0 compare equal. Not re-entrant: the stacks of waiting
// segments are static.
//
// N     (in) number of keys.
// KEY   (in/out) N: the keys.
// IDX   (in/out) N: the companion values; not initialised here.
// IORD  (in) 0 = ascending, any other value = descending.
//       (out) 0 success (also for N = 1, where nothing else changes);
//       30000 when N <= 0 (nothing else changed).
void sortdi(const int& N, double* KEY, int* IDX, int& IORD);

// ---- Inversion, LU solvers, equilibration, least squares ----------------

// Largest order that minvd accepts: the length of its static pivot list.
inline constexpr int kMinvdMaxOrder = 1000;

// minvd: replaces a real square matrix by its inverse: Crout factorisation
// with partial pivoting, inverses of the triangular factors, their product,
// and the row exchanges undone as column exchanges. Not re-entrant: the
// pivot rows are kept in a static list of kMinvdMaxOrder 16-bit entries.
//
// A     (in/out) LDA x N: the matrix; its inverse when IER = 0.
// LDA   (in) leading dimension of A, N <= LDA.
// N     (in) order, 1 <= N <= kMinvdMaxOrder.
// EPS   (in) absolute pivot threshold, > 0 (a pivot of magnitude EPS passes).
// IER   (out) 0     success;
//             30000 N < 1, N > 1000, N > LDA, EPS <= 0 or EPS not a number;
//                   nothing else written;
//             k     the largest candidate pivot of step k is below EPS in
//                   magnitude; A is partly transformed (columns 1 to k - 1
//                   factored, column k updated, the rest as on entry) and
//                   holds no inverse.
void minvd(double* A, const int& LDA, const int& N, const double& EPS, int& IER);

// invert: replaces a real square matrix by its inverse by Gauss-Jordan
// elimination with complete pivoting (among equal magnitudes the last
// candidate in row-major order). No status, no tolerance: a singular matrix
// gives infinities and not-a-number values.
//
// A     (in/out) LDA x N: the matrix, replaced by its inverse.
// IW    (workspace) N integers; ends as 1, 2, ..., N. Untouched when N = 1.
// W     (workspace) N reals: the pivot row of a step. Untouched when N = 1.
// N     (in) order; N < 1 returns with nothing changed.
// LDA   (in) leading dimension of A; the caller ensures N <= LDA.
void invert(double* A, int* IW, double* W, const int& N, const int& LDA);

// leqlud: solves A X = B for a real N x N matrix by Crout's LU
// factorisation with partial pivoting (uppermost row among equal
// magnitudes), or solves only with the factors of an earlier call.
//
// A     (in/out) LDA x N: the matrix; after factorising P A = L U with U on
//       and above the diagonal and the multipliers of the unit lower L below
//       it with their sign reversed (A(i, k) = -L(i, k)).
// LDA   (in) leading dimension of A.
// N     (in) order, 2 <= N <= LDA.
// B     (in/out) LDB x M: the right-hand sides; the solutions when IER = 0.
// LDB   (in) leading dimension of B, N <= LDB (also when M = 0).
// M     (in) number of right-hand sides, >= 0; 0 = factorise only.
// DET   (in) non-zero requests the determinant.
//       (out) the determinant after factorising, 1 after a solve-only
//       call; 0 when not requested.
// IP    (out/in) N: IP(k), k <= IP(k) <= N, is the row exchanged with row k
//       at step k; written when factorising, read when solving only.
// EPS   (in) absolute pivot threshold, > 0 (a pivot of magnitude EPS passes).
// IER   (in) 0 = factorise, then solve; any other value = solve only with
//       the factors in A and IP. Set it before every call.
//       (out) 0     success;
//             30000 N < 2, N > LDA, N > LDB, M < 0, EPS <= 0, EPS not a
//                   number, or (solve only) an IP(k) outside k..N; nothing
//                   else written;
//             k     the largest candidate pivot of column k is below EPS in
//                   magnitude: columns 1 to k - 1 and IP(1..k-1) hold their
//                   factors, column k its updated values, DET the signed
//                   product of the first k - 1 pivots (or 0); B untouched.
void leqlud(double* A, const int& LDA, const int& N, double* B, const int& LDB, const int& M,
            double& DET, int* IP, const double& EPS, int& IER);

// leqlub: leqlud in complex arithmetic (A, B, DET complex, EPS real; the
// pivot magnitude is the modulus; quotients by Smith's method). Arguments
// and status as for leqlud; a DET of non-zero modulus requests the
// determinant.
void leqlub(std::complex<double>* A, const int& LDA, const int& N, std::complex<double>* B,
            const int& LDB, const int& M, std::complex<double>& DET, int* IP, const double& EPS,
            int& IER);

// mnormd: equilibrates the rows of a real matrix by powers of two: row i,
// columns 1 to M, is divided by S(i) = 2^e, e = log2(r) truncated toward
// zero, r the largest |A(i, j)| over the first N columns.
//
// A     (in/out) LDA x M: the matrix, scaled row by row.
// LDA   (in) leading dimension of A, N <= LDA.
// N     (in) number of rows, >= 2; also the number of columns that measure a
//       row.
// M     (in) number of columns scaled, M >= N.
// S     (out) N: the scale of each row.
// IER   (out) 0     success;
//             30000 N < 2, N > LDA or N > M; nothing else written;
//             i     row i is zero in its first N columns: rows 1 to i - 1
//                   scaled and S(1..i-1) set, the rest unchanged.
void mnormd(double* A, const int& LDA, const int& N, const int& M, double* S, int& IER);

// mnormb: mnormd for a complex matrix; an element's magnitude is |real
// part| + |imaginary part| and both parts are scaled; S is real. Arguments
// and status as for mnormd.
void mnormb(std::complex<double>* A, const int& LDA, const int& N, const int& M, double* S,
            int& IER);

// lsmnd: minimum-norm least-squares solution of A X = B for a real M x N
// matrix, for the numerical rank decided by RTOL, through the singular value
// decomposition A = U diag(S) V^T (Householder bidiagonalisation with U
// applied to B at once, implicitly shifted QR on the bidiagonal form; U is
// never formed). L = min(M + 1, N) is the order of the bidiagonal form.
//
// A     (in/out) LDA x N: the matrix; out: row j (columns 1 to N) holds
//       column j of V, the right singular vector of S(j), j = 1 to L; for
//       M > N rows N + 1 to M keep parts of the column reflections.
// LDA   (in) leading dimension of A, M <= LDA, and M + 1 <= LDA when M < N.
// M     (in) number of rows (equations), >= 1.
// N     (in) number of columns (unknowns), >= 1.
// B     (in/out) LDB x K: the right-hand sides in rows 1 to M; out: the
//       solutions in rows 1 to N (for M > N rows N + 1 to M hold the
//       reflected right-hand side). When M < N, row M + 1 is cleared first:
//       it is the zero row of the square bidiagonal system.
// LDB   (in) leading dimension of B, max(M, N) <= LDB.
// K     (in) number of right-hand sides, >= 1.
// S     (out) L: singular values, S(1) to S(min(M, N)) non-increasing;
//       S(M + 1) = 0 when M < N.
// RTOL  (in) relative rank tolerance: values at most RTOL * S(1) are
//       dropped; RTOL <= 0 (or not a number) selects 16 * dmach * S(1).
// W     (workspace) L reals; out: (U^T b)(j) / S(j), j = 1 to the rank, of
//       the last right-hand side.
// IER   (out) 0     success (the zero matrix has the zero solution);
//             20000 a singular value did not converge in 30 QR sweeps, or
//                   the matrix holds infinities or NaNs; no solution formed;
//             30000 K <= 0, M <= 0, N <= 0, M > LDA, M + 1 > LDA with
//                   M < N, or max(M, N) > LDB; nothing else written.
void lsmnd(double* A, const int& LDA, const int& M, const int& N, double* B, const int& LDB,
           const int& K, double* S, const double& RTOL, double* W, int& IER);

// dmach: the machine epsilon, 2^-52 for IEEE doubles: found by halving on
// the first call and kept in static storage; X is not used. The first call
// must not run concurrently with another.
double dmach(const double& X);

// leqlsd: least squares A x = b (M >= N) or the minimum-norm solution of
// A^T x = b, by Householder QR factorisation of A without column pivoting;
// later calls can reuse the factors.
//
// A     (in/out) LDA x N: the M x N matrix, or (|MODE| >= 2) the factors of
//       an earlier call; out: reflection vector u_k in rows k to M of column
//       k, the rest of R above the diagonal.
// LDA   (in) leading dimension of A, M <= LDA.
// M     (in) number of rows, N <= M.
// N     (in) number of columns, >= 1.
// B     (in/out) LDB x K, one right-hand side per column. MODE >= 0: b in
//       rows 1 to M; out: x in rows 1 to N, the components of Q^T b that x
//       cannot match in rows N + 1 to M. MODE < 0: b in rows 1 to N; out:
//       the least-norm x in rows 1 to M.
// LDB   (in) leading dimension of B, M <= LDB.
// K     (in) number of right-hand sides; <= 0: nothing solved.
// EPS   (in) relative rank tolerance; below 2.0e-16 (or not a number)
//       counts as 2.0e-16. The absolute tolerance is EPS times the largest
//       column sum of |A|.
// W     (out) K: MODE >= 0 the residual norm |b - A x| (0 when M = N);
//       MODE < 0 the norm of x.
// D     (out/in) N: the diagonal of R; written when factorising, read when
//       reusing.
// MODE  (in) 0 or 1: factorise, least squares; -1: factorise, transposed;
//       >= 2: reuse, least squares; <= -2: reuse, transposed.
// IER   (out) 0     success (also when K <= 0);
//             20000 a diagonal entry of R is below the tolerance: a column
//                   dependent on those before it (the last one of a square
//                   matrix included), or the zero matrix; columns before it
//                   hold their factors, B and W untouched;
//             30000 N <= 0, M < N, M > LDA or M > LDB; nothing else written.
void leqlsd(double* A, const int& LDA, const int& M, const int& N, double* B, const int& LDB,
            const int& K, const double& EPS, double* W, double* D, const int& MODE, int& IER);

}  // namespace kelmo::numlib

// The time-history phase: the ground record, the load history "FT", the
// damping matrix, Newmark's constant-average-acceleration integration with
// the effective matrix inverted by the outside program, and the displacement
// and restoring-force histories.
//
// Kelmo3 and Kelmo2-1 run the same phase and differ only in what it opens
// and where the damping matrix comes from (ThistVariant):
//   Kelmo3    thist(rs, ThistVariant::damped, th);
//   Kelmo2-1  thist(rs, ThistVariant::undamped, th);
// Kelmo2-2 runs none of it: it reads "DampingParameters" on its own
// (read_damping_parameters) with the same units and paths.
#pragma once

#include "dmatrix.h"
#include "matfiles.h"
#include "records.h"
#include "units.h"

namespace kelmo {

struct RunState;

enum class ThistVariant {
  // Kelmo3: reads "DampingParameters" (values unused) and the damping
  // matrix from the result-folder "CMATRIX".
  damped,
  // Kelmo2-1: opens neither "DampingParameters" nor "CMATRIX"; the damping
  // matrix is zero.
  undamped,
};

// "PATHSOL" records that the phase opens.
inline constexpr int kPathGroundRecord = 6;
inline constexpr int kPathDampingParameters = 7;
inline constexpr int kPathYHB = 15;
inline constexpr int kPathFT = 16;
inline constexpr int kPathDisplacementHistory = 17;
inline constexpr int kPathFHT1 = 26;

// The phase's values and arrays. The arrays are allocated by the phase and
// stay until the end of the run (release()).
struct ThistState {
  int damptype = 0;  // DAMPTYPE, from "DampingParameters" (not used here)
  double zeta = 0.0; // ZETA, from "DampingParameters" (not used here)
  int nt = 0;        // NT, number of time points
  double dt = 0.0;   // DT, time step

  dmatrix ph;     // load history, N x NT
  dmatrix mr;     // MTT RINF, N x 1
  dmatrix rinf;   // influence values, N x 1
  dmatrix ag;     // ground accelerations, 1 x NT
  dmatrix cdamp;  // damping matrix, N x N
  dmatrix b1v, b2a, b3u, res;  // work vectors of one step, N x 1
  dmatrix u0, v0, a0;          // initial state, N x 1
  dmatrix ucur, vcur, acur;    // state of the current time point, N x 1
  dmatrix unew, vnew, anew;    // state of the next time point, N x 1
  dmatrix uh;     // displacement history, N x NT
  dmatrix fh;     // restoring-force history, N x NT
  dmatrix eff;    // effective matrix, then its inverse, N x N
  dmatrix b1, b2, b3;  // Newmark matrices, N x N

  void release() noexcept;
};

// The whole phase. The set-up opens the files, reads "DampingParameters"
// (damped only), NT and DT, and allocates the arrays; then come the initial
// state and ground accelerations, "FT", CDAMP, the Newmark matrices and
// their inverse, the steps, and the two histories. A ground record with
// NT < 1 is refused (exit status 127): the displacement history needs the
// initial state as its first column.
//   Reads     NTT (as N), KC, MTT, SOLPATH (records 6, 7, 15, 16, 17, 26),
//             SOLDIR.
//   Writes    every member of th (damptype and zeta with damped only).
//   Creates   the arrays of th: ph, uh, fh (N x NT), ag (1 x NT), cdamp,
//             eff, b1, b2, b3 (N x N), the N x 1 vectors.
//   Releases  STFMAT (already released by the condensation in the programs).
//   Files     the ground record (800), read and closed; "DampingParameters"
//             (805, damped only), read and closed; "Y-HB" (810), emptied at
//             its open and left open unwritten; "FT" (820), "Y-HT1_..."
//             (830) and "F-HT1" (840), emptied at their open, written and
//             closed; the result-folder "CMATRIX" (151, damped only), read
//             and closed, refused (exit status 127) when it holds a value
//             that is not finite or more than N x N values; the exchange
//             files of the outside program (4) for the effective matrix.
void thist(RunState& rs, ThistVariant variant, ThistState& th);

// The end of a run after the time-history phase (Kelmo3, Kelmo2-1): the
// arrays released, the console banner, the log banner with N + 1, and the
// normal stop.
[[noreturn]] void endrun(RunState& rs, ThistState& th);

// y = A x for a column-major n x n matrix A with leading dimension lda,
// each y(i) summed over ascending j from zero. The step's matrix-vector
// product.
void matvec(int n, const double* a, int lda, const double* x, double* y) noexcept;

// The integration: UH(., 1) = U0, then the steps to time points 2..NT,
// each with its log entry "STEP", k. Needs the Newmark matrices, EFF
// inverted and the initial state in place.
void integrate(ThistState& th, int n);

// Writes rows 1..n of an n x nt history on unit u, one fixed-form
// statement per row (wrmatf's records), reading the history in cache-line
// order.
void write_history(Unit u, const dmatrix& h, int n, int nt, const RowLayout& layout);

}  // namespace kelmo

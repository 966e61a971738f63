// The time-history phase.
//
// The equations of motion MTT a + CDAMP v + KC u = P are integrated with
// Newmark's method in acceleration form (gamma = 1/2, beta = 1/4):
//   EFF a' = P - B1 v - B2 a - B3 u,
//   EFF = MTT + DT/2 CDAMP + DT^2/4 KC,  B1 = CDAMP + DT KC,
//   B2 = DT/2 CDAMP + DT^2/4 KC,         B3 = KC,
//   u' = u + DT v + DT^2/2 (a + a')/2,   v' = v + DT (a + a')/2,
// with EFF inverted once by the outside program. The acceleration of the
// first time point is the one the ground record gives.
#include "thist.h"


#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "extinv.h"
#include "handoff.h"
#include "inputcheck.h"
#include "matfiles.h"
#include "numfmt.h"
#include "phases.h"
#include "records.h"
#include "runlog.h"
#include "runstate.h"

namespace kelmo {

void ThistState::release() noexcept {
  for (dmatrix* m : {&ph, &mr, &rinf, &ag, &cdamp, &b1v, &b2a, &b3u, &res, &u0, &v0, &a0, &ucur, &vcur,
                     &acur, &unew, &vnew, &anew, &uh, &fh, &eff, &b1, &b2, &b3})
    m->release();
}

// ---- Products -----------------------------------------------------------------
//
// Both products sum every entry over ascending j starting from zero, with
// separate multiplications and additions, so that their results do not
// depend on the processor they run on. Rows are taken in blocks whose
// running sums stay in vector registers while the block runs down the
// columns; the last block of a matrix overlaps the one before it instead of
// leaving a remainder, which gives the same sums. The kernels are built for
// the baseline instruction set and for AVX2, chosen when the program runs.

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define KELMO_TH_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KELMO_TH_KERNEL
#endif

namespace {

#if defined(__GNUC__)
using v4d = double __attribute__((vector_size(32)));
#endif

// Rows of a matrix-vector block; rows and columns of a restoring-force block.
constexpr int kMvRows = 16;
constexpr int kRfRows = 8;
constexpr int kRfCols = 4;

// y = A x on a small matrix, one row at a time.
void matvec_rows(int first, int n, const double* a, std::size_t ld, const double* x, double* y) noexcept {
  for (int i = first; i < n; ++i) {
    double sum = 0.0;
    const double* p = a + i;
    for (int j = 0; j < n; ++j, p += ld) sum += *p * x[j];
    y[i] = sum;
  }
}

}  // namespace

KELMO_TH_KERNEL
void matvec(int n, const double* a, int lda, const double* x, double* y) noexcept {
  const std::size_t ld = static_cast<std::size_t>(lda);
#if defined(__GNUC__)
  if (n >= kMvRows) {
    for (int i0 = 0;; i0 += kMvRows) {
      if (i0 + kMvRows > n) i0 = n - kMvRows;
      v4d s0 = {}, s1 = {}, s2 = {}, s3 = {};
      const double* p = a + i0;
      for (int j = 0; j < n; ++j, p += ld) {
        v4d c0, c1, c2, c3;
        std::memcpy(&c0, p, sizeof c0);
        std::memcpy(&c1, p + 4, sizeof c1);
        std::memcpy(&c2, p + 8, sizeof c2);
        std::memcpy(&c3, p + 12, sizeof c3);
        const double xj = x[j];
        s0 += c0 * xj;
        s1 += c1 * xj;
        s2 += c2 * xj;
        s3 += c3 * xj;
      }
      std::memcpy(y + i0, &s0, sizeof s0);
      std::memcpy(y + i0 + 4, &s1, sizeof s1);
      std::memcpy(y + i0 + 8, &s2, sizeof s2);
      std::memcpy(y + i0 + 12, &s3, sizeof s3);
      if (i0 + kMvRows == n) return;
    }
  }
#endif
  matvec_rows(0, n, a, ld, x, y);
}

namespace {

// F(., 0 .. kRfCols - 1) = KC U(., 0 .. kRfCols - 1) for the columns of U and
// F at u and f (leading dimension ld).
KELMO_TH_KERNEL
void restoring_block(int n, const double* kc, std::size_t ldk, const double* u, double* f,
                     std::size_t ld) noexcept {
#if defined(__GNUC__)
  if (n >= kRfRows) {
    for (int i0 = 0;; i0 += kRfRows) {
      if (i0 + kRfRows > n) i0 = n - kRfRows;
      v4d s[kRfCols][2] = {};
      const double* p = kc + i0;
      for (int j = 0; j < n; ++j, p += ldk) {
        v4d c0, c1;
        std::memcpy(&c0, p, sizeof c0);
        std::memcpy(&c1, p + 4, sizeof c1);
#pragma GCC unroll 4
        for (int c = 0; c < kRfCols; ++c) {
          const double ujc = u[static_cast<std::size_t>(c) * ld + j];
          s[c][0] += c0 * ujc;
          s[c][1] += c1 * ujc;
        }
      }
      for (int c = 0; c < kRfCols; ++c) {
        double* fc = f + static_cast<std::size_t>(c) * ld + i0;
        std::memcpy(fc, &s[c][0], sizeof s[c][0]);
        std::memcpy(fc + 4, &s[c][1], sizeof s[c][1]);
      }
      if (i0 + kRfRows == n) return;
    }
  }
#endif
  for (int c = 0; c < kRfCols; ++c)
    matvec_rows(0, n, kc, ldk, u + static_cast<std::size_t>(c) * ld, f + static_cast<std::size_t>(c) * ld);
}

// FH = KC UH.
void restoring_forces(int n, int nt, const dmatrix& kc, const dmatrix& uh, dmatrix& fh) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const std::size_t ldk = static_cast<std::size_t>(kc.ld());
  int k = 1;
  for (; k + kRfCols - 1 <= nt; k += kRfCols) restoring_block(n, kc.data(), ldk, uh.col(k), fh.col(k), ld);
  for (; k <= nt; ++k) matvec(n, kc.data(), kc.ld(), uh.col(k), fh.col(k));
}

}  // namespace

// A row of a column-major history lies with a stride of n values, one cache
// line per value. wrmatf lays large files out a block of rows at a time,
// going down the columns, on several threads, and writes the records in
// order; the history is so read about once, in its own order.
void write_history(Unit unit, const dmatrix& h, int n, int nt, const RowLayout& layout) {
  wrmatf(unit, h, n, nt, layout);
}

namespace {

// The Newmark matrices of step size dt.
void newmark_matrices(int n, double dt, const dmatrix& mtt, const dmatrix& kc, ThistState& th) {
  const double half_dt = dt * 0.5;
  const double quarter_dt2 = dt * dt * 0.25;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      const double c = th.cdamp(i, j);
      const double k = kc(i, j);
      th.eff(i, j) = mtt(i, j) + half_dt * c + quarter_dt2 * k;
      th.b1(i, j) = c + dt * k;
      th.b2(i, j) = half_dt * c + quarter_dt2 * k;
      th.b3(i, j) = k;
    }
  }
}

}  // namespace

// ---- Integration --------------------------------------------------------------

void integrate(ThistState& th, int n) {
  const int nt = th.nt;
  const double dt = th.dt;
  const double half_dt2 = dt * dt / 2;
  double* ucur = th.ucur.data();
  double* vcur = th.vcur.data();
  double* acur = th.acur.data();
  double* unew = th.unew.data();
  double* vnew = th.vnew.data();
  double* anew = th.anew.data();
  double* b1v = th.b1v.data();
  double* b2a = th.b2a.data();
  double* b3u = th.b3u.data();
  double* res = th.res.data();

  std::copy_n(ucur, n, th.uh.col(1));
  for (int k = 2; k <= nt; ++k) {
    wrlog("STEP", k);
    matvec(n, th.b1.data(), th.b1.ld(), vcur, b1v);
    matvec(n, th.b2.data(), th.b2.ld(), acur, b2a);
    matvec(n, th.b3.data(), th.b3.ld(), ucur, b3u);
    const double* p = th.ph.col(k);
    for (int i = 0; i < n; ++i) res[i] = ((p[i] - b1v[i]) - b2a[i]) - b3u[i];
    matvec(n, th.eff.data(), th.eff.ld(), res, anew);
    for (int i = 0; i < n; ++i) {
      const double s = 0.5 * acur[i] + 0.5 * anew[i];
      unew[i] = ucur[i] + dt * vcur[i] + half_dt2 * s;
      vnew[i] = vcur[i] + dt * s;
    }
    double* u = th.uh.col(k);
    for (int i = 0; i < n; ++i) {
      ucur[i] = unew[i];
      vcur[i] = vnew[i];
      acur[i] = anew[i];
      u[i] = unew[i];
    }
  }
}

// ---- The phase ------------------------------------------------------------------

namespace {

// The set-up: the banner, the files opened, "DampingParameters" (damped
// only), NT and DT, the allocations and the release of STFMAT. A ground
// record with NT < 1 is refused (exit status 127): the displacement history
// needs the initial state as its first column.
void thist_setup(RunState& rs, ThistVariant variant, ThistState& th) {
  const int n = rs.NTT;
  const bool reads_damping_parameters = variant == ThistVariant::damped;

  console_and_log("***********");

  open_unit(kUnitGroundRecord, rs.solpath(kPathGroundRecord));
  if (reads_damping_parameters) open_unit(kUnitDampingParameters, rs.solpath(kPathDampingParameters));
  // The histories are emptied as they are opened: a run that ends before it
  // has written them leaves no history of an earlier run beside its own.
  open_emptied(kUnitYHB, rs.solpath(kPathYHB));
  open_emptied(kUnitFT, rs.solpath(kPathFT));
  open_emptied(kUnitDisplacementHistory, rs.solpath(kPathDisplacementHistory));
  open_emptied(kUnitFHT1, rs.solpath(kPathFHT1));

  console_and_log("CONDENSATION TEST");
  wrlog(1);

  // The values are not used here, but a ratio that Kelmo2-2 would refuse
  // must not let an earlier run's "CMATRIX" serve it.
  if (reads_damping_parameters) {
    ldread(kUnitDampingParameters, th.damptype, th.zeta);
    check_damping_ratio(rs.solpath(kPathDampingParameters), th.zeta);
  }
  ldread(kUnitGroundRecord, th.nt, th.dt);
  // The displacement history starts with the initial state in its first
  // column, so the record must have a first time point.
  if (th.nt < 1)
    refuse("Ground record ", trim(rs.solpath(kPathGroundRecord)), ": NT = ", th.nt,
           " time points; the time-history analysis needs at least 1");
  if (reads_damping_parameters) close_unit(kUnitDampingParameters);

  wrlog("ALLOCATING SOLUTION MATRICES/VECTORS");
  const int nt = th.nt;
  th.ph.resize(n, nt);
  th.mr.resize(n, 1);
  th.rinf.resize(n, 1);
  th.ag.resize(1, nt);
  th.cdamp.resize(n, n);
  for (dmatrix* v : {&th.b1v, &th.b2a, &th.b3u, &th.res, &th.u0, &th.v0, &th.a0}) v->resize(n, 1);
  console_and_log(n);
  rs.STFMAT.release();
  for (dmatrix* v : {&th.ucur, &th.vcur, &th.acur, &th.unew, &th.vnew, &th.anew}) v->resize(n, 1);
  th.uh.resize(n, nt);
  th.fh.resize(n, nt);
  for (dmatrix* m : {&th.eff, &th.b1, &th.b2, &th.b3}) m->resize(n, n);
}

// The rest of the phase: initial state and ground accelerations, "FT",
// CDAMP, the Newmark matrices and their inverse, the steps, and the two
// histories.
void thist_solve(const RunState& rs, ThistVariant variant, ThistState& th) {
  const int n = rs.NTT;
  const int nt = th.nt;

  // Initial state and influence values, one statement per degree of freedom.
  for (int i = 1; i <= n; ++i) ldread(kUnitGroundRecord, th.u0(i, 1), th.v0(i, 1), th.a0(i, 1), th.rinf(i, 1));
  std::copy_n(th.u0.data(), n, th.ucur.data());
  std::copy_n(th.v0.data(), n, th.vcur.data());
  std::copy_n(th.a0.data(), n, th.acur.data());
  for (int k = 1; k <= nt; ++k) ldread(kUnitGroundRecord, th.ag(1, k));
  close_unit(kUnitGroundRecord);

  // Load history PH = +MTT RINF AG.
  if (n > 0) {
    dense_product(n, 1, n, rs.MTT.data(), rs.MTT.ld(), th.rinf.data(), n, th.mr.data(), n);
    dense_product(n, nt, 1, th.mr.data(), n, th.ag.data(), 1, th.ph.data(), n);
  }
  write_history(kUnitFT, th.ph, n, nt, kF12_6);
  close_unit(kUnitFT);

  // Damping matrix, as Kelmo2-2 left it: of order N (a matrix of another
  // model is refused) and finite.
  if (variant == ThistVariant::damped) {
    open_outside_matrix(kUnitCmatrix, solname(rs.SOLDIR, "CMATRIX"));
    rdmatl(kUnitCmatrix, th.cdamp, n);
    expect_end_of_matrix(kUnitCmatrix, n);
    close_unit(kUnitCmatrix);
  } else {
    th.cdamp.fill(0.0);
  }
  console_and_log(1);
  console_and_log(nt, th.dt, n);

  newmark_matrices(n, th.dt, rs.MTT, rs.KC, th);
  console_and_log("BEGIN INVERSE");
  extinv(th.eff, n);
  console_and_log("END INVERSE");

  integrate(th, n);
  write_history(kUnitDisplacementHistory, th.uh, n, nt, kE21_6);
  close_unit(kUnitDisplacementHistory);

  restoring_forces(n, nt, rs.KC, th.uh, th.fh);
  write_history(kUnitFHT1, th.fh, n, nt, kE21_6);
  close_unit(kUnitFHT1);
  wrlog(1);
}

}  // namespace

void thist(RunState& rs, ThistVariant variant, ThistState& th) {
  thist_setup(rs, variant, th);
  thist_solve(rs, variant, th);
}

void endrun(RunState& rs, ThistState& th) {
  const int n = rs.NTT;
  th.release();
  rs = RunState();
  console("**********VERSION-7-(TOTAL)-**********");
  wrlog("*********VERSION-7-(TOTAL)-*********", n + 1);
  normal_end();
}

}  // namespace kelmo

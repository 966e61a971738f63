// heqrvd's eigenvectors of the Hessenberg matrix H by inverse iteration:
// for each eigenvalue lambda asked for, a factorisation of H - lambda I and
// at most five solves from a small start vector, whose growth picks out the
// eigenvector of lambda. The vectors are left in VR for the
// back-transformation (heqrvd_back.cpp).
//
// The eigenvalues from the QR iteration are accurate to the rounding level,
// so H - lambda I is singular to rounding: a tiny pivot is what the
// factorisation is meant to meet, and the huge growth it produces is what
// usually makes two solves enough. Pivots up to TOL in magnitude are raised
// to TOL, so every solve is defined; TOL, at the rounding level of the
// whole matrix, perturbs H - lambda I no more than rounding already has.

#include <algorithm>
#include <cmath>
#include <complex>

#include "heqrvd_detail.h"
#include "heqrvd_vector.h"

namespace kelmo::numlib::detail {
namespace {

constexpr int kMaxSolves = 5;

// The start components of inverse iteration: a deterministic sequence in
// [0, EPSE) that restarts in every call and runs on across the vectors, so
// that no two vectors of a call start alike and a repeated eigenvalue gets
// its vectors from different starts. The step, EPSE times the golden ratio's
// fractional part, spreads the components over [0, EPSE) without a short
// period. Components below EPSE are small beside every entry that the
// solves produce: the start fixes a direction, not a size.
class StartSequence {
 public:
  explicit StartSequence(const Tolerances& t) : epse_(t.epse), step_(t.step) {}
  double next() {
    u_ += step_;
    if (u_ >= epse_) u_ -= epse_;
    return u_;
  }

 private:
  double epse_;
  double step_;
  double u_ = 0.0;
};

// divide: Smith's complex division (xr + i xi) / (yr + i yi), dividing
// through by the larger-magnitude component of the divisor, so the squared
// modulus of the divisor is never formed and cannot overflow or underflow.
// Cost: 3 divisions, 3 multiplications.
std::complex<double> divide(double xr, double xi, double yr, double yi) {
  if (std::abs(yr) >= std::abs(yi)) {
    const double r = yi / yr;
    const double d = yr + yi * r;
    return {(xr + xi * r) / d, (xi - xr * r) / d};
  }
  const double r = yr / yi;
  const double d = yr * r + yi;
  return {(xr * r + xi) / d, (xi * r - xr) / d};
}

// ---- Storage of the factors
//
// The factorisation of H - lambda I runs row by row: elimination step i
// chooses between the row carried down from the steps before and row i + 1
// of H, keeps one as row i of U and adds a multiple of it to the other,
// which is carried on. The carried row waits in the column (for a complex
// eigenvalue the two columns) of VR that will receive the vector; the start
// vector is drawn there after the factorisation. U is kept by rows, in rows
// 1 to n of columns 1 to n + 1 of VI and nowhere else, in two kinds of
// places for row i, each holding columns i to n of the row:
// - re(i) runs down column i from the diagonal (the lower triangle);
// - im(i) runs down column n + 2 - i from row 1 (the strict upper triangle
//   and column n + 1, each column shifted up to row 1).
// A real eigenvalue keeps U in the re places and row i of H in im(i),
// copied once for all the real vectors that follow one another; a complex
// one keeps the real parts of U in re and the imaginary parts in im. Every
// row then lies in consecutive storage, in the order in which the back
// substitution reads it.

// Rows of U (and of H) in VI, n x (n + 1) with leading dimension ld.
class RowStore {
 public:
  RowStore(double* vi, int ld, int n) : vi_(vi), ld_(ld), n_(n) {}
  // Row i, real parts: entry t is column i + t, t = 0 to n - i.
  double* re(int i) const { return vi_ + (Index(i) - 1) * ld_ + (i - 1); }
  // Row i, imaginary parts (or row i of H), same entries.
  double* im(int i) const { return vi_ + Index(n_ + 1 - i) * ld_; }

 private:
  double* vi_;
  Index ld_;
  int n_;
};

// Everything one eigenvector computation needs besides its columns.
struct VectorContext {
  Matrix a;  // the reduced matrix: H and the multipliers
  Index lda;
  RowStore rows;
  int n;
  Tolerances tl;
  int* w1;
  std::complex<double>* w2;
  StartSequence* seq;
  bool* h_rows_ready;  // rows of H are in place (no complex U since)
};

// ---- Real eigenvalue
//
// Most elimination steps exchange rows: row i of U is then row i + 1 of H
// from column i + 2 on, and the copy of H in VI serves as that row. Only
// the pivot U(i, i) and U(i, i + 1) = H(i + 1, i + 1) - lambda are stored
// in the place of row i; a step without exchange stores its whole row. The
// carried row waits in the column of VR that receives the vector. So the
// factorisation writes little, and the rows that the solves read are
// mostly those of H, the same for every real eigenvalue.

// copy_h_rows: row r of H, columns r to n, into rows.im(r), r = 1 to n.
// Cost: n^2 / 2 copies, once for the real vectors that follow one another.
void copy_h_rows(const VectorContext& c) {
  for (int r = 1; r <= c.n; ++r) {
    const double* src = &c.a(r, r);
    double* dst = c.rows.im(r);
    const Index len = c.n - r + 1;
    for (Index t = 0; t < len; ++t) dst[t] = src[t * c.lda];
  }
}

// The rows of U of a real factorisation, read through the interchange
// flags w1[2i - 1] of its steps.
class RealU {
 public:
  RealU(const RowStore& rows, const int* w1) : rows_(rows), w1_(w1) {}
  // head(i)[0] = U(i, i), head(i)[1] = U(i, i + 1).
  const double* head(int i) const { return rows_.re(i); }
  // tail(i)[t] = U(i, i + 2 + t).
  const double* tail(int i) const {
    return w1_[2 * i - 1] == 1 ? rows_.im(i + 1) + 1 : rows_.re(i) + 2;
  }

  // Row i as the back substitution reads it.
  struct Row {
    const double* head;
    const double* tail;
    int row;
    // sum + U(row, j) x(j) for a column j > row.
    double term(int j, double sum, double xj) const {
      return sum + (j == row + 1 ? head[1] : tail[j - row - 2]) * xj;
    }
    // x(row) from its right-hand side b and the finished sum.
    double finish(double b, double sum) const { return (b - sum) / head[0]; }
  };
  Row row(int i) const { return {head(i), tail(i), i}; }

 private:
  RowStore rows_;
  const int* w1_;
};

// eliminate_kept: elimination step without exchange, columns i + 2 to n:
// row i of U is the carried row, u[t] = c[t], then c[t] = h[t] + c[t] * m.
//   u (out), c (in/out), h (in): len values each, h the row of H.
// Cost: len multiply-adds.
template <class V>
void eliminate_kept(double* u, double* c, const double* h, double m, Index len) {
  constexpr int w = kWidth<V>;
  const V vm = broadcast<V>(m);
  Index t = 0;
  for (; t + w <= len; t += w) {
    const V cv = load<V>(c + t);
    store(u + t, cv);
    store(c + t, load<V>(h + t) + cv * vm);
  }
  for (; t < len; ++t) {
    u[t] = c[t];
    c[t] = h[t] + c[t] * m;
  }
}

// factor_real: LU factorisation of H - lambda I with interchanges of
// adjacent rows (the larger of the two candidates is the pivot, so every
// multiplier is at most 1 in magnitude), row by row: U as described for
// RealU, the pivots on its diagonal, pivots up to TOL in magnitude raised to
// +TOL whatever their sign.
//   carried (workspace) n values, entry j - 1 for column j.
//   mult    (out) n - 1: the multiplier of step i, sign reversed, in
//           mult[i - 1].
//   c.w1    (out) w1[2i - 1]: the interchange flag of step i (1 = rows i
//           and i + 1 exchanged), 0 for i = n.
// Cost: about n^2 / 2 multiply-adds.
template <class V>
void factor_real(const VectorContext& c, double lambda, double* carried, double* mult) {
  const int n = c.n;
  const double tol = c.tl.tol;
  if (!*c.h_rows_ready) {
    copy_h_rows(c);
    *c.h_rows_ready = true;
  }
  std::copy(c.rows.im(1), c.rows.im(1) + n, carried);
  carried[0] -= lambda;
  // The subdiagonal of H, each entry in the place of the multiplier that
  // replaces it: read together here rather than one by one between steps.
  for (int i = 1; i < n; ++i) mult[i - 1] = c.a(i + 1, i);
  for (int i = 1; i < n; ++i) {
    double* u = c.rows.re(i);
    const double* h = c.rows.im(i + 1);  // H(i + 1, i + 1) to H(i + 1, n)
    double* cr = carried + i;           // columns i + 1 to n
    double pivot = carried[i - 1];
    double below = mult[i - 1];
    int flag = 0;
    if (std::abs(below) > std::abs(pivot)) {
      std::swap(pivot, below);
      flag = 1;
    }
    if (std::abs(pivot) <= tol) pivot = tol;
    const double m = -below / pivot;
    u[0] = pivot;
    mult[i - 1] = m;
    c.w1[2 * i - 1] = flag;
    const double diag = h[0] - lambda;
    const Index len = n - i - 1;  // columns i + 2 to n
    if (flag == 0) {
      u[1] = cr[0];
      cr[0] = diag + cr[0] * m;
      eliminate_kept<V>(u + 2, cr + 1, h + 1, m, len);
    } else {
      u[1] = diag;
      cr[0] = cr[0] + diag * m;
      // Step with exchange: row i of U is the row of H, c[t] = c[t] + h[t] * m.
      add_scaled<V>(cr + 1, h + 1, m, len);
    }
  }
  double last = carried[n - 1];
  if (std::abs(last) <= tol) last = tol;
  c.rows.re(n)[0] = last;
  c.w1[2 * n - 1] = 0;
}

// forward_real: x = x * scale, then the forward elimination with the
// factors of factor_real: exchange flagged entries and add the multiple of
// x(j) to x(j + 1).
//   x (in/out) n values; mult (in) n - 1 multipliers; w1 (in) the flags.
// Cost: 2n multiplications and n additions.
void forward_real(int n, const int* w1, const double* mult, double scale, double* x) {
  double lo = x[0] * scale;
  for (int j = 1; j < n; ++j) {
    double hi = x[j] * scale;
    if (w1[2 * j - 1] == 1) std::swap(lo, hi);
    x[j - 1] = lo;
    lo = hi + lo * mult[j - 1];
  }
  x[n - 1] = lo;
}

// row_sums: sums[b] = sum over t < len of seg[b][t] * x[t], b < R, in the
// eight lanes, for R rows of U at once.
//   seg (in) R rows of len values; x (in) len values; sums (out) R.
// Cost: R * len multiply-adds.
template <class V, int R>
void row_sums(const double* const* seg, const double* x, Index len, double* sums) {
  constexpr int w = kWidth<V>;
  constexpr int parts = kLanes / w;
  Lanes<V> acc[R];
  Index t = 0;
  for (; t + kLanes <= len; t += kLanes) {
    V xv[parts];
#pragma GCC unroll 4
    for (int q = 0; q < parts; ++q) xv[q] = load<V>(x + t + q * w);
#pragma GCC unroll 4
    for (int b = 0; b < R; ++b) {
#pragma GCC unroll 4
      for (int q = 0; q < parts; ++q) {
        acc[b].v[q] = acc[b].v[q] + load<V>(seg[b] + t + q * w) * xv[q];
      }
    }
  }
  for (int b = 0; b < R; ++b) {
    double l[kLanes];
    acc[b].spill(l);
    for (Index q = t; q < len; ++q) l[q - t] = l[q - t] + seg[b][q] * x[q];
    sums[b] = add_lanes(l);
  }
}

// Rows per block of the real back substitution (see back_substitute).
constexpr int kRealBlockRows = 4;

// far_sums_real: the far sums of rows top to top + kRealBlockRows - 1:
// their terms in columns `from` to n, whose x are known.
//   x (in) n values; sums (out) kRealBlockRows.
// Cost: kRealBlockRows (n + 1 - from) multiply-adds.
template <class V>
void far_sums_real(const RealU& u, int n, int top, int from, const double* x, double* sums) {
  constexpr int r = kRealBlockRows;
  const double* seg[r];
  for (int b = 0; b < r; ++b) seg[b] = u.tail(top + b) + (from - top - b - 2);
  const Index len = n + 1 - from;
  // All rows side by side with four-wide vectors; two at a time with
  // two-wide ones, whose registers hold fewer sums.
  constexpr int together = kWidth<V> >= 4 ? r : 2;
  for (int b = 0; b < r; b += together) {
    row_sums<V, together>(seg + b, x + (from - 1), len, sums + b);
  }
}

// The real system of the solves: U and the forward elimination of
// factor_real, and the vector x (n values) they work on.
struct RealSystem {
  using Value = double;
  static constexpr int kBlockRows = kRealBlockRows;

  RealU u;
  const int* w1;
  const double* mult;
  double* x;
  int n;

  RealU::Row row(int i) const { return u.row(i); }
  double get(int i) const { return x[i - 1]; }
  void set(int i, double v) const { x[i - 1] = v; }
  static double zero() { return 0.0; }
  static double size(double v) { return std::abs(v); }
  template <class V>
  void far_sums(int top, int from, double* sums) const {
    far_sums_real<V>(u, n, top, from, x, sums);
  }
  void forward(double scale) const { forward_real(n, w1, mult, scale, x); }
  void rescale(double scale) const {
    for (int i = 0; i < n; ++i) x[i] *= scale;
  }
};

// ---- Complex eigenvalue
//
// U is complex: real parts of row i in rows.re(i), imaginary parts in
// rows.im(i); its diagonal holds the reciprocals of the pivots. The
// multiplier of step i (sign reversed) is W2(i), the interchange flag
// W1(2i). Row i + 1 of H - lambda I is read from A: real but for its
// diagonal entry. So after an exchange, row i of U is real from column
// i + 2 on: the zero imaginary parts of that stretch are not stored, and
// the solves take them as zeros. The carried row waits in the columns of VR
// that receive the vector.

// A complex value of the solves.
struct Pair {
  double re;
  double im;
};

// The rows of U of a complex factorisation, read through the interchange
// flags w1[2i - 1] of its steps.
class ComplexU {
 public:
  ComplexU(const RowStore& rows, const int* w1) : rows_(rows), w1_(w1) {}
  // re(i)[t], im(i)[t]: U(i, i + t); [0] is the reciprocal pivot.
  const double* re(int i) const { return rows_.re(i); }
  const double* im(int i) const { return rows_.im(i); }
  // Row i is real from column i + 2 on.
  bool real_tail(int i) const { return w1_[2 * i - 1] == 1; }

  // Row i as the back substitution reads it.
  struct Row {
    const double* ur;
    const double* ui;
    bool real;  // no imaginary parts stored from column row + 2 on
    int row;
    // s + U(row, j) v for a column j > row.
    Pair term(int j, Pair s, Pair v) const {
      const double a = ur[j - row];
      const double c = real && j > row + 1 ? 0.0 : ui[j - row];
      return {s.re + (a * v.re - c * v.im), s.im + (a * v.im + c * v.re)};
    }
    // x(row) = (its right-hand side b - the finished sum s) * the
    // reciprocal pivot.
    Pair finish(Pair b, Pair s) const {
      const double br = b.re - s.re;
      const double bi = b.im - s.im;
      return {br * ur[0] - bi * ui[0], br * ui[0] + bi * ur[0]};
    }
  };
  Row row(int i) const { return {re(i), im(i), real_tail(i), i}; }

 private:
  RowStore rows_;
  const int* w1_;
};

// eliminate_complex: a complex elimination step, columns i + 2 to n, with
// the multiplier m. Without exchange, row i of U is the carried row
// (cr, ci), which goes on as h + m * (cr, ci); with exchange (kExchange),
// row i of U is the row h of H, real (its imaginary parts are not stored),
// and the carried row goes on as (cr, ci) + m * h. The zero imaginary parts
// of h take part in the products as zeros.
//   ur, ui (out) len values each (ui not written with kExchange).
//   cr, ci (in/out) len values each.
//   h      (in) len values lda apart (a row of H).
// Cost: 4 len multiply-adds.
template <class V, bool kExchange>
void eliminate_complex(double* ur, double* ui, double* cr, double* ci, const double* h,
                       Index lda, std::complex<double> m, Index len) {
  constexpr int w = kWidth<V>;
  const double mr = m.real();
  const double mi = m.imag();
  const V vr = broadcast<V>(mr);
  const V vi = broadcast<V>(mi);
  const V zero = broadcast<V>(0.0);
  Index t = 0;
  for (; t + w <= len; t += w) {
    const V hr = gather<V>(h + t * lda, lda);
    // base + m * (xr + i xi).
    V br = hr;
    V bi = zero;
    V xr = hr;
    V xi = zero;
    if constexpr (kExchange) {
      br = load<V>(cr + t);
      bi = load<V>(ci + t);
      store(ur + t, hr);
    } else {
      xr = load<V>(cr + t);
      xi = load<V>(ci + t);
      store(ur + t, xr);
      store(ui + t, xi);
    }
    store(cr + t, br + (vr * xr - vi * xi));
    store(ci + t, bi + (vr * xi + vi * xr));
  }
  for (; t < len; ++t) {
    const double hr = h[t * lda];
    double br = hr;
    double bi = 0.0;
    double xr = hr;
    double xi = 0.0;
    if constexpr (kExchange) {
      br = cr[t];
      bi = ci[t];
      ur[t] = hr;
    } else {
      xr = cr[t];
      xi = ci[t];
      ur[t] = xr;
      ui[t] = xi;
    }
    cr[t] = br + (mr * xr - mi * xi);
    ci[t] = bi + (mr * xi + mi * xr);
  }
}

// reciprocal_pivot: 1 / p for the pivot p = pr + i pi of a step without
// interchange; a p below TOL in modulus is replaced by TOL + 0i.
// Cost: a modulus and a complex division.
std::complex<double> reciprocal_pivot(double pr, double pi, double tol) {
  std::complex<double> p(pr, pi);
  if (modulus(pr, pi) < tol) p = {tol, 0.0};
  return divide(1.0, 0.0, p.real(), p.imag());
}

// factor_complex: LU factorisation of H - lambda I, lambda = lr + i li,
// with interchanges of adjacent rows, row by row: U as described for
// ComplexU. An exchange takes the real subdiagonal entry h of H as pivot
// when |h| exceeds the modulus of the carried pivot; raised to TOL with
// its sign when below TOL. Without exchange, a pivot below TOL in modulus
// becomes TOL + 0i.
//   cr, ci (workspace) n values each: the carried row, entry j - 1 for
//          column j.
//   c.w2   (out) n - 1: the multiplier of step i, sign reversed, in
//          w2[i - 1].
//   c.w1   (out) w1[2i - 1]: the interchange flag of step i, 0 for i = n.
// Cost: about 2 n^2 multiply-adds.
template <class V>
void factor_complex(const VectorContext& c, double lr, double li, double* cr, double* ci) {
  const int n = c.n;
  const double tol = c.tl.tol;
  *c.h_rows_ready = false;
  for (int t = 0; t < n; ++t) {
    cr[t] = c.a(1, t + 1);
    ci[t] = 0.0;
  }
  cr[0] -= lr;
  ci[0] = -li;
  // The subdiagonal of H, each entry in the place of the multiplier that
  // replaces it.
  for (int i = 1; i < n; ++i) c.w2[i - 1] = {c.a(i + 1, i), 0.0};
  for (int i = 1; i < n; ++i) {
    double* ur = c.rows.re(i);
    double* ui = c.rows.im(i);
    const double pr = cr[i - 1];
    const double pi = ci[i - 1];
    const double h = c.w2[i - 1].real();
    std::complex<double> recip;
    std::complex<double> m;
    int flag = 0;
    if (std::abs(h) > modulus(pr, pi)) {
      const double hp = std::abs(h) < tol ? (h < 0.0 ? -tol : tol) : h;
      recip = {1.0 / hp, 0.0};
      m = {-pr / hp, -pi / hp};
      flag = 1;
    } else {
      recip = reciprocal_pivot(pr, pi, tol);
      m = {-h * recip.real(), -h * recip.imag()};
    }
    ur[0] = recip.real();
    ui[0] = recip.imag();
    c.w2[i - 1] = m;
    c.w1[2 * i - 1] = flag;
    // Column i + 1 holds the diagonal entry of H - lambda I; the others of
    // the row of H are real.
    const double dr = c.a(i + 1, i + 1) - lr;
    const double di = -li;
    const double mr = m.real();
    const double mi = m.imag();
    double* kr = cr + i;  // columns i + 1 to n
    double* ki = ci + i;
    const Index len = n - i - 1;  // columns i + 2 to n
    const double* hrow = len > 0 ? &c.a(i + 1, i + 2) : nullptr;
    if (flag == 0) {
      const double xr = kr[0];
      const double xi = ki[0];
      ur[1] = xr;
      ui[1] = xi;
      kr[0] = dr + (mr * xr - mi * xi);
      ki[0] = di + (mr * xi + mi * xr);
      eliminate_complex<V, false>(ur + 2, ui + 2, kr + 1, ki + 1, hrow, c.lda, m, len);
    } else {
      ur[1] = dr;
      ui[1] = di;
      kr[0] = kr[0] + (mr * dr - mi * di);
      ki[0] = ki[0] + (mr * di + mi * dr);
      eliminate_complex<V, true>(ur + 2, ui + 2, kr + 1, ki + 1, hrow, c.lda, m, len);
    }
  }
  const std::complex<double> recip = reciprocal_pivot(cr[n - 1], ci[n - 1], tol);
  c.rows.re(n)[0] = recip.real();
  c.rows.im(n)[0] = recip.imag();
  c.w1[2 * n - 1] = 0;
}

// forward_complex: x = x * scale, then the forward elimination with the
// factors of factor_complex, in complex arithmetic.
//   xr, xi (in/out) n values each; w2 (in) n - 1 multipliers; w1 (in) the
//   interchange flags.
// Cost: about 4n multiply-adds.
void forward_complex(int n, const int* w1, const std::complex<double>* w2, double scale, double* xr,
                     double* xi) {
  double lr = xr[0] * scale;
  double li = xi[0] * scale;
  for (int j = 1; j < n; ++j) {
    double hr = xr[j] * scale;
    double hi = xi[j] * scale;
    if (w1[2 * j - 1] == 1) {
      std::swap(lr, hr);
      std::swap(li, hi);
    }
    xr[j - 1] = lr;
    xi[j - 1] = li;
    const double wr = w2[j - 1].real();
    const double wi = w2[j - 1].imag();
    const double nr = hr + (wr * lr - wi * li);
    const double ni = hi + (wr * li + wi * lr);
    lr = nr;
    li = ni;
  }
  xr[n - 1] = lr;
  xi[n - 1] = li;
}

// row_sums: sr[b] + i si[b] = sum over t < len of
// (ur[b][t] + i ui[b][t]) (xr[t] + i xi[t]), b < R, in the eight lanes, for
// R rows of the complex U at once. Bit b of Real says that row b has no
// imaginary parts stored: they are zeros.
//   ur, ui (in) R rows of len values; xr, xi (in) len values; sr, si (out)
//   R values.
// Cost: 4 R len multiply-adds.
template <class V, int R, int Real>
void row_sums(const double* const* ur, const double* const* ui, const double* xr, const double* xi,
              Index len, double* sr, double* si) {
  constexpr int w = kWidth<V>;
  constexpr int parts = kLanes / w;
  const V zero = broadcast<V>(0.0);
  Lanes<V> acc_r[R];
  Lanes<V> acc_i[R];
  Index t = 0;
  for (; t + kLanes <= len; t += kLanes) {
    V ar[parts];
    V ai[parts];
#pragma GCC unroll 4
    for (int q = 0; q < parts; ++q) {
      ar[q] = load<V>(xr + t + q * w);
      ai[q] = load<V>(xi + t + q * w);
    }
#pragma GCC unroll 4
    for (int b = 0; b < R; ++b) {
#pragma GCC unroll 4
      for (int q = 0; q < parts; ++q) {
        const V u_r = load<V>(ur[b] + t + q * w);
        const V u_i = (Real >> b & 1) != 0 ? zero : load<V>(ui[b] + t + q * w);
        acc_r[b].v[q] = acc_r[b].v[q] + (u_r * ar[q] - u_i * ai[q]);
        acc_i[b].v[q] = acc_i[b].v[q] + (u_r * ai[q] + u_i * ar[q]);
      }
    }
  }
  for (int b = 0; b < R; ++b) {
    double lr[kLanes];
    double li[kLanes];
    acc_r[b].spill(lr);
    acc_i[b].spill(li);
    for (Index q = t; q < len; ++q) {
      const double u_i = (Real >> b & 1) != 0 ? 0.0 : ui[b][q];
      lr[q - t] = lr[q - t] + (ur[b][q] * xr[q] - u_i * xi[q]);
      li[q - t] = li[q - t] + (ur[b][q] * xi[q] + u_i * xr[q]);
    }
    sr[b] = add_lanes(lr);
    si[b] = add_lanes(li);
  }
}

// Rows per block of the complex back substitution (see back_substitute).
constexpr int kComplexBlockRows = 2;

// far_sums_complex: the far sums of rows top to top + kComplexBlockRows - 1:
// their terms in columns `from` to n, whose x are known.
//   xr, xi (in) n values each; sr, si (out) kComplexBlockRows values each.
// Cost: 4 kComplexBlockRows (n + 1 - from) multiply-adds.
template <class V>
void far_sums_complex(const ComplexU& u, int n, int top, int from, const double* xr,
                      const double* xi, double* sr, double* si) {
  constexpr int r = kComplexBlockRows;
  const double* ur[r];
  const double* ui[r];
  int real = 0;
  for (int b = 0; b < r; ++b) {
    ur[b] = u.re(top + b) + (from - top - b);
    ui[b] = u.im(top + b) + (from - top - b);
    if (u.real_tail(top + b)) real |= 1 << b;
  }
  const Index len = n + 1 - from;
  const double* ar = xr + (from - 1);
  const double* ai = xi + (from - 1);
  if constexpr (kWidth<V> >= 4) {
    switch (real) {
      case 0: row_sums<V, 2, 0>(ur, ui, ar, ai, len, sr, si); break;
      case 1: row_sums<V, 2, 1>(ur, ui, ar, ai, len, sr, si); break;
      case 2: row_sums<V, 2, 2>(ur, ui, ar, ai, len, sr, si); break;
      default: row_sums<V, 2, 3>(ur, ui, ar, ai, len, sr, si); break;
    }
  } else {
    for (int b = 0; b < r; ++b) {
      if ((real >> b & 1) != 0) {
        row_sums<V, 1, 1>(ur + b, ui + b, ar, ai, len, sr + b, si + b);
      } else {
        row_sums<V, 1, 0>(ur + b, ui + b, ar, ai, len, sr + b, si + b);
      }
    }
  }
}

// The complex system of the solves: U and the forward elimination of
// factor_complex, and the vector x = xr + i xi (n values each).
struct ComplexSystem {
  using Value = Pair;
  static constexpr int kBlockRows = kComplexBlockRows;

  ComplexU u;
  const int* w1;
  const std::complex<double>* w2;
  double* xr;
  double* xi;
  int n;

  ComplexU::Row row(int i) const { return u.row(i); }
  Pair get(int i) const { return {xr[i - 1], xi[i - 1]}; }
  void set(int i, Pair v) const {
    xr[i - 1] = v.re;
    xi[i - 1] = v.im;
  }
  static Pair zero() { return {0.0, 0.0}; }
  // |re| + |im|: within a factor sqrt(2) of the modulus, and free of
  // square roots.
  static double size(Pair v) { return std::abs(v.re) + std::abs(v.im); }
  template <class V>
  void far_sums(int top, int from, Pair* sums) const {
    double sr[kBlockRows];
    double si[kBlockRows];
    far_sums_complex<V>(u, n, top, from, xr, xi, sr, si);
    for (int b = 0; b < kBlockRows; ++b) sums[b] = {sr[b], si[b]};
  }
  void forward(double scale) const { forward_complex(n, w1, w2, scale, xr, xi); }
  void rescale(double scale) const {
    for (int i = 0; i < n; ++i) {
      xr[i] *= scale;
      xi[i] *= scale;
    }
  }
};

// ---- The solves, real or complex

// back_substitute: solves U x = b in place, x(n) first, for the real or
// complex system sys; returns the largest size of the x(i) (|x| or
// |re| + |im|), the growth that the acceptance rule looks at.
//   sys.x (in/out) n values: b in, x out.
// Cost: about n^2 / 2 multiply-adds (four times that for a complex system)
// and n divisions.
//
// The back substitution goes up in blocks of System::kBlockRows rows,
// after the bottom rows that do not fill a block. The terms of a block's
// rows split into those of the columns below the next block down ("far"),
// whose x are all known before the next block down is finished, the terms
// of the next block down ("near") and those of the block itself. The far
// sums are made while the block below is finished; the x of the last two
// blocks stay in registers. The chain of dependent operations from one x
// to the next is then a product, two additions and the division (or the
// product by the reciprocal pivot).
template <class V, class System>
double back_substitute(const System& sys) {
  using Value = typename System::Value;
  constexpr int r = System::kBlockRows;
  const int n = sys.n;
  double mx = 0.0;
  // The bottom rows, one by one, until full blocks with a full block below
  // remain.
  const int single = n < 2 * r ? n : r + n % r;
  for (int row = n; row > n - single; --row) {
    const auto u = sys.row(row);
    Value sum = System::zero();
    for (int j = n; j > row; --j) sum = u.term(j, sum, sys.get(j));
    const Value x = u.finish(sys.get(row), sum);
    sys.set(row, x);
    mx = std::max(mx, System::size(x));
  }
  if (single == n) return mx;

  int top = n - single - r + 1;
  Value below[r];  // x of the block below
  for (int q = 0; q < r; ++q) below[q] = sys.get(top + r + q);
  Value far[r];
  sys.template far_sums<V>(top, top + 2 * r, far);
  for (;;) {
    Value xb[r];
#pragma GCC unroll 4
    for (int b = r - 1; b >= 0; --b) {
      const int row = top + b;
      const auto u = sys.row(row);
      Value sum = far[b];
#pragma GCC unroll 4
      for (int q = r - 1; q >= 0; --q) sum = u.term(top + r + q, sum, below[q]);
#pragma GCC unroll 4
      for (int q = r - 1; q > b; --q) sum = u.term(top + q, sum, xb[q]);
      xb[b] = u.finish(sys.get(row), sum);
      mx = std::max(mx, System::size(xb[b]));
    }
#pragma GCC unroll 4
    for (int q = 0; q < r; ++q) {
      sys.set(top + q, xb[q]);
      below[q] = xb[q];
    }
    if (top == 1) break;
    top -= r;
    sys.template far_sums<V>(top, top + 2 * r, far);
  }
  return mx;
}

// solve: the solves of inverse iteration with the factors of a real or
// complex system. Each rescaling is done on the way into the next forward
// elimination.
//   sys.x (in/out) the start vector in; out, the vector of H, neither
//         back-transformed nor normalised.
//   rsc   (in) the rescaling target RSC.
// Cost: at most kMaxSolves solves of about n^2 / 2 multiply-adds each
// (four times that for a complex system).
//
// The acceptance rule. The first solve takes the start vector as the
// right-hand side already eliminated (L^-1 P b for a b of the same tiny
// size) and skips the forward elimination; it only turns the start into a
// vector rich in the eigenvector of lambda and is never accepted, so every
// accepted vector comes from a complete solve with a right-hand side of
// known size. Each later right-hand side is the previous iterate rescaled
// so that its largest entry is RSC = sqrt(n) EPSE, and the solution is
// accepted when its largest entry exceeds 1.0: it has grown by more than
// 1 / RSC in one solve. Then y = x / max|x(i)| leaves a residual
// (H - lambda I) y whose entries are below RSC, apart from the rounding of
// the solve and the pivots raised to TOL, so y is an exact eigenvector of
// a matrix that differs from H by a perturbation of that size. An
// eigenvalue from the QR iteration, accurate to the rounding level, usually
// passes at the second solve; the limit of five solves bounds the cost for clustered
// or ill-conditioned eigenvalues, whose iterates may never grow that much:
// the fifth iterate is then kept, rescaled, and no status reports it.
// A complex entry's size is |re| + |im|, which the rule treats as the
// modulus it approximates.
template <class V, class System>
void solve(const System& sys, double rsc) {
  double scale = 1.0;
  for (int s = 1; s <= kMaxSolves; ++s) {
    if (s > 1) sys.forward(scale);
    const double mx = back_substitute<V>(sys);
    if (s > 1 && mx > 1.0) return;
    scale = rsc / mx;
  }
  sys.rescale(scale);
}

// real_vector: the eigenvector of H for the real eigenvalue lambda into x
// (n values), before the back-transformation. x holds the carried row
// during the factorisation; the start vector is drawn after it.
// Cost: factor_real and solve.
template <class V>
void real_vector(const VectorContext& c, double lambda, double* x) {
  // W2 is free during a real vector: it holds the multipliers.
  double* mult = reinterpret_cast<double*>(c.w2);
  factor_real<V>(c, lambda, x, mult);
  for (int i = 0; i < c.n; ++i) x[i] = c.seq->next();
  solve<V>(RealSystem{RealU(c.rows, c.w1), c.w1, mult, x, c.n}, c.tl.rsc);
}

// complex_vector: the eigenvector xr + i xi of H for lambda = lr + i li
// (li > 0), before the back-transformation. The start vector is real;
// (xr, xi), n values each, hold the carried row during the factorisation.
// Cost: factor_complex and solve.
template <class V>
void complex_vector(const VectorContext& c, double lr, double li, double* xr, double* xi) {
  factor_complex<V>(c, lr, li, xr, xi);
  for (int i = 0; i < c.n; ++i) {
    xr[i] = c.seq->next();
    xi[i] = 0.0;
  }
  solve<V>(ComplexSystem{ComplexU(c.rows, c.w1), c.w1, c.w2, xr, xi, c.n}, c.tl.rsc);
}

// ---- All vectors of a call

// The vectors with vector type V; see inverse_iteration.
template <class V>
void compute_vectors(const Matrix& a, Index lda, const Matrix& vi, int n, const Tolerances& tl,
                     const double* er, const double* ei, int nvec, const Matrix& vr, int* w1,
                     std::complex<double>* w2) {
  StartSequence seq(tl);
  bool h_rows_ready = false;
  const VectorContext c{a, lda, RowStore(vi.col(1), static_cast<int>(lda), n), n, tl, w1, w2,
                        &seq, &h_rows_ready};
  for_each_vector(er, ei, n, nvec, [&](int k, int p) {
    if (p == 0) {
      real_vector<V>(c, er[k - 1], vr.col(k));
    } else {
      complex_vector<V>(c, er[k - 1], std::abs(ei[k - 1]), vr.col(k), vr.col(p));
    }
  });
}

#if defined(KELMO_HEQRVD_AVX2)
// The vectors for processors with AVX2: every kernel is inlined into it and
// so generated for four-wide vectors.
[[gnu::target("avx2"), gnu::flatten]] void compute_vectors_avx2(
    const Matrix& a, Index lda, const Matrix& vi, int n, const Tolerances& tl, const double* er,
    const double* ei, int nvec, const Matrix& vr, int* w1, std::complex<double>* w2) {
  compute_vectors<Vec4>(a, lda, vi, n, tl, er, ei, nvec, vr, w1, w2);
}
#endif

}  // namespace

void inverse_iteration(VectorWidth width, const Matrix& a, std::ptrdiff_t lda, const Matrix& vi,
                       int n, const Tolerances& tl, const double* er, const double* ei, int nvec,
                       const Matrix& vr, int* w1, std::complex<double>* w2) {
#if defined(KELMO_HEQRVD_AVX2)
  if (width == VectorWidth::four) {
    compute_vectors_avx2(a, lda, vi, n, tl, er, ei, nvec, vr, w1, w2);
    return;
  }
#endif
  (void)width;
  compute_vectors<Vec2>(a, lda, vi, n, tl, er, ei, nvec, vr, w1, w2);
}

// modulus (heqrvd_detail.h): the modulus of a pivot from sqrt alone.
double modulus(double re, double im) {
  constexpr double kBig = 0x1p500;
  constexpr double kSmall = 0x1p-500;
  const double a = std::fabs(re);
  const double b = std::fabs(im);
  if (a == HUGE_VAL || b == HUGE_VAL) return HUGE_VAL;
  const double m = a >= b ? a : b;  // b when a is NaN
  if (m > kBig) {
    const double as = a * 0x1p-600;
    const double bs = b * 0x1p-600;
    return std::sqrt(as * as + bs * bs) * 0x1p600;
  }
  if (m < kSmall) {
    const double as = a * 0x1p600;
    const double bs = b * 0x1p600;
    return std::sqrt(as * as + bs * bs) * 0x1p-600;
  }
  return std::sqrt(a * a + b * b);
}

}  // namespace kelmo::numlib::detail

// Eigenvalues and eigenvectors of a real general matrix: reduction to upper
// Hessenberg form by stabilised elementary similarity transformations,
// double-shift QR iteration for the eigenvalues, optional sort by modulus,
// and inverse iteration on the Hessenberg matrix for the eigenvectors,
// back-transformed to the input matrix.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "numlib.h"

namespace kelmo::numlib {
namespace {

using Index = std::ptrdiff_t;

// Column-major matrix seen with indices counted from 1.
class Matrix {
 public:
  Matrix(double* data, int ld) : data_(data), ld_(ld) {}
  double& operator()(int i, int j) const { return data_[(Index(j) - 1) * ld_ + (i - 1)]; }
  // Column j; element i of the column is at [i - 1].
  double* col(int j) const { return data_ + (Index(j) - 1) * ld_; }

 private:
  double* data_;
  Index ld_;
};

// Tolerances derived from EPS and the norm of the input, fixed for one call.
struct Tolerances {
  double epse;  // effective relative tolerance
  double tol;   // absolute tolerance: reduction, splits, shifts, pivots
  double rsc;   // rescaling target of inverse iteration
  double step;  // increment of the start-vector sequence
};

constexpr double kMinEps = 2e-16;
// (sqrt(5) - 1) / 2 rounded to double precision.
constexpr double kGoldenFraction = 0.6180339887498949;
constexpr int kMaxSolves = 5;
constexpr int kSweepsPerOrder = 100;

// The start components of inverse iteration: a deterministic sequence in
// [0, EPSE) that restarts in every call and runs on across the vectors.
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

// Largest column sum of absolute values of the n x n matrix a.
double one_norm(const Matrix& a, int n) {
  double anorm = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double* c = a.col(j);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::abs(c[i]);
    if (sum > anorm) anorm = sum;
  }
  return anorm;
}

// Smith's complex division (xr + i xi) / (yr + i yi), dividing through by
// the larger-magnitude component of the divisor.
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

// ---- Vector kernels -------------------------------------------------------
// The hot loops work on two doubles at a time. Every operation is done lane
// by lane in IEEE arithmetic, so the results equal those of the scalar
// loops bit for bit.

#if defined(__GNUC__)
// One SIMD register of two doubles (GCC and Clang vector extension).
using Vec2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));
inline Vec2 splat(double a) { return Vec2{a, a}; }
inline Vec2 pair(double a, double b) { return Vec2{a, b}; }
// a where the mask is set, b elsewhere.
inline Vec2 select(Mask2 m, Vec2 a, Vec2 b) {
  return reinterpret_cast<Vec2>((reinterpret_cast<Mask2>(a) & m) | (reinterpret_cast<Mask2>(b) & ~m));
}
inline Mask2 mask_of(bool set) { return set ? Mask2{-1, -1} : Mask2{0, 0}; }
#else
struct Vec2 {
  double v[2];
  double operator[](int i) const { return v[i]; }
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  friend Vec2 operator*(Vec2 a, Vec2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
};
using Mask2 = bool;
inline Vec2 splat(double a) { return {{a, a}}; }
inline Vec2 pair(double a, double b) { return {{a, b}}; }
inline Vec2 select(Mask2 m, Vec2 a, Vec2 b) { return m ? a : b; }
inline Mask2 mask_of(bool set) { return set; }
#endif
inline Vec2 load2(const double* p) {
  Vec2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, Vec2 v) { std::memcpy(p, &v, sizeof v); }

// y[i] = y[i] + x[i] * f, i < len.
void add_scaled(double* y, const double* x, double f, Index len) {
  Index i = 0;
  for (; i + 2 <= len; i += 2) {
    const double y0 = y[i] + x[i] * f;
    const double y1 = y[i + 1] + x[i + 1] * f;
    y[i] = y0;
    y[i + 1] = y1;
  }
  if (i < len) y[i] = y[i] + x[i] * f;
}

// y[i] = (y[i] + x0[i] * f0) + x1[i] * f1, i < len.
void add_scaled2(double* y, const double* x0, double f0, const double* x1, double f1, Index len) {
  Index i = 0;
  for (; i + 2 <= len; i += 2) {
    const double y0 = (y[i] + x0[i] * f0) + x1[i] * f1;
    const double y1 = (y[i + 1] + x0[i + 1] * f0) + x1[i + 1] * f1;
    y[i] = y0;
    y[i + 1] = y1;
  }
  if (i < len) y[i] = (y[i] + x0[i] * f0) + x1[i] * f1;
}

// y[i] = (((y[i] + x0[i] f0) + x1[i] f1) + x2[i] f2) + x3[i] f3, i < len.
void add_scaled4(double* y, const double* const* x, const double* f, Index len) {
  const double* x0 = x[0];
  const double* x1 = x[1];
  const double* x2 = x[2];
  const double* x3 = x[3];
  Index i = 0;
  for (; i + 2 <= len; i += 2) {
    const double y0 = (((y[i] + x0[i] * f[0]) + x1[i] * f[1]) + x2[i] * f[2]) + x3[i] * f[3];
    const double y1 =
        (((y[i + 1] + x0[i + 1] * f[0]) + x1[i + 1] * f[1]) + x2[i + 1] * f[2]) + x3[i + 1] * f[3];
    y[i] = y0;
    y[i + 1] = y1;
  }
  if (i < len) y[i] = (((y[i] + x0[i] * f[0]) + x1[i] * f[1]) + x2[i] * f[2]) + x3[i] * f[3];
}

// yr[i] = yr[i] - x[i] * fr and yi[i] = yi[i] - x[i] * fi, i < len.
void subtract_scaled_pair(double* yr, double* yi, const double* x, double fr, double fi, Index len) {
  Index i = 0;
  for (; i + 2 <= len; i += 2) {
    const double r0 = yr[i] - x[i] * fr;
    const double r1 = yr[i + 1] - x[i + 1] * fr;
    const double i0 = yi[i] - x[i] * fi;
    const double i1 = yi[i + 1] - x[i + 1] * fi;
    yr[i] = r0;
    yr[i + 1] = r1;
    yi[i] = i0;
    yi[i + 1] = i1;
  }
  if (i < len) {
    yr[i] = yr[i] - x[i] * fr;
    yi[i] = yi[i] - x[i] * fi;
  }
}

// ---- Reduction to upper Hessenberg form -----------------------------------

// Step k clears column k below the subdiagonal with the row of largest
// magnitude as pivot. The multipliers, sign reversed, stay below the
// subdiagonal of column k and the pivot row in W1(2k - 1) (0 for a skipped
// step). `sums` is workspace of n values.
void reduce_to_hessenberg(const Matrix& a, int n, double tol, int* w1, double* sums) {
  for (int k = 1; k <= n - 2; ++k) {
    double* ck = a.col(k);
    int p = k + 1;
    for (int i = k + 2; i <= n; ++i) {
      if (std::abs(ck[i - 1]) > std::abs(ck[p - 1])) p = i;
    }
    w1[2 * k - 2] = 0;
    if (std::abs(ck[p - 1]) < tol) continue;
    w1[2 * k - 2] = p;

    if (p != k + 1) std::swap(ck[p - 1], ck[k]);
    const double g = ck[k];
    for (int i = k + 2; i <= n; ++i) ck[i - 1] = ck[i - 1] / (-g);

    // Rows: exchange rows p and k + 1 in columns k + 1 to n and eliminate.
    const Index below = n - k - 1;  // rows k + 2 to n
    for (int j = k + 1; j <= n; ++j) {
      double* cj = a.col(j);
      if (p != k + 1) std::swap(cj[p - 1], cj[k]);
      add_scaled(cj + k + 1, ck + k + 1, cj[k], below);
    }

    // Columns: the inverse transformation from the right. sums[r] collects
    // the terms A(i, k) A(r, i) of row r, two columns per pass.
    if (p != k + 1) std::swap_ranges(a.col(p), a.col(p) + n, a.col(k + 1));
    std::fill(sums, sums + n, 0.0);
    int i = k + 2;
    for (; i + 1 <= n; i += 2) add_scaled2(sums, a.col(i), ck[i - 1], a.col(i + 1), ck[i], n);
    if (i <= n) add_scaled(sums, a.col(i), ck[i - 1], n);
    double* ck1 = a.col(k + 1);
    for (int r = 0; r < n; ++r) ck1[r] -= sums[r];
  }
}

// ---- Double-shift QR iteration --------------------------------------------

// Householder reflector of three rows from (x, y, z) applied to rows and
// columns k to k + 2 of the active block l to m.
void apply_reflector3(const Matrix& a, int l, int m, int k, double beta, double u2, double u3) {
  const Vec2 vb = splat(beta), v2 = splat(u2), v3 = splat(u3);
  // Rows k to k + 2, two columns per pass.
  int j = k;
  for (; j + 1 <= m; j += 2) {
    double* c = a.col(j) + (k - 1);
    double* d = a.col(j + 1) + (k - 1);
    const Vec2 x0 = pair(c[0], d[0]), x1 = pair(c[1], d[1]), x2 = pair(c[2], d[2]);
    const Vec2 q = vb * (x0 + v2 * x1 + v3 * x2);
    const Vec2 y0 = x0 + q, y1 = x1 + q * v2, y2 = x2 + q * v3;
    c[0] = y0[0];
    c[1] = y1[0];
    c[2] = y2[0];
    d[0] = y0[1];
    d[1] = y1[1];
    d[2] = y2[1];
  }
  if (j <= m) {
    double* c = a.col(j) + (k - 1);
    const double q = beta * (c[0] + u2 * c[1] + u3 * c[2]);
    c[0] += q;
    c[1] += q * u2;
    c[2] += q * u3;
  }
  double* c0 = a.col(k);
  double* c1 = a.col(k + 1);
  double* c2 = a.col(k + 2);
  const int last = std::min(k + 3, m);
  // Columns k to k + 2, two rows per pass.
  int i = l - 1;
  for (; i + 2 <= last; i += 2) {
    const Vec2 x0 = load2(c0 + i), x1 = load2(c1 + i), x2 = load2(c2 + i);
    const Vec2 q = vb * (x0 + v2 * x1 + v3 * x2);
    store2(c0 + i, x0 + q);
    store2(c1 + i, x1 + q * v2);
    store2(c2 + i, x2 + q * v3);
  }
  if (i < last) {
    const double q = beta * (c0[i] + u2 * c1[i] + u3 * c2[i]);
    c0[i] += q;
    c1[i] += q * u2;
    c2[i] += q * u3;
  }
}

// One double-shift sweep on rows and columns l to m (m - l >= 2), with s and
// t the trace and determinant of the trailing 2 x 2 submatrix.
void double_shift_sweep(const Matrix& a, int l, int m, double s, double t, double tol) {
  if (s == 0.0) s = tol;
  double x = a(l, l) * (a(l, l) - s) + a(l, l + 1) * a(l + 1, l) + t;
  double y = a(l + 1, l) * (a(l, l) + a(l + 1, l + 1) - s);
  double z = a(l + 1, l) * a(l + 2, l + 1);
  if (std::abs(x) + std::abs(y) == 0.0) {
    x = z;
    y = z;
  }

  for (int k = l; k <= m - 2; ++k) {
    if (k > l) {
      x = a(k, k - 1);
      y = a(k + 1, k - 1);
      z = a(k + 2, k - 1);
    }
    const double v = std::sqrt(x * x + y * y + z * z);
    const double sigma = x >= 0.0 ? v : -v;
    if (x + sigma == 0.0) continue;
    const double u2 = y / (x + sigma);
    const double u3 = z / (x + sigma);
    if (k > l) {
      a(k, k - 1) = -sigma;
      a(k + 1, k - 1) = 0.0;
      a(k + 2, k - 1) = 0.0;
    }
    const double beta = -2.0 / (1.0 + u2 * u2 + u3 * u3);
    apply_reflector3(a, l, m, k, beta, u2, u3);
  }

  // Last reflector, of two rows.
  x = a(m - 1, m - 2);
  y = a(m, m - 2);
  const double v = std::sqrt(x * x + y * y);
  const double sigma = x >= 0.0 ? v : -v;
  if (x + sigma == 0.0) return;
  const double u2 = y / (x + sigma);
  a(m - 1, m - 2) = -sigma;
  a(m, m - 2) = 0.0;
  const double beta = -2.0 / (1.0 + u2 * u2);
  for (int j = m - 1; j <= m; ++j) {
    double* c = a.col(j) + (m - 2);
    const double q = beta * (c[0] + u2 * c[1]);
    c[0] += q;
    c[1] += q * u2;
  }
  double* c0 = a.col(m - 1);
  double* c1 = a.col(m);
  for (int i = l - 1; i < m; ++i) {
    const double q = beta * (c0[i] + u2 * c1[i]);
    c0[i] += q;
    c1[i] += q * u2;
  }
}

// Eigenvalues of the 1 x 1 or 2 x 2 block l to m into W2(l), W2(m).
void store_small_block(const Matrix& a, int l, int m, double s, double t, std::complex<double>* w2) {
  if (m == l) {
    w2[l - 1] = {a(l, l), 0.0};
    return;
  }
  const double disc = s * s - 4.0 * t;
  if (disc > 0.0) {
    const double d = s >= 0.0 ? std::sqrt(disc) : -std::sqrt(disc);
    const double r1 = (s + d) / 2.0;
    w2[l - 1] = {r1, 0.0};
    w2[m - 1] = {t / r1, 0.0};
  } else {
    const double im = std::sqrt(-disc) / 2.0;
    w2[l - 1] = {s / 2.0, im};
    w2[m - 1] = {s / 2.0, -im};
  }
}

// All eigenvalues of the Hessenberg matrix into W2 at their diagonal
// positions. The split test is absolute (against TOL) and the sweeps of all
// blocks count against one limit of 100 n. Returns false when the limit is
// passed.
bool qr_eigenvalues(const Matrix& a, int n, double tol, int* w1, std::complex<double>* w2) {
  // W1(2i) chains the start of the block above a split at row i.
  auto split_scan = [&](int from, int to, int& l) {
    for (int i = from; i <= to; ++i) {
      if (std::abs(a(i, i - 1)) <= tol) {
        w1[2 * i - 1] = l;
        l = i;
      }
    }
  };

  int l = 1;
  split_scan(2, n, l);
  int m = n;
  const long limit = long{kSweepsPerOrder} * n;
  long sweeps = 0;
  for (;;) {
    if (m - l >= 2) {
      const double s = a(m - 1, m - 1) + a(m, m);
      const double t = a(m - 1, m - 1) * a(m, m) - a(m, m - 1) * a(m - 1, m);
      if (++sweeps > limit) return false;
      double_shift_sweep(a, l, m, s, t, tol);
      split_scan(l + 1, m, l);
      continue;
    }
    double s = 0.0;
    double t = 0.0;
    if (m > l) {
      s = a(m - 1, m - 1) + a(m, m);
      t = a(m - 1, m - 1) * a(m, m) - a(m, m - 1) * a(m - 1, m);
    }
    store_small_block(a, l, m, s, t, w2);
    m = l - 1;
    if (m == 0) return true;
    l = w1[2 * (m + 1) - 1];
  }
}

// ---- Sort by modulus ------------------------------------------------------

// Orders W2 by the key re^2 + im^2, ascending (descending when `descending`).
// The keys go to ER; the sort's integer permutation lives in the storage of
// EI, which the unpacking overwrites afterwards.
void sort_by_modulus(int n, double* er, double* ei, std::complex<double>* w2, bool descending) {
  for (int i = 0; i < n; ++i) {
    const double re = w2[i].real();
    const double im = w2[i].imag();
    er[i] = re * re + im * im;
  }
  int* permutation = ::new (static_cast<void*>(ei)) int[static_cast<std::size_t>(n)];
  // Column buffer of the sort: one entry of W2 seen as two reals.
  static double column_buffer[2];
  int order = descending ? 1 : 0;
  srtvdd(n, er, reinterpret_cast<double*>(w2), 2, 2, permutation, column_buffer, order);
}

// ---- Inverse iteration ----------------------------------------------------

// Position (from 1) of the conjugate partner of eigenvalue k: when the value
// of eigenvalue k occurs for the j-th time at k, the j-th occurrence of its
// conjugate. 0 when there is none (values that are not numbers).
int conjugate_partner(const double* er, const double* ei, int n, int k) {
  const double re = er[k - 1];
  const double im = ei[k - 1];
  int before = 0;
  for (int q = 0; q < k - 1; ++q) {
    if (er[q] == re && ei[q] == im) ++before;
  }
  for (int q = 0; q < n; ++q) {
    if (er[q] == re && ei[q] == -im) {
      if (before == 0) return q + 1;
      --before;
    }
  }
  return 0;
}

// Applies the reduction's transformations, last step first, to the vectors
// x (and y, when given) of the Hessenberg matrix: afterwards they are
// vectors of the input matrix.
void back_transform(const Matrix& a, int n, const int* w1, double* x, double* y) {
  for (int m = n - 2; m >= 1; --m) {
    const int p = w1[2 * m - 2];
    if (p == 0) continue;
    const double* below = a.col(m) + (m + 1);
    if (y != nullptr) {
      subtract_scaled_pair(x + (m + 1), y + (m + 1), below, x[m], y[m], n - m - 1);
      if (p != m + 1) std::swap(y[p - 1], y[m]);
    } else {
      add_scaled(x + (m + 1), below, -x[m], n - m - 1);
    }
    if (p != m + 1) std::swap(x[p - 1], x[m]);
  }
}

// Everything one eigenvector computation needs besides its columns.
struct VectorContext {
  Matrix a;   // the reduced matrix: H and the multipliers
  Matrix vi;  // factor storage
  int n;
  Tolerances tl;
  int* w1;
  std::complex<double>* w2;
  StartSequence* seq;
};

// The factorisations bring eight columns up to date together: their update
// chains are independent, so together they keep the arithmetic units busy.
constexpr int kColumnBlock = 8;

// ---- Real eigenvalue

// Elimination steps `from` to `to` - 1 (from 1) of the real factorisation
// applied to one column whose entry `from` (already brought up to date with
// the steps before) is carried in e: each step exchanges the carried entry
// with the entry below when flagged, stores the final entry and carries the
// next one.
void real_steps(double* col, double& e, int from, int to, const int* w1, const double* mult) {
  double carried = e;
  for (int j = from; j < to; ++j) {
    double lo = carried;
    double hi = col[j];
    if (w1[2 * j - 1] == 1) std::swap(lo, hi);
    col[j - 1] = lo;
    carried = hi + lo * mult[j - 1];
  }
  e = carried;
}

// The same steps for eight columns at once, two per SIMD register, without
// branches.
void real_steps8(double* const* col, double* e, int from, int to, const int* w1, const double* mult) {
  Vec2 e01 = pair(e[0], e[1]), e23 = pair(e[2], e[3]);
  Vec2 e45 = pair(e[4], e[5]), e67 = pair(e[6], e[7]);
  for (int j = from; j < to; ++j) {
    const Mask2 exchange = mask_of(w1[2 * j - 1] == 1);
    const Vec2 m = splat(mult[j - 1]);
    auto step = [&](Vec2& ev, double* c0, double* c1) {
      const Vec2 next = pair(c0[j], c1[j]);
      const Vec2 lo = select(exchange, next, ev);
      const Vec2 hi = select(exchange, ev, next);
      c0[j - 1] = lo[0];
      c1[j - 1] = lo[1];
      ev = hi + lo * m;
    };
    step(e01, col[0], col[1]);
    step(e23, col[2], col[3]);
    step(e45, col[4], col[5]);
    step(e67, col[6], col[7]);
  }
  const Vec2 out[4] = {e01, e23, e45, e67};
  for (int q = 0; q < 4; ++q) {
    e[2 * q] = out[q][0];
    e[2 * q + 1] = out[q][1];
  }
}

// LU factorisation of H - lambda I with interchanges of adjacent rows, row by
// row: U on and above the diagonal of VI, the multiplier of step i (sign
// reversed) in VI(i + 1, i), the interchange flag in W1(2i). The multipliers
// are also kept in `mult` for the solves. Draws the start vector into x.
template <int B>
void factor_real_columns(const VectorContext& c, double lambda, int first, double* x, double* mult) {
  const int n = c.n;
  const double tol = c.tl.tol;
  double* col[B];
  double e[B];
  for (int b = 0; b < B; ++b) {
    const int i = first + b;
    x[i - 1] = c.seq->next();
    col[b] = c.vi.col(i);
    const double* acol = c.a.col(i);
    const int top = std::min(i + 1, n);
    std::copy(acol, acol + top, col[b]);
    col[b][i - 1] -= lambda;
    e[b] = col[b][0];
  }
  if constexpr (B == kColumnBlock) {
    real_steps8(col, e, 1, first, c.w1, mult);
  } else {
    for (int b = 0; b < B; ++b) real_steps(col[b], e[b], 1, first, c.w1, mult);
  }
  for (int b = 0; b < B; ++b) {
    const int i = first + b;
    real_steps(col[b], e[b], first, i, c.w1, mult);
    double pivot = e[b];
    if (i < n) {
      double below = col[b][i];
      int flag = 0;
      if (std::abs(below) > std::abs(pivot)) {
        std::swap(pivot, below);
        flag = 1;
      }
      if (std::abs(pivot) <= tol) pivot = tol;
      const double m = -below / pivot;
      col[b][i - 1] = pivot;
      col[b][i] = m;
      mult[i - 1] = m;
      c.w1[2 * i - 1] = flag;
    } else {
      if (std::abs(pivot) <= tol) pivot = tol;
      col[b][i - 1] = pivot;
      c.w1[2 * i - 1] = 0;
    }
  }
}

void factor_real(const VectorContext& c, double lambda, double* x, double* mult) {
  int i = 1;
  for (; i + kColumnBlock - 1 <= c.n; i += kColumnBlock) {
    factor_real_columns<kColumnBlock>(c, lambda, i, x, mult);
  }
  for (; i <= c.n; ++i) factor_real_columns<1>(c, lambda, i, x, mult);
}

// Back substitution with U: x(i) = (x(i) - sum over j > i of U(i, j) x(j)) /
// U(i, i), by columns of U: sums[i] collects the terms of row i as the x(j)
// become known, four columns per pass.
void back_substitute_real(const Matrix& vi, int n, double* x, double* sums) {
  std::fill(sums, sums + n, 0.0);
  int j = n;
  for (; j >= 4; j -= 4) {
    const double* u[4] = {vi.col(j), vi.col(j - 1), vi.col(j - 2), vi.col(j - 3)};
    double xs[4];
    for (int b = 0; b < 4; ++b) {
      const int row = j - b;  // x(row) is known once the columns right of it are in
      for (int q = 0; q < b; ++q) sums[row - 1] = sums[row - 1] + u[q][row - 1] * xs[q];
      xs[b] = (x[row - 1] - sums[row - 1]) / u[b][row - 1];
      x[row - 1] = xs[b];
    }
    add_scaled4(sums, u, xs, j - 4);
  }
  for (; j >= 1; --j) {
    const double* u = vi.col(j);
    const double xj = (x[j - 1] - sums[j - 1]) / u[j - 1];
    x[j - 1] = xj;
    add_scaled(sums, u, xj, j - 1);
  }
}

// Inverse iteration solves for a real eigenvalue, at most five, the first
// without forward elimination. `sums` is workspace of n values.
void solve_real(const VectorContext& c, const double* mult, double* x, double* sums) {
  const int n = c.n;
  for (int s = 1; s <= kMaxSolves; ++s) {
    if (s > 1) {
      for (int j = 1; j < n; ++j) {
        if (c.w1[2 * j - 1] == 1) std::swap(x[j - 1], x[j]);
        x[j] = x[j] + x[j - 1] * mult[j - 1];
      }
    }
    back_substitute_real(c.vi, n, x, sums);
    double mx = 0.0;
    for (int i = 0; i < n; ++i) mx = std::max(mx, std::abs(x[i]));
    if (s > 1 && mx > 1.0) return;
    const double scale = c.tl.rsc / mx;
    for (int i = 0; i < n; ++i) x[i] *= scale;
  }
}

void normalise(int n, double* x, double* y) {
  double ss = 0.0;
  for (int i = 0; i < n; ++i) ss += x[i] * x[i] + (y != nullptr ? y[i] * y[i] : 0.0);
  const double norm = std::sqrt(ss);
  for (int i = 0; i < n; ++i) x[i] = x[i] / norm;
  if (y != nullptr) {
    for (int i = 0; i < n; ++i) y[i] = y[i] / norm;
  }
}

// Unit eigenvector of the real eigenvalue lambda into x.
void real_vector(const VectorContext& c, double lambda, double* x) {
  // W2 is free during a real vector: multipliers and back-substitution sums.
  double* mult = reinterpret_cast<double*>(c.w2);
  double* sums = mult + c.n;
  factor_real(c, lambda, x, mult);
  solve_real(c, mult, x, sums);
  back_transform(c.a, c.n, c.w1, x, nullptr);
  normalise(c.n, x, nullptr);
}

// ---- Complex eigenvalue
//
// H - lambda I is held in VI: entry (r, c), r <= c, real part in VI(r, c + 1)
// and imaginary part in VI(c, r); the real subdiagonal entry of column i in
// W2(i). The factorisation overwrites the diagonal with the reciprocals of
// the pivots, W2(i) with the multiplier of step i (sign reversed) and W1(2i)
// with the interchange flag.

// Elimination steps `from` to `to` - 1 of the complex factorisation applied
// to one column, as real_steps: re[r - 1] is the real part of entry r,
// im[(r - 1) * ld] its imaginary part, (er, ei) the carried entry. The
// imaginary parts of entries above row `stored` have not been written yet:
// they start as zero.
void complex_steps(double* re, double* im, Index ld, double& er, double& ei, int from, int to,
                   int stored, const int* w1, const std::complex<double>* w2) {
  double cr = er;
  double ci = ei;
  for (int j = from; j < to; ++j) {
    const double wr = w2[j - 1].real();
    const double wi = w2[j - 1].imag();
    double* im_j = im + (j - 1) * ld;
    double lo_r = cr;
    double lo_i = ci;
    double hi_r = re[j];
    double hi_i = j + 1 < stored ? 0.0 : im_j[ld];
    if (w1[2 * j - 1] == 1) {
      std::swap(lo_r, hi_r);
      std::swap(lo_i, hi_i);
    }
    re[j - 1] = lo_r;
    *im_j = lo_i;
    cr = hi_r + (wr * lo_r - wi * lo_i);
    ci = hi_i + (wr * lo_i + wi * lo_r);
  }
  er = cr;
  ei = ci;
}

// Steps 1 to `to` - 1 for eight adjacent columns `to` to `to` + 7, two per
// SIMD register, without branches. The imaginary parts of adjacent columns
// are adjacent in memory (rows of VI); those above row `to` start as zero.
void complex_steps8(double* const* re, double* im, Index ld, double* er, double* ei, int to,
                    const int* w1, const std::complex<double>* w2) {
  Vec2 cr0 = pair(er[0], er[1]), cr1 = pair(er[2], er[3]);
  Vec2 cr2 = pair(er[4], er[5]), cr3 = pair(er[6], er[7]);
  Vec2 ci0 = pair(ei[0], ei[1]), ci1 = pair(ei[2], ei[3]);
  Vec2 ci2 = pair(ei[4], ei[5]), ci3 = pair(ei[6], ei[7]);
  auto steps = [&](int j, bool zero_below) {
    const Mask2 exchange = mask_of(w1[2 * j - 1] == 1);
    const Vec2 wr = splat(w2[j - 1].real());
    const Vec2 wi = splat(w2[j - 1].imag());
    double* im_j = im + (j - 1) * ld;
    auto step = [&](Vec2& er_q, Vec2& ei_q, double* r0, double* r1, double* im_q) {
      const Vec2 nr = pair(r0[j], r1[j]);
      const Vec2 ni = zero_below ? splat(0.0) : load2(im_q + ld);
      const Vec2 lr = select(exchange, nr, er_q);
      const Vec2 li = select(exchange, ni, ei_q);
      const Vec2 hr = select(exchange, er_q, nr);
      const Vec2 hi = select(exchange, ei_q, ni);
      r0[j - 1] = lr[0];
      r1[j - 1] = lr[1];
      store2(im_q, li);
      er_q = hr + (wr * lr - wi * li);
      ei_q = hi + (wr * li + wi * lr);
    };
    step(cr0, ci0, re[0], re[1], im_j);
    step(cr1, ci1, re[2], re[3], im_j + 2);
    step(cr2, ci2, re[4], re[5], im_j + 4);
    step(cr3, ci3, re[6], re[7], im_j + 6);
  };
  for (int j = 1; j + 1 < to; ++j) steps(j, true);
  if (to > 1) steps(to - 1, false);
  const Vec2 outr[4] = {cr0, cr1, cr2, cr3};
  const Vec2 outi[4] = {ci0, ci1, ci2, ci3};
  for (int q = 0; q < 4; ++q) {
    er[2 * q] = outr[q][0];
    er[2 * q + 1] = outr[q][1];
    ei[2 * q] = outi[q][0];
    ei[2 * q + 1] = outi[q][1];
  }
}

// Set-up and factorisation of columns first to first + B - 1. Draws the real
// start vector into xr, xi.
template <int B>
void factor_complex_columns(const VectorContext& c, double lr, double li, int first, double* xr,
                            double* xi) {
  const int n = c.n;
  const double tol = c.tl.tol;
  const Matrix& vi = c.vi;
  const Index ld = &vi(1, 2) - &vi(1, 1);
  double* re[B];
  double* im[B];
  double er[B];
  double ei[B];
  for (int b = 0; b < B; ++b) {
    const int i = first + b;
    xr[i - 1] = c.seq->next();
    xi[i - 1] = 0.0;
    const double* acol = c.a.col(i);
    re[b] = vi.col(i + 1);
    im[b] = &vi(i, 1);  // row i of VI
    std::copy(acol, acol + i, re[b]);
    re[b][i - 1] -= lr;
    // Imaginary parts: zero above the diagonal, -li on it. Those above row
    // `first` are not stored here: the steps start them as zero.
    for (int r = first; r < i; ++r) im[b][(r - 1) * ld] = 0.0;
    im[b][(i - 1) * ld] = -li;
    if (i < n) c.w2[i - 1] = {acol[i], 0.0};
    er[b] = re[b][0];
    ei[b] = i == 1 ? -li : 0.0;
  }
  if constexpr (B == kColumnBlock) {
    complex_steps8(re, im[0], ld, er, ei, first, c.w1, c.w2);
  } else {
    for (int b = 0; b < B; ++b) {
      complex_steps(re[b], im[b], ld, er[b], ei[b], 1, first, first, c.w1, c.w2);
    }
  }
  for (int b = 0; b < B; ++b) {
    const int i = first + b;
    complex_steps(re[b], im[b], ld, er[b], ei[b], first, i, first, c.w1, c.w2);
    const double pr = er[b];
    const double pi = ei[b];
    const double h = i < n ? c.w2[i - 1].real() : 0.0;
    std::complex<double> recip;
    if (i < n && std::abs(h) > std::abs(std::complex<double>(pr, pi))) {
      const double hp = std::abs(h) < tol ? (h < 0.0 ? -tol : tol) : h;
      recip = {1.0 / hp, 0.0};
      c.w1[2 * i - 1] = 1;
      c.w2[i - 1] = {-pr / hp, -pi / hp};
    } else {
      c.w1[2 * i - 1] = 0;
      std::complex<double> p(pr, pi);
      if (std::abs(p) < tol) p = {tol, 0.0};
      recip = divide(1.0, 0.0, p.real(), p.imag());
      if (i < n) c.w2[i - 1] = {-h * recip.real(), -h * recip.imag()};
    }
    re[b][i - 1] = recip.real();
    im[b][(i - 1) * ld] = recip.imag();
  }
}

void factor_complex(const VectorContext& c, double lr, double li, double* xr, double* xi) {
  int i = 1;
  for (; i + kColumnBlock - 1 <= c.n; i += kColumnBlock) {
    factor_complex_columns<kColumnBlock>(c, lr, li, i, xr, xi);
  }
  for (; i <= c.n; ++i) factor_complex_columns<1>(c, lr, li, i, xr, xi);
}

// Back substitution with the complex U: x(i) = (x(i) - sum over j > i of
// U(i, j) x(j)) * (reciprocal pivot of row i), the terms of each row added
// from j = n down. The real parts of row i lie along a row of VI, so eight
// rows are done together: their real parts at each column share a cache
// line, their imaginary parts run down eight columns.
void back_substitute_complex(const Matrix& vi, int n, double* xr, double* xi) {
  // Adds the term U(row, j) x(j) to (sr, si).
  auto add_term = [&](int row, int j, double& sr, double& si) {
    const double ur = vi(row, j + 1);
    const double ui = vi(j, row);
    sr = sr + (ur * xr[j - 1] - ui * xi[j - 1]);
    si = si + (ur * xi[j - 1] + ui * xr[j - 1]);
  };
  // x(row) from its right-hand side and the finished sum.
  auto finish_row = [&](int row, double sr, double si) {
    const double br = xr[row - 1] - sr;
    const double bi = xi[row - 1] - si;
    const double rr = vi(row, row + 1);
    const double ri = vi(row, row);
    xr[row - 1] = br * rr - bi * ri;
    xi[row - 1] = br * ri + bi * rr;
  };

  constexpr int kRows = 8;
  constexpr int kPairs = kRows / 2;
  int i = n;
  for (; i >= kRows; i -= kRows) {
    const int top = i - kRows + 1;
    const double* const ui[kRows] = {vi.col(top),     vi.col(top + 1), vi.col(top + 2),
                                     vi.col(top + 3), vi.col(top + 4), vi.col(top + 5),
                                     vi.col(top + 6), vi.col(top + 7)};
    // Lanes hold rows (top, top + 1), (top + 2, top + 3), ...
    Vec2 sr0 = splat(0.0), sr1 = sr0, sr2 = sr0, sr3 = sr0;
    Vec2 si0 = sr0, si1 = sr0, si2 = sr0, si3 = sr0;
    // The rectangle right of the block: columns j > i.
    for (int j = n; j > i; --j) {
      const double* ur = &vi(top, j + 1);
      const Vec2 x_r = splat(xr[j - 1]);
      const Vec2 x_i = splat(xi[j - 1]);
      const Vec2 a0 = load2(ur), a1 = load2(ur + 2), a2 = load2(ur + 4), a3 = load2(ur + 6);
      const Vec2 b0 = pair(ui[0][j - 1], ui[1][j - 1]);
      const Vec2 b1 = pair(ui[2][j - 1], ui[3][j - 1]);
      const Vec2 b2 = pair(ui[4][j - 1], ui[5][j - 1]);
      const Vec2 b3 = pair(ui[6][j - 1], ui[7][j - 1]);
      sr0 = sr0 + (a0 * x_r - b0 * x_i);
      sr1 = sr1 + (a1 * x_r - b1 * x_i);
      sr2 = sr2 + (a2 * x_r - b2 * x_i);
      sr3 = sr3 + (a3 * x_r - b3 * x_i);
      si0 = si0 + (a0 * x_i + b0 * x_r);
      si1 = si1 + (a1 * x_i + b1 * x_r);
      si2 = si2 + (a2 * x_i + b2 * x_r);
      si3 = si3 + (a3 * x_i + b3 * x_r);
    }
    const Vec2 sr[kPairs] = {sr0, sr1, sr2, sr3};
    const Vec2 si[kPairs] = {si0, si1, si2, si3};
    // The triangle: each row of the block, bottom first, then its term in
    // the rows above it.
    double srow[kRows];
    double sirow[kRows];
    for (int q = 0; q < kPairs; ++q) {
      srow[2 * q] = sr[q][0];
      srow[2 * q + 1] = sr[q][1];
      sirow[2 * q] = si[q][0];
      sirow[2 * q + 1] = si[q][1];
    }
    for (int b = kRows - 1; b >= 0; --b) {
      const int row = top + b;
      for (int j = i; j > row; --j) add_term(row, j, srow[b], sirow[b]);
      finish_row(row, srow[b], sirow[b]);
    }
  }
  for (; i >= 1; --i) {
    double sr = 0.0;
    double si = 0.0;
    for (int j = n; j > i; --j) add_term(i, j, sr, si);
    finish_row(i, sr, si);
  }
}

// Inverse iteration solves for a complex eigenvalue, x = xr + i xi.
void solve_complex(const VectorContext& c, double* xr, double* xi) {
  const int n = c.n;
  const std::complex<double>* w2 = c.w2;
  for (int s = 1; s <= kMaxSolves; ++s) {
    if (s > 1) {
      for (int j = 1; j < n; ++j) {
        if (c.w1[2 * j - 1] == 1) {
          std::swap(xr[j - 1], xr[j]);
          std::swap(xi[j - 1], xi[j]);
        }
        const double wr = w2[j - 1].real();
        const double wi = w2[j - 1].imag();
        xr[j] = xr[j] + (wr * xr[j - 1] - wi * xi[j - 1]);
        xi[j] = xi[j] + (wr * xi[j - 1] + wi * xr[j - 1]);
      }
    }
    back_substitute_complex(c.vi, n, xr, xi);
    double mx = 0.0;
    for (int i = 0; i < n; ++i) mx = std::max(mx, std::abs(xr[i]) + std::abs(xi[i]));
    if (s > 1 && mx > 1.0) return;
    const double scale = c.tl.rsc / mx;
    for (int i = 0; i < n; ++i) {
      xr[i] *= scale;
      xi[i] *= scale;
    }
  }
}

// Unit eigenvector xr + i xi of lambda = lr + i li (li > 0).
void complex_vector(const VectorContext& c, double lr, double li, double* xr, double* xi) {
  factor_complex(c, lr, li, xr, xi);
  solve_complex(c, xr, xi);
  back_transform(c.a, c.n, c.w1, xr, xi);
  normalise(c.n, xr, xi);
}

// Eigenvectors 1 to nvec in VR, then the final layout of VR and VI.
//
// A complex eigenvalue and its conjugate share one computation: the vector
// of the member with positive imaginary part is built with its real part in
// the column of the first member met and its imaginary part in the column of
// the other, which may lie beyond nvec. Where the sort leaves a pair
// adjacent with the positive member first (always for n <= 16) this is the
// usual layout in columns k and k + 1; a pair that the sort has separated or
// put negative member first gets its vectors in its own two columns as well.
void eigenvectors(const VectorContext& c, const double* er, const double* ei, int nvec,
                  const Matrix& vr) {
  const int n = c.n;
  for (int k = 1; k <= nvec; ++k) {
    if (ei[k - 1] == 0.0) {
      real_vector(c, er[k - 1], vr.col(k));
      continue;
    }
    const int p = conjugate_partner(er, ei, n, k);
    if (p == 0) {
      real_vector(c, er[k - 1], vr.col(k));
      continue;
    }
    if (p < k) continue;  // built together with its partner
    complex_vector(c, er[k - 1], std::abs(ei[k - 1]), vr.col(k), vr.col(p));
  }

  // Final layout: the imaginary parts move to VI once no factorisation needs
  // VI any more.
  for (int k = 1; k <= nvec; ++k) {
    double* vik = c.vi.col(k);
    const int p = ei[k - 1] == 0.0 ? 0 : conjugate_partner(er, ei, n, k);
    if (p == 0) {
      std::fill(vik, vik + n, 0.0);
      continue;
    }
    if (p < k) continue;
    const int positive = ei[k - 1] > 0.0 ? k : p;
    const int negative = positive == k ? p : k;
    double* vpos = c.vi.col(positive);
    double* vneg = c.vi.col(negative);
    const double* xr = vr.col(k);
    double* xi = vr.col(p);
    for (int i = 0; i < n; ++i) {
      vpos[i] = xi[i];
      vneg[i] = -xi[i];
      xi[i] = xr[i];
    }
  }
}

}  // namespace

void heqrvd(double* A, const int& LDA, const int& N, double* ER, double* EI, double* VR,
            double* VI, const int& NVEC, const double& EPS, int* W1, std::complex<double>* W2,
            int& IER) {
  if (N <= 2 || N > LDA || NVEC > N || NVEC < 0 || EPS <= 0.0) {
    IER = kInvalidArguments;
    return;
  }
  const int n = N;
  const int sort_request = IER;
  const Matrix a(A, LDA);

  Tolerances tl{};
  tl.epse = EPS > kMinEps ? EPS : kMinEps;  // an EPS that is not a number acts as 2e-16
  tl.step = kGoldenFraction * tl.epse;
  const double anorm = one_norm(a, n);
  if (anorm == 0.0) {
    IER = 1;
    return;
  }
  tl.tol = anorm * tl.epse / n;
  tl.rsc = std::sqrt(static_cast<double>(n)) * tl.epse;

  // W2 is free until the eigenvalues arrive: workspace of the reduction.
  reduce_to_hessenberg(a, n, tl.tol, W1, reinterpret_cast<double*>(W2));

  // Keep the reduced matrix with its multipliers for inverse iteration, then
  // clear the two positions below the subdiagonal that the sweeps use.
  const Matrix vi(VI, LDA);
  if (NVEC > 0) {
    for (int j = 1; j <= n; ++j) std::copy(a.col(j), a.col(j) + n, vi.col(j));
  }
  for (int j = 1; j <= n - 2; ++j) a(j + 2, j) = 0.0;
  for (int j = 1; j <= n - 3; ++j) a(j + 3, j) = 0.0;

  if (!qr_eigenvalues(a, n, tl.tol, W1, W2)) {
    IER = 2;
    return;
  }

  if (sort_request != 0) sort_by_modulus(n, ER, EI, W2, sort_request > 0);
  for (int i = 0; i < n; ++i) {
    ER[i] = W2[i].real();
    ::new (static_cast<void*>(EI + i)) double(W2[i].imag());
  }

  if (NVEC == 0) {
    IER = kOk;
    return;
  }

  for (int j = 1; j <= n; ++j) std::copy(vi.col(j), vi.col(j) + n, a.col(j));

  StartSequence seq(tl);
  const VectorContext context{a, vi, n, tl, W1, W2, &seq};
  eigenvectors(context, ER, EI, NVEC, Matrix(VR, LDA));
  IER = kOk;
}

}  // namespace kelmo::numlib

// Eigenvalues and eigenvectors of a real general matrix: reduction to upper
// Hessenberg form by stabilised elementary similarity transformations,
// double-shift QR iteration for the eigenvalues, optional sort by modulus,
// and inverse iteration on the Hessenberg matrix for the eigenvectors,
// back-transformed to the input matrix.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "numlib.h"

#if defined(__GNUC__)
// Four-wide vectors pass only between helpers of this file that are inlined
// into one another: how they would be passed in a call does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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
// The hot loops are written once for a vector type V of two or four doubles
// (plain double for short remainders); heqrvd chooses the widest the
// processor offers at run time. Every operation is done lane by lane in
// IEEE arithmetic, and sums run over eight lanes in a fixed order whatever
// the width, so every result is the same on every machine.

#if defined(__GNUC__)
using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));
#else
struct Vec2 {
  double v[2];
  double operator[](int i) const { return v[i]; }
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  friend Vec2 operator*(Vec2 a, Vec2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
};
#endif

template <class V>
constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(double));

template <class V>
inline V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
// Vectors are built lane by lane in registers: one loaded from doubles just
// stored one by one would wait for the stores to drain.
template <class V>
inline V broadcast(double a) {
  if constexpr (kWidth<V> == 4) {
    return V{a, a, a, a};
  } else if constexpr (kWidth<V> == 2) {
    return V{a, a};
  } else {
    return a;
  }
}
// kWidth<V> entries spaced `stride` apart.
template <class V>
inline V gather(const double* p, Index stride) {
  if constexpr (kWidth<V> == 4) {
    return V{p[0], p[stride], p[2 * stride], p[3 * stride]};
  } else if constexpr (kWidth<V> == 2) {
    return V{p[0], p[stride]};
  } else {
    return p[0];
  }
}
template <class V>
inline void scatter(double* p, Index stride, const V& v) {
  if constexpr (kWidth<V> == 4) {
    p[0] = v[0];
    p[stride] = v[1];
    p[2 * stride] = v[2];
    p[3 * stride] = v[3];
  } else if constexpr (kWidth<V> == 2) {
    p[0] = v[0];
    p[stride] = v[1];
  } else {
    p[0] = v;
  }
}

// Eight partial sums: term t of a run goes to lane t mod 8, and the lanes
// are added in a fixed order at the end.
constexpr int kLanes = 8;

inline double add_lanes(const double* l) {
  return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
}

template <class V>
struct Lanes {
  static constexpr int kCount = kLanes / kWidth<V>;
  V v[kCount];
  Lanes() {
    for (V& x : v) x = broadcast<V>(0.0);
  }
  // The lanes as doubles, for the terms of a short last run to be added.
  void spill(double* l) const {
    for (int q = 0; q < kCount; ++q) store(l + q * kWidth<V>, v[q]);
  }
};

// y[i] = y[i] + x[i] * f, i < len.
template <class V>
void add_scaled(double* y, const double* x, double f, Index len) {
  constexpr int w = kWidth<V>;
  const V vf = broadcast<V>(f);
  Index i = 0;
  for (; i + w <= len; i += w) store(y + i, load<V>(y + i) + load<V>(x + i) * vf);
  for (; i < len; ++i) y[i] = y[i] + x[i] * f;
}

// y[i] = (((y[i] + x0[i] f0) + x1[i] f1) + x2[i] f2) + x3[i] f3 over the
// first `count` (1 to 4) columns x, i < len: the terms in order.
template <class V>
void add_scaled_columns(double* y, const double* const* x, const double* f, int count, Index len) {
  constexpr int w = kWidth<V>;
  if (count == 4) {
    const V f0 = broadcast<V>(f[0]), f1 = broadcast<V>(f[1]);
    const V f2 = broadcast<V>(f[2]), f3 = broadcast<V>(f[3]);
    Index i = 0;
    for (; i + w <= len; i += w) {
      const V s = (((load<V>(y + i) + load<V>(x[0] + i) * f0) + load<V>(x[1] + i) * f1) +
                   load<V>(x[2] + i) * f2) +
                  load<V>(x[3] + i) * f3;
      store(y + i, s);
    }
    for (; i < len; ++i) {
      y[i] = (((y[i] + x[0][i] * f[0]) + x[1][i] * f[1]) + x[2][i] * f[2]) + x[3][i] * f[3];
    }
    return;
  }
  for (int c = 0; c < count; ++c) add_scaled<V>(y, x[c], f[c], len);
}

// ---- Reduction to upper Hessenberg form -----------------------------------

// Step k clears column k below the subdiagonal with the row of largest
// magnitude as pivot. The multipliers, sign reversed, stay below the
// subdiagonal of column k and the pivot row in W1(2k - 1) (0 for a skipped
// step). `sums` is workspace of n values.
//
// The elimination from the left (rows) and the inverse transformation from
// the right (columns) go through the columns in one pass: as soon as a
// column is eliminated, its terms A(i, k) A(r, i) join the sums of the rows
// r, taken in the order of i. The columns p and k + 1 are exchanged at the
// end, so the column that will stand at p enters the sums at p.
template <class V>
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

    // Rows: exchange rows p and k + 1 of column j and eliminate.
    const Index below = n - k - 1;  // rows k + 2 to n
    auto eliminate = [&](int j) {
      double* cj = a.col(j);
      if (p != k + 1) std::swap(cj[p - 1], cj[k]);
      add_scaled<V>(cj + k + 1, ck + k + 1, cj[k], below);
    };
    eliminate(k + 1);
    std::fill(sums, sums + n, 0.0);
    constexpr int kColumns = 4;
    const double* terms[kColumns];
    double factors[kColumns];
    int count = 0;
    for (int i = k + 2; i <= n; ++i) {
      eliminate(i);
      terms[count] = i == p ? a.col(k + 1) : a.col(i);
      factors[count] = ck[i - 1];
      if (++count == kColumns || i == n) {
        add_scaled_columns<V>(sums, terms, factors, count, n);
        count = 0;
      }
    }
    if (p != k + 1) std::swap_ranges(a.col(p), a.col(p) + n, a.col(k + 1));
    double* ck1 = a.col(k + 1);
    for (int r = 0; r < n; ++r) ck1[r] -= sums[r];
  }
}

// ---- Double-shift QR iteration --------------------------------------------
//
// A sweep chases its reflectors down the block in windows of kWindow
// reflectors. Within a window each reflector is applied at once to the
// rows and columns near the diagonal that the next reflectors are made
// from; its row transformation of the columns to the right of the window
// and its column transformation of the rows above the window wait until
// the window is complete, and are then applied column by column (rows by
// rows) for all the window's reflectors in turn, with the entries of one
// column held in registers from one reflector to the next. Every entry
// goes through the same operations in the same order as with one
// reflector at a time.

constexpr int kWindow = 16;

// The reflector of three rows at k: A = (I + beta v v^T) A (I + beta v v^T)
// with v = (1, u2, u3); not `active` when x + sigma = 0.
struct Reflector {
  double beta;
  double u2;
  double u3;
  bool active;
};

// (x0, x1, x2) = (x0 + q, x1 + q u2, x2 + q u3), q = beta (x0 + u2 x1 + u3 x2).
template <class T>
inline void reflect(const T& beta, const T& u2, const T& u3, T& x0, T& x1, T& x2) {
  const T q = beta * (x0 + u2 * x1 + u3 * x2);
  x0 = x0 + q;
  x1 = x1 + q * u2;
  x2 = x2 + q * u3;
}

// Rows k0 to k0 + count + 1 of G * kWidth<T> columns from c: the row
// transformations of reflectors k0 to k0 + count - 1 in turn. Each
// reflector waits for the one before in the same column, so G groups of
// columns go side by side.
template <class T, int G>
void reflect_row_groups(double* c, Index lda, int count, const Reflector* refl) {
  constexpr int w = kWidth<T>;
  double* p[G];
  T x0[G];
  T x1[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    p[g] = c + g * w * lda;
    x0[g] = gather<T>(p[g], lda);
    x1[g] = gather<T>(p[g] + 1, lda);
  }
  for (int r = 0; r < count; ++r) {
    T x2[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) x2[g] = gather<T>(p[g] + r + 2, lda);
    if (refl[r].active) {
      const T beta = broadcast<T>(refl[r].beta);
      const T u2 = broadcast<T>(refl[r].u2);
      const T u3 = broadcast<T>(refl[r].u3);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) reflect(beta, u2, u3, x0[g], x1[g], x2[g]);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      scatter(p[g] + r, lda, x0[g]);
      x0[g] = x1[g];
      x1[g] = x2[g];
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    scatter(p[g] + count, lda, x0[g]);
    scatter(p[g] + count + 1, lda, x1[g]);
  }
}

// Rows k0 to k0 + count + 1 of columns `from` to m, as reflect_row_groups.
template <class V>
void reflect_rows(const Matrix& a, Index lda, int k0, int count, int from, int m,
                  const Reflector* refl) {
  constexpr int w = kWidth<V>;
  constexpr int groups = 4;
  int j = from;
  for (; j + groups * w - 1 <= m; j += groups * w) {
    reflect_row_groups<V, groups>(&a(k0, j), lda, count, refl);
  }
  for (; j + w - 1 <= m; j += w) reflect_row_groups<V, 1>(&a(k0, j), lda, count, refl);
  for (; j + groups - 1 <= m; j += groups) {
    reflect_row_groups<double, groups>(&a(k0, j), lda, count, refl);
  }
  for (; j <= m; ++j) reflect_row_groups<double, 1>(&a(k0, j), lda, count, refl);
}

// G * kWidth<T> rows of columns k0 to k0 + count + 1 from c (row i of
// column k0): the column transformations of reflectors k0 to
// k0 + count - 1 in turn, G groups of rows side by side.
template <class T, int G>
void reflect_column_groups(double* c, Index lda, int count, const Reflector* refl) {
  constexpr int w = kWidth<T>;
  T x0[G];
  T x1[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    x0[g] = load<T>(c + g * w);
    x1[g] = load<T>(c + lda + g * w);
  }
  for (int r = 0; r < count; ++r) {
    double* col = c + (r + 2) * lda;
    T x2[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) x2[g] = load<T>(col + g * w);
    if (refl[r].active) {
      const T beta = broadcast<T>(refl[r].beta);
      const T u2 = broadcast<T>(refl[r].u2);
      const T u3 = broadcast<T>(refl[r].u3);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) reflect(beta, u2, u3, x0[g], x1[g], x2[g]);
    }
    double* done = c + r * lda;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      store(done + g * w, x0[g]);
      x0[g] = x1[g];
      x1[g] = x2[g];
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    store(c + count * lda + g * w, x0[g]);
    store(c + (count + 1) * lda + g * w, x1[g]);
  }
}

// Rows `first` to `last` of columns k0 to k0 + count + 1, as
// reflect_column_groups.
template <class V>
void reflect_columns(const Matrix& a, Index lda, int first, int last, int k0, int count,
                     const Reflector* refl) {
  constexpr int w = kWidth<V>;
  constexpr int groups = 4;
  int i = first;
  for (; i + groups * w - 1 <= last; i += groups * w) {
    reflect_column_groups<V, groups>(&a(i, k0), lda, count, refl);
  }
  for (; i + w - 1 <= last; i += w) reflect_column_groups<V, 1>(&a(i, k0), lda, count, refl);
  for (; i <= last; ++i) reflect_column_groups<double, 1>(&a(i, k0), lda, count, refl);
}

// One double-shift sweep on rows and columns l to m (m - l >= 2), with s and
// t the trace and determinant of the trailing 2 x 2 submatrix.
template <class V>
void double_shift_sweep(const Matrix& a, Index lda, int l, int m, double s, double t, double tol) {
  if (s == 0.0) s = tol;
  double x = a(l, l) * (a(l, l) - s) + a(l, l + 1) * a(l + 1, l) + t;
  double y = a(l + 1, l) * (a(l, l) + a(l + 1, l + 1) - s);
  double z = a(l + 1, l) * a(l + 2, l + 1);
  if (std::abs(x) + std::abs(y) == 0.0) {
    x = z;
    y = z;
  }

  Reflector refl[kWindow];
  for (int k0 = l; k0 <= m - 2; k0 += kWindow) {
    const int count = std::min(kWindow, m - 1 - k0);
    const int k1 = k0 + count - 1;  // last reflector of the window
    const int near = k1 + 2;        // last column transformed at once
    for (int k = k0; k <= k1; ++k) {
      Reflector& r = refl[k - k0];
      if (k > l) {
        x = a(k, k - 1);
        y = a(k + 1, k - 1);
        z = a(k + 2, k - 1);
      }
      const double v = std::sqrt(x * x + y * y + z * z);
      const double sigma = x >= 0.0 ? v : -v;
      r.active = x + sigma != 0.0;
      if (!r.active) continue;
      r.u2 = y / (x + sigma);
      r.u3 = z / (x + sigma);
      if (k > l) {
        a(k, k - 1) = -sigma;
        a(k + 1, k - 1) = 0.0;
        a(k + 2, k - 1) = 0.0;
      }
      r.beta = -2.0 / (1.0 + r.u2 * r.u2 + r.u3 * r.u3);
      // Rows k to k + 2 of the columns up to `near`.
      for (int j = k; j <= near; ++j) {
        double* c = &a(k, j);
        reflect(r.beta, r.u2, r.u3, c[0], c[1], c[2]);
      }
      // Columns k to k + 2 of the rows from k0 down.
      double* c0 = a.col(k);
      double* c1 = a.col(k + 1);
      double* c2 = a.col(k + 2);
      const int last = std::min(k + 3, m);
      for (int i = k0 - 1; i < last; ++i) reflect(r.beta, r.u2, r.u3, c0[i], c1[i], c2[i]);
    }
    if (near < m) reflect_rows<V>(a, lda, k0, count, near + 1, m, refl);
    if (k0 > l) reflect_columns<V>(a, lda, l, k0 - 1, k0, count, refl);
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
template <class V>
bool qr_eigenvalues(const Matrix& a, Index lda, int n, double tol, int* w1,
                    std::complex<double>* w2) {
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
      double_shift_sweep<V>(a, lda, l, m, s, t, tol);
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

// Rows of U (and of H) in VI.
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
  Matrix vi;
  RowStore rows;
  int n;
  Tolerances tl;
  int* w1;
  std::complex<double>* w2;
  StartSequence* seq;
  bool* h_rows_ready;  // rows of H are in place (no complex U since)
};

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

// ---- Real eigenvalue
//
// Most elimination steps exchange rows: row i of U is then row i + 1 of H
// from column i + 2 on, and the copy of H in VI serves as that row. Only
// the pivot U(i, i) and U(i, i + 1) = H(i + 1, i + 1) - lambda are stored
// in the place of row i; a step without exchange stores its whole row. The
// carried row waits in the column of VR that receives the vector. So the
// factorisation writes little, and the rows that the solves read are
// mostly those of H, the same for every real eigenvalue.

// Rows of H, columns r to n, into their places in VI.
void copy_h_rows(const VectorContext& c) {
  for (int r = 1; r <= c.n; ++r) {
    const double* src = &c.a(r, r);
    double* dst = c.rows.im(r);
    const Index len = c.n - r + 1;
    for (Index t = 0; t < len; ++t) dst[t] = src[t * c.lda];
  }
}

// The rows of U of a real factorisation.
class RealU {
 public:
  RealU(const RowStore& rows, const int* w1) : rows_(rows), w1_(w1) {}
  // head(i)[0] = U(i, i), head(i)[1] = U(i, i + 1).
  const double* head(int i) const { return rows_.re(i); }
  // tail(i)[t] = U(i, i + 2 + t).
  const double* tail(int i) const {
    return w1_[2 * i - 1] == 1 ? rows_.im(i + 1) + 1 : rows_.re(i) + 2;
  }

 private:
  RowStore rows_;
  const int* w1_;
};

// Step without exchange, columns i + 2 to n: row i of U is the carried row,
// u[t] = c[t], then c[t] = h[t] + c[t] * m.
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

// LU factorisation of H - lambda I with interchanges of adjacent rows, row
// by row: U as described for RealU, pivots on its diagonal, the multiplier
// of step i (sign reversed) in mult[i - 1], the interchange flag in W1(2i).
// `carried` is workspace of n values (entry j - 1 for column j).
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

// x = x * scale, then the forward elimination: exchange flagged entries
// and add the multiple of x(j) to x(j + 1).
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

// sums[b] = sum over t < len of seg[b][t] * x[t], b < R, in eight lanes.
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

// The back substitution goes up in blocks of kBlockRows rows, after the
// bottom rows that do not fill a block. The terms of a block's rows split
// into those of the columns below the next block down ("far"), whose x are
// all known before the next block down is finished, the terms of the next
// block down ("near") and those of the block itself. The far sums are made
// while the block below is finished; the x of the last two blocks stay in
// registers. The chain of dependent operations from one x to the next is
// then a product, two additions and the division.
constexpr int kBlockRows = 4;

// Far sums of rows top to top + kBlockRows - 1: columns `from` to n.
template <class V>
void far_sums_real(const RealU& u, int n, int top, int from, const double* x, double* sums) {
  constexpr int r = kBlockRows;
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

// Back substitution with U; returns the largest |x(i)|.
template <class V>
double back_substitute_real(const RealU& u, int n, double* x) {
  constexpr int r = kBlockRows;
  double mx = 0.0;
  // The bottom rows, one by one, until full blocks with a full block below
  // remain.
  const int single = n < 2 * r ? n : r + n % r;
  for (int row = n; row > n - single; --row) {
    const double* head = u.head(row);
    const double* tail = u.tail(row);
    double sum = 0.0;
    for (int j = n; j > row + 1; --j) sum = sum + tail[j - row - 2] * x[j - 1];
    if (row < n) sum = sum + head[1] * x[row];
    const double xr = (x[row - 1] - sum) / head[0];
    x[row - 1] = xr;
    mx = std::max(mx, std::abs(xr));
  }
  if (single == n) return mx;

  int top = n - single - r + 1;
  double below[r];  // x of the block below
  for (int q = 0; q < r; ++q) below[q] = x[top + r + q - 1];
  double far[r];
  far_sums_real<V>(u, n, top, top + 2 * r, x, far);
  for (;;) {
    double xb[r];
#pragma GCC unroll 4
    for (int b = r - 1; b >= 0; --b) {
      const int row = top + b;
      const double* head = u.head(row);
      const double* tail = u.tail(row);
      // U(row, j) for a column j > row.
      auto entry = [&](int j) { return j == row + 1 ? head[1] : tail[j - row - 2]; };
      double sum = far[b];
#pragma GCC unroll 4
      for (int q = r - 1; q >= 0; --q) sum = sum + entry(top + r + q) * below[q];
#pragma GCC unroll 4
      for (int q = r - 1; q > b; --q) sum = sum + entry(top + q) * xb[q];
      xb[b] = (x[row - 1] - sum) / head[0];
      mx = std::max(mx, std::abs(xb[b]));
    }
#pragma GCC unroll 4
    for (int q = 0; q < r; ++q) {
      x[top + q - 1] = xb[q];
      below[q] = xb[q];
    }
    if (top == 1) break;
    top -= r;
    far_sums_real<V>(u, n, top, top + 2 * r, x, far);
  }
  return mx;
}

// Inverse iteration solves for a real eigenvalue, at most five, the first
// without forward elimination. Each rescaling is done on the way into the
// next forward elimination.
template <class V>
void solve_real(const VectorContext& c, const double* mult, double* x) {
  const int n = c.n;
  const RealU u(c.rows, c.w1);
  double scale = 1.0;
  for (int s = 1; s <= kMaxSolves; ++s) {
    if (s > 1) forward_real(n, c.w1, mult, scale, x);
    const double mx = back_substitute_real<V>(u, n, x);
    if (s > 1 && mx > 1.0) return;
    scale = c.tl.rsc / mx;
  }
  for (int i = 0; i < n; ++i) x[i] *= scale;
}

// Eigenvector of the real eigenvalue lambda into x, before the
// back-transformation. x holds the carried row during the factorisation.
template <class V>
void real_vector(const VectorContext& c, double lambda, double* x) {
  // W2 is free during a real vector: it holds the multipliers.
  double* mult = reinterpret_cast<double*>(c.w2);
  factor_real<V>(c, lambda, x, mult);
  for (int i = 0; i < c.n; ++i) x[i] = c.seq->next();
  solve_real<V>(c, mult, x);
}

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

// The rows of U of a complex factorisation.
class ComplexU {
 public:
  ComplexU(const RowStore& rows, const int* w1) : rows_(rows), w1_(w1) {}
  // re(i)[t], im(i)[t]: U(i, i + t); [0] is the reciprocal pivot.
  const double* re(int i) const { return rows_.re(i); }
  const double* im(int i) const { return rows_.im(i); }
  // Row i is real from column i + 2 on.
  bool real_tail(int i) const { return w1_[2 * i - 1] == 1; }

 private:
  RowStore rows_;
  const int* w1_;
};

// Step without exchange, columns i + 2 to n: row i of U is the carried row
// (cr, ci), which goes on as h + m * (cr, ci), h real.
template <class V>
void eliminate_kept(double* ur, double* ui, double* cr, double* ci, const double* h, Index lda,
                    std::complex<double> m, Index len) {
  constexpr int w = kWidth<V>;
  const double mr = m.real();
  const double mi = m.imag();
  const V vr = broadcast<V>(mr);
  const V vi = broadcast<V>(mi);
  const V zero = broadcast<V>(0.0);
  Index t = 0;
  for (; t + w <= len; t += w) {
    const V hr = gather<V>(h + t * lda, lda);
    const V xr = load<V>(cr + t);
    const V xi = load<V>(ci + t);
    store(ur + t, xr);
    store(ui + t, xi);
    store(cr + t, hr + (vr * xr - vi * xi));
    store(ci + t, zero + (vr * xi + vi * xr));
  }
  for (; t < len; ++t) {
    const double hr = h[t * lda];
    const double xr = cr[t];
    const double xi = ci[t];
    ur[t] = xr;
    ui[t] = xi;
    cr[t] = hr + (mr * xr - mi * xi);
    ci[t] = 0.0 + (mr * xi + mi * xr);
  }
}

// Step with exchange, columns i + 2 to n: row i of U is the row of H, real;
// the carried row goes on as (cr, ci) + m * h.
template <class V>
void eliminate_exchanged(double* ur, double* cr, double* ci, const double* h, Index lda,
                         std::complex<double> m, Index len) {
  constexpr int w = kWidth<V>;
  const double mr = m.real();
  const double mi = m.imag();
  const V vr = broadcast<V>(mr);
  const V vi = broadcast<V>(mi);
  const V zero = broadcast<V>(0.0);
  Index t = 0;
  for (; t + w <= len; t += w) {
    const V hr = gather<V>(h + t * lda, lda);
    store(ur + t, hr);
    store(cr + t, load<V>(cr + t) + (vr * hr - vi * zero));
    store(ci + t, load<V>(ci + t) + (vr * zero + vi * hr));
  }
  for (; t < len; ++t) {
    const double hr = h[t * lda];
    ur[t] = hr;
    cr[t] = cr[t] + (mr * hr - mi * 0.0);
    ci[t] = ci[t] + (mr * 0.0 + mi * hr);
  }
}

// Reciprocal pivot 1 / p of a step without interchange; p below TOL in
// modulus is replaced by TOL.
std::complex<double> reciprocal_pivot(double pr, double pi, double tol) {
  std::complex<double> p(pr, pi);
  if (std::abs(p) < tol) p = {tol, 0.0};
  return divide(1.0, 0.0, p.real(), p.imag());
}

// LU factorisation of H - lambda I, lambda = lr + i li, with interchanges
// of adjacent rows. (cr, ci) is workspace of n complex values for the
// carried row (entry j - 1 for column j).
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
    if (std::abs(h) > std::abs(std::complex<double>(pr, pi))) {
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
      eliminate_kept<V>(ur + 2, ui + 2, kr + 1, ki + 1, hrow, c.lda, m, len);
    } else {
      ur[1] = dr;
      ui[1] = di;
      kr[0] = kr[0] + (mr * dr - mi * di);
      ki[0] = ki[0] + (mr * di + mi * dr);
      eliminate_exchanged<V>(ur + 2, kr + 1, ki + 1, hrow, c.lda, m, len);
    }
  }
  const std::complex<double> recip = reciprocal_pivot(cr[n - 1], ci[n - 1], tol);
  c.rows.re(n)[0] = recip.real();
  c.rows.im(n)[0] = recip.imag();
  c.w1[2 * n - 1] = 0;
}

// x = x * scale, then the forward elimination in complex arithmetic.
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

// sr[b] + i si[b] = sum over t < len of (ur[b][t] + i ui[b][t]) (xr[t] + i xi[t]),
// b < R, in eight lanes. Bit b of Real says that row b has no imaginary
// parts stored: they are zeros.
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

// Complex back substitution, in blocks of kComplexBlockRows rows as the real
// one: x(i) = (x(i) - sum over j > i of U(i, j) x(j)) * (the reciprocal
// pivot of row i).
constexpr int kComplexBlockRows = 2;

// x(row) from its right-hand side, the finished sum and the reciprocal
// pivot (pr, pi).
inline void finish_complex(double& xr, double& xi, double sr, double si, double pr, double pi) {
  const double br = xr - sr;
  const double bi = xi - si;
  xr = br * pr - bi * pi;
  xi = br * pi + bi * pr;
}

// Far sums of rows top to top + kComplexBlockRows - 1: columns `from` to n.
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

// Back substitution with the complex U; returns the largest |re| + |im|.
template <class V>
double back_substitute_complex(const ComplexU& u, int n, double* xr, double* xi) {
  constexpr int r = kComplexBlockRows;
  double mx = 0.0;
  const int single = n < 2 * r ? n : r + n % r;
  for (int row = n; row > n - single; --row) {
    const double* ur = u.re(row);
    const double* ui = u.im(row);
    const bool real = u.real_tail(row);
    double sr = 0.0;
    double si = 0.0;
    for (int j = n; j > row; --j) {
      const double a = ur[j - row];
      const double b = real && j > row + 1 ? 0.0 : ui[j - row];
      sr = sr + (a * xr[j - 1] - b * xi[j - 1]);
      si = si + (a * xi[j - 1] + b * xr[j - 1]);
    }
    finish_complex(xr[row - 1], xi[row - 1], sr, si, ur[0], ui[0]);
    mx = std::max(mx, std::abs(xr[row - 1]) + std::abs(xi[row - 1]));
  }
  if (single == n) return mx;

  int top = n - single - r + 1;
  double below_r[r];
  double below_i[r];
  for (int q = 0; q < r; ++q) {
    below_r[q] = xr[top + r + q - 1];
    below_i[q] = xi[top + r + q - 1];
  }
  double far_r[r];
  double far_i[r];
  far_sums_complex<V>(u, n, top, top + 2 * r, xr, xi, far_r, far_i);
  for (;;) {
    double br[r];
    double bi[r];
#pragma GCC unroll 4
    for (int b = r - 1; b >= 0; --b) {
      const int row = top + b;
      const double* ur = u.re(row);
      const double* ui = u.im(row);
      const bool real = u.real_tail(row);
      // U(row, j) for a column j > row.
      auto term = [&](int j, double x_r, double x_i, double& s_r, double& s_i) {
        const double a = ur[j - row];
        const double c = real && j > row + 1 ? 0.0 : ui[j - row];
        s_r = s_r + (a * x_r - c * x_i);
        s_i = s_i + (a * x_i + c * x_r);
      };
      double sr = far_r[b];
      double si = far_i[b];
#pragma GCC unroll 4
      for (int q = r - 1; q >= 0; --q) term(top + r + q, below_r[q], below_i[q], sr, si);
#pragma GCC unroll 4
      for (int q = r - 1; q > b; --q) term(top + q, br[q], bi[q], sr, si);
      br[b] = xr[row - 1];
      bi[b] = xi[row - 1];
      finish_complex(br[b], bi[b], sr, si, ur[0], ui[0]);
      mx = std::max(mx, std::abs(br[b]) + std::abs(bi[b]));
    }
#pragma GCC unroll 4
    for (int q = 0; q < r; ++q) {
      xr[top + q - 1] = br[q];
      xi[top + q - 1] = bi[q];
      below_r[q] = br[q];
      below_i[q] = bi[q];
    }
    if (top == 1) break;
    top -= r;
    far_sums_complex<V>(u, n, top, top + 2 * r, xr, xi, far_r, far_i);
  }
  return mx;
}

// Inverse iteration solves for a complex eigenvalue, x = xr + i xi.
template <class V>
void solve_complex(const VectorContext& c, double* xr, double* xi) {
  const int n = c.n;
  const ComplexU u(c.rows, c.w1);
  double scale = 1.0;
  for (int s = 1; s <= kMaxSolves; ++s) {
    if (s > 1) forward_complex(n, c.w1, c.w2, scale, xr, xi);
    const double mx = back_substitute_complex<V>(u, n, xr, xi);
    if (s > 1 && mx > 1.0) return;
    scale = c.tl.rsc / mx;
  }
  for (int i = 0; i < n; ++i) {
    xr[i] *= scale;
    xi[i] *= scale;
  }
}

// Eigenvector xr + i xi of lambda = lr + i li (li > 0), before the
// back-transformation. The start vector is real; (xr, xi) holds the
// carried row during the factorisation.
template <class V>
void complex_vector(const VectorContext& c, double lr, double li, double* xr, double* xi) {
  factor_complex<V>(c, lr, li, xr, xi);
  for (int i = 0; i < c.n; ++i) {
    xr[i] = c.seq->next();
    xi[i] = 0.0;
  }
  solve_complex<V>(c, xr, xi);
}

// ---- Back-transformation, normalisation and layout

// y[c][i] = y[c][i] - x[i] * f[c], c < C, i < len.
template <class V, int C>
void subtract_scaled(double* const* y, const double* x, const double* f, Index len) {
  constexpr int w = kWidth<V>;
  V vf[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) vf[c] = broadcast<V>(f[c]);
  Index i = 0;
  for (; i + w <= len; i += w) {
    const V xv = load<V>(x + i);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) store(y[c] + i, load<V>(y[c] + i) - xv * vf[c]);
  }
  for (; i < len; ++i) {
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) y[c][i] = y[c][i] - x[i] * f[c];
  }
}

// Applies the reduction's transformations, last step first, to `count`
// columns x of vectors of the Hessenberg matrix: afterwards they are
// vectors of the input matrix. The columns go through each step together,
// kColumns at a time, so the stored multipliers are read once for all.
template <class V>
void back_transform(const Matrix& a, int n, const int* w1, double* const* x, int count) {
  constexpr int kColumns = 4;
  for (int m = n - 2; m >= 1; --m) {
    const int p = w1[2 * m - 2];
    if (p == 0) continue;
    const double* below = a.col(m) + (m + 1);
    const Index len = n - m - 1;
    for (int q = 0; q < count; q += kColumns) {
      const int c = std::min(kColumns, count - q);
      double* y[kColumns];
      double f[kColumns];
      for (int b = 0; b < c; ++b) {
        y[b] = x[q + b] + (m + 1);
        f[b] = x[q + b][m];
      }
      switch (c) {
        case 4: subtract_scaled<V, 4>(y, below, f, len); break;
        case 3: subtract_scaled<V, 3>(y, below, f, len); break;
        case 2: subtract_scaled<V, 2>(y, below, f, len); break;
        default: subtract_scaled<V, 1>(y, below, f, len); break;
      }
      if (p != m + 1) {
        for (int b = 0; b < c; ++b) std::swap(x[q + b][p - 1], x[q + b][m]);
      }
    }
  }
}

// x = x / sqrt(sum of x(i)^2 + y(i)^2), y too when given.
template <class V>
void normalise(int n, double* x, double* y) {
  constexpr int w = kWidth<V>;
  constexpr int parts = kLanes / w;
  Lanes<V> acc;
  Index t = 0;
  for (; t + kLanes <= n; t += kLanes) {
#pragma GCC unroll 4
    for (int q = 0; q < parts; ++q) {
      const V xv = load<V>(x + t + q * w);
      if (y != nullptr) {
        const V yv = load<V>(y + t + q * w);
        acc.v[q] = acc.v[q] + (xv * xv + yv * yv);
      } else {
        acc.v[q] = acc.v[q] + xv * xv;
      }
    }
  }
  double l[kLanes];
  acc.spill(l);
  for (Index q = t; q < n; ++q) {
    l[q - t] = l[q - t] + (y != nullptr ? x[q] * x[q] + y[q] * y[q] : x[q] * x[q]);
  }
  const double norm = std::sqrt(add_lanes(l));
  for (int i = 0; i < n; ++i) x[i] = x[i] / norm;
  if (y != nullptr) {
    for (int i = 0; i < n; ++i) y[i] = y[i] / norm;
  }
}

// Calls f(k, p) for the vectors that eigenvalues 1 to nvec ask for, in
// order: p = 0 for a real vector in column k; for a complex one, the real
// part in column k and the imaginary part in column p. A complex eigenvalue
// and its conjugate share one vector, that of the member with positive
// imaginary part, with its real part in the column of the member met first
// and its imaginary part in the column of the other, which may lie beyond
// nvec. Where the sort leaves a pair adjacent with the positive member first
// (always for n <= 16) these are the usual columns k and k + 1; a pair that
// the sort has separated or put negative member first gets its vectors in
// its own two columns as well. A value with no conjugate among the values
// (not a number) gets a real vector.
template <class F>
void for_each_vector(const double* er, const double* ei, int n, int nvec, F f) {
  for (int k = 1; k <= nvec; ++k) {
    if (ei[k - 1] == 0.0) {
      f(k, 0);
      continue;
    }
    const int p = conjugate_partner(er, ei, n, k);
    if (p == 0) {
      f(k, 0);
    } else if (p > k) {
      f(k, p);
    }
  }
}

// Eigenvectors 1 to nvec in VR, then the final layout of VR and VI.
template <class V>
void eigenvectors(const VectorContext& c, const double* er, const double* ei, int nvec,
                  const Matrix& vr) {
  const int n = c.n;
  for_each_vector(er, ei, n, nvec, [&](int k, int p) {
    if (p == 0) {
      real_vector<V>(c, er[k - 1], vr.col(k));
    } else {
      complex_vector<V>(c, er[k - 1], std::abs(ei[k - 1]), vr.col(k), vr.col(p));
    }
  });

  // Back-transformation, a group of columns at a time: the group stays in
  // the first-level cache.
  constexpr int kGroup = 8;
  double* group[kGroup + 1];
  int count = 0;
  for_each_vector(er, ei, n, nvec, [&](int k, int p) {
    group[count++] = vr.col(k);
    if (p != 0) group[count++] = vr.col(p);
    if (count >= kGroup) {
      back_transform<V>(c.a, n, c.w1, group, count);
      count = 0;
    }
  });
  if (count > 0) back_transform<V>(c.a, n, c.w1, group, count);

  // Normalisation and final layout: the imaginary parts move to VI once no
  // factorisation needs VI any more.
  for_each_vector(er, ei, n, nvec, [&](int k, int p) {
    if (p == 0) {
      normalise<V>(n, vr.col(k), nullptr);
      std::fill(c.vi.col(k), c.vi.col(k) + n, 0.0);
      return;
    }
    double* xr = vr.col(k);
    double* xi = vr.col(p);
    normalise<V>(n, xr, xi);
    const int positive = ei[k - 1] > 0.0 ? k : p;
    const int negative = positive == k ? p : k;
    double* vpos = c.vi.col(positive);
    double* vneg = c.vi.col(negative);
    for (int i = 0; i < n; ++i) {
      vpos[i] = xi[i];
      vneg[i] = -xi[i];
      xi[i] = xr[i];
    }
  });
}

// ---- The whole call -------------------------------------------------------

// The steps of heqrvd after the argument check, with vector type V.
template <class V>
void eigen_solution(double* A, int lda, int n, double* ER, double* EI, double* VR, double* VI,
                    int nvec, double eps, int* W1, std::complex<double>* W2, int& IER) {
  const int sort_request = IER;
  const Matrix a(A, lda);

  Tolerances tl{};
  tl.epse = eps > kMinEps ? eps : kMinEps;  // an EPS that is not a number acts as 2e-16
  tl.step = kGoldenFraction * tl.epse;
  const double anorm = one_norm(a, n);
  if (anorm == 0.0) {
    IER = 1;
    return;
  }
  tl.tol = anorm * tl.epse / n;
  tl.rsc = std::sqrt(static_cast<double>(n)) * tl.epse;

  // W2 is free until the eigenvalues arrive: workspace of the reduction.
  reduce_to_hessenberg<V>(a, n, tl.tol, W1, reinterpret_cast<double*>(W2));

  // Keep the reduced matrix with its multipliers for inverse iteration, then
  // clear the two positions below the subdiagonal that the sweeps use.
  const Matrix vi(VI, lda);
  if (nvec > 0) {
    for (int j = 1; j <= n; ++j) std::copy(a.col(j), a.col(j) + n, vi.col(j));
  }
  for (int j = 1; j <= n - 2; ++j) a(j + 2, j) = 0.0;
  for (int j = 1; j <= n - 3; ++j) a(j + 3, j) = 0.0;

  if (!qr_eigenvalues<V>(a, lda, n, tl.tol, W1, W2)) {
    IER = 2;
    return;
  }

  if (sort_request != 0) sort_by_modulus(n, ER, EI, W2, sort_request > 0);
  for (int i = 0; i < n; ++i) {
    ER[i] = W2[i].real();
    ::new (static_cast<void*>(EI + i)) double(W2[i].imag());
  }

  if (nvec == 0) {
    IER = kOk;
    return;
  }

  for (int j = 1; j <= n; ++j) std::copy(vi.col(j), vi.col(j) + n, a.col(j));

  StartSequence seq(tl);
  bool h_rows_ready = false;
  const VectorContext context{a, lda, vi, RowStore(VI, lda, n), n, tl, W1, W2, &seq, &h_rows_ready};
  eigenvectors<V>(context, ER, EI, nvec, Matrix(VR, lda));
  IER = kOk;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KELMO_HEQRVD_AVX2 1
// The whole computation for processors with AVX2: every kernel is inlined
// into it and so generated for four-wide vectors.
[[gnu::target("avx2"), gnu::flatten]] void eigen_solution_avx2(
    double* A, int lda, int n, double* ER, double* EI, double* VR, double* VI, int nvec, double eps,
    int* W1, std::complex<double>* W2, int& IER) {
  eigen_solution<Vec4>(A, lda, n, ER, EI, VR, VI, nvec, eps, W1, W2, IER);
}
#endif

}  // namespace

void heqrvd(double* A, const int& LDA, const int& N, double* ER, double* EI, double* VR,
            double* VI, const int& NVEC, const double& EPS, int* W1, std::complex<double>* W2,
            int& IER) {
  if (N <= 2 || N > LDA || NVEC > N || NVEC < 0 || EPS <= 0.0) {
    IER = kInvalidArguments;
    return;
  }
#if defined(KELMO_HEQRVD_AVX2)
  if (__builtin_cpu_supports("avx2")) {
    eigen_solution_avx2(A, LDA, N, ER, EI, VR, VI, NVEC, EPS, W1, W2, IER);
    return;
  }
#endif
  eigen_solution<Vec2>(A, LDA, N, ER, EI, VR, VI, NVEC, EPS, W1, W2, IER);
}

}  // namespace kelmo::numlib

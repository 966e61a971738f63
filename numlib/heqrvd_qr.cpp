// heqrvd's eigenvalues: the double-shift QR iteration on the upper
// Hessenberg matrix H. The active block runs from row l to row m; sweeps on
// it chase a bulge of three rows down the block until a subdiagonal entry
// becomes negligible and the block splits. A block of one or two rows left
// at the bottom yields its eigenvalues directly, and the iteration goes on
// with the block above. The transformations are not accumulated: the
// eigenvectors come from inverse iteration on a copy of H.

#include <algorithm>
#include <cmath>
#include <complex>

#include "heqrvd_detail.h"
#include "heqrvd_vector.h"

namespace kelmo::numlib::detail {
namespace {

constexpr int kSweepsPerOrder = 100;

// ---- Shift and splits

// Trace s and determinant t of a 2 x 2 submatrix: the shifts of a sweep
// are its two eigenvalues, the roots of z^2 - s z + t.
struct Shift {
  double s;
  double t;
};

// compute_shift: trace and determinant of the trailing 2 x 2 submatrix
// (rows and columns m - 1 and m), 2 <= m. Cost: 3 multiplications.
Shift compute_shift(const Matrix& a, int m) {
  return {a(m - 1, m - 1) + a(m, m), a(m - 1, m - 1) * a(m, m) - a(m, m - 1) * a(m - 1, m)};
}

// record_splits: the split (deflation) test over rows `from` to `to`: a
// row i whose subdiagonal entry is at most TOL in magnitude starts a new
// block; w1[2i - 1] records the start l of the block above, and l becomes
// i.
//
// The test is absolute, against TOL = ANORM * EPSE / n, not relative to the
// neighbouring diagonal entries as in LAPACK's dlahqr. Setting such an
// entry to zero changes H by at most TOL in one entry, less than the
// rounding that every sweep commits on a matrix of H's size (of order EPSE
// times its norm, which is the input's 1-norm ANORM unless the reduction
// made the entries grow). So a split costs no accuracy that the sweeps
// would keep: the eigenvalues come out to an absolute accuracy of order
// EPSE * ANORM. Small eigenvalues of graded matrices do not get the
// relative accuracy that a relative test can give at the price of more
// sweeps. TOL is also the tolerance under which the reduction skips a
// column, so a subdiagonal entry that the reduction left below TOL splits
// from the start. The splits found fix the diagonal order of the
// eigenvalues, which is the order heqrvd delivers without a sort: the test
// is part of the results.
// Cost: to - from + 1 comparisons.
void record_splits(const Matrix& a, double tol, int from, int to, int* w1, int& l) {
  for (int i = from; i <= to; ++i) {
    if (std::abs(a(i, i - 1)) <= tol) {
      w1[2 * i - 1] = l;
      l = i;
    }
  }
}

// split_off_small_block: the eigenvalues of the finished 1 x 1 or 2 x 2
// block l to m (m - l <= 1) into w2[l - 1] and w2[m - 1]. Two real roots
// come from d = sqrt(disc) with the sign of s, so that s + d does not
// cancel: the root of larger magnitude is (s + d) / 2, and the other is
// t divided by it, from the product of the roots. A discriminant <= 0 gives
// a conjugate pair, positive imaginary part first (a double real root at
// disc = 0). Cost: a square root and a few operations.
void split_off_small_block(const Matrix& a, int l, int m, std::complex<double>* w2) {
  if (m == l) {
    w2[l - 1] = {a(l, l), 0.0};
    return;
  }
  const Shift sh = compute_shift(a, m);
  const double s = sh.s;
  const double t = sh.t;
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

// ---- Reflectors of a sweep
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

// make_reflector: the reflector that maps (x, y, z) to (-sigma, 0, 0),
// sigma = +-sqrt(x^2 + y^2 + z^2) with the sign of x so that x + sigma
// does not cancel. Not active when x + sigma = 0 (x = y = z = 0): nothing
// is done for it. Cost: a square root, two divisions and a few operations.
Reflector make_reflector(double x, double y, double z, double& sigma) {
  Reflector r{};
  const double v = std::sqrt(x * x + y * y + z * z);
  sigma = x >= 0.0 ? v : -v;
  r.active = x + sigma != 0.0;
  if (!r.active) return r;
  r.u2 = y / (x + sigma);
  r.u3 = z / (x + sigma);
  r.beta = -2.0 / (1.0 + r.u2 * r.u2 + r.u3 * r.u3);
  return r;
}

// (x0, x1, x2) = (x0 + q, x1 + q u2, x2 + q u3), q = beta (x0 + u2 x1 + u3 x2).
template <class T>
inline void reflect(const T& beta, const T& u2, const T& u3, T& x0, T& x1, T& x2) {
  const T q = beta * (x0 + u2 * x1 + u3 * x2);
  x0 = x0 + q;
  x1 = x1 + q * u2;
  x2 = x2 + q * u3;
}

// reflect_groups: the deferred transformations of reflectors k0 to
// k0 + count - 1 in turn, on G * kWidth<T> lines side by side. A line is a
// column (kRows: its rows k0 to k0 + count + 1, the row transformations)
// or a row (its columns k0 to k0 + count + 1, the column transformations).
// Each reflector waits for the one before on the same line, so G groups of
// lines go side by side.
//   c    (in/out) entry k0 of the first line; lines are lda apart for
//        columns, adjacent for rows.
//   refl (in) count reflectors.
// Cost: 6 multiply-adds per entry and reflector.
template <class T, int G, bool kRows>
void reflect_groups(double* c, Index lda, int count, const Reflector* refl) {
  constexpr int w = kWidth<T>;
  // Along a line from one entry to the next; from one group to the next.
  const Index along = kRows ? 1 : lda;
  const Index across = kRows ? w * lda : w;
  auto get = [lda](const double* p) {
    if constexpr (kRows) {
      return gather<T>(p, lda);
    } else {
      return load<T>(p);
    }
  };
  auto put = [lda](double* p, const T& v) {
    if constexpr (kRows) {
      scatter(p, lda, v);
    } else {
      store(p, v);
    }
  };
  double* p[G];
  T x0[G];
  T x1[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    p[g] = c + g * across;
    x0[g] = get(p[g]);
    x1[g] = get(p[g] + along);
  }
  for (int r = 0; r < count; ++r) {
    T x2[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) x2[g] = get(p[g] + (r + 2) * along);
    if (refl[r].active) {
      const T beta = broadcast<T>(refl[r].beta);
      const T u2 = broadcast<T>(refl[r].u2);
      const T u3 = broadcast<T>(refl[r].u3);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) reflect(beta, u2, u3, x0[g], x1[g], x2[g]);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      put(p[g] + r * along, x0[g]);
      x0[g] = x1[g];
      x1[g] = x2[g];
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    put(p[g] + count * along, x0[g]);
    put(p[g] + (count + 1) * along, x1[g]);
  }
}

// reflect_lines: the deferred transformations of reflectors k0 to
// k0 + count - 1 on the lines `first` to `last`: columns (kRows: their rows
// k0 to k0 + count + 1) or rows (their columns k0 to k0 + count + 1), as
// many side by side as the vectors hold.
// Cost: 6 count (last - first + 1) multiply-adds.
template <class V, bool kRows>
void reflect_lines(const Matrix& a, Index lda, int k0, int count, int first, int last,
                   const Reflector* refl) {
  constexpr int w = kWidth<V>;
  constexpr int groups = 4;
  auto start = [&](int line) { return kRows ? &a(k0, line) : &a(line, k0); };
  int q = first;
  for (; q + groups * w - 1 <= last; q += groups * w) {
    reflect_groups<V, groups, kRows>(start(q), lda, count, refl);
  }
  for (; q + w - 1 <= last; q += w) reflect_groups<V, 1, kRows>(start(q), lda, count, refl);
  for (; q <= last; ++q) reflect_groups<double, 1, kRows>(start(q), lda, count, refl);
}

// chase_window: reflectors k0 to k0 + count - 1 of the sweep on the block
// l to m (count <= kWindow, k0 + count <= m - 1). Reflector k > l is made
// from column k - 1 (rows k to k + 2), reflector l from (x, y, z), the
// first column of the shifted matrix. Each is applied at once near the
// diagonal, the rest of its work after the window (see above).
//   refl (workspace) kWindow reflectors.
// Cost: about 6 count (m - l) multiply-adds.
template <class V>
void chase_window(const Matrix& a, Index lda, int l, int m, int k0, int count, double x, double y,
                  double z, Reflector* refl) {
  const int k1 = k0 + count - 1;  // last reflector of the window
  const int near = k1 + 2;        // last column transformed at once
  for (int k = k0; k <= k1; ++k) {
    if (k > l) {
      x = a(k, k - 1);
      y = a(k + 1, k - 1);
      z = a(k + 2, k - 1);
    }
    double sigma;
    const Reflector r = make_reflector(x, y, z, sigma);
    refl[k - k0] = r;
    if (!r.active) continue;
    if (k > l) {
      a(k, k - 1) = -sigma;
      a(k + 1, k - 1) = 0.0;
      a(k + 2, k - 1) = 0.0;
    }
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
  // The columns right of the window (row transformations) and the rows
  // above it (column transformations).
  if (near < m) reflect_lines<V, true>(a, lda, k0, count, near + 1, m, refl);
  if (k0 > l) reflect_lines<V, false>(a, lda, k0, count, l, k0 - 1, refl);
}

// last_reflector: the reflector of two rows (m - 1, m) that ends a sweep on
// the block l to m, made from column m - 2; nothing when x + sigma = 0.
// Cost: about 4 (m - l) multiply-adds.
void last_reflector(const Matrix& a, int l, int m) {
  const double x = a(m - 1, m - 2);
  const double y = a(m, m - 2);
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

// ---- Sweep and iteration

// double_shift_sweep: one sweep on rows and columns l to m (m - l >= 2)
// with the shifts of `sh`, the trailing 2 x 2 submatrix of the block. Only
// entries in rows and columns l to m change.
//
// No exceptional shifts. Every sweep uses Francis's double shift, the
// eigenvalues of the trailing 2 x 2 submatrix, with two fixed guards for
// the cases where those shifts cannot make progress:
// - A zero trace is replaced by TOL. A matrix whose entries A(i, j)
//   vanish for even i + j (one similar to its negative) keeps a zero
//   diagonal through the reduction and the sweeps; with s = 0 the shift
//   polynomial H^2 + t I is even, cannot tell an eigenvalue lambda from
//   -lambda, and the iteration stalls. Only an exactly zero trace is
//   replaced, and TOL is the size up to which entries count as zero.
// - A first column (x, y, z) with x = y = 0 is replaced by (z, z, z), so
//   that the first reflector mixes all three rows instead of exchanging
//   rows l and l + 2.
// LAPACK's dlahqr also switches to ad hoc shifts after runs of sweeps
// without a split. They are left out: every sweep follows from the current
// matrix by the same rule, so the iterates, the order of the splits and
// the last bits of the eigenvalues do not depend on how many sweeps a
// block has taken; and a block that stalls all the same does not go
// unnoticed: it uses up the sweep limit that all blocks share, and heqrvd
// reports status 2 instead of eigenvalues.
// Cost: about 6 (m - l + 1)^2 multiply-adds.
template <class V>
void double_shift_sweep(const Matrix& a, Index lda, int l, int m, Shift sh, double tol) {
  double s = sh.s;
  const double t = sh.t;
  if (s == 0.0) s = tol;
  // First column of (H - mu1 I)(H - mu2 I) = H^2 - s H + t I: rows l to
  // l + 2, the rest is zero.
  double x = a(l, l) * (a(l, l) - s) + a(l, l + 1) * a(l + 1, l) + t;
  double y = a(l + 1, l) * (a(l, l) + a(l + 1, l + 1) - s);
  const double z = a(l + 1, l) * a(l + 2, l + 1);
  if (std::abs(x) + std::abs(y) == 0.0) {
    x = z;
    y = z;
  }

  Reflector refl[kWindow];
  for (int k0 = l; k0 <= m - 2; k0 += kWindow) {
    const int count = std::min(kWindow, m - 1 - k0);
    chase_window<V>(a, lda, l, m, k0, count, x, y, z, refl);
  }
  last_reflector(a, l, m);
}

// The iteration with vector type V; see qr_eigenvalues.
template <class V>
bool iterate(const Matrix& a, Index lda, int n, double tol, int* w1, std::complex<double>* w2) {
  int l = 1;
  record_splits(a, tol, 2, n, w1, l);
  int m = n;
  // One limit for the sweeps of all blocks together, not a count per
  // eigenvalue: a block that converges slowly may use what the others left.
  const long limit = long{kSweepsPerOrder} * n;
  long sweeps = 0;
  for (;;) {
    if (m - l >= 2) {
      const Shift sh = compute_shift(a, m);
      if (++sweeps > limit) return false;
      double_shift_sweep<V>(a, lda, l, m, sh, tol);
      record_splits(a, tol, l + 1, m, w1, l);
      continue;
    }
    split_off_small_block(a, l, m, w2);
    // The block l to m is finished: go on with the block above the split
    // at row l, whose start was recorded when the split was found.
    m = l - 1;
    if (m == 0) return true;
    l = w1[2 * (m + 1) - 1];
  }
}

#if defined(KELMO_HEQRVD_AVX2)
// The iteration for processors with AVX2: every kernel is inlined into it
// and so generated for four-wide vectors.
[[gnu::target("avx2"), gnu::flatten]] bool iterate_avx2(const Matrix& a, Index lda, int n,
                                                        double tol, int* w1,
                                                        std::complex<double>* w2) {
  return iterate<Vec4>(a, lda, n, tol, w1, w2);
}
#endif

}  // namespace

bool qr_eigenvalues(VectorWidth width, const Matrix& a, std::ptrdiff_t lda, int n, double tol,
                    int* w1, std::complex<double>* w2) {
#if defined(KELMO_HEQRVD_AVX2)
  if (width == VectorWidth::four) return iterate_avx2(a, lda, n, tol, w1, w2);
#endif
  (void)width;
  return iterate<Vec2>(a, lda, n, tol, w1, w2);
}

}  // namespace kelmo::numlib::detail

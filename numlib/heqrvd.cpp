// Eigenvalues and eigenvectors of a real general matrix: reduction to upper
// Hessenberg form by stabilised elementary similarity transformations,
// double-shift QR iteration for the eigenvalues, optional sort by modulus,
// and inverse iteration on the Hessenberg matrix for the eigenvectors,
// back-transformed to the input matrix.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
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
    for (int j = k + 1; j <= n; ++j) {
      double* cj = a.col(j);
      if (p != k + 1) std::swap(cj[p - 1], cj[k]);
      const double f = cj[k];
      for (int i = k + 2; i <= n; ++i) cj[i - 1] += ck[i - 1] * f;
    }

    // Columns: the inverse transformation from the right.
    if (p != k + 1) std::swap_ranges(a.col(p), a.col(p) + n, a.col(k + 1));
    std::fill(sums, sums + n, 0.0);
    for (int i = k + 2; i <= n; ++i) {
      const double f = ck[i - 1];
      const double* ci = a.col(i);
      for (int r = 0; r < n; ++r) sums[r] += f * ci[r];
    }
    double* ck1 = a.col(k + 1);
    for (int r = 0; r < n; ++r) ck1[r] -= sums[r];
  }
}

// ---- Double-shift QR iteration --------------------------------------------

// Householder reflector of three rows from (x, y, z) applied to rows and
// columns k to k + 2 of the active block l to m.
void apply_reflector3(const Matrix& a, int l, int m, int k, double beta, double u2, double u3) {
  for (int j = k; j <= m; ++j) {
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
  for (int i = l - 1; i < last; ++i) {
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

// Applies the reduction's transformations, last step first, to the vector x
// of the Hessenberg matrix: afterwards x is a vector of the input matrix.
void back_transform(const Matrix& a, int n, const int* w1, double* x) {
  for (int m = n - 2; m >= 1; --m) {
    const int p = w1[2 * m - 2];
    if (p == 0) continue;
    const double* cm = a.col(m);
    const double xm1 = x[m];
    for (int i = m + 2; i <= n; ++i) x[i - 1] -= cm[i - 1] * xm1;
    if (p != m + 1) std::swap(x[p - 1], x[m]);
  }
}

// Everything one eigenvector computation needs besides its columns.
struct VectorContext {
  Matrix a;          // the reduced matrix: H and the multipliers
  Matrix vi;         // factor storage
  int n;
  Tolerances tl;
  int* w1;
  std::complex<double>* w2;
  StartSequence* seq;
};

// LU factorisation of H - lambda I with interchanges of adjacent rows, row by
// row: U on and above the diagonal of VI, the multiplier of step i (sign
// reversed) in VI(i + 1, i), the interchange flag in W1(2i). The multipliers
// are also kept in `mult` for the solves. Draws the start vector into x.
void factor_real(const VectorContext& c, double lambda, double* x, double* mult) {
  const int n = c.n;
  const double tol = c.tl.tol;
  for (int i = 1; i <= n; ++i) {
    x[i - 1] = c.seq->next();
    c.w1[2 * i - 1] = 0;
    double* col = c.vi.col(i);
    const double* acol = c.a.col(i);
    const int top = std::min(i + 1, n);
    for (int r = 0; r < top; ++r) col[r] = acol[r];
    col[i - 1] -= lambda;

    // Bring column i up to date with the earlier elimination steps.
    for (int j = 1; j < i; ++j) {
      if (c.w1[2 * j - 1] == 1) std::swap(col[j - 1], col[j]);
      col[j] += col[j - 1] * mult[j - 1];
    }

    if (i < n) {
      if (std::abs(col[i]) > std::abs(col[i - 1])) {
        std::swap(col[i - 1], col[i]);
        c.w1[2 * i - 1] = 1;
      }
      if (std::abs(col[i - 1]) <= tol) col[i - 1] = tol;
      col[i] = -col[i] / col[i - 1];
      mult[i - 1] = col[i];
    } else if (std::abs(col[n - 1]) <= tol) {
      col[n - 1] = tol;
    }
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
        x[j] += x[j - 1] * mult[j - 1];
      }
    }
    // Back substitution by columns of U: sums[i] collects the terms
    // U(i, j) x(j) of row i as each x(j) becomes known.
    std::fill(sums, sums + n, 0.0);
    for (int j = n; j >= 1; --j) {
      const double* u = c.vi.col(j);
      const double xj = (x[j - 1] - sums[j - 1]) / u[j - 1];
      x[j - 1] = xj;
      for (int i = 0; i < j - 1; ++i) sums[i] += u[i] * xj;
    }
    double mx = 0.0;
    for (int i = 0; i < n; ++i) mx = std::max(mx, std::abs(x[i]));
    if (s > 1 && mx > 1.0) return;
    const double scale = c.tl.rsc / mx;
    for (int i = 0; i < n; ++i) x[i] *= scale;
  }
}

void normalise_real(int n, double* x) {
  double ss = 0.0;
  for (int i = 0; i < n; ++i) ss += x[i] * x[i];
  const double norm = std::sqrt(ss);
  for (int i = 0; i < n; ++i) x[i] = x[i] / norm;
}

// Unit eigenvector of the real eigenvalue lambda into x.
void real_vector(const VectorContext& c, double lambda, double* x) {
  // W2 is free during a real vector: multipliers and back-substitution sums.
  double* mult = reinterpret_cast<double*>(c.w2);
  double* sums = mult + c.n;
  factor_real(c, lambda, x, mult);
  solve_real(c, mult, x, sums);
  back_transform(c.a, c.n, c.w1, x);
  normalise_real(c.n, x);
}

// Complex H - lambda I in VI: entry (r, c), r <= c, real part in VI(r, c + 1)
// and imaginary part in VI(c, r); the real subdiagonal of column i in W2(i).
// Draws the real start vector into xr, xi.
void setup_complex(const VectorContext& c, double lr, double li, double* xr, double* xi) {
  const int n = c.n;
  for (int i = 1; i <= n; ++i) {
    xr[i - 1] = c.seq->next();
    xi[i - 1] = 0.0;
    const double* acol = c.a.col(i);
    double* re = c.vi.col(i + 1);
    for (int r = 0; r < i; ++r) re[r] = acol[r];
    re[i - 1] -= lr;
    double* im = c.vi.col(i);
    im[i - 1] = -li;
    if (i < n) {
      c.w2[i - 1] = {acol[i], 0.0};
      for (int r = i; r < n; ++r) im[r] = 0.0;
    }
  }
}

// LU factorisation of the complex matrix set up above, row by row, with
// interchanges of adjacent rows. The diagonal receives the reciprocals of the
// pivots, W2(i) the multiplier of step i (sign reversed), W1(2i) the flag.
void factor_complex(const VectorContext& c) {
  const int n = c.n;
  const double tol = c.tl.tol;
  const Matrix& vi = c.vi;
  std::complex<double>* w2 = c.w2;
  for (int i = 1; i <= n; ++i) {
    double* re = vi.col(i + 1);  // re[j - 1]: real part of entry (j, i)
    // Imaginary part of entry (j, i) is VI(i, j): row i of VI.
    for (int j = 1; j < i; ++j) {
      double& ij = vi(i, j);
      double& ij1 = vi(i, j + 1);
      if (c.w1[2 * j - 1] == 1) {
        std::swap(re[j - 1], re[j]);
        std::swap(ij, ij1);
      }
      const double wr = w2[j - 1].real();
      const double wi = w2[j - 1].imag();
      re[j] += wr * re[j - 1] - wi * ij;
      ij1 += wr * ij + wi * re[j - 1];
    }

    const double pr = re[i - 1];
    const double pi = vi(i, i);
    const double h = i < n ? w2[i - 1].real() : 0.0;
    std::complex<double> recip;
    if (i < n && std::abs(h) > std::abs(std::complex<double>(pr, pi))) {
      const double hp = std::abs(h) < tol ? (h < 0.0 ? -tol : tol) : h;
      recip = {1.0 / hp, 0.0};
      c.w1[2 * i - 1] = 1;
      w2[i - 1] = {-pr / hp, -pi / hp};
    } else {
      c.w1[2 * i - 1] = 0;
      std::complex<double> p(pr, pi);
      if (std::abs(p) < tol) p = {tol, 0.0};
      recip = divide(1.0, 0.0, p.real(), p.imag());
      if (i < n) w2[i - 1] = {-h * recip.real(), -h * recip.imag()};
    }
    re[i - 1] = recip.real();
    vi(i, i) = recip.imag();
  }
}

// Inverse iteration solves for a complex eigenvalue, x = xr + i xi.
void solve_complex(const VectorContext& c, double* xr, double* xi) {
  const int n = c.n;
  const Matrix& vi = c.vi;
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
        xr[j] += wr * xr[j - 1] - wi * xi[j - 1];
        xi[j] += wr * xi[j - 1] + wi * xr[j - 1];
      }
    }
    for (int i = n; i >= 1; --i) {
      // U(i, j): real part VI(i, j + 1), imaginary part VI(j, i).
      const double* uim = vi.col(i);
      double sr = 0.0;
      double si = 0.0;
      for (int j = i + 1; j <= n; ++j) {
        const double ur = vi(i, j + 1);
        const double ui = uim[j - 1];
        sr += ur * xr[j - 1] - ui * xi[j - 1];
        si += ur * xi[j - 1] + ui * xr[j - 1];
      }
      const double br = xr[i - 1] - sr;
      const double bi = xi[i - 1] - si;
      const double rr = vi(i, i + 1);
      const double ri = uim[i - 1];
      xr[i - 1] = br * rr - bi * ri;
      xi[i - 1] = br * ri + bi * rr;
    }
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
  setup_complex(c, lr, li, xr, xi);
  factor_complex(c);
  solve_complex(c, xr, xi);
  back_transform(c.a, c.n, c.w1, xr);
  back_transform(c.a, c.n, c.w1, xi);
  double ss = 0.0;
  for (int i = 0; i < c.n; ++i) ss += xr[i] * xr[i] + xi[i] * xi[i];
  const double norm = std::sqrt(ss);
  for (int i = 0; i < c.n; ++i) {
    xr[i] = xr[i] / norm;
    xi[i] = xi[i] / norm;
  }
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

// Minimum-norm least squares through the singular value decomposition
// (lsmnd), and the machine epsilon (dmach).
#include <algorithm>
#include <cmath>
#include <utility>

#include "numlib.h"
#include "solve_detail.h"

namespace kelmo::numlib {

// dmach: the machine epsilon, the distance from 1.0 to the next double
// (2^-52 in IEEE double arithmetic). Found by halving on the first call and
// kept in static storage; X is not used. The first call must not run
// concurrently with another.
double dmach(const double& X) {
  static bool first_call = true;
  static double epsilon = 0.0;
  (void)X;
  if (first_call) {
    double e = 1.0;
    volatile double sum = 0.0;  // rounded to double at every comparison
    do {
      e = 0.5 * e;
      sum = 1.0 + e;
    } while (sum != 1.0);
    epsilon = 2.0 * e;
    first_call = false;
  }
  return epsilon;
}

namespace {

using detail::ColMajor;

// The working set of one lsmnd call. A (V transposed after the
// accumulation) and B (U transposed times the right-hand sides) receive the
// rotations of the diagonalisation; q (in S) and e (in W) are the diagonal
// and the superdiagonal of the bidiagonal form, e(i) coupling i - 1 and i.
struct Svd {
  ColMajor<double> A;
  ColMajor<double> B;
  double* q;
  double* e;
  int m;
  int n;
  int k;
  int l;  // order of the bidiagonal form
  double tol = 0.0;

  double& Q(int i) const { return q[i - 1]; }
  double& E(int i) const { return e[i - 1]; }

  // Rows r and s of A (columns 1 to n) become c r + s s and -s r + c s.
  void rotate_rows_of_a(int r, int t, double c, double s) const {
    for (int j = 1; j <= n; ++j) {
      const double x = A(r, j);
      const double y = A(t, j);
      A(r, j) = c * x + s * y;
      A(t, j) = c * y - s * x;
    }
  }
  void rotate_rows_of_b(int r, int t, double c, double s) const {
    for (int j = 1; j <= k; ++j) {
      const double x = B(r, j);
      const double y = B(t, j);
      B(r, j) = c * x + s * y;
      B(t, j) = c * y - s * x;
    }
  }
};

// Householder reduction to upper bidiagonal form: the left reflections are
// applied to B at once, the right ones stay in the rows of A. Returns the
// largest |e(i)| + |q(i)|.
double bidiagonalise(const Svd& w) {
  const ColMajor<double>& A = w.A;
  const ColMajor<double>& B = w.B;
  const int m = w.m;
  const int n = w.n;
  double g = 0.0;
  double bnorm = 0.0;
  for (int i = 1; i <= w.l; ++i) {
    w.E(i) = g;
    w.Q(i) = 0.0;
    if (i <= m) {
      // Column step: clear column i below the diagonal.
      if (i == m) {
        w.Q(i) = A(i, i);
      } else {
        const double* ci = A.col(i);
        double s = 0.0;
        for (int r = i; r <= m; ++r) s += ci[r - 1] * ci[r - 1];
        const double f = A(i, i);
        g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
        A(i, i) = f - g;
        const double h = f * g - s;
        if (s != 0.0) {
          const auto reflect = [&](double* cj) {
            double t = 0.0;
            for (int r = i; r <= m; ++r) t += ci[r - 1] * cj[r - 1];
            t /= h;
            for (int r = i; r <= m; ++r) cj[r - 1] += t * ci[r - 1];
          };
          for (int j = 1; j <= w.k; ++j) reflect(B.col(j));
          for (int j = i + 1; j <= n; ++j) reflect(A.col(j));
        }
        w.Q(i) = g;
      }
      // Row step: clear row i right of the superdiagonal.
      if (i < n) {
        const double f = A(i, i + 1);
        if (i + 1 == n) {
          g = f;
        } else {
          double s = 0.0;
          for (int j = i + 1; j <= n; ++j) s += A(i, j) * A(i, j);
          g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
          A(i, i + 1) = f - g;
          const double h = f * g - s;
          if (i < m && s != 0.0) {
            for (int r = i + 1; r <= m; ++r) {
              double t = 0.0;
              for (int j = i + 1; j <= n; ++j) t += A(r, j) * A(i, j);
              t /= h;
              for (int j = i + 1; j <= n; ++j) A(r, j) += t * A(i, j);
            }
          }
        }
      }
    }
    bnorm = std::max(bnorm, std::abs(w.E(i)) + std::abs(w.Q(i)));
  }
  return bnorm;
}

// V transposed in rows 1 to l of A, from the row reflections kept there,
// last reflection first.
void accumulate_right_reflections(const Svd& w) {
  const ColMajor<double>& A = w.A;
  const int n = w.n;
  const int l = w.l;
  for (int i = l; i >= 1; --i) {
    if (i < n) {
      if (i < l && i + 1 < n && w.E(i + 1) != 0.0) {
        const double h = A(i, i + 1) * w.E(i + 1);
        for (int r = i + 1; r <= l; ++r) {
          double t = 0.0;
          for (int c = i + 1; c <= n; ++c) t += A(i, c) * A(r, c);
          t /= h;
          for (int c = i + 1; c <= n; ++c) A(r, c) += t * A(i, c);
        }
      }
      for (int r = i + 1; r <= l; ++r) A(r, i) = 0.0;
      for (int c = i + 1; c <= n; ++c) A(i, c) = 0.0;
    }
    A(i, i) = 1.0;
  }
}

// The diagonal entry l is negligible and e(l) couples it to the entry
// above: rotations from the right chase e(l) up column l until it falls
// below the tolerance or leaves the matrix, so that column l splits off
// from the rows above. B is not touched.
void cancel_above(const Svd& w, int l) {
  double c = 0.0;
  double s = -1.0;
  for (int i = l; i >= 2; --i) {
    const double f = -s * w.E(i);
    w.E(i) = c * w.E(i);
    if (std::abs(f) < w.tol) return;
    const double g = w.Q(i - 1);
    const double h = std::sqrt(f * f + g * g);
    w.Q(i - 1) = h;
    c = g / h;
    s = f / h;
    w.rotate_rows_of_a(i - 1, l, c, s);
  }
}

// The diagonal entry l is negligible and is the top of the unreduced block
// l to k, so that nothing above it can take its coupling: rotations from
// the left (rows l and i, applied to B as to U transposed) chase e(l + 1)
// along row l to the right until it falls below the tolerance or leaves
// the block. Row l then splits off as a converged zero singular value. This
// is the mirror image of cancel_above; the shift of the QR sweep, which
// divides by q(l), is never formed for such a block.
void cancel_right(const Svd& w, int l, int k) {
  double f = w.E(l + 1);
  w.E(l + 1) = 0.0;
  for (int i = l + 1; i <= k; ++i) {
    const double g = w.Q(i);
    const double h = std::sqrt(f * f + g * g);
    w.Q(i) = h;
    const double c = g / h;
    const double s = f / h;
    // New row i = s row l + c row i, new row l = c row l - s row i.
    w.rotate_rows_of_b(i, l, c, s);
    if (i == k) return;
    f = -s * w.E(i + 1);
    w.E(i + 1) = c * w.E(i + 1);
    if (std::abs(f) < w.tol) return;
  }
}

// One implicitly shifted QR sweep on the unreduced block l to k (l < k),
// shift from its trailing 2 x 2; right rotations go to A, left ones to B.
void qr_sweep(const Svd& w, int l, int k) {
  double x = w.Q(l);
  double y = w.Q(k - 1);
  double g = w.E(k - 1);
  double h = w.E(k);
  const double z = w.Q(k);
  double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
  g = std::sqrt(f * f + 1.0);
  f = ((x - z) * (x + z) + h * (y / (f + (f >= 0.0 ? g : -g)) - h)) / x;

  double c = 1.0;
  double s = 1.0;
  for (int i = l + 1; i <= k; ++i) {
    g = w.E(i);
    y = w.Q(i);
    h = s * g;
    g = c * g;
    double r = std::sqrt(f * f + h * h);
    w.E(i - 1) = r;
    if (r != 0.0) {
      c = f / r;
      s = h / r;
    }
    f = x * c + g * s;
    g = -x * s + g * c;
    h = y * s;
    y = y * c;
    w.rotate_rows_of_a(i - 1, i, c, s);

    r = std::sqrt(f * f + h * h);
    w.Q(i - 1) = r;
    if (r != 0.0) {
      c = f / r;
      s = h / r;
    }
    f = c * g + s * y;
    x = -s * g + c * y;
    w.rotate_rows_of_b(i - 1, i, c, s);
  }
  w.E(l) = 0.0;
  w.E(k) = f;
  w.Q(k) = x;
}

// Diagonalisation of the bidiagonal form, bottom value first, at most 30
// sweeps per value. Returns false when a value does not converge.
bool diagonalise(const Svd& w) {
  for (int k = w.l; k >= 1; --k) {
    int sweeps_left = 30;
    for (;;) {
      // Split test; e(1) is structurally zero, so the search ends at 1.
      int l = k;
      for (; l >= 2; --l) {
        if (std::abs(w.E(l)) < w.tol) break;
        if (std::abs(w.Q(l)) < w.tol) {
          cancel_above(w, l);
          break;
        }
      }
      if (l == k) {
        if (w.Q(k) < 0.0) {
          w.Q(k) = -w.Q(k);
          for (int j = 1; j <= w.n; ++j) w.A(k, j) = -w.A(k, j);
        }
        break;
      }
      if (std::abs(w.Q(l)) < w.tol) {
        cancel_right(w, l, k);
        continue;
      }
      qr_sweep(w, l, k);
      if (--sweeps_left == 0) return false;
    }
  }
  return true;
}

// Non-increasing order of the first min(m, n) singular values, with the
// rows of A and B that belong to them: each pass exchanges the last value
// that exceeds the running minimum before it with that minimum, after which
// everything from the exchanged position on is in place.
void sort_descending(const Svd& w) {
  int count = std::min(w.m, w.n);
  while (count >= 2) {
    int p = 1;
    int a = 1;
    int b = 1;
    for (int j = 2; j <= count; ++j) {
      if (w.Q(j) > w.Q(p)) {
        a = p;
        b = j;
      } else {
        p = j;
      }
    }
    if (a != b) {
      std::swap(w.Q(a), w.Q(b));
      w.A.swap_rows(a, b, 1, w.n);
      w.B.swap_rows(a, b, 1, w.k);
    }
    count = b - 1;
  }
}

}  // namespace

// lsmnd: minimum-norm least squares (contract in numlib.h). A negligible
// diagonal value at the top of an unreduced block is split off by
// cancel_right before any shift is formed, so exactly rank-deficient
// matrices converge like the others.
void lsmnd(double* A, const int& LDA, const int& M, const int& N, double* B, const int& LDB,
           const int& K, double* S, const double& RTOL, double* W, int& IER) {
  if (K <= 0 || M <= 0 || N <= 0 || M > LDA || (M < N && M + 1 > LDA) || std::max(M, N) > LDB) {
    IER = kInvalidArguments;
    return;
  }
  Svd w{ColMajor<double>(A, LDA), ColMajor<double>(B, LDB), S, W, M, N, K, std::min(M + 1, N)};
  if (M < N) {
    for (int j = 1; j <= K; ++j) w.B(M + 1, j) = 0.0;
  }

  const double bnorm = bidiagonalise(w);
  // A matrix with infinities or NaNs has no singular values to converge;
  // without this its largest value could even be taken as zero.
  const int order = w.l;
  if (!std::all_of(S, S + order, [](double x) { return std::isfinite(x); }) ||
      !std::all_of(W, W + order, [](double x) { return std::isfinite(x); })) {
    IER = kNumericalFailure;
    return;
  }
  const double eps = dmach(bnorm);
  w.tol = eps * bnorm;
  accumulate_right_reflections(w);

  if (bnorm == 0.0) {
    for (int j = 1; j <= K; ++j) {
      double* cj = w.B.col(j);
      std::fill(cj, cj + N, 0.0);
    }
    IER = kOk;
    return;
  }

  if (!diagonalise(w)) {
    IER = kNumericalFailure;
    return;
  }
  if (N > 1) sort_descending(w);

  // Rank: the leading singular values above the threshold.
  const double threshold = RTOL > 0.0 ? RTOL * w.Q(1) : (eps * w.Q(1)) * 16.0;
  const int nvalues = std::min(M, N);
  int rank = 0;
  while (rank < nvalues && w.Q(rank + 1) > threshold) ++rank;

  // X = V diag(1/S) U^T B over the kept values.
  for (int c = 1; c <= K; ++c) {
    double* bc = w.B.col(c);
    for (int j = 1; j <= rank; ++j) W[j - 1] = bc[j - 1] / w.Q(j);
    for (int i = 1; i <= N; ++i) {
      const double* ai = w.A.col(i);
      double sum = 0.0;
      for (int j = 1; j <= rank; ++j) sum += ai[j - 1] * W[j - 1];
      bc[i - 1] = sum;
    }
  }
  IER = kOk;
}

}  // namespace kelmo::numlib

// In-place inverses of a real square matrix: minvd (Crout factorisation with
// partial pivoting, triangular inverses and their product) and invert
// (Gauss-Jordan elimination with complete pivoting).
#include <array>
#include <cmath>
#include <cstdint>

#include "numlib.h"
#include "solve_detail.h"

namespace kelmo::numlib {

namespace {

using detail::ColMajor;

// L^-1 in place of the stored multipliers (-L below the diagonal), column
// by column from the left: X(i, k) = -L(i, k) - sum over m of L(i, m) X(m, k).
// Entry (m, k) is final once the entries above it are, and the columns to
// the right still hold -L. Row 2 already holds L^-1(2, 1) = -L(2, 1).
void invert_unit_lower(const ColMajor<double>& A, int n) {
  for (int k = 1; k <= n - 2; ++k) {
    double* ck = A.col(k);
    for (int m = k + 1; m <= n - 1; ++m) {
      const double xmk = ck[m - 1];
      const double* cm = A.col(m);
      for (int i = m; i < n; ++i) ck[i] += cm[i] * xmk;
    }
  }
}

// U^-1 in place, column by column: column j of U^-1 is -(1/d) times U^-1
// (columns 1 to j - 1, already inverted) applied to column j of U, done as a
// triangular product in place, each entry of U read before it is replaced.
void invert_upper(const ColMajor<double>& A, int n) {
  A(1, 1) = 1.0 / A(1, 1);
  for (int j = 2; j <= n; ++j) {
    const double d = A(j, j);
    A(j, j) = 1.0 / d;
    const double rd = 1.0 / d;
    double* cj = A.col(j);
    for (int m = 1; m <= j - 1; ++m) {
      const double umj = cj[m - 1];
      const double* cm = A.col(m);
      for (int r = 0; r < m - 1; ++r) cj[r] += cm[r] * umj;
      cj[m - 1] = cm[m - 1] * umj;
    }
    for (int r = 0; r < j - 1; ++r) cj[r] *= -rd;
  }
}

// U^-1 L^-1 in place, column by column from the left. Column c of the
// product is U^-1 times (0, ..., 0, 1, L^-1(c + 1, c), ..., L^-1(n, c)):
// rows 1 to c start from U^-1(., c) (the unit entry), and each L^-1(m, c)
// is read before row m is replaced. Columns right of c still hold U^-1;
// column n is already final.
void multiply_inverse_factors(const ColMajor<double>& A, int n) {
  for (int c = 1; c <= n - 1; ++c) {
    double* cc = A.col(c);
    for (int m = c + 1; m <= n; ++m) {
      const double lmc = cc[m - 1];
      const double* cm = A.col(m);
      for (int r = 0; r < m - 1; ++r) cc[r] += cm[r] * lmc;
      cc[m - 1] = cm[m - 1] * lmc;
    }
  }
}

}  // namespace

// minvd: inverse in place (contract in numlib.h).
void minvd(double* A, const int& LDA, const int& N, const double& EPS, int& IER) {
  static std::array<std::int16_t, kMinvdMaxOrder> pivot_rows;

  if (N <= 0 || N > kMinvdMaxOrder || N > LDA || !(EPS > 0.0)) {
    IER = kInvalidArguments;
    return;
  }
  const int n = N;
  const ColMajor<double> a(A, LDA);

  const int failed =
      detail::crout_factor<double, std::int16_t>(A, LDA, n, EPS, pivot_rows.data(), nullptr);
  if (failed != 0) {
    IER = failed;
    return;
  }
  invert_unit_lower(a, n);
  invert_upper(a, n);
  if (n > 1) {
    multiply_inverse_factors(a, n);
    // A^-1 = U^-1 L^-1 P: the row exchanges come back as column exchanges
    // in reverse order.
    for (int k = n - 1; k >= 1; --k) {
      const int p = pivot_rows[k - 1];
      if (p != k) a.swap_cols(k, p, n);
    }
  }
  IER = kOk;
}

// invert: inverse in place by Gauss-Jordan (contract in numlib.h).
void invert(double* A, int* IW, double* W, const int& N, const int& LDA) {
  const int n = N;
  if (n < 1) return;
  const ColMajor<double> a(A, LDA);
  if (n == 1) {
    a(1, 1) = 1.0 / a(1, 1);
    return;
  }
  for (int i = 1; i <= n; ++i) IW[i - 1] = -i;

  for (int step = 1; step <= n; ++step) {
    // Complete pivot search over the unused rows and columns; among equal
    // magnitudes the last candidate in row-major order wins.
    int u = 0;
    int v = 0;
    double best = 0.0;
    for (int r = 1; r <= n; ++r) {
      if (IW[r - 1] >= 0) continue;
      for (int c = 1; c <= n; ++c) {
        if (IW[c - 1] >= 0) continue;
        const double m = std::abs(a(r, c));
        if (m >= best) {
          best = m;
          u = r;
          v = c;
        }
      }
    }
    if (u == 0) {
      // Every candidate is a NaN: the magnitude comparison never held.
      // Take the first unused index on the diagonal so that the
      // elimination goes on (and propagates the NaNs) without leaving
      // the array.
      for (int i = 1; i <= n && u == 0; ++i) {
        if (IW[i - 1] < 0) u = v = i;
      }
    }
    const double p = a(u, v);

    const int t = IW[u - 1];
    IW[u - 1] = IW[v - 1];
    IW[v - 1] = -t;

    // Move the pivot row to row v and keep a copy of it.
    for (int j = 1; j <= n; ++j) {
      if (u != v) std::swap(a(u, j), a(v, j));
      W[j - 1] = a(v, j);
    }
    double* cv = a.col(v);
    for (int i = 0; i < n; ++i) cv[i] /= p;
    for (int j = 1; j <= n; ++j) {
      if (j == v) continue;
      double* cj = a.col(j);
      const double wj = W[j - 1];
      for (int i = 0; i < n; ++i) cj[i] -= wj * cv[i];
    }
    W[v - 1] = -1.0;
    for (int j = 1; j <= n; ++j) a(v, j) = -W[j - 1] / p;
  }

  // Undo the row exchanges by column exchanges.
  for (int j = 1; j <= n; ++j) {
    int k = j;
    while (IW[k - 1] != j) ++k;
    IW[k - 1] = IW[j - 1];
    IW[j - 1] = j;
    if (k != j) a.swap_cols(k, j, n);
  }
}

}  // namespace kelmo::numlib

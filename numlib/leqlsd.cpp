// Least squares by Householder QR factorisation without column pivoting:
// A x = b in the least-squares sense, or A^T x = b in the minimum-norm sense.
#include <algorithm>
#include <cmath>

#include "numlib.h"
#include "solve_detail.h"

namespace kelmo::numlib {

namespace {

using detail::ColMajor;

constexpr double kMinRelativeTolerance = 2.0e-16;

// y := y + t u over rows k to m, t = (u^T y) / (D(k) u(k)): the reflection
// of step k applied to the column y.
void apply_reflection(const ColMajor<double>& A, const double* D, int m, int k, double* y) {
  const double* uk = A.col(k);
  double t = 0.0;
  for (int i = k; i <= m; ++i) t += uk[i - 1] * y[i - 1];
  t /= D[k - 1] * uk[k - 1];
  for (int i = k; i <= m; ++i) y[i - 1] += t * uk[i - 1];
}

// Householder factorisation A = Q R. Returns false when a diagonal entry of
// R falls below the tolerance (the column is dependent on those before it),
// or when A is zero.
bool factorise(const ColMajor<double>& A, int m, int n, double eps, double* D) {
  double anorm = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double* cj = A.col(j);
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum += std::abs(cj[i]);
    anorm = std::max(anorm, sum);
  }
  // The zero matrix has no column independent of the ones before it.
  if (anorm == 0.0) return false;
  // A tolerance that is not a number counts as the smallest one.
  const double tol = (eps > kMinRelativeTolerance ? eps : kMinRelativeTolerance) * anorm;

  for (int k = 1; k <= n; ++k) {
    if (k == m) {
      // Square matrix: the last column takes no reflection; its diagonal
      // entry of R is tested like the others, since the solve divides by it.
      D[m - 1] = A(m, m);
      return !(tol > std::abs(D[m - 1]));
    }
    double* ck = A.col(k);
    double s = 0.0;
    for (int i = k; i <= m; ++i) s += ck[i - 1] * ck[i - 1];
    const double sigma = ck[k - 1] >= 0.0 ? std::sqrt(s) : -std::sqrt(s);
    if (tol > std::abs(sigma)) return false;
    ck[k - 1] += sigma;
    D[k - 1] = -sigma;
    for (int j = k + 1; j <= n; ++j) apply_reflection(A, D, m, k, A.col(j));
  }
  return true;
}

// x = R^-1 Q^T b in rows 1 to n of b; returns the norm of components
// n + 1 to m of Q^T b, the residual norm.
double solve_least_squares(const ColMajor<double>& A, const double* D, int m, int n, double* b) {
  for (int k = 1; k <= n && k < m; ++k) apply_reflection(A, D, m, k, b);
  double rss = 0.0;
  for (int i = n + 1; i <= m; ++i) rss += b[i - 1] * b[i - 1];
  for (int j = n; j >= 1; --j) {
    double sum = b[j - 1];
    for (int i = j + 1; i <= n; ++i) sum -= A(j, i) * b[i - 1];
    b[j - 1] = sum / D[j - 1];
  }
  return std::sqrt(rss);
}

// x = Q [R^-T b; 0] in rows 1 to m of b, the least-norm solution of
// A^T x = b; returns its norm.
double solve_transposed(const ColMajor<double>& A, const double* D, int m, int n, double* b) {
  double ss = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double* cj = A.col(j);
    double sum = b[j - 1];
    for (int i = 1; i < j; ++i) sum -= cj[i - 1] * b[i - 1];
    b[j - 1] = sum / D[j - 1];
    ss += b[j - 1] * b[j - 1];
  }
  for (int i = n + 1; i <= m; ++i) b[i - 1] = 0.0;
  for (int k = std::min(n, m - 1); k >= 1; --k) apply_reflection(A, D, m, k, b);
  return std::sqrt(ss);
}

}  // namespace

// leqlsd: least squares by QR (contract in numlib.h).
void leqlsd(double* A, const int& LDA, const int& M, const int& N, double* B, const int& LDB,
            const int& K, const double& EPS, double* W, double* D, const int& MODE, int& IER) {
  IER = kInvalidArguments;
  if (N <= 0 || M < N || M > LDA || M > LDB) return;
  IER = kOk;
  const ColMajor<double> a(A, LDA);
  if (MODE >= -1 && MODE <= 1) {
    if (!factorise(a, M, N, EPS, D)) {
      IER = kNumericalFailure;
      return;
    }
  }
  if (K <= 0) return;
  const ColMajor<double> b(B, LDB);
  for (int c = 1; c <= K; ++c) {
    W[c - 1] = MODE >= 0 ? solve_least_squares(a, D, M, N, b.col(c))
                         : solve_transposed(a, D, M, N, b.col(c));
  }
}

}  // namespace kelmo::numlib

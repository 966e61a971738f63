// Square linear systems: LU factorisation with partial pivoting and solve
// (leqlud real, leqlub complex), and row equilibration by powers of two
// (mnormd real, mnormb complex).
#include <algorithm>
#include <cmath>
#include <complex>

#include "numlib.h"
#include "solve_detail.h"

namespace kelmo::numlib {

namespace {

using detail::ColMajor;

// Argument check shared by leqlud and leqlub. A solve-only call also needs
// pivot rows that stay inside the system (k <= IP(k) <= N): any other value
// would make the solve read and write outside B.
bool lu_arguments_valid(int lda, int n, int ldb, int m, double eps, const int* ip, int ier) {
  if (n < 2 || n > lda || n > ldb || m < 0 || !(eps > 0.0)) return false;
  if (ier != 0) {
    for (int k = 1; k <= n; ++k) {
      if (ip[k - 1] < k || ip[k - 1] > n) return false;
    }
  }
  return true;
}

template <class T>
void lu_factor_and_solve(T* A, int LDA, int N, T* B, int LDB, int M, T& DET, int* IP, double EPS,
                         int& IER) {
  if (!lu_arguments_valid(LDA, N, LDB, M, EPS, IP, IER)) {
    IER = kInvalidArguments;
    return;
  }
  // A non-zero DET asks for the determinant; a zero DET stays zero.
  if (!detail::is_zero(DET)) DET = T(1.0);
  if (IER == 0) {
    const int failed = detail::crout_factor<T, int>(A, LDA, N, EPS, IP, &DET);
    if (failed != 0) {
      IER = failed;
      return;
    }
  }
  const ColMajor<T> b(B, LDB);
  for (int c = 1; c <= M; ++c) detail::crout_solve<T>(A, LDA, N, IP, b.col(c));
  IER = kOk;
}

// Exponent e of the power of two 2^e by which a row of largest magnitude r
// is divided: log2(r) truncated toward zero, from the natural logarithm.
// The clamp keeps an infinite r (the only value outside the range of the
// doubles' exponents) within the integer conversion.
int scale_exponent(double r, double inv_ln2) {
  const double e = std::trunc(std::log(r) * inv_ln2);
  return static_cast<int>(std::clamp(e, -1074.0, 1023.0));
}

template <class T, class Measure, class Scale>
void equilibrate_rows(T* A, int LDA, int N, int M, double* S, int& IER, Measure measure,
                      Scale scale) {
  if (N < 2 || N > LDA || N > M) {
    IER = kInvalidArguments;
    return;
  }
  const ColMajor<T> a(A, LDA);
  const double inv_ln2 = 1.0 / std::log(2.0);
  for (int i = 1; i <= N; ++i) {
    double r = 0.0;
    for (int j = 1; j <= N; ++j) r = std::max(r, measure(a(i, j)));
    if (r == 0.0) {
      IER = i;
      return;
    }
    const int e = scale_exponent(r, inv_ln2);
    S[i - 1] = std::ldexp(1.0, e);
    // Division by S(i) as an exact change of exponent.
    for (int j = 1; j <= M; ++j) a(i, j) = scale(a(i, j), -e);
  }
  IER = kOk;
}

}  // namespace

// leqlud: real LU factorisation and solve (contract in numlib.h).
void leqlud(double* A, const int& LDA, const int& N, double* B, const int& LDB, const int& M,
            double& DET, int* IP, const double& EPS, int& IER) {
  lu_factor_and_solve<double>(A, LDA, N, B, LDB, M, DET, IP, EPS, IER);
}

// leqlub: complex LU factorisation and solve (contract in numlib.h).
void leqlub(std::complex<double>* A, const int& LDA, const int& N, std::complex<double>* B,
            const int& LDB, const int& M, std::complex<double>& DET, int* IP, const double& EPS,
            int& IER) {
  lu_factor_and_solve<std::complex<double>>(A, LDA, N, B, LDB, M, DET, IP, EPS, IER);
}

// mnormd: real row equilibration (contract in numlib.h).
void mnormd(double* A, const int& LDA, const int& N, const int& M, double* S, int& IER) {
  equilibrate_rows<double>(
      A, LDA, N, M, S, IER, [](double x) { return std::abs(x); },
      [](double x, int e) { return std::ldexp(x, e); });
}

// mnormb: complex row equilibration (contract in numlib.h).
void mnormb(std::complex<double>* A, const int& LDA, const int& N, const int& M, double* S,
            int& IER) {
  equilibrate_rows<std::complex<double>>(
      A, LDA, N, M, S, IER,
      [](std::complex<double> x) { return std::abs(x.real()) + std::abs(x.imag()); },
      [](std::complex<double> x, int e) {
        return std::complex<double>(std::ldexp(x.real(), e), std::ldexp(x.imag(), e));
      });
}

}  // namespace kelmo::numlib

// The eigen step and the "Mode" file.
#include "teigen.h"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "closemodes.h"
#include "inputcheck.h"
#include "numfmt.h"
#include "numlib.h"
#include "records.h"

namespace kelmo {

namespace {

// Relative tolerance handed to heqrvd.
constexpr double kEigenTolerance = 1.0e-16;

// n values of type T, zero; the allocation report when memory runs out.
template <class T>
std::vector<T> workspace(std::size_t n) {
  std::vector<T> v;
  assign_or_report(v, n, T{});
  return v;
}

// N from the hand-off file "NDOF".
int rdndof_eigen() {
  int n = 0;
  open_unit(kUnitNdofEigen, "NDOF");
  ldread(kUnitNdofEigen, n);
  close_unit(kUnitNdofEigen);
  return n;
}

// The solver's status on standard output: the text and IER in I5.
void print_return_code(int ier) {
  constexpr std::string_view kText = "RETURN CODE ON HEQRVD = ";
  char line[kText.size() + 5];
  kText.copy(line, kText.size());
  numfmt::edit_i(ier, 5, line + kText.size());
  wrtext(CONSOLE, std::string_view(line, sizeof line));
}

}  // namespace

void teigen(dmatrix& A, const dmatrix& MTT, const dmatrix& KC) {
  const int n = rdndof_eigen();
  // heqrvd works on an N x N matrix with leading dimension N: the matrix
  // handed over must hold that many values, and so must the mass block and
  // the stiffness that the close modes are computed from.
  if (n > 0 && (n > A.rows() || n > A.cols()))
    refuse("NDOF gives N = ", n, ", larger than the order ", A.rows(), " of the condensed matrix");
  if (n > 0 && (n > MTT.rows() || n > MTT.cols() || n > KC.rows() || n > KC.cols()))
    refuse("NDOF gives N = ", n, ", larger than the order ", std::min(MTT.rows(), KC.rows()),
           " of the floor mass block or the condensed stiffness");

  // Arrays of the step, zero until the solver fills them: a failed solve
  // leaves zeros in "Mode".
  const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::vector<int> w1 = workspace<int>(2 * un);
  std::vector<std::complex<double>> w2 = workspace<std::complex<double>>(un);
  dmatrix er(n, 1);
  dmatrix ei(n, 1);
  dmatrix vr(n, n + 1);
  dmatrix vi(n, n + 1);

  std::string path = blank_field();
  std::string path_a = blank_field();
  open_unit(kUnitPathsolEigen, "PATHSOL");
  rdpath(kUnitPathsolEigen, path);  // record 1: "Mode"
  for (int k = 2; k <= 5; ++k) rdpath(kUnitPathsolEigen, path_a);  // records 2 to 4 unused; 5: "$A$"
  close_unit(kUnitPathsolEigen);

  // "$A$" stays connected, unread and unwritten, to the end of the run.
  open_unit(kUnitAFile, path_a);
  open_unit(kUnitMode, path);

  int ier = -1;  // sort by ascending modulus
  const int lda = n;
  const int nvec = n;
  const double eps = kEigenTolerance;
  numlib::heqrvd(A.data(), lda, n, er.data(), ei.data(), vr.data(), vi.data(), nvec, eps, w1.data(),
                 w2.data(), ier);
  print_return_code(ier);

  // Eigenvalues that agree to within rounding (a building alike in x and y)
  // get eigenvectors that span their eigenspace, orthogonal through the
  // floor masses. Every other eigenvalue and vector stays as the solver
  // gave it, and so does every group when a floor mass is not positive or
  // a group's vectors cannot be found (the status says which; like the
  // solver's, it changes nothing else).
  if (ier == numlib::kOk) {
    std::vector<double> work = workspace<double>(4 * un * un + 9 * un);
    std::vector<int> iwork = workspace<int>(un);
    int close_status = 0;
    closemodes(n, er.data(), ei.data(), vr.data(), vi.data(), n, KC.data(), KC.ld(), MTT.data(), MTT.ld(),
               work.data(), iwork.data(), close_status);
  }

  ldwrite(kUnitMode, "");
  for (int k = 1; k <= n; ++k) ldwrite(kUnitMode, er(k, 1));
  ldwrite(kUnitMode, "");
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) ldwrite(kUnitMode, "U(", i, ",", j, ") =", std::complex<double>(vr(i, j), 0.0));
  close_unit(kUnitMode);
}

}  // namespace kelmo

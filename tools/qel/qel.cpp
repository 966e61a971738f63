// qel: the outside matrix inversion program that the analysis programs start
// as "qel.exe" in their working folder.
//
// "$INV$" names the input file (first record) and the output file (second
// record). The input holds the order n, then the n x n values row by row, in
// any free-format layout (one value per record as the callers write it,
// several per record, blank records, commas). The inverse is computed by LU
// factorisation with partial pivoting (LAPACK dgetrf and dgetri) and written
// row by row, one value per record, with 17 significant digits and CR LF.
//
// Exit status: 0 when the inverse has been written (order 0 gives an empty
// output file); 1 when the matrix is singular to working precision (a zero
// pivot, or a reciprocal condition number below the machine epsilon): the
// output file is then left untouched and a message goes to standard error;
// 2 when "$INV$" or the input cannot be read, is malformed, holds a value
// that is not finite, or the matrix does not fit in memory; 3 when the
// output cannot be written.
//
// The values cross row by row while LAPACK works column by column: the input
// is stored as read, which is A transposed in column order, and inverted as
// it is. The inverse of A transposed is the transposed inverse, so its column
// order is the row order of the inverse of A and it is written as it lies.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "qelio.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda,
             const double* anorm, double* rcond, double* work, int* iwork, int* info,
             std::size_t norm_len);
}

namespace qel {
namespace {

// Largest column sum of magnitudes of the n x n matrix a.
double norm_one(const double* a, int n) noexcept {
  double norm = 0.0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    const double* col = a + j * static_cast<std::size_t>(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::fabs(col[i]);
    norm = std::max(norm, sum);
  }
  return norm;
}

// Inverts the n x n matrix a in place (n >= 1); a singular matrix ends the
// program with kExitSingular before anything is written.
void invert(double* a, int n) {
  std::unique_ptr<int[]> ipiv;
  std::unique_ptr<double[]> work;
  std::unique_ptr<int[]> iwork;
  int info = 0;
  const double anorm = norm_one(a, n);
  try {
    ipiv = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(n));
    iwork = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    fail(kExitInput, "no memory for the pivots of order " + std::to_string(n));
  }
  dgetrf_(&n, &n, a, &n, ipiv.get(), &info);
  if (info > 0)
    fail(kExitSingular, "the matrix is singular: pivot " + std::to_string(info) +
                            " is zero; no inverse written");
  if (info < 0) fail(kExitInput, "dgetrf rejected argument " + std::to_string(-info));

  // Work space: the larger of dgetri's optimum and dgecon's 4 n.
  double query = 0.0;
  int lwork = -1;
  dgetri_(&n, a, &n, ipiv.get(), &query, &lwork, &info);
  lwork = std::max(static_cast<int>(query), 4 * n);
  try {
    work = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(lwork));
  } catch (const std::bad_alloc&) {
    fail(kExitInput, "no memory for the work space of order " + std::to_string(n));
  }

  double rcond = 0.0;
  const char norm = '1';
  dgecon_(&norm, &n, a, &n, &anorm, &rcond, work.get(), iwork.get(), &info, 1);
  if (!(rcond >= std::numeric_limits<double>::epsilon())) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", rcond);
    fail(kExitSingular, std::string("the matrix is singular to working precision: reciprocal "
                                    "condition number ") +
                            text + "; no inverse written");
  }

  dgetri_(&n, a, &n, ipiv.get(), work.get(), &lwork, &info);
  if (info != 0) fail(kExitSingular, "dgetri failed with status " + std::to_string(info));
}

}  // namespace
}  // namespace qel

int main() {
  std::string input;
  std::string output;
  qel::read_control(input, output);
  int n = 0;
  const auto a = qel::read_matrix(input, n);
  if (n > 0) qel::invert(a.get(), n);
  qel::write_values(output, a.get(), static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  return 0;
}

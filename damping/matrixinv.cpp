#include <cmath>
#include <cstddef>
#include <utility>

#include "inverses.h"

namespace kelmo {

namespace {

// An n x n column-major array seen by element (i, j), indices from 1.
class Square {
 public:
  Square(double* p, int n) : p_(p), n_(static_cast<std::size_t>(n)) {}
  double& operator()(int i, int j) const {
    return p_[static_cast<std::size_t>(j - 1) * n_ + static_cast<std::size_t>(i - 1)];
  }

 private:
  double* p_;
  std::size_t n_;
};

void set_identity(const Square& b, int n) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) b(i, j) = 0.0;
  for (int k = 1; k <= n; ++k) b(k, k) = 1.0;
}

// The row r >= i whose entry in column i has the largest magnitude; the
// earlier row wins on equal magnitudes, and a NaN never wins.
int pivot_row(const Square& a, int i, int n) {
  int p = i;
  double best = std::fabs(a(i, i));
  for (int r = i; r <= n; ++r) {
    if (std::fabs(a(r, i)) > best) {
      best = std::fabs(a(r, i));
      p = r;
    }
  }
  return p;
}

void swap_rows(const Square& m, int r1, int r2, int n) {
  for (int k = 1; k <= n; ++k) std::swap(m(r1, k), m(r2, k));
}

// Row i of a and b divided by the pivot a(i, i).
void scale_pivot_row(const Square& a, const Square& b, int i, int n) {
  const double w = a(i, i);
  for (int k = 1; k <= n; ++k) {
    a(i, k) = a(i, k) / w;
    b(i, k) = b(i, k) / w;
  }
}

// Subtracts multiples of pivot row i from the rows below it. Every multiple
// is applied, zero ones too, so that non-finite values spread as they do in
// the plain elimination.
void eliminate_below(const Square& a, const Square& b, int i, int n) {
  for (int r = i + 1; r <= n; ++r) {
    const double f = a(r, i);
    for (int k = 1; k <= n; ++k) {
      a(r, k) = a(r, k) - f * a(i, k);
      b(r, k) = b(r, k) - f * b(i, k);
    }
  }
}

// Clears row r to the right of its diagonal, one column after the other,
// each multiple taken from the row as the earlier subtractions left it.
void clear_right_of_diagonal(const Square& a, const Square& b, int r, int n) {
  for (int c = r + 1; c <= n; ++c) {
    const double g = a(r, c);
    for (int k = 1; k <= n; ++k) {
      a(r, k) = a(r, k) - g * a(c, k);
      b(r, k) = b(r, k) - g * b(c, k);
    }
  }
}

}  // namespace

void matrixinv(double* a_in, double* b_in, int n) {
  if (n < 1) return;
  const Square a(a_in, n);
  const Square b(b_in, n);

  set_identity(b, n);

  for (int i = 1; i <= n; ++i) {
    const int p = pivot_row(a, i, n);
    if (p != i) {
      swap_rows(a, i, p, n);
      swap_rows(b, i, p, n);
    }
    scale_pivot_row(a, b, i, n);
    eliminate_below(a, b, i, n);
  }

  for (int r = 1; r <= n - 1; ++r) clear_right_of_diagonal(a, b, r, n);
}

}  // namespace kelmo

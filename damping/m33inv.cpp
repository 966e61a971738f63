#include <array>
#include <cmath>

#include "inverses.h"

namespace kelmo {

namespace {

// A determinant of at most this magnitude counts as singular.
constexpr double kSingularLimit = 1.0e-10;

// Element (i, j) of a 3 x 3 column-major matrix, indices from 1.
constexpr int at(int i, int j) { return (j - 1) * 3 + (i - 1); }

// The determinant by expansion along the first row.
double determinant_first_row(std::span<const double, 9> a) {
  return a[at(1, 1)] * (a[at(2, 2)] * a[at(3, 3)] - a[at(2, 3)] * a[at(3, 2)]) -
         a[at(1, 2)] * (a[at(2, 1)] * a[at(3, 3)] - a[at(2, 3)] * a[at(3, 1)]) +
         a[at(1, 3)] * (a[at(2, 1)] * a[at(3, 2)] - a[at(2, 2)] * a[at(3, 1)]);
}

// Cij = (-1)^(i+j) times the minor of aij.
void cofactors(std::span<const double, 9> a, std::array<double, 9>& c) {
  c[at(1, 1)] = a[at(2, 2)] * a[at(3, 3)] - a[at(2, 3)] * a[at(3, 2)];
  c[at(1, 2)] = a[at(2, 3)] * a[at(3, 1)] - a[at(2, 1)] * a[at(3, 3)];
  c[at(1, 3)] = a[at(2, 1)] * a[at(3, 2)] - a[at(2, 2)] * a[at(3, 1)];
  c[at(2, 1)] = a[at(1, 3)] * a[at(3, 2)] - a[at(1, 2)] * a[at(3, 3)];
  c[at(2, 2)] = a[at(1, 1)] * a[at(3, 3)] - a[at(1, 3)] * a[at(3, 1)];
  c[at(2, 3)] = a[at(1, 2)] * a[at(3, 1)] - a[at(1, 1)] * a[at(3, 2)];
  c[at(3, 1)] = a[at(1, 2)] * a[at(2, 3)] - a[at(1, 3)] * a[at(2, 2)];
  c[at(3, 2)] = a[at(1, 3)] * a[at(2, 1)] - a[at(1, 1)] * a[at(2, 3)];
  c[at(3, 3)] = a[at(1, 1)] * a[at(2, 2)] - a[at(1, 2)] * a[at(2, 1)];
}

}  // namespace

void m33inv(std::span<const double, 9> a, std::span<double, 9> ainv, bool& ok) {
  // The cofactors of the latest successful call; kept between calls.
  static std::array<double, 9> cofactor{};

  const double det = determinant_first_row(a);
  // Written as limit >= |det| so that a NaN determinant goes on to the inverse.
  if (kSingularLimit >= std::fabs(det)) {
    for (double& v : ainv) v = 0.0;
    ok = false;
    return;
  }

  cofactors(a, cofactor);
  // The inverse is the transposed cofactor matrix over the determinant.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) ainv[at(i, j)] = cofactor[at(j, i)] / det;
  ok = true;
}

}  // namespace kelmo

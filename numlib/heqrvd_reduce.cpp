// heqrvd's reduction to upper Hessenberg form by stabilised elementary
// similarity transformations: step k clears column k below the subdiagonal
// by Gaussian elimination from the left, with the entry of largest
// magnitude as pivot, and applies the inverse transformation from the right
// so that the result stays similar to the input. Pivoting keeps every
// multiplier at most 1 in magnitude, which bounds the growth of the entries
// as a reduction by reflectors would, at half its cost. The multipliers,
// sign reversed, stay below the subdiagonal: the back-transformation of the
// eigenvectors reads them there.

#include <algorithm>
#include <cmath>
#include <utility>

#include "heqrvd_detail.h"
#include "heqrvd_vector.h"

namespace kelmo::numlib::detail {
namespace {

// pivot_row: the row p of the pivot of step k: the largest |ck[i - 1]|
// over i = k + 1 to n, the uppermost row among equal magnitudes (a strict
// comparison), so that equal candidates exchange nothing.
//   ck  (in) column k of the matrix, n values.
// Cost: n - k comparisons.
int pivot_row(const double* ck, int k, int n) {
  int p = k + 1;
  for (int i = k + 2; i <= n; ++i) {
    if (std::abs(ck[i - 1]) > std::abs(ck[p - 1])) p = i;
  }
  return p;
}

// eliminate_rows: the transformation of step k from the left on column j:
// exchanges rows p and k + 1 of the column, then adds A(k + 1, j) times the
// stored multipliers to rows k + 2 to n.
//   ck  (in) column k with the multipliers (sign reversed) in rows k + 2
//       to n.
//   p   (in) pivot row, k + 1 <= p <= n.
// Cost: n - k - 1 multiply-adds.
template <class V>
void eliminate_rows(const Matrix& a, int n, int k, int p, const double* ck, int j) {
  double* cj = a.col(j);
  if (p != k + 1) std::swap(cj[p - 1], cj[k]);
  add_scaled<V>(cj + k + 1, ck + k + 1, cj[k], n - k - 1);
}

// add_scaled_columns: y[i] = (((y[i] + x0[i] f0) + x1[i] f1) + x2[i] f2)
// + x3[i] f3 over the first `count` (1 to 4) columns x, i < len: the terms
// in the order of the columns, four columns in one pass over y.
//   y  (in/out) len values; x: `count` columns of len values; f: `count`
//   factors.
// Cost: count * len multiply-adds.
template <class V>
void add_scaled_columns(double* y, const double* const* x, const double* f, int count, Index len) {
  constexpr int w = kWidth<V>;
  if (count == 4) {
    const V f0 = broadcast<V>(f[0]), f1 = broadcast<V>(f[1]);
    const V f2 = broadcast<V>(f[2]), f3 = broadcast<V>(f[3]);
    Index i = 0;
    for (; i + w <= len; i += w) {
      const V s = (((load<V>(y + i) + load<V>(x[0] + i) * f0) + load<V>(x[1] + i) * f1) +
                   load<V>(x[2] + i) * f2) +
                  load<V>(x[3] + i) * f3;
      store(y + i, s);
    }
    for (; i < len; ++i) {
      y[i] = (((y[i] + x[0][i] * f[0]) + x[1][i] * f[1]) + x[2][i] * f[2]) + x[3][i] * f[3];
    }
    return;
  }
  for (int c = 0; c < count; ++c) add_scaled<V>(y, x[c], f[c], len);
}

// eliminate_column: reduction step k with pivot row p, the pivot of
// magnitude at least TOL: the row exchange and the multipliers in column
// k, the elimination from the left in columns k + 1 to n, and the inverse
// transformation from the right, which subtracts from column k + 1 the
// multiplier-weighted sum of columns k + 2 to n, and the column exchange.
//   sums (workspace) n values.
// The elimination from the left (rows) and the transformation from the
// right (columns) go through the columns in one pass: as soon as a column
// is eliminated, its terms A(i, k) A(r, i) join the sums of the rows r,
// taken in the order of i. The columns p and k + 1 are exchanged at the
// end, so the column that will stand at p enters the sums at p.
// Cost: (n - k)^2 + n (n - k - 1) multiply-adds.
template <class V>
void eliminate_column(const Matrix& a, int n, int k, int p, double* sums) {
  double* ck = a.col(k);
  if (p != k + 1) std::swap(ck[p - 1], ck[k]);
  const double g = ck[k];
  for (int i = k + 2; i <= n; ++i) ck[i - 1] = ck[i - 1] / (-g);

  eliminate_rows<V>(a, n, k, p, ck, k + 1);
  std::fill(sums, sums + n, 0.0);
  constexpr int kColumns = 4;
  const double* terms[kColumns];
  double factors[kColumns];
  int count = 0;
  for (int i = k + 2; i <= n; ++i) {
    eliminate_rows<V>(a, n, k, p, ck, i);
    terms[count] = i == p ? a.col(k + 1) : a.col(i);
    factors[count] = ck[i - 1];
    if (++count == kColumns || i == n) {
      add_scaled_columns<V>(sums, terms, factors, count, n);
      count = 0;
    }
  }
  if (p != k + 1) std::swap_ranges(a.col(p), a.col(p) + n, a.col(k + 1));
  double* ck1 = a.col(k + 1);
  for (int r = 0; r < n; ++r) ck1[r] -= sums[r];
}

// The reduction with vector type V; see reduce_to_hessenberg.
template <class V>
void reduce(const Matrix& a, int n, double tol, int* w1, double* sums) {
  for (int k = 1; k <= n - 2; ++k) {
    const int p = pivot_row(a.col(k), k, n);
    w1[2 * k - 2] = 0;
    // A column whose candidates are all below TOL is already reduced to the
    // rounding level of the whole matrix: eliminating it would divide by a
    // pivot made of rounding errors. The step is skipped and its small
    // entries stay below the subdiagonal (the QR iteration clears the two
    // positions it uses; the back-transformation skips the step).
    if (std::abs(a(p, k)) < tol) continue;
    w1[2 * k - 2] = p;
    eliminate_column<V>(a, n, k, p, sums);
  }
}

#if defined(KELMO_HEQRVD_AVX2)
// The reduction for processors with AVX2: every kernel is inlined into it
// and so generated for four-wide vectors.
[[gnu::target("avx2"), gnu::flatten]] void reduce_avx2(const Matrix& a, int n, double tol, int* w1,
                                                       double* sums) {
  reduce<Vec4>(a, n, tol, w1, sums);
}
#endif

}  // namespace

void reduce_to_hessenberg(VectorWidth width, const Matrix& a, int n, double tol, int* w1,
                          double* sums) {
#if defined(KELMO_HEQRVD_AVX2)
  if (width == VectorWidth::four) {
    reduce_avx2(a, n, tol, w1, sums);
    return;
  }
#endif
  (void)width;
  reduce<Vec2>(a, n, tol, w1, sums);
}

}  // namespace kelmo::numlib::detail

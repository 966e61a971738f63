// heqrvd's last step: the vectors of the Hessenberg matrix that inverse
// iteration left in VR go back through the reduction's transformations,
// last step first, to become vectors of the input matrix; each is then
// scaled to unit Euclidean length and laid out in VR and VI. No sign or
// phase is imposed: each vector keeps the one inverse iteration gave it.

#include <algorithm>
#include <cmath>
#include <utility>

#include "heqrvd_detail.h"
#include "heqrvd_vector.h"

namespace kelmo::numlib::detail {
namespace {

// subtract_scaled: y[c][i] = y[c][i] - x[i] * f[c], c < C, i < len: one
// step of the back-transformation on C columns at once.
//   y (in/out) C columns of len values; x (in) len values; f (in) C.
// Cost: C len multiply-adds.
template <class V, int C>
void subtract_scaled(double* const* y, const double* x, const double* f, Index len) {
  constexpr int w = kWidth<V>;
  V vf[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) vf[c] = broadcast<V>(f[c]);
  Index i = 0;
  for (; i + w <= len; i += w) {
    const V xv = load<V>(x + i);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) store(y[c] + i, load<V>(y[c] + i) - xv * vf[c]);
  }
  for (; i < len; ++i) {
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) y[c][i] = y[c][i] - x[i] * f[c];
  }
}

// back_transform: applies the reduction's transformations, last step first,
// to `count` columns x (n values each) of vectors of the Hessenberg matrix:
// afterwards they are vectors of the input matrix. Step m adds the
// elimination factors times x(m + 1) to x(m + 2) to x(n) (the stored
// multipliers have their sign reversed, hence the subtraction) and then
// exchanges x(p) and x(m + 1); a skipped step (p = 0) is skipped here too.
// The columns go through each step together, kColumns at a time, so the
// stored multipliers are read once for all.
//   a  (in) the multipliers below the subdiagonal; w1 (in) w1[2m - 2], the
//      pivot row of step m.
// Cost: about count n^2 / 2 multiply-adds.
template <class V>
void back_transform(const Matrix& a, int n, const int* w1, double* const* x, int count) {
  constexpr int kColumns = 4;
  for (int m = n - 2; m >= 1; --m) {
    const int p = w1[2 * m - 2];
    if (p == 0) continue;
    const double* below = a.col(m) + (m + 1);
    const Index len = n - m - 1;
    for (int q = 0; q < count; q += kColumns) {
      const int c = std::min(kColumns, count - q);
      double* y[kColumns];
      double f[kColumns];
      for (int b = 0; b < c; ++b) {
        y[b] = x[q + b] + (m + 1);
        f[b] = x[q + b][m];
      }
      switch (c) {
        case 4: subtract_scaled<V, 4>(y, below, f, len); break;
        case 3: subtract_scaled<V, 3>(y, below, f, len); break;
        case 2: subtract_scaled<V, 2>(y, below, f, len); break;
        default: subtract_scaled<V, 1>(y, below, f, len); break;
      }
      if (p != m + 1) {
        for (int b = 0; b < c; ++b) std::swap(x[q + b][p - 1], x[q + b][m]);
      }
    }
  }
}

// normalise: x = x / sqrt(sum of x(i)^2 + y(i)^2), y too when given (the
// real and imaginary parts of a complex vector), so that the vector has
// unit Euclidean length. The sum runs in the eight lanes.
//   x, y (in/out) n values each; y may be null.
// Cost: n multiply-adds (2n with y) and n divisions (2n with y).
template <class V>
void normalise(int n, double* x, double* y) {
  constexpr int w = kWidth<V>;
  constexpr int parts = kLanes / w;
  Lanes<V> acc;
  Index t = 0;
  for (; t + kLanes <= n; t += kLanes) {
#pragma GCC unroll 4
    for (int q = 0; q < parts; ++q) {
      const V xv = load<V>(x + t + q * w);
      if (y != nullptr) {
        const V yv = load<V>(y + t + q * w);
        acc.v[q] = acc.v[q] + (xv * xv + yv * yv);
      } else {
        acc.v[q] = acc.v[q] + xv * xv;
      }
    }
  }
  double l[kLanes];
  acc.spill(l);
  for (Index q = t; q < n; ++q) {
    l[q - t] = l[q - t] + (y != nullptr ? x[q] * x[q] + y[q] * y[q] : x[q] * x[q]);
  }
  const double norm = std::sqrt(add_lanes(l));
  for (int i = 0; i < n; ++i) x[i] = x[i] / norm;
  if (y != nullptr) {
    for (int i = 0; i < n; ++i) y[i] = y[i] / norm;
  }
}

// The back-transformation and layout with vector type V; see
// back_transform_vectors.
template <class V>
void transform_and_lay_out(const Matrix& a, int n, const int* w1, const double* er,
                           const double* ei, int nvec, const Matrix& vr, const Matrix& vi) {
  // Back-transformation, a group of columns at a time: the group stays in
  // the first-level cache.
  constexpr int kGroup = 8;
  double* group[kGroup + 1];
  int count = 0;
  for_each_vector(er, ei, n, nvec, [&](int k, int p) {
    group[count++] = vr.col(k);
    if (p != 0) group[count++] = vr.col(p);
    if (count >= kGroup) {
      back_transform<V>(a, n, w1, group, count);
      count = 0;
    }
  });
  if (count > 0) back_transform<V>(a, n, w1, group, count);

  // Normalisation and final layout: the imaginary parts move to VI once no
  // factorisation needs VI any more.
  for_each_vector(er, ei, n, nvec, [&](int k, int p) {
    if (p == 0) {
      normalise<V>(n, vr.col(k), nullptr);
      std::fill(vi.col(k), vi.col(k) + n, 0.0);
      return;
    }
    double* xr = vr.col(k);
    double* xi = vr.col(p);
    normalise<V>(n, xr, xi);
    const int positive = ei[k - 1] > 0.0 ? k : p;
    const int negative = positive == k ? p : k;
    double* vpos = vi.col(positive);
    double* vneg = vi.col(negative);
    for (int i = 0; i < n; ++i) {
      vpos[i] = xi[i];
      vneg[i] = -xi[i];
      xi[i] = xr[i];
    }
  });
}

#if defined(KELMO_HEQRVD_AVX2)
// The back-transformation for processors with AVX2: every kernel is
// inlined into it and so generated for four-wide vectors.
[[gnu::target("avx2"), gnu::flatten]] void transform_and_lay_out_avx2(
    const Matrix& a, int n, const int* w1, const double* er, const double* ei, int nvec,
    const Matrix& vr, const Matrix& vi) {
  transform_and_lay_out<Vec4>(a, n, w1, er, ei, nvec, vr, vi);
}
#endif

}  // namespace

void back_transform_vectors(VectorWidth width, const Matrix& a, int n, const int* w1,
                            const double* er, const double* ei, int nvec, const Matrix& vr,
                            const Matrix& vi) {
#if defined(KELMO_HEQRVD_AVX2)
  if (width == VectorWidth::four) {
    transform_and_lay_out_avx2(a, n, w1, er, ei, nvec, vr, vi);
    return;
  }
#endif
  (void)width;
  transform_and_lay_out<Vec2>(a, n, w1, er, ei, nvec, vr, vi);
}

}  // namespace kelmo::numlib::detail

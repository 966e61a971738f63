// Vector kernels of heqrvd's hot loops. Each loop is written once for a
// vector type V of two or four doubles (plain double for short remainders);
// heqrvd chooses the widest the processor offers at run time. Every
// operation is done lane by lane in IEEE arithmetic, and sums run over eight
// lanes in a fixed order whatever the width, so every result is the same on
// every machine and for either width.
//
// Each step of heqrvd instantiates these templates in its own file and, on
// x86, generates its four-wide version in one function compiled for AVX2
// into which every kernel is inlined (KELMO_HEQRVD_AVX2, heqrvd_detail.h).
// Vectors never cross from one file to another: the steps exchange
// pointers and scalars only.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__GNUC__)
// Four-wide vectors pass only between kernels that are inlined into one
// another: how they would be passed in a call does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kelmo::numlib::detail {

using Index = std::ptrdiff_t;

#if defined(__GNUC__)
using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));
#else
struct Vec2 {
  double v[2];
  double operator[](int i) const { return v[i]; }
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  friend Vec2 operator*(Vec2 a, Vec2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
};
#endif

// Doubles per vector: 4, 2, or 1 for plain double.
template <class V>
constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(double));

// load / store: kWidth<V> consecutive doubles from / to p, any alignment.
template <class V>
inline V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
// Vectors are built lane by lane in registers: one loaded from doubles just
// stored one by one would wait for the stores to drain.
template <class V>
inline V broadcast(double a) {
  if constexpr (kWidth<V> == 4) {
    return V{a, a, a, a};
  } else if constexpr (kWidth<V> == 2) {
    return V{a, a};
  } else {
    return a;
  }
}
// gather / scatter: kWidth<V> entries spaced `stride` apart from p (a row
// of a column-major matrix when stride is the leading dimension).
template <class V>
inline V gather(const double* p, Index stride) {
  if constexpr (kWidth<V> == 4) {
    return V{p[0], p[stride], p[2 * stride], p[3 * stride]};
  } else if constexpr (kWidth<V> == 2) {
    return V{p[0], p[stride]};
  } else {
    return p[0];
  }
}
template <class V>
inline void scatter(double* p, Index stride, const V& v) {
  if constexpr (kWidth<V> == 4) {
    p[0] = v[0];
    p[stride] = v[1];
    p[2 * stride] = v[2];
    p[3 * stride] = v[3];
  } else if constexpr (kWidth<V> == 2) {
    p[0] = v[0];
    p[stride] = v[1];
  } else {
    p[0] = v;
  }
}

// Sums of products are made in eight partial sums: term t of a run goes to
// lane t mod 8, and the lanes are added in a fixed order at the end. The
// same eight lanes for either width keep the rounding independent of the
// machine.
constexpr int kLanes = 8;

// The eight partial sums l[0..7] added in their fixed order.
inline double add_lanes(const double* l) {
  return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
}

// Eight partial sums held as kLanes / kWidth<V> vectors, all zero at first.
template <class V>
struct Lanes {
  static constexpr int kCount = kLanes / kWidth<V>;
  V v[kCount];
  Lanes() {
    for (V& x : v) x = broadcast<V>(0.0);
  }
  // The lanes as doubles into l[0..7], for the terms of a short last run to
  // be added.
  void spill(double* l) const {
    for (int q = 0; q < kCount; ++q) store(l + q * kWidth<V>, v[q]);
  }
};

// add_scaled: y[i] = y[i] + x[i] * f for i < len.
// y, x: len values each; y and x do not overlap. Cost: len multiply-adds.
template <class V>
void add_scaled(double* y, const double* x, double f, Index len) {
  constexpr int w = kWidth<V>;
  const V vf = broadcast<V>(f);
  Index i = 0;
  for (; i + w <= len; i += w) store(y + i, load<V>(y + i) + load<V>(x + i) * vf);
  for (; i < len; ++i) y[i] = y[i] + x[i] * f;
}

}  // namespace kelmo::numlib::detail

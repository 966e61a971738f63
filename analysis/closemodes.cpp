// Groups of eigenvalues that agree to within rounding, and real,
// mass-orthogonal eigenvectors that span each group's eigenspace.
//
// The problem KC x = l M x, M diagonal and positive, is the standard
// symmetric one S s = l s with S = D KC D, D = M^-1/2 and x = D s. S is
// reduced once to tridiagonal form T = Q^T S Q by Householder reflections;
// each group then costs only work of order N per solve: inverse iteration
// with T - sigma I from start vectors orthogonalised against the group's
// earlier ones, and a Rayleigh-Ritz step with T on that basis. The Ritz
// vectors go back through Q and D. Orthonormal vectors z of T give
// x = D Q z orthonormal through M, since D M D = I and Q is orthogonal.
#include "closemodes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "numlib.h"

namespace kelmo {

namespace {

// The shift of a group's inverse iteration lies this fraction of the
// group's bound below its mean eigenvalue: near the group, yet not on an
// eigenvalue.
constexpr double kShiftOffset = 1.0e-4;
// Solves per start vector: enough that the eigenvalues outside the group
// fade to rounding (a factor of kFade) at the rate that their distance from
// the shift gives, within these bounds. Each costs order N.
constexpr int kMinSolves = 3;
constexpr int kMaxSolves = 200;
constexpr double kFade = 1.0e-16;
// Start vectors tried for one vector of a group before the group is given up.
constexpr int kStarts = 8;
// A vector is independent of the group's earlier ones when orthogonalising
// it against them keeps at least this fraction of its norm.
constexpr double kIndependent = 1.0e-3;
// Sweeps of the Jacobi method on a group's projected matrix, and the
// off-diagonal size (squared, relative to the diagonal's) at which it stops.
constexpr int kJacobiSweeps = 30;
constexpr double kJacobiOff = 1.0e-32;
// (sqrt(5) - 1) / 2 rounded to double precision: the step of the sequence
// that fresh start vectors are drawn from.
constexpr double kGoldenFraction = 0.6180339887498949;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The reduced problem and the work arrays, carved from WORK.
struct Work {
  int n;
  double* s;     // n x n: S; after the reduction, below its subdiagonal, the
                 // Householder vectors (their first entry, 1, not stored)
  double* x;     // n x n: the group's basis in T's coordinates, column by column
  double* p;     // n x n: the projected T (g x g, leading dimension n)
  double* q;     // n x n: its eigenvectors (g x g, leading dimension n)
  double* m;     // n: the floor masses
  double* d;     // n: diagonal of T
  double* e;     // n: subdiagonal of T (n - 1 entries)
  double* tau;   // n: the reflections' factors
  double* u0;    // n: the factors of T - sigma I: U's diagonal,
  double* u1;    // n:   its first and
  double* u2;    // n:   second superdiagonal,
  double* l;     // n:   the multipliers of L
  double* y;     // n: the reduction's work vector, then T times a basis vector
  int* swapped;  // n: whether rows k and k + 1 were exchanged at step k
};

double modulus(double re, double im) { return std::sqrt(re * re + im * im); }

double dot(int n, const double* a, const double* b) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// group_bound: the bound within which eigenvalues a and b (0-based) count as
// one: kCloseModes times the larger modulus, or times kCloseFloor * lmax
// when both are smaller than that.
double group_bound(const double* er, const double* ei, int a, int b, double lmax) {
  const double size = std::max({modulus(er[a], ei[a]), modulus(er[b], ei[b]), kCloseFloor * lmax});
  return kCloseModes * size;
}

// joins_previous: whether eigenvalue k (0-based, k >= 1) belongs to the
// group of eigenvalue k - 1.
bool joins_previous(const double* er, const double* ei, int k, double lmax) {
  const double bound = group_bound(er, ei, k - 1, k, lmax);
  return std::abs(er[k] - er[k - 1]) <= bound && std::abs(ei[k]) < bound && std::abs(ei[k - 1]) < bound;
}

// scaled_stiffness: S = D KCsym D in w.s, KCsym the symmetric part of KC.
void scaled_stiffness(const Work& w, const double* kc, std::ptrdiff_t ldk) {
  const int n = w.n;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double k = 0.5 * (kc[i + j * ldk] + kc[j + i * ldk]);
      w.s[i + static_cast<std::ptrdiff_t>(j) * n] = k / std::sqrt(w.m[i] * w.m[j]);
    }
}

// tridiagonalize: T = H(n-3) ... H(0) S H(0) ... H(n-3), each H(k) =
// I - tau(k) v v^T with v(k+1) = 1 acting on rows and columns k+1 to n-1.
// The diagonal of T goes to w.d, its subdiagonal to w.e, v's other entries
// below the subdiagonal of w.s. The full symmetric S is updated. False when
// T holds a value that is not finite.
bool tridiagonalize(const Work& w) {
  const int n = w.n;
  auto S = [&](int i, int j) -> double& { return w.s[i + static_cast<std::ptrdiff_t>(j) * n]; };
  for (int k = 0; k + 2 < n; ++k) {
    // The reflection that takes column k below the diagonal to alpha e1.
    double scale = 0.0;
    for (int i = k + 1; i < n; ++i) scale += S(i, k) * S(i, k);
    const double norm = std::sqrt(scale);
    w.tau[k] = 0.0;
    w.e[k] = S(k + 1, k);
    if (norm == 0.0) continue;
    const double alpha = S(k + 1, k) > 0.0 ? -norm : norm;
    const double v0 = S(k + 1, k) - alpha;
    for (int i = k + 2; i < n; ++i) S(i, k) /= v0;
    S(k + 1, k) = 1.0;
    const double tau = -v0 / alpha;  // 2 / (v^T v) with v(k+1) = 1
    // The trailing block A := H A H = A - v w^T - w v^T, with
    // p = tau A v and w = p - (tau / 2) (p^T v) v.
    double* y = w.y;
    std::fill(y + k + 1, y + n, 0.0);
    for (int j = k + 1; j < n; ++j) {
      const double vj = tau * S(j, k);
      for (int i = k + 1; i < n; ++i) y[i] += S(i, j) * vj;
    }
    double pv = 0.0;
    for (int i = k + 1; i < n; ++i) pv += y[i] * S(i, k);
    for (int i = k + 1; i < n; ++i) y[i] -= 0.5 * tau * pv * S(i, k);
    for (int j = k + 1; j < n; ++j)
      for (int i = k + 1; i < n; ++i) S(i, j) -= S(i, k) * y[j] + y[i] * S(j, k);
    w.tau[k] = tau;
    w.e[k] = alpha;
  }
  for (int i = 0; i < n; ++i) w.d[i] = S(i, i);
  if (n >= 2) w.e[n - 2] = S(n - 1, n - 2);
  if (n >= 2) w.tau[n - 2] = 0.0;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(w.d[i]) || (i + 1 < n && !std::isfinite(w.e[i]))) return false;
  return true;
}

// from_tridiagonal: v := Q v = H(0) ... H(n-3) v.
void from_tridiagonal(const Work& w, double* v) {
  const int n = w.n;
  for (int k = n - 3; k >= 0; --k) {
    if (w.tau[k] == 0.0) continue;
    const double* h = w.s + static_cast<std::ptrdiff_t>(k) * n;
    double c = v[k + 1];
    for (int i = k + 2; i < n; ++i) c += h[i] * v[i];
    c *= w.tau[k];
    v[k + 1] -= c;
    for (int i = k + 2; i < n; ++i) v[i] -= c * h[i];
  }
}

// shifted_factor: P (T - sigma I) = L U by Gaussian elimination with
// partial pivoting, exchanging row k with row k + 1 where the latter's
// entry in column k is larger. U has two superdiagonals, L is unit lower
// bidiagonal. A pivot that comes out zero is replaced by eps times the
// size of T, so that the solves of inverse iteration stay finite.
void shifted_factor(const Work& w, double sigma) {
  const int n = w.n;
  double size = 0.0;
  for (int i = 0; i < n; ++i) size = std::max(size, std::abs(w.d[i]) + (i + 1 < n ? std::abs(w.e[i]) : 0.0));
  const double tiny = kEpsilon * std::max(size, std::numeric_limits<double>::min());
  // The row carried to the next step: its entries in columns k and k + 1.
  double dk = w.d[0] - sigma;
  double fk = n > 1 ? w.e[0] : 0.0;
  for (int k = 0; k + 1 < n; ++k) {
    const double below = w.e[k];  // row k + 1, column k
    const double diag = w.d[k + 1] - sigma;
    const double next = k + 2 < n ? w.e[k + 1] : 0.0;
    if (std::abs(below) > std::abs(dk)) {
      w.swapped[k] = 1;
      w.u0[k] = below;
      w.u1[k] = diag;
      w.u2[k] = next;
      w.l[k] = dk / below;
      const double carried = fk - w.l[k] * diag;
      fk = -w.l[k] * next;
      dk = carried;
    } else {
      w.swapped[k] = 0;
      if (dk == 0.0) dk = tiny;
      w.u0[k] = dk;
      w.u1[k] = fk;
      w.u2[k] = 0.0;
      w.l[k] = below / dk;
      dk = diag - w.l[k] * fk;
      fk = next;
    }
  }
  w.u0[n - 1] = dk == 0.0 ? tiny : dk;
}

// shifted_solve: v := (T - sigma I)^-1 v with the factors of shifted_factor.
void shifted_solve(const Work& w, double* v) {
  const int n = w.n;
  for (int k = 0; k + 1 < n; ++k) {
    if (w.swapped[k] != 0) std::swap(v[k], v[k + 1]);
    v[k + 1] -= w.l[k] * v[k];
  }
  for (int k = n - 1; k >= 0; --k) {
    double r = v[k];
    if (k + 1 < n) r -= w.u1[k] * v[k + 1];
    if (k + 2 < n) r -= w.u2[k] * v[k + 2];
    v[k] = r / w.u0[k];
  }
}

// independent_part: v orthogonalised against the first `done` columns of
// the basis (twice, so that rounding leaves no trace of them) and scaled to
// unit length. False when less than kIndependent of its length is left (v
// parallel to the basis, zero, or not finite).
bool independent_part(const Work& w, int done, double* v) {
  const int n = w.n;
  const double before = std::sqrt(dot(n, v, v));
  for (int pass = 0; pass < 2; ++pass)
    for (int b = 0; b < done; ++b) {
      const double* xb = w.x + static_cast<std::ptrdiff_t>(b) * n;
      const double c = dot(n, xb, v);
      for (int i = 0; i < n; ++i) v[i] -= c * xb[i];
    }
  const double after = std::sqrt(dot(n, v, v));
  if (!(after > kIndependent * before)) return false;
  for (int i = 0; i < n; ++i) v[i] /= after;
  return true;
}

// fresh_start: the next start vector from the sequence frac(u + k phi) - 1/2
// that `u` carries from call to call.
void fresh_start(int n, double& u, double* v) {
  for (int i = 0; i < n; ++i) {
    u += kGoldenFraction;
    if (u >= 1.0) u -= 1.0;
    v[i] = u - 0.5;
  }
}

// solves_for: the solves per start vector that make every eigenvalue
// outside the group of positions k to end - 1 fade by kFade against the
// group's: each solve scales an eigenvalue l's part by 1 / |l - sigma|.
int solves_for(const double* er, const double* ei, int n, int k, int end, double sigma) {
  double inside = 0.0;
  for (int r = k; r < end; ++r) inside = std::max(inside, modulus(er[r] - sigma, ei[r]));
  double outside = std::numeric_limits<double>::infinity();
  for (int r = 0; r < n; ++r)
    if (r < k || r >= end) outside = std::min(outside, modulus(er[r] - sigma, ei[r]));
  const double rate = inside / outside;
  // The smallest count with rate^solves <= kFade, counted by powers (the
  // programs take nothing from the C library's mathematics but sqrt).
  int solves = kMinSolves;
  double fade = rate * rate * rate;
  while (fade > kFade && solves < kMaxSolves) {
    fade *= rate;
    ++solves;
  }
  return solves;
}

// group_basis: g orthonormal basis vectors of a group, in T's coordinates,
// in the columns of w.x: inverse iteration, `solves` solves from each start
// vector, each start orthogonalised against the vectors before it. The
// solver's vectors are not used: they may be parallel, and the solves reach
// the group's eigenspace from any start. False when a vector stays
// parallel to the ones before it.
bool group_basis(const Work& w, int g, int solves, double& u) {
  const int n = w.n;
  for (int j = 0; j < g; ++j) {
    double* xj = w.x + static_cast<std::ptrdiff_t>(j) * n;  // iterated in place
    bool found = false;
    for (int start = 0; start < kStarts && !found; ++start) {
      fresh_start(n, u, xj);
      found = independent_part(w, j, xj);
      for (int s = 0; s < solves && found; ++s) {
        shifted_solve(w, xj);
        found = independent_part(w, j, xj);
      }
    }
    if (!found) return false;
  }
  return true;
}

// jacobi_eigen: the eigenvalues (on the diagonal of a) and eigenvectors (the
// columns of q) of the symmetric g x g matrix a, leading dimension ld, by
// cyclic Jacobi rotations.
void jacobi_eigen(int g, double* a, double* q, std::ptrdiff_t ld) {
  auto A = [&](int i, int j) -> double& { return a[i + j * ld]; };
  auto Q = [&](int i, int j) -> double& { return q[i + j * ld]; };
  for (int j = 0; j < g; ++j)
    for (int i = 0; i < g; ++i) Q(i, j) = i == j ? 1.0 : 0.0;
  for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
    double off = 0.0;
    double diag = 0.0;
    for (int j = 0; j < g; ++j) {
      diag += A(j, j) * A(j, j);
      for (int i = 0; i < j; ++i) off += A(i, j) * A(i, j);
    }
    if (off <= kJacobiOff * diag) return;
    for (int p = 0; p < g - 1; ++p)
      for (int r = p + 1; r < g; ++r) {
        const double apr = A(p, r);
        if (apr == 0.0) continue;
        // The rotation that zeroes entry (p, r): tangent t of the smaller
        // angle.
        const double theta = (A(r, r) - A(p, p)) / (2.0 * apr);
        double t = 1.0 / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        if (theta < 0.0) t = -t;
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        A(p, p) -= t * apr;
        A(r, r) += t * apr;
        A(p, r) = 0.0;
        A(r, p) = 0.0;
        for (int i = 0; i < g; ++i) {
          if (i != p && i != r) {
            const double aip = A(i, p);
            const double air = A(i, r);
            A(i, p) = c * aip - s * air;
            A(p, i) = A(i, p);
            A(i, r) = s * aip + c * air;
            A(r, i) = A(i, r);
          }
          const double qip = Q(i, p);
          const double qir = Q(i, r);
          Q(i, p) = c * qip - s * qir;
          Q(i, r) = s * qip + c * qir;
        }
      }
  }
}

// rayleigh_ritz: the Ritz values and vectors of T on the group's basis
// (orthonormal, so the projected identity is the identity) replace the
// group's eigenvalues and vectors in positions k to k + g - 1, ascending by
// modulus; each vector is carried back, x = D Q z, and scaled to unit
// Euclidean length. `order` (g integers) holds the order of the Ritz values.
void rayleigh_ritz(const Work& w, int* order, int k, int g, double* er, double* ei, double* vr, double* vi,
                   std::ptrdiff_t ldv) {
  const int n = w.n;
  auto P = [&](int i, int j) -> double& { return w.p[i + static_cast<std::ptrdiff_t>(j) * n]; };
  // Projected matrix X^T T X, made symmetric.
  for (int b = 0; b < g; ++b) {
    const double* xb = w.x + static_cast<std::ptrdiff_t>(b) * n;
    for (int i = 0; i < n; ++i) {
      double t = w.d[i] * xb[i];
      if (i > 0) t += w.e[i - 1] * xb[i - 1];
      if (i + 1 < n) t += w.e[i] * xb[i + 1];
      w.y[i] = t;
    }
    for (int a = 0; a < g; ++a) P(a, b) = dot(n, w.x + static_cast<std::ptrdiff_t>(a) * n, w.y);
  }
  for (int b = 0; b < g; ++b)
    for (int a = 0; a < b; ++a) {
      const double mean = 0.5 * (P(a, b) + P(b, a));
      P(a, b) = mean;
      P(b, a) = mean;
    }
  jacobi_eigen(g, w.p, w.q, n);

  // Ascending by modulus, by straight insertion; equal moduli keep their
  // order.
  for (int a = 0; a < g; ++a) {
    int r = a;
    for (; r > 0 && std::abs(P(order[r - 1], order[r - 1])) > std::abs(P(a, a)); --r) order[r] = order[r - 1];
    order[r] = a;
  }

  for (int r = 0; r < g; ++r) {
    const int c = order[r];
    const double* qc = w.q + static_cast<std::ptrdiff_t>(c) * n;
    double* out = vr + (k + r) * ldv;
    std::fill(out, out + n, 0.0);
    for (int b = 0; b < g; ++b) {
      const double* xb = w.x + static_cast<std::ptrdiff_t>(b) * n;
      for (int i = 0; i < n; ++i) out[i] += xb[i] * qc[b];
    }
    from_tridiagonal(w, out);
    for (int i = 0; i < n; ++i) out[i] /= std::sqrt(w.m[i]);
    const double len = std::sqrt(dot(n, out, out));
    for (int i = 0; i < n; ++i) out[i] /= len;
    std::fill(vi + (k + r) * ldv, vi + (k + r) * ldv + n, 0.0);
  }
  for (int r = 0; r < g; ++r) {
    er[k + r] = P(order[r], order[r]);
    ei[k + r] = 0.0;
  }
}

}  // namespace

void closemodes(const int& N, double* ER, double* EI, double* VR, double* VI, const int& LDV,
                const double* KC, const int& LDK, const double* MTT, const int& LDM, double* WORK,
                int* IWORK, int& IER) {
  if (LDV < N || LDK < N || LDM < N) {
    IER = numlib::kInvalidArguments;
    return;
  }
  IER = numlib::kOk;
  if (N <= 1) return;
  const int n = N;
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  double* vectors = WORK + 4 * nn;
  const Work w{n,
               WORK,
               WORK + nn,
               WORK + 2 * nn,
               WORK + 3 * nn,
               vectors,
               vectors + n,
               vectors + 2 * n,
               vectors + 3 * n,
               vectors + 4 * n,
               vectors + 5 * n,
               vectors + 6 * n,
               vectors + 7 * n,
               vectors + 8 * n,
               IWORK};
  for (int i = 0; i < n; ++i) {
    w.m[i] = MTT[i + static_cast<std::ptrdiff_t>(i) * LDM];
    if (!(w.m[i] > 0.0)) {
      IER = 1;
      return;
    }
  }

  double lmax = 0.0;
  for (int k = 0; k < n; ++k) lmax = std::max(lmax, modulus(ER[k], EI[k]));

  bool reduced = false;  // S reduced to T, once, at the first group
  bool reducible = true;
  double u = 0.0;  // the sequence of fresh start vectors
  for (int k = 0; k < n;) {
    int end = k + 1;
    while (end < n && joins_previous(ER, EI, end, lmax)) ++end;
    const int g = end - k;
    if (g >= 2) {
      if (!reduced) {
        scaled_stiffness(w, KC, LDK);
        reducible = tridiagonalize(w);
        reduced = true;
      }
      double mean = 0.0;
      for (int r = k; r < end; ++r) mean += ER[r];
      mean /= g;
      const double sigma = mean - kShiftOffset * kCloseModes * std::max(std::abs(mean), kCloseFloor * lmax);
      if (reducible) shifted_factor(w, sigma);
      if (reducible && group_basis(w, g, solves_for(ER, EI, n, k, end, sigma), u)) {
        // IWORK's pivots are done with: it holds the Ritz order now.
        rayleigh_ritz(w, IWORK, k, g, ER, EI, VR, VI, LDV);
      } else {
        IER = 2;
      }
    }
    k = end;
  }
}

}  // namespace kelmo

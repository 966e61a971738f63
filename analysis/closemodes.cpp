// Groups of eigenvalues that agree to within rounding, and real,
// mass-orthogonal eigenvectors that span each group's eigenspace: inverse
// iteration on the group, then a Rayleigh-Ritz step.
#include "closemodes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "numlib.h"

namespace kelmo {

namespace {

// The shift of a group's inverse iteration lies this fraction of the
// group's bound below its mean eigenvalue: close enough that the other
// eigenvalues (at least the bound away) fade by a factor of 1e-4 or more
// per solve, far enough from every eigenvalue that the shifted system is
// never singular in rounding.
constexpr double kShiftOffset = 1.0e-4;
// Solves per vector. The solver's vectors already lie in the eigenspace to
// rounding; a fresh start vector needs them all.
constexpr int kSolves = 3;
// Fresh start vectors tried for one vector of a group before the group is
// given up.
constexpr int kFreshStarts = 8;
// A vector is independent of the group's earlier ones when orthogonalising
// it against them keeps at least this fraction of its mass norm.
constexpr double kIndependent = 1.0e-3;
// Sweeps of the Jacobi method on a group's projected stiffness, and the
// off-diagonal size (squared, relative to the diagonal's) at which it stops.
constexpr int kJacobiSweeps = 30;
constexpr double kJacobiOff = 1.0e-32;
// (sqrt(5) - 1) / 2 rounded to double precision: the step of the sequence
// that fresh start vectors are drawn from.
constexpr double kGoldenFraction = 0.6180339887498949;

// The problem: KC x = l M x with M diagonal and positive.
struct Problem {
  int n;
  const double* kc;
  std::ptrdiff_t ldk;
  const double* m;  // the n floor masses
};

// The work arrays, carved from WORK.
struct Work {
  double* s;  // n x n: KC - s M, then its LU factors
  double* x;  // n x n: the group's basis, column by column
  double* p;  // n x n: the projected stiffness (g x g, leading dimension n)
  double* q;  // n x n: its eigenvectors (g x g, leading dimension n)
  double* y;  // n: the vector being iterated
  double* t;  // n: KC times a basis vector
};

double modulus(double re, double im) { return std::sqrt(re * re + im * im); }

double mass_norm(const Problem& pr, const double* v) {
  double sum = 0.0;
  for (int i = 0; i < pr.n; ++i) sum += pr.m[i] * v[i] * v[i];
  return std::sqrt(sum);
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

// shifted_factor: KC - sigma M in w.s, factorised in place by Gaussian
// elimination with partial pivoting (uppermost row among equal magnitudes):
// P (KC - sigma M) = L U, U on and above the diagonal, the multipliers of the
// unit lower L below it, ip[k] the row exchanged with row k at step k. False
// when a pivot is zero or not a number.
bool shifted_factor(const Problem& pr, double sigma, const Work& w, int* ip) {
  const int n = pr.n;
  auto S = [&](int i, int j) -> double& { return w.s[i + static_cast<std::ptrdiff_t>(j) * n]; };
  for (int j = 0; j < n; ++j) {
    const double* kcol = pr.kc + j * pr.ldk;
    std::copy(kcol, kcol + n, &S(0, j));
    S(j, j) -= sigma * pr.m[j];
  }
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(S(i, k)) > std::abs(S(p, k))) p = i;
    ip[k] = p;
    if (!(std::abs(S(p, k)) > 0.0)) return false;
    if (p != k)
      for (int j = 0; j < n; ++j) std::swap(S(k, j), S(p, j));
    const double pivot = S(k, k);
    for (int i = k + 1; i < n; ++i) S(i, k) /= pivot;
    for (int j = k + 1; j < n; ++j) {
      const double skj = S(k, j);
      for (int i = k + 1; i < n; ++i) S(i, j) -= S(i, k) * skj;
    }
  }
  return true;
}

// shifted_solve: v = (KC - sigma M)^-1 M v with the factors of
// shifted_factor.
void shifted_solve(const Problem& pr, const Work& w, const int* ip, double* v) {
  const int n = pr.n;
  auto S = [&](int i, int j) { return w.s[i + static_cast<std::ptrdiff_t>(j) * n]; };
  for (int i = 0; i < n; ++i) v[i] *= pr.m[i];
  for (int k = 0; k < n; ++k) std::swap(v[k], v[ip[k]]);
  for (int k = 0; k < n; ++k)
    for (int i = k + 1; i < n; ++i) v[i] -= S(i, k) * v[k];
  for (int k = n - 1; k >= 0; --k) {
    v[k] /= S(k, k);
    for (int i = 0; i < k; ++i) v[i] -= S(i, k) * v[k];
  }
}

// independent_part: v orthogonalised through M against the first `done`
// columns of the basis (twice, so that rounding leaves no trace of them) and
// scaled to unit mass norm. False when less than kIndependent of its mass
// norm is left (v parallel to the basis, zero, or not finite).
bool independent_part(const Problem& pr, const Work& w, int done, double* v) {
  const int n = pr.n;
  const double before = mass_norm(pr, v);
  for (int pass = 0; pass < 2; ++pass)
    for (int b = 0; b < done; ++b) {
      const double* xb = w.x + static_cast<std::ptrdiff_t>(b) * n;
      double c = 0.0;
      for (int i = 0; i < n; ++i) c += pr.m[i] * xb[i] * v[i];
      for (int i = 0; i < n; ++i) v[i] -= c * xb[i];
    }
  const double after = mass_norm(pr, v);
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

// group_basis: g basis vectors of the group that starts at column k of VR,
// M-orthonormal, in the columns of w.x: inverse iteration from the solver's
// vector of each member, or from fresh start vectors where that one is
// parallel to the vectors before it. False when a vector stays parallel.
bool group_basis(const Problem& pr, const Work& w, const int* ip, const double* vr, std::ptrdiff_t ldv, int k,
                 int g, double& u) {
  const int n = pr.n;
  for (int j = 0; j < g; ++j) {
    bool found = false;
    for (int start = 0; start <= kFreshStarts && !found; ++start) {
      if (start == 0) {
        const double* given = vr + (k + j) * ldv;
        std::copy(given, given + n, w.y);
      } else {
        fresh_start(n, u, w.y);
      }
      found = independent_part(pr, w, j, w.y);
      for (int s = 0; s < kSolves && found; ++s) {
        shifted_solve(pr, w, ip, w.y);
        found = independent_part(pr, w, j, w.y);
      }
    }
    if (!found) return false;
    std::copy(w.y, w.y + n, w.x + static_cast<std::ptrdiff_t>(j) * n);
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

// rayleigh_ritz: the Ritz values and vectors of KC and M on the group's
// basis (M-orthonormal, so the projected mass is the identity) replace the
// group's eigenvalues and vectors in positions k to k + g - 1, ascending by
// modulus, each vector scaled to unit Euclidean length. `order` (g
// integers) holds the order of the Ritz values.
void rayleigh_ritz(const Problem& pr, const Work& w, int* order, int k, int g, double* er, double* ei,
                   double* vr, double* vi, std::ptrdiff_t ldv) {
  const int n = pr.n;
  auto P = [&](int i, int j) -> double& { return w.p[i + static_cast<std::ptrdiff_t>(j) * n]; };
  // Projected stiffness X^T KC X, made symmetric.
  for (int b = 0; b < g; ++b) {
    const double* xb = w.x + static_cast<std::ptrdiff_t>(b) * n;
    std::fill(w.t, w.t + n, 0.0);
    for (int j = 0; j < n; ++j) {
      const double* kcol = pr.kc + j * pr.ldk;
      for (int i = 0; i < n; ++i) w.t[i] += kcol[i] * xb[j];
    }
    for (int a = 0; a < g; ++a) {
      const double* xa = w.x + static_cast<std::ptrdiff_t>(a) * n;
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += xa[i] * w.t[i];
      P(a, b) = sum;
    }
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
    double len = 0.0;
    for (int i = 0; i < n; ++i) len += out[i] * out[i];
    len = std::sqrt(len);
    for (int i = 0; i < n; ++i) out[i] /= len;
    std::fill(vi + (k + r) * ldv, vi + (k + r) * ldv + n, 0.0);
    w.y[r] = P(c, c);
  }
  for (int r = 0; r < g; ++r) {
    er[k + r] = w.y[r];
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
  double* mass = WORK + 4 * nn;
  for (int i = 0; i < n; ++i) {
    mass[i] = MTT[i + static_cast<std::ptrdiff_t>(i) * LDM];
    if (!(mass[i] > 0.0)) {
      IER = 1;
      return;
    }
  }
  const Problem pr{n, KC, LDK, mass};
  const Work w{WORK, WORK + nn, WORK + 2 * nn, WORK + 3 * nn, mass + n, mass + 2 * n};

  double lmax = 0.0;
  for (int k = 0; k < n; ++k) lmax = std::max(lmax, modulus(ER[k], EI[k]));

  double u = 0.0;  // the sequence of fresh start vectors
  for (int k = 0; k < n;) {
    int end = k + 1;
    while (end < n && joins_previous(ER, EI, end, lmax)) ++end;
    const int g = end - k;
    if (g >= 2) {
      double mean = 0.0;
      for (int r = k; r < end; ++r) mean += ER[r];
      mean /= g;
      const double sigma = mean - kShiftOffset * kCloseModes * std::max(std::abs(mean), kCloseFloor * lmax);
      if (shifted_factor(pr, sigma, w, IWORK) && group_basis(pr, w, IWORK, VR, LDV, k, g, u)) {
        // The pivot rows are done with until the next group's factors.
        rayleigh_ritz(pr, w, IWORK, k, g, ER, EI, VR, VI, LDV);
      } else {
        IER = 2;
      }
    }
    k = end;
  }
}

}  // namespace kelmo

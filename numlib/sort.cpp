// Sorting of real keys with an integer companion array (sortdi) and with the
// columns of a real matrix (srtvdd).

#include <cstddef>
#include <utility>

#include "numlib.h"

namespace kelmo::numlib {
namespace {

// Segments of at most this many entries are finished by straight insertion.
constexpr int kInsertionSegment = 16;
// Depth of the stacks of waiting segments. The larger part of each partition
// waits, so the segment being sorted at least halves with every entry pushed
// and fewer than 32 segments wait for any order that fits an int.
constexpr int kStackDepth = 32;

void swap_entries(double* key, int* idx, int a, int b) {
  std::swap(key[a], key[b]);
  std::swap(idx[a], idx[b]);
}

// Straight insertion over key[l..r] (0-based, inclusive), from the right:
// each entry moves right past the entries whose key is strictly smaller, so
// equal keys keep their relative order.
void insertion_sort(double* key, int* idx, int l, int r) {
  for (int q = r - 1; q >= l; --q) {
    const double v = key[q];
    const int c = idx[q];
    int i = q + 1;
    while (i <= r && key[i] < v) {
      key[i - 1] = key[i];
      idx[i - 1] = idx[i];
      ++i;
    }
    key[i - 1] = v;
    idx[i - 1] = c;
  }
}

// Median-of-three partition of key[l..r] (0-based, r - l >= 16). Returns the
// final position of the pivot: entries left of it have keys <= the pivot,
// entries right of it keys >= the pivot.
int partition(double* key, int* idx, int l, int r) {
  const int mid = l + (r - l) / 2;
  // Largest of the three keys to position r.
  int q = key[mid] > key[r] ? mid : r;
  if (key[l] > key[q]) q = l;
  if (q != r) swap_entries(key, idx, q, r);
  // Median to position l: it is the pivot.
  if (key[l] < key[mid]) swap_entries(key, idx, l, mid);

  const double v = key[l];
  const int cv = idx[l];
  int i = l;
  int j = r;
  // Position l and the largest key at r keep both scans inside the segment
  // for ordinary keys; the explicit bounds only matter for keys that are not
  // numbers, whose place in the order is arbitrary.
  for (;;) {
    while (j > l && key[j] > v) --j;
    if (i >= j) break;
    key[i] = key[j];
    idx[i] = idx[j];
    ++i;
    while (i < r && key[i] < v) ++i;
    if (i >= j) {
      i = j;
      break;
    }
    key[j] = key[i];
    idx[j] = idx[i];
    --j;
  }
  key[i] = v;
  idx[i] = cv;
  return i;
}

}  // namespace

void sortdi(const int& N, double* KEY, int* IDX, int& IORD) {
  if (N <= 0) {
    IORD = kInvalidArguments;
    return;
  }
  if (N == 1) {
    IORD = kOk;
    return;
  }

  // A descending sort is the ascending sort of the negated keys.
  const bool descending = IORD != 0;
  if (descending) {
    for (int i = 0; i < N; ++i) KEY[i] = -KEY[i];
  }

  // Segments waiting to be sorted (first and last index, 0-based).
  static int first_waiting[kStackDepth];
  static int last_waiting[kStackDepth];
  int waiting = 0;

  int l = 0;
  int r = N - 1;
  for (;;) {
    if (r - l < kInsertionSegment) {
      if (r > l) insertion_sort(KEY, IDX, l, r);
      if (waiting == 0) break;
      --waiting;
      l = first_waiting[waiting];
      r = last_waiting[waiting];
      continue;
    }
    const int i = partition(KEY, IDX, l, r);
    // The larger part waits; with equal sizes the right part waits.
    if (r - i >= i - l) {
      first_waiting[waiting] = i + 1;
      last_waiting[waiting] = r;
      r = i - 1;
    } else {
      first_waiting[waiting] = l;
      last_waiting[waiting] = i - 1;
      l = i + 1;
    }
    ++waiting;
  }

  if (descending) {
    for (int i = 0; i < N; ++i) KEY[i] = -KEY[i];
    IORD = kOk;
  }
}

void srtvdd(const int& N, double* KEY, double* X, const int& LDX, const int& M, int* IW,
            double* WORK, int& IORD) {
  if (M <= 0 || N <= 0 || M > LDX) {
    IORD = kInvalidArguments;
    return;
  }

  for (int i = 0; i < N; ++i) IW[i] = i + 1;
  sortdi(N, KEY, IW, IORD);

  // Column j (1-based) must receive what column IW(j) held. Each cycle of
  // the permutation is followed once, its first column parked in WORK, and
  // every visited entry of IW is reset to its own index.
  const std::ptrdiff_t ld = LDX;
  auto column = [&](int j) { return X + (j - 1) * ld; };
  for (int k = 1; k <= N; ++k) {
    if (IW[k - 1] == k) continue;
    const double* ck = column(k);
    for (int i = 0; i < M; ++i) WORK[i] = ck[i];
    int j = k;
    int next = IW[k - 1];
    IW[k - 1] = k;
    while (next != k) {
      double* cj = column(j);
      const double* cn = column(next);
      for (int i = 0; i < M; ++i) cj[i] = cn[i];
      j = next;
      next = IW[j - 1];
      IW[j - 1] = j;
    }
    double* cj = column(j);
    for (int i = 0; i < M; ++i) cj[i] = WORK[i];
  }
  IORD = kOk;
}

}  // namespace kelmo::numlib

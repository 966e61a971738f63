// sortdi and srtvdd: argument checks, the insertion/partition behaviour on
// small and just-too-large inputs, and the column permutation.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "numlib.h"

namespace kelmo::numlib {
namespace {

std::vector<int> iota_from_1(int n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

// For n = 0 and n = -1 the order flag is overwritten with kInvalidArguments, and the keys and
// companions keep their values, so a rejected call has no other effect.
TEST(Sortdi, RejectsNonPositiveCountAndChangesNothing) {
  for (int n : {0, -1}) {
    std::vector<double> key{3.0, 1.0};
    std::vector<int> idx{5, 6};
    int iord = 1;
    sortdi(n, key.data(), idx.data(), iord);
    EXPECT_EQ(iord, kInvalidArguments) << n;
    EXPECT_EQ(key, (std::vector<double>{3.0, 1.0}));
    EXPECT_EQ(idx, (std::vector<int>{5, 6}));
  }
}

// One key needs no work: even with a descending request (iord = 1) the status becomes kOk and the
// key and companion stay as given.
TEST(Sortdi, SingleKeyIsLeftAsItIsWhateverTheOrder) {
  double key = 4.5;
  int idx = 9;
  int iord = 1;
  sortdi(1, &key, &idx, iord);
  EXPECT_EQ(iord, kOk);
  EXPECT_EQ(key, 4.5);
  EXPECT_EQ(idx, 9);
}

// Companions start as 1..n, so after the sort companions[j] is the original position of the key
// now at j. Example: SignedZerosCompareEqual sorts {0, -0, 0, -1} ascending to {-1, 0, -0, 0} with
// companions {4, 1, 2, 3}, because the two zeros compare equal and keep their order.
struct SortCase {
  const char* name;
  std::vector<double> keys;
  int iord;
  std::vector<double> sorted;
  std::vector<int> companions;
};

class SortdiCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortdiCases, KeysAndCompanions) {
  const SortCase& c = GetParam();
  std::vector<double> key = c.keys;
  std::vector<int> idx = iota_from_1(static_cast<int>(key.size()));
  // iord is both input and output: it carries the order request in and the status out, so a copy
  // is passed.
  int iord = c.iord;
  sortdi(static_cast<int>(key.size()), key.data(), idx.data(), iord);
  EXPECT_EQ(iord, kOk);
  EXPECT_EQ(key, c.sorted);
  EXPECT_EQ(idx, c.companions);
}

// In these cases a request of 0 sorts ascending and 1 or 5 sorts descending. With seventeen equal
// keys the input is just above the insertion limit, and the fixed companion pattern pins down the
// single partition step. Past 16 keys, equal keys do not keep their input order.
INSTANTIATE_TEST_SUITE_P(
    Examples, SortdiCases,
    ::testing::Values(
        SortCase{"DescendingKeepsEqualKeysInOrder", {1, 2, 2}, 1, {2, 2, 1}, {2, 3, 1}},
        // One partition with the pivot at position 9, then two insertion segments.
        SortCase{"SeventeenEqualKeys",
                 std::vector<double>(17, 1.0),
                 0,
                 std::vector<double>(17, 1.0),
                 {17, 16, 15, 14, 13, 12, 11, 10, 1, 9, 8, 7, 6, 5, 4, 3, 2}},
        SortCase{"EighteenKeys",
                 {3, 1, 2, 2, 5, 4, 0, -1, 2, 7, 6, 8, 9, 2, 1.5, 1.5, 0.5, 10},
                 0,
                 {-1, 0, 0.5, 1, 1.5, 1.5, 2, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                 {8, 7, 17, 2, 16, 15, 3, 4, 9, 14, 1, 6, 5, 11, 10, 12, 13, 18}},
        SortCase{"SignedZerosCompareEqual", {0.0, -0.0, 0.0, -1.0}, 0, {-1.0, 0.0, -0.0, 0.0},
                 {4, 1, 2, 3}},
        SortCase{"SignedZerosDescending", {-0.0, 1.0, 0.0}, 5, {1.0, -0.0, 0.0}, {2, 1, 3}}),
    [](const auto& info) { return info.param.name; });

// Up to 16 keys the sort is straight insertion: stable in both directions.
TEST(Sortdi, StableUpToSixteenKeys) {
  std::mt19937_64 rng(11);
  // Keys are drawn from only four values, so ties are frequent and stability is actually
  // exercised.
  std::uniform_int_distribution<int> small(0, 3);
  for (int n = 2; n <= 16; ++n) {
    for (int iord : {0, -2}) {
      std::vector<double> key(n);
      for (double& k : key) k = small(rng);
      std::vector<int> expect = iota_from_1(n);
      // std::stable_sort on the indices gives the expected companions, keeping tied keys in input
      // order. -2 is expected to sort descending, like the positive requests.
      std::stable_sort(expect.begin(), expect.end(), [&](int a, int b) {
        return iord == 0 ? key[a - 1] < key[b - 1] : key[a - 1] > key[b - 1];
      });
      std::vector<int> idx = iota_from_1(n);
      int flag = iord;
      sortdi(n, key.data(), idx.data(), flag);
      EXPECT_EQ(idx, expect) << "n=" << n << " iord=" << iord;
      EXPECT_EQ(flag, kOk);
    }
  }
}

// Larger inputs: ordered keys, and the companions form the permutation that
// sorts the original keys (shapes that stress the partition and the stacks).
TEST(Sortdi, LargeInputsGiveTheSortingPermutation) {
  std::mt19937_64 rng(12);
  std::uniform_int_distribution<int> dup(0, 40);
  std::uniform_real_distribution<double> any(-1e3, 1e3);
  // 5000 keys force the partitioning path. The five inputs are random reals, integers 0..40 with
  // many repeats, all equal, ascending, and the ascending run reversed.
  const int n = 5000;
  std::vector<std::vector<double>> inputs;
  inputs.emplace_back(n);
  for (double& k : inputs.back()) k = any(rng);
  inputs.emplace_back(n);
  for (double& k : inputs.back()) k = dup(rng);
  inputs.emplace_back(n, 2.5);
  inputs.emplace_back(n);
  std::iota(inputs.back().begin(), inputs.back().end(), 0.0);
  inputs.emplace_back(inputs.back().rbegin(), inputs.back().rend());
  for (std::size_t c = 0; c < inputs.size(); ++c) {
    for (int iord : {0, 1}) {
      std::vector<double> key = inputs[c];
      std::vector<int> idx = iota_from_1(n);
      int flag = iord;
      sortdi(n, key.data(), idx.data(), flag);
      EXPECT_EQ(flag, kOk);
      if (iord == 0) {
        EXPECT_TRUE(std::is_sorted(key.begin(), key.end())) << c;
      } else {
        EXPECT_TRUE(std::is_sorted(key.rbegin(), key.rend())) << c;
      }
      // Sorting a copy of the companions and comparing it with 1..n shows that no index was lost
      // or duplicated.
      std::vector<int> seen = idx;
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, iota_from_1(n)) << c;
      // Each sorted key must equal the original key at its companion's position. This makes the
      // companions the sorting permutation, though not a stable one.
      for (int j = 0; j < n; ++j) ASSERT_EQ(key[j], inputs[c][idx[j] - 1]) << c << " " << j;
    }
  }
}

TEST(Srtvdd, RejectsInvalidSizesAndChangesNothing) {
  struct Bad {
    int n, ldx, m;
  };
  // Rejected shapes: m = 0, m greater than ldx (3 > 2), n = 0 and n = -1. In each case keys,
  // matrix and integer workspace must stay as they were.
  for (const Bad& b : {Bad{3, 2, 0}, Bad{3, 2, 3}, Bad{0, 2, 2}, Bad{-1, 2, 2}}) {
    std::vector<double> key{3, 1, 2};
    std::vector<double> x{1, 2, 3, 4, 5, 6};
    std::vector<int> iw{-5, -5, -5};
    double work[3] = {};
    int iord = 0;
    srtvdd(b.n, key.data(), x.data(), b.ldx, b.m, iw.data(), work, iord);
    EXPECT_EQ(iord, kInvalidArguments) << b.n << " " << b.m;
    EXPECT_EQ(key, (std::vector<double>{3, 1, 2}));
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(iw, (std::vector<int>{-5, -5, -5}));
  }
}

// Ascending keys {3, 1, 2} become {1, 2, 3}. Column 2 (20, 21) moves first, column 3 second and
// column 1 last. The integer workspace comes back as 1..n.
TEST(Srtvdd, PermutesColumnsWithTheKeys) {
  std::vector<double> key{3, 1, 2};
  // Columns (a, b), (c, d), (e, f).
  std::vector<double> x{10, 11, 20, 21, 30, 31};
  std::vector<int> iw(3, 0);
  // The real workspace holds m values, one column's worth of moved rows.
  double work[2];
  int iord = 0;
  srtvdd(3, key.data(), x.data(), 2, 2, iw.data(), work, iord);
  EXPECT_EQ(iord, kOk);
  EXPECT_EQ(key, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(x, (std::vector<double>{20, 21, 30, 31, 10, 11}));
  EXPECT_EQ(iw, (std::vector<int>{1, 2, 3}));
}

// Longer cycles, descending order, and rows below M left alone.
TEST(Srtvdd, FollowsEveryCycleAndMovesOnlyRowsUpToM) {
  const int n = 40;
  // ldx = 3 but m = 2, so only the first two rows of each column may move. Row 1 copies the key,
  // row 2 records the original column number, and row 3 must stay in place.
  const int ldx = 3;
  const int m = 2;
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> any(0.0, 1.0);
  std::vector<double> key(n);
  for (double& k : key) k = any(rng);
  std::vector<double> x(static_cast<std::size_t>(ldx) * n);
  for (int j = 0; j < n; ++j) {
    x[j * ldx + 0] = key[j];
    x[j * ldx + 1] = j + 1;
    x[j * ldx + 2] = -(j + 1);
  }
  const std::vector<double> original = key;
  std::vector<int> iw(n);
  double work[m];
  int iord = 1;
  srtvdd(n, key.data(), x.data(), ldx, m, iw.data(), work, iord);
  EXPECT_EQ(iord, kOk);
  EXPECT_EQ(iw, iota_from_1(n));
  EXPECT_TRUE(std::is_sorted(key.rbegin(), key.rend()));
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(x[j * ldx + 0], key[j]) << j;
    // Row 2 names the column's source, so the key found there in the original array must match the
    // sorted key.
    EXPECT_EQ(original[static_cast<int>(x[j * ldx + 1]) - 1], key[j]) << j;
    EXPECT_EQ(x[j * ldx + 2], -(j + 1)) << j;
  }
}

}  // namespace
}  // namespace kelmo::numlib

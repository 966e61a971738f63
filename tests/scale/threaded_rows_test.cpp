// Large row files laid out a block at a time by one or several threads:
// every file, record number, failure report and floating-point flag is the
// same as with the plain one-thread statements.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matfiles.h"
#include "platform.h"
#include "records.h"
#include "runlog.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::run_child;
using test::ScratchDir;

// A rows x cols matrix (leading dimension ld >= rows) of values of every
// magnitude, with the values that take the layouts' special paths: zeros of
// both signs, denormals, infinities, NaN, values too wide for their field,
// exact ties of the rounding and values just under a carry.
dmatrix test_matrix(int ld, int cols, unsigned seed) {
  dmatrix m(ld, cols);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> exp10(-12, 12);
  const double special[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::denorm_min(),
                            -4.9e-320,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            1e100,
                            -1e-100,
                            123456.0,
                            0.5,
                            0.125,
                            0.0000005,
                            9.9999999999,
                            0.99999995};
  double* a = m.data();
  const std::size_t n = static_cast<std::size_t>(ld) * static_cast<std::size_t>(cols);
  for (std::size_t k = 0; k < n; ++k) {
    if (k % 97 == 0)
      a[k] = special[(k / 97) % std::size(special)];
    else if (k % 5 == 0)
      a[k] = 0.0;  // the stiffness files are mostly zeros
    else
      a[k] = mant(rng) * std::pow(10.0, exp10(rng));
  }
  return m;
}

struct Matrix {
  const char* file;
  RowLayout layout;
  int ld;    // rows of the stored matrix; the first `rows` are written
  int cols;
};

struct RowsCase {
  const char* name;
  int rows;
  std::vector<Matrix> matrices;  // written interleaved, row by row
};

// The plain statements that wrrows stands for.
constexpr int kPlain = 0;

void write_rows(std::span<const RowSource> sources, int rows, int threads) {
  if (threads == kPlain) {
    for (int i = 1; i <= rows; ++i)
      for (const RowSource& s : sources) wrrow(s.u, s.a + (i - 1), s.cols, s.ld, s.layout);
  } else {
    wrrows(sources, rows, threads);
  }
}

void write_values(Unit u, const dmatrix& m, int rows, int cols, int threads) {
  if (threads == kPlain) {
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) ldwrite(u, m(i, j));
  } else {
    ldwrite_each(u, m.data(), m.ld(), rows, cols, threads);
  }
}

// The files of one write of the case, by the plain statements or by
// wrrows with the given number of threads.
std::vector<std::string> write_files(const RowsCase& c, const std::vector<dmatrix>& data, int threads) {
  std::vector<RowSource> sources;
  for (std::size_t s = 0; s < c.matrices.size(); ++s) {
    const Matrix& m = c.matrices[s];
    open_unit(static_cast<int>(30 + s), m.file);
    sources.push_back({static_cast<int>(30 + s), data[s].data(), data[s].ld(), m.cols, m.layout});
  }
  write_rows(sources, c.rows, threads);
  std::vector<std::string> out;
  for (std::size_t s = 0; s < c.matrices.size(); ++s) {
    close_unit(static_cast<int>(30 + s));
    out.push_back(read_file(c.matrices[s].file));
  }
  return out;
}

std::vector<RowsCase> rows_cases() {
  constexpr RowLayout kShortRepeat{'E', 14, 7, 5, 150};
  constexpr RowLayout kNoBlanksShortRepeat{'E', 20, 5, 0, 70};
  return {
      // "XM" and "KM", "M-COND" and "K-COND": two matrices, row by row.
      {"mass_and_stiffness_pair", 1500, {{"XM", kE14_7, 1500, 400}, {"KM", kE20_8, 1500, 400}}},
      // A history: few long rows.
      {"history", 40, {{"FT", kF12_6, 40, 20000}}},
      {"displacement_history", 33, {{"Y", kE21_6, 33, 7000}}},
      // Rows longer than the repeat limit go on in new records.
      {"repeat_limit", 700, {{"C2", kShortRepeat, 700, 400}}},
      {"no_blanks", 900, {{"R", kNoBlanksShortRepeat, 900, 150}}},
      // The leading block of a larger matrix.
      {"leading_block", 1000, {{"B", kE20_8, 1300, 350}, {"B2", kE14_7, 1000, 90}}},
  };
}

class ThreadedRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ThreadedRows, FilesAreByteIdenticalForAnyNumberOfThreads) {
  ScratchDir dir;
  const RowsCase& c = GetParam();
  std::vector<dmatrix> data;
  for (std::size_t s = 0; s < c.matrices.size(); ++s)
    data.push_back(test_matrix(c.matrices[s].ld, c.matrices[s].cols, static_cast<unsigned>(7 + s)));
  const auto one = write_files(c, data, kPlain);
  ASSERT_GT(one[0].size(), 1000000u) << "the case must be large enough for the threaded path";
  for (int threads : {1, 2, 3, 4, 8}) {
    const auto many = write_files(c, data, threads);
    for (std::size_t s = 0; s < one.size(); ++s)
      EXPECT_TRUE(many[s] == one[s]) << c.matrices[s].file << " differs with " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ThreadedRows, ::testing::ValuesIn(rows_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadedRows, ExchangeValuesOnePerRecordAreByteIdentical) {
  ScratchDir dir;
  const dmatrix m = test_matrix(900, 700, 3);
  auto write = [&](int threads) {
    open_unit(4, "$MATTOINV$");
    ldwrite(4, 700);
    write_values(4, m, 700, 700, threads);
    close_unit(4);
    return read_file("$MATTOINV$");
  };
  const std::string one = write(kPlain);
  ASSERT_EQ(one.size(), 15u + 700u * 700u * 28u);
  for (int threads : {1, 2, 4, 7}) EXPECT_TRUE(write(threads) == one) << threads << " threads";
}

// The exchange values written to a device that takes nothing: the first
// flush fails, and the report names the same record whatever the threads.
TEST(ThreadedRows, ExchangeValuesWriteFailureNamesTheSameRecord) {
  ScratchDir dir;
  const dmatrix m = test_matrix(300, 300, 4);
  auto fail = [&](int threads) {
    auto child = run_child([&] {
      run_start();
      open_unit(4, "/dev/full", true);
      ldwrite(4, 300);
      write_values(4, m, 300, 300, threads);
      close_unit(4);
    });
    return std::to_string(child.status) + ":" + child.err;
  };
  const std::string one = fail(kPlain);
  ASSERT_NE(one.find("127:"), std::string::npos) << one;
  ASSERT_NE(one.find("record = "), std::string::npos) << one;
  for (int threads : {1, 4}) EXPECT_EQ(fail(threads), one) << threads << " threads";
}

// A pair of files where the second cannot take its data: the run ends at the
// same statement and record with the same report, and the first file holds
// the same records on disk.
struct FailureOutcome {
  int status;
  std::string err;
  std::string first_file;
};

FailureOutcome write_to_full_device(int threads) {
  // The rows of the first file are long, so it has been flushed several
  // times when the second fails at its first flush: what it holds on disk
  // then shows where each flush fell.
  const dmatrix a = test_matrix(1200, 1000, 5);
  const dmatrix b = test_matrix(1200, 10, 6);
  std::remove("XM");
  auto child = run_child([&] {
    run_start();
    open_unit(110, "XM");
    // Appending: no truncation, so the first write that reaches the
    // device is the first to fail.
    open_unit(120, "/dev/full", true);
    const RowSource sources[] = {{110, a.data(), a.ld(), 1000, kE14_7}, {120, b.data(), b.ld(), 10, kE20_8}};
    write_rows(sources, 1200, threads);
    close_all_units();
  });
  return {child.status, child.err, read_file("XM")};
}

TEST(ThreadedRows, AWriteFailureEndsTheRunAtTheSameStatementAndRecord) {
  ScratchDir dir;
  const FailureOutcome one = write_to_full_device(kPlain);
  ASSERT_EQ(one.status, 127);
  ASSERT_NE(one.err.find("unit=120"), std::string::npos) << one.err;
  ASSERT_NE(one.err.find("record = "), std::string::npos) << one.err;
  ASSERT_GT(one.first_file.size(), 20000000u);
  for (int threads : {1, 2, 4}) {
    const FailureOutcome many = write_to_full_device(threads);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.err, one.err);
    EXPECT_TRUE(many.first_file == one.first_file) << "the records of XM on disk differ with " << threads
                                                   << " threads";
  }
}

// The exception flags raised while laying out values count as the run's,
// whichever thread laid them out.
std::string raised_flags_after_write(int threads) {
  const dmatrix m = test_matrix(800, 400, 9);
  auto child = run_child([&] {
    run_start();
    open_unit(170, "K");
    const RowSource source{170, m.data(), m.ld(), 400, kE20_8};
    write_rows({&source, 1}, 800, threads);
    write_values(170, m, 800, 400, threads);
    close_unit(170);
    std::printf("%u\n", platform::fp_raised_flags());
  });
  return std::to_string(child.status) + ":" + child.out + ":" + read_file("K");
}

TEST(ThreadedRows, FloatingPointFlagsAndDenormalsAreTheSameAsWithOneThread) {
  ScratchDir dir;
  const std::string one = raised_flags_after_write(kPlain);
  for (int threads : {1, 4}) EXPECT_TRUE(raised_flags_after_write(threads) == one) << threads << " threads";
}

}  // namespace
}  // namespace kelmo

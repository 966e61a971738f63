// Matrix row files: record layout of wrmatf and wrmatl, rdmatl reading back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matfiles.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::records;
using test::ScratchDir;

// Builds a 1 x n matrix from v; the indexing is 1-based here, so v[0] goes to m(1, 1) and v[2] to
// m(1, 3).
dmatrix row_of(std::vector<double> v) {
  dmatrix m(1, static_cast<int>(v.size()));
  for (std::size_t j = 0; j < v.size(); ++j) m(1, static_cast<int>(j) + 1) = v[j];
  return m;
}

// Writes every row of m to "M" on unit 20 and returns the file's bytes; the unit is closed first
// so that all records are in the file when it is read.
std::string write_rows(const dmatrix& m, const RowLayout& layout) {
  open_unit(20, "M");
  wrmatf(20, m, m.rows(), m.cols(), layout);
  close_unit(20);
  return read_file("M");
}

TEST(Wrmatf, RowLayouts) {
  ScratchDir dir;
  EXPECT_EQ(write_rows(row_of({1.0, -2.5, 0.0}), kE14_7),
            " 0.1000000E+01     -0.2500000E+01      0.0000000E+00\r\n");
  EXPECT_EQ(write_rows(row_of({1.0, -2.5}), kE20_5Inertia),
            "         0.10000E+01        -0.25000E+01\r\n");
  EXPECT_EQ(write_rows(row_of({1.0, 1e-5}), kF12_6), "    1.000000     0.000010\r\n");
}

// Each E14_7 value takes 14 characters and is followed by 5 blanks, except the last, so a record
// of n values holds 19n - 5 characters plus its CR. With 600000 values a row splits into records
// of 500000 and 100000 values, and two rows give 4 records.
TEST(Wrmatf, RowsLongerThanTheRepeatLimitGoOnInNewRecords) {
  ScratchDir dir;
  dmatrix m(2, 600000);
  auto recs = records(write_rows(m, kE14_7Cmatrix2));
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].size(), 19u * 500000 - 5 + 1);
  EXPECT_EQ(recs[1].size(), 19u * 100000 - 5 + 1);
}

// Each row is written like one list statement of 7 doubles: records of 79, 79 and 26 characters
// plus CR, as in the ldwrite tests. Seven rows therefore give 21 records, and rdmatl must read
// back the exact bits.
TEST(Wrmatl, RowsAsListStatementsAndReadBack) {
  ScratchDir dir;
  dmatrix m(7, 7);
  for (int i = 1; i <= 7; ++i)
    for (int j = 1; j <= 7; ++j) m(i, j) = i * 10.0 + j + 0.125;
  open_unit(20, "L");
  wrmatl(20, m, 7, 7);
  close_unit(20);
  auto recs = records(read_file("L"));
  ASSERT_EQ(recs.size(), 21u);
  EXPECT_EQ(recs[0].size(), 80u);
  EXPECT_EQ(recs[1].size(), 80u);
  EXPECT_EQ(recs[2].size(), 27u);

  dmatrix back(7, 7);
  open_unit(21, "L");
  rdmatl(21, back, 7);
  close_unit(21);
  for (int i = 1; i <= 7; ++i)
    for (int j = 1; j <= 7; ++j) EXPECT_EQ(back(i, j), m(i, j));
}

// rdmatl reads each row as a statement of its own, so the 3 of record 1 is dropped and row 2
// starts at record 2 (4, 5).
TEST(Rdmatl, SurplusValuesOfARecordAreLost) {
  ScratchDir dir;
  test::write_file("L", "1 2 3\r\n4 5 6\r\n");
  dmatrix m(2, 2);
  open_unit(21, "L");
  rdmatl(21, m, 2);
  close_unit(21);
  EXPECT_EQ(m(1, 1), 1);
  EXPECT_EQ(m(1, 2), 2);
  EXPECT_EQ(m(2, 1), 4);
  EXPECT_EQ(m(2, 2), 5);
}

}  // namespace
}  // namespace kelmo

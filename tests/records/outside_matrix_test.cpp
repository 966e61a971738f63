// Matrices that other programs leave: every value read must be finite, and
// after the matrix only blank records may follow. The same files opened as
// ordinary inputs are read as before.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "dmatrix.h"
#include "matfiles.h"
#include "records.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::run_child;
using test::ScratchDir;
using test::write_file;

// How the reader takes the n x n matrix of "M".
enum class Reader {
  rows,    // rdmatl: one statement per row
  each,    // ldread_each: one statement per value, row by row
};

struct OutsideCase {
  const char* name;
  const char* content;  // of "M"
  Reader reader;
  int n;
  const char* report;  // standard error without its line end; "" when accepted
};
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class OutsideMatrix : public ::testing::TestWithParam<OutsideCase> {};

void read_matrix(Reader reader, int n) {
  dmatrix m(n, n);
  if (reader == Reader::rows)
    rdmatl(40, m, n);
  else
    ldread_each(40, m.data(), m.ld(), n, n);
}

TEST_P(OutsideMatrix, IsTakenOrRefusedWithFileAndRecord) {
  ScratchDir dir;
  write_file("M", GetParam().content);
  const auto r = run_child([] {
    open_outside_matrix(40, " M ");
    read_matrix(GetParam().reader, GetParam().n);
    expect_end_of_matrix(40, GetParam().n);
    close_unit(40);
  });
  const std::string report = GetParam().report;
  EXPECT_EQ(r.status, report.empty() ? 0 : 127) << r.err;
  EXPECT_EQ(r.err, report.empty() ? "" : report + "\n");
}

constexpr const char* kRows2 = " 1 2\r\n 3 4\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideMatrix,
    ::testing::Values(
        OutsideCase{"rows", kRows2, Reader::rows, 2, ""},
        OutsideCase{"rows_then_blank_records", " 1 2\r\n 3 4\r\n\r\n \t \r\n  ", Reader::rows, 2, ""},
        OutsideCase{"rest_of_the_last_record_dropped", " 1 2\r\n 3 4 5\r\n", Reader::rows, 2, ""},
        OutsideCase{"one_per_record", "1\r\n2\r\n\r\n3\r\n4\r\n", Reader::each, 2, ""},
        OutsideCase{"a_row_too_many", " 1 2\r\n 3 4\r\n 5 6\r\n", Reader::rows, 2,
                    "M: holds more values than the order 2 it was read for (record 3 is not blank)"},
        // Rows of four values, list-written three to a record, read for order
        // 3: the three rows take records 1 to 5, and record 6 is left.
        OutsideCase{"larger_matrix_across_records", " 1 2 3\r\n 4\r\n 5 6 7\r\n 8\r\n 9 10 11\r\n 12\r\n",
                    Reader::rows, 3, "M: holds more values than the order 3 it was read for (record 6 is not blank)"},
        OutsideCase{"anything_after_blank_records", "1\r\n2\r\n3\r\n4\r\n\r\n\r\n/\r\n", Reader::each, 2,
                    "M: holds more values than the order 2 it was read for (record 7 is not blank)"},
        OutsideCase{"nan_in_a_row", " 1 2\r\n 3 nan\r\n", Reader::rows, 2,
                    "M: record 2 holds a value that is not finite (NaN)"},
        OutsideCase{"infinity_repeated", " 2*Inf\r\n 3 4\r\n", Reader::rows, 2,
                    "M: record 1 holds a value that is not finite (Inf)"},
        OutsideCase{"overflow_in_a_row", " 1 2\r\n 3\r\n -1e400\r\n", Reader::rows, 2,
                    "M: record 3 holds a value that is not finite (-Inf)"},
        OutsideCase{"nan_one_per_record", "1\r\n2\r\nNaN\r\n4\r\n", Reader::each, 2,
                    "M: record 3 holds a value that is not finite (NaN)"},
        OutsideCase{"minus_infinity_one_per_record", "1\r\n-inf\r\n3\r\n4\r\n", Reader::each, 2,
                    "M: record 2 holds a value that is not finite (-Inf)"},
        OutsideCase{"infinity_with_a_rest", "1\r\n2\r\n3\r\n\r\n1e999 5\r\n", Reader::each, 2,
                    "M: record 5 holds a value that is not finite (Inf)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opened as an ordinary input, the same file is read as it always was: the
// NaN is taken and the surplus left unread.
TEST(OutsideMatrix, OrdinaryInputIsNotChecked) {
  ScratchDir dir;
  write_file("M", " 1 2\r\n 3 NaN\r\n 5 6\r\n");
  const auto r = run_child([] {
    open_unit(40, "M");
    dmatrix m(2, 2);
    rdmatl(40, m, 2);
    close_unit(40);
    _exit(m(2, 2) != m(2, 2) && m(2, 1) == 3 ? 0 : 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace kelmo

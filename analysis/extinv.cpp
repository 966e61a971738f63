#include "extinv.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "matfiles.h"
#include "outside.h"
#include "records.h"

namespace kelmo {

namespace {

using index_t = std::ptrdiff_t;

// "$INV$" names the input and output files of the outside program.
void write_control() {
  open_unit(kUnitExchange, kExchangeControl);
  ldwrite(kUnitExchange, kExchangeInput);
  ldwrite(kUnitExchange, kExchangeOutput);
  close_unit(kUnitExchange);
}

// "$MATTOINV$": the order, then the values row by row, one record each.
void write_matrix(const double* a, int n, index_t lda) {
  open_unit(kUnitExchange, kExchangeInput);
  ldwrite(kUnitExchange, n);
  ldwrite_each(kUnitExchange, a, lda, n, n);
  close_unit(kUnitExchange);
}

// Starts the outside program and waits for it. An inverse left by an
// earlier exchange is removed first, and one that cannot be removed ends the
// run before the program starts, so that a stale inverse is never read as
// the new one. A program that fails, or cannot be found, ends the run too:
// whatever it left in "$MATINV$" is not read.
void invert_outside() {
  remove_left_over(kExchangeOutput, "inverse left by an earlier exchange", "inversion program");
  run_outside_program(kInversionCommand, kExchangeOutput);
}

// The inverse row by row, one read statement per value. The outside
// program's reply must be the inverse asked for: a value that is not
// finite, or anything but blank records after the n x n values (the inverse
// of a larger matrix), ends the run.
void read_inverse(double* a, int n, index_t lda) {
  open_outside_matrix(kUnitExchange, kExchangeOutput);
  ldread_each(kUnitExchange, a, lda, n, n);
  expect_end_of_matrix(kUnitExchange, n);
  close_unit(kUnitExchange);
}

}  // namespace

// extinv: inverts an n x n matrix in place through the outside program.
//
// a    (in/out) the matrix, n x n, leading dimension lda; on return the
//               n x n values read from "$MATINV$", row by row.
// n    (in)     order, n >= 0. n = 0 still runs the exchange: "$MATTOINV$"
//               holds the order alone and "$MATINV$" is opened and closed
//               without a read; a is not touched.
// lda  (in)     leading dimension, lda >= max(1, n).
// No status. An old "$MATINV$" that cannot be removed, or an outside program
// that ends with a status other than 0 or cannot be found, ends the run with
// a report naming the file or the command (exit status 127). A "$MATINV$"
// missing after a program that reports success, short, or holding a value
// that cannot be read ends the run with the record layer's report on unit 4
// (exit status 127). One that holds a NaN or an infinity, or anything but
// blank records after its n x n values, ends the run with a report naming
// "$MATINV$" and the record (exit status 127).
// An order or leading dimension out of range ends the run with status 127
// before any file is touched.
void extinv(double* a, int n, int lda) {
  if (n < 0 || lda < std::max(1, n))
    input_failure("extinv: invalid order " + std::to_string(n) + " or leading dimension " +
                  std::to_string(lda));
  write_control();
  write_matrix(a, n, lda);
  invert_outside();
  read_inverse(a, n, lda);
}

// extinv on the leading n x n block of a dmatrix, which must hold at least
// n rows and n columns.
void extinv(dmatrix& a, int n) {
  if (n > 0 && (a.rows() < n || a.cols() < n))
    input_failure("extinv: order " + std::to_string(n) + " exceeds the " + std::to_string(a.rows()) +
                  " x " + std::to_string(a.cols()) + " matrix");
  extinv(a.data(), n, std::max(1, a.ld()));
}

}  // namespace kelmo

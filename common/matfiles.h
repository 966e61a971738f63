// Matrix row files: one fixed-form record (or record group) per row
// (`wrmatf`), one `ldwrite` statement per row (`wrmatl`), one `ldread`
// statement per row (`rdmatl`).
#pragma once

#include <cstddef>
#include <span>

#include "dmatrix.h"
#include "records.h"

namespace kelmo {

// A fixed-form row layout: edit form ('E', 'F' or 'I'), width w, digits d,
// b blanks after each value but the last of a record, at most `repeat`
// values per record.
struct RowLayout {
  char form;
  int w;
  int d;
  int blanks;
  int repeat;
};

inline constexpr RowLayout kE14_7{'E', 14, 7, 5, 5000000};
inline constexpr RowLayout kE20_8{'E', 20, 8, 3, 5000000};
inline constexpr RowLayout kF12_6{'F', 12, 6, 1, 5000000};
inline constexpr RowLayout kE21_6{'E', 21, 6, 2, 5000000};
inline constexpr RowLayout kE14_7Cmatrix2{'E', 14, 7, 5, 500000};
inline constexpr RowLayout kE20_5Inertia{'E', 20, 5, 0, 1000};

// Writes one fixed-form statement of `n` values (v[0], v[stride], ...).
void wrrow(Unit u, const double* v, int n, std::ptrdiff_t stride, const RowLayout& layout);

// Rows 1..rows, columns 1..cols of `m`, one wrrow statement per row.
void wrmatf(Unit u, const dmatrix& m, int rows, int cols, const RowLayout& layout);
// Rows 1..rows of `m` (columns 1..cols), one ldwrite statement per row.
void wrmatl(Unit u, const dmatrix& m, int rows, int cols);
// Rows 1..n of `m`, n values each, one ldread statement per row.
void rdmatl(Unit u, dmatrix& m, int n);

// ---- Large row files, formatted by several threads ----------------------
// The values are laid out a block of rows at a time, going down the
// columns, by worker threads (by the calling thread itself when threads is
// 1), and handed to the units by the calling thread in statement order
// through the same buffer, record count and flushes as the plain
// statements, so the files, the record numbers and the failure reports
// (and the statement they name) are the same for any number of threads.
// Small writes are made of the plain statements.

// The number of threads for large row files: KELMO_THREADS when set to a
// positive number, else min(4, processors).
int row_threads();

// Row i of a column-major matrix with leading dimension ld, written as one
// wrrow statement of `cols` values on unit u.
struct RowSource {
  Unit u;
  const double* a;  // element (1, 1)
  std::ptrdiff_t ld;
  int cols;
  RowLayout layout;
};

// For i = 1..rows, for each source s in order:
//   wrrow(s.u, s.a + (i - 1), s.cols, s.ld, s.layout).
void wrrows(std::span<const RowSource> sources, int rows, int threads = row_threads());

// For i = 1..rows, j = 1..cols: ldwrite(u, a(i, j)), one record each (a
// blank and the 25-character double), a(i, j) = a[(i - 1) + (j - 1) lda].
void ldwrite_each(Unit u, const double* a, std::ptrdiff_t lda, int rows, int cols,
                  int threads = row_threads());

// For i = 1..rows: for j = 1..cols ldread(u, a(i, j)), then `skip` more
// one-value statements whose values are dropped; a(i, j) as above. A null
// or a slash leaves a(i, j) as it was. The file holds the matrix row by row
// and the matrix lies column by column, so a block of rows is read into a
// row-major buffer at a time and stored back column by column. `fresh`
// says the matrix is all zero (newly allocated): its values need not be
// read into the buffer first, which spares touching fresh pages twice.
void ldread_each(Unit u, double* a, std::ptrdiff_t lda, int rows, int cols, long long skip = 0,
                 bool fresh = false);

}  // namespace kelmo

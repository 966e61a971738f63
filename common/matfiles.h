// Matrix row files: one fixed-form record (or record group) per row
// (`wrmatf`), one `ldwrite` statement per row (`wrmatl`), one `ldread`
// statement per row (`rdmatl`).
#pragma once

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

}  // namespace kelmo

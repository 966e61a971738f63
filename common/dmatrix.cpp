/*
 * Supplies dmatrix's storage: allocate_doubles checks rows times cols for overflow and returns a
 * zeroed calloc buffer that FreeDeleter frees, resize replaces the old buffer, and fill sets every
 * entry.
 */
#include "dmatrix.h"

#include <cstdlib>
#include <limits>

namespace kelmo {

void FreeDeleter::operator()(double* p) const noexcept { std::free(p); }

DoubleBuffer allocate_doubles(std::size_t rows, std::size_t cols) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max() / sizeof(double);
  // Checking cols against kMax / rows before multiplying keeps rows * cols * sizeof(double) from
  // wrapping.
  if (rows != 0 && cols > kMax / rows) allocation_failure(std::numeric_limits<unsigned long>::max());
  std::size_t n = rows * cols;
  // calloc hands out zeroed pages lazily, so large matrices cost nothing
  // until they are used.
  void* p = std::calloc(n == 0 ? 1 : n, sizeof(double));
  // An empty matrix still asks for one element, so null here means failure.
  if (p == nullptr) allocation_failure(static_cast<unsigned long>(n * sizeof(double)));
  return DoubleBuffer(static_cast<double*>(p));
}

void dmatrix::resize(int rows, int cols) {
  rows_ = rows > 0 ? rows : 0;
  cols_ = cols > 0 ? cols : 0;
  a_ = allocate_doubles(static_cast<std::size_t>(rows_), static_cast<std::size_t>(cols_));
}

void dmatrix::fill(double v) noexcept {
  std::size_t n = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
  for (std::size_t i = 0; i < n; ++i) a_[i] = v;
}

}  // namespace kelmo

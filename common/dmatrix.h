// Dense matrix of doubles, stored column by column, indices counted from 1.
#pragma once

#include <cstddef>
#include <memory>

#include "allocation.h"

namespace kelmo {

struct FreeDeleter {
  void operator()(double* p) const noexcept;
};
using DoubleBuffer = std::unique_ptr<double[], FreeDeleter>;

// Allocates rows x cols doubles set to zero; an allocation the machine cannot
// satisfy ends the run with the allocation report (exit status 127), never a
// signal.
DoubleBuffer allocate_doubles(std::size_t rows, std::size_t cols);

class dmatrix {
 public:
  dmatrix() = default;
  dmatrix(int rows, int cols) { resize(rows, cols); }

  // Reallocates to rows x cols, every entry zero. Negative counts are taken as 0.
  void resize(int rows, int cols);
  // Frees the storage; the matrix becomes 0 x 0.
  void release() noexcept {
    a_.reset();
    rows_ = cols_ = 0;
  }

  int rows() const noexcept { return rows_; }
  int cols() const noexcept { return cols_; }
  // Leading dimension: the distance between two columns.
  int ld() const noexcept { return rows_; }
  bool empty() const noexcept { return rows_ == 0 || cols_ == 0; }

  double* data() noexcept { return a_.get(); }
  const double* data() const noexcept { return a_.get(); }
  double* col(int j) noexcept { return a_.get() + static_cast<std::size_t>(j - 1) * rows_; }
  const double* col(int j) const noexcept { return a_.get() + static_cast<std::size_t>(j - 1) * rows_; }

  // Element (i, j), 1 <= i <= rows, 1 <= j <= cols.
  double& operator()(int i, int j) noexcept {
    return a_[static_cast<std::size_t>(j - 1) * rows_ + (i - 1)];
  }
  double operator()(int i, int j) const noexcept {
    return a_[static_cast<std::size_t>(j - 1) * rows_ + (i - 1)];
  }

  void fill(double v) noexcept;

 private:
  DoubleBuffer a_;
  int rows_ = 0;
  int cols_ = 0;
};

// C = A B for column-major matrices: A is m x k (leading dimension lda),
// B is k x n (ldb), C is m x n (ldc). No scaling, no transposition; C is
// overwritten. Cache-blocked; cost 2 m n k flops. A large product is shared
// among `threads` threads (the threads that lay out large row files when not
// given); C has the same bits for any number.
void dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                   double* c, int ldc, int threads);
void dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                   double* c, int ldc);

// C = A B on whole matrices; C is resized to A.rows() x B.cols().
void dense_product(const dmatrix& a, const dmatrix& b, dmatrix& c);

}  // namespace kelmo

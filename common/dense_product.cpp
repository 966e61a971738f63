// The dense product C = A B of column-major double matrices.
//
// Large products run through packed, cache-blocked loops: B is packed kc x nc
// at a time into micro-panels of NR columns, A is packed mc x kc at a time
// into micro-panels of MR rows (a block that stays in the level-2 cache), and
// a micro-kernel keeps an MR x NR tile of C in registers while it runs
// through the kc steps of one micro-panel pair (the micro-panel of B stays in
// the level-1 cache). Products with at most four columns or rows, and tiny
// ones, sweep A column by column instead: packing would cost as much as the
// product.
//
// Every entry of C comes out with the same bits on every processor: the
// kernels differ only in how many entries they form at once, never in the
// order of an entry's sum. A packed entry is the running sum, from zero, of
// A(i, p) B(p, j) over the kc steps of each depth block, added to the entry
// after the first block; a swept entry adds A(i, p) B(p, j) four values of p
// at a time, summed left to right. Products and sums are separate
// instructions (no fused multiply-add, which rounds once where the baseline
// rounds twice), and the whole project is built with -ffp-contract=off so
// that the compiler does not fuse them either.
//
// A large packed product is shared among the threads of the run (as many as
// lay out large row files): each takes a band of whole mc-row blocks of A
// and C, and packs its own copy of B. The blocks, the panels and the tiles
// are the ones a single thread forms, so every entry is the same sum in the
// same order whatever the number of threads.
//
// The kernel is chosen when the product runs: AVX-512 or AVX2 on the x86-64
// processors that have them, else a 128-bit kernel that every x86-64
// processor runs (plain C++ elsewhere). KELMO_DENSE_KERNEL=baseline in the
// environment selects that baseline kernel on any processor; it changes no
// result, only the speed, and serves to check exactly that. The program
// itself needs nothing beyond the baseline instruction set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "allocation.h"
#include "dmatrix.h"
#include "matfiles.h"
#include "platform.h"
#include "records.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELMO_X86_KERNELS 1
#else
#define KELMO_X86_KERNELS 0
#endif

namespace kelmo {
namespace {

using index_t = std::ptrdiff_t;

// Depth of a packed block (the steps one micro-kernel call runs through).
constexpr int kKc = 256;
// Rows of a packed block of A: a multiple of every kernel's MR (4, 8, 16).
constexpr int kMc = 192;
// Columns of a packed panel of B: a multiple of every kernel's NR (6, 12).
constexpr int kNc = 3072;
// Below this many multiply-adds the product is not packed.
constexpr std::int64_t kPackedFrom = 32 * 32 * 32;
// Columns or rows up to which the product is not packed.
constexpr int kNarrow = 4;
// Rows of C swept at a time by the unpacked product (they stay in level 1).
constexpr int kSweepRows = 512;
// From this many multiply-adds a packed product of more than one block of
// rows is shared among threads (below it, starting them costs more).
constexpr std::int64_t kThreadedFrom = std::int64_t{1} << 21;

// A micro-kernel: the MR x NR tile at c (leading dimension ldc) receives
// (add ? c : 0) + sum over p < kc of ap[p MR + i] bp[p NR + j].
using MicroKernel = void (*)(int kc, const double* ap, const double* bp, double* c, index_t ldc,
                             bool add);

// ---- Micro-kernels ------------------------------------------------------

#if defined(__GNUC__)
using v2d = double __attribute__((vector_size(16)));

// 4 x 6 tile in 128-bit vectors: twelve accumulators, within the sixteen
// registers of the baseline instruction set.
void kernel_4x6(int kc, const double* __restrict ap, const double* __restrict bp,
                double* __restrict c, index_t ldc, bool add) {
  v2d acc[6][2] = {};
  for (int p = 0; p < kc; ++p) {
    v2d a0;
    v2d a1;
    std::memcpy(&a0, ap, sizeof a0);
    std::memcpy(&a1, ap + 2, sizeof a1);
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) {
      const double bj = bp[j];
      acc[j][0] += a0 * bj;
      acc[j][1] += a1 * bj;
    }
    ap += 4;
    bp += 6;
  }
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) {
    double* cj = c + j * ldc;
    if (add) {
      v2d c0;
      v2d c1;
      std::memcpy(&c0, cj, sizeof c0);
      std::memcpy(&c1, cj + 2, sizeof c1);
      acc[j][0] += c0;
      acc[j][1] += c1;
    }
    std::memcpy(cj, &acc[j][0], sizeof acc[j][0]);
    std::memcpy(cj + 2, &acc[j][1], sizeof acc[j][1]);
  }
}
#else
void kernel_4x6(int kc, const double* ap, const double* bp, double* c, index_t ldc, bool add) {
  double acc[6][4] = {};
  for (int p = 0; p < kc; ++p, ap += 4, bp += 6)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 4; ++i) acc[j][i] += ap[i] * bp[j];
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 4; ++i) c[i + j * ldc] = (add ? c[i + j * ldc] : 0.0) + acc[j][i];
}
#endif

#if KELMO_X86_KERNELS
// 8 x 6 tile in 256-bit vectors: twelve accumulators, two vectors of A and
// one broadcast of B in flight. Each step multiplies, then adds, as the
// baseline kernel does.
__attribute__((target("avx2"))) void kernel_8x6_avx2(int kc, const double* __restrict ap,
                                                      const double* __restrict bp,
                                                      double* __restrict c, index_t ldc, bool add) {
  __m256d acc[6][2];
  for (int j = 0; j < 6; ++j) acc[j][0] = acc[j][1] = _mm256_setzero_pd();
  for (int p = 0; p < kc; ++p) {
    const __m256d a0 = _mm256_load_pd(ap);
    const __m256d a1 = _mm256_load_pd(ap + 4);
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) {
      const __m256d b = _mm256_broadcast_sd(bp + j);
      acc[j][0] = _mm256_add_pd(acc[j][0], _mm256_mul_pd(a0, b));
      acc[j][1] = _mm256_add_pd(acc[j][1], _mm256_mul_pd(a1, b));
    }
    ap += 8;
    bp += 6;
  }
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) {
    double* const cj = c + j * ldc;
    if (add) {
      acc[j][0] = _mm256_add_pd(acc[j][0], _mm256_loadu_pd(cj));
      acc[j][1] = _mm256_add_pd(acc[j][1], _mm256_loadu_pd(cj + 4));
    }
    _mm256_storeu_pd(cj, acc[j][0]);
    _mm256_storeu_pd(cj + 4, acc[j][1]);
  }
}

// 16 x 12 tile in 512-bit vectors: twenty-four accumulators of the
// thirty-two registers, two vectors of A and one broadcast of B in flight.
// The same separate multiply and add.
__attribute__((target("avx512f"))) void kernel_16x12_avx512(int kc, const double* __restrict ap,
                                                             const double* __restrict bp,
                                                             double* __restrict c, index_t ldc,
                                                             bool add) {
  __m512d acc[12][2];
  for (int j = 0; j < 12; ++j) acc[j][0] = acc[j][1] = _mm512_setzero_pd();
  for (int p = 0; p < kc; ++p) {
    const __m512d a0 = _mm512_load_pd(ap);
    const __m512d a1 = _mm512_load_pd(ap + 8);
#pragma GCC unroll 12
    for (int j = 0; j < 12; ++j) {
      const __m512d b = _mm512_set1_pd(bp[j]);
      acc[j][0] = _mm512_add_pd(acc[j][0], _mm512_mul_pd(a0, b));
      acc[j][1] = _mm512_add_pd(acc[j][1], _mm512_mul_pd(a1, b));
    }
    ap += 16;
    bp += 12;
  }
#pragma GCC unroll 12
  for (int j = 0; j < 12; ++j) {
    double* const cj = c + j * ldc;
    if (add) {
      acc[j][0] = _mm512_add_pd(acc[j][0], _mm512_loadu_pd(cj));
      acc[j][1] = _mm512_add_pd(acc[j][1], _mm512_loadu_pd(cj + 8));
    }
    _mm512_storeu_pd(cj, acc[j][0]);
    _mm512_storeu_pd(cj + 8, acc[j][1]);
  }
}
#endif

// ---- Packing ------------------------------------------------------------

// Packs the mc x kc block at a (leading dimension lda) into micro-panels of
// MR rows: panel r holds, step p after step, the MR values A(r MR + i, p),
// zero past row mc.
template <int MR>
void pack_a_block(int mc, int kc, const double* a, index_t lda, double* ap) {
  for (int i0 = 0; i0 < mc; i0 += MR) {
    const int rows = std::min(MR, mc - i0);
    const double* src = a + i0;
    if (rows == MR) {
      for (int p = 0; p < kc; ++p, ap += MR, src += lda)
        for (int i = 0; i < MR; ++i) ap[i] = src[i];
    } else {
      for (int p = 0; p < kc; ++p, ap += MR, src += lda) {
        int i = 0;
        for (; i < rows; ++i) ap[i] = src[i];
        for (; i < MR; ++i) ap[i] = 0.0;
      }
    }
  }
}

// Packs the kc x nc panel at b (leading dimension ldb) into micro-panels of
// NR columns: panel s holds, step p after step, the NR values B(p, s NR + j),
// zero past column nc.
template <int NR>
void pack_b_panel(int kc, int nc, const double* b, index_t ldb, double* bp) {
  for (int j0 = 0; j0 < nc; j0 += NR) {
    const int cols = std::min(NR, nc - j0);
    const double* src[NR];
    for (int j = 0; j < NR; ++j) src[j] = b + static_cast<index_t>(j0 + std::min(j, cols - 1)) * ldb;
    if (cols == NR) {
      for (int p = 0; p < kc; ++p, bp += NR)
        for (int j = 0; j < NR; ++j) bp[j] = src[j][p];
    } else {
      for (int p = 0; p < kc; ++p, bp += NR) {
        int j = 0;
        for (; j < cols; ++j) bp[j] = src[j][p];
        for (; j < NR; ++j) bp[j] = 0.0;
      }
    }
  }
}

// ---- Blocked product ----------------------------------------------------

constexpr int round_up(int v, int step) noexcept { return (v + step - 1) / step * step; }

// Work space of `count` doubles aligned to 64 bytes.
class Workspace {
 public:
  explicit Workspace(std::size_t count) {
    constexpr std::size_t slack = 64 / sizeof(double);
    store_ = buffer_or_report<double>(count + slack);
    const auto addr = reinterpret_cast<std::uintptr_t>(store_.get());
    data_ = store_.get() + ((64 - addr % 64) % 64) / sizeof(double);
  }
  double* data() const noexcept { return data_; }

 private:
  std::unique_ptr<double[]> store_;
  double* data_ = nullptr;
};

// Runs the micro-kernel over one packed mc x kc block of A and kc x nc panel
// of B, into the mc x nc block at c. Tiles cut by the edge of C go through a
// local tile.
template <int MR, int NR>
void multiply_packed(MicroKernel kernel, int mc, int nc, int kc, const double* ap, const double* bp,
                     double* c, index_t ldc, bool add) {
  alignas(64) double tile[MR * NR];
  for (int jr = 0; jr < nc; jr += NR) {
    const int cols = std::min(NR, nc - jr);
    const double* bs = bp + static_cast<index_t>(jr) * kc;
    for (int ir = 0; ir < mc; ir += MR) {
      const int rows = std::min(MR, mc - ir);
      const double* as = ap + static_cast<index_t>(ir) * kc;
      double* ct = c + ir + static_cast<index_t>(jr) * ldc;
      if (rows == MR && cols == NR) {
        kernel(kc, as, bs, ct, ldc, add);
        continue;
      }
      kernel(kc, as, bs, tile, MR, false);
      for (int j = 0; j < cols; ++j) {
        double* cj = ct + static_cast<index_t>(j) * ldc;
        const double* tj = tile + j * MR;
        for (int i = 0; i < rows; ++i) cj[i] = add ? cj[i] + tj[i] : tj[i];
      }
    }
  }
}

// C = A B through packed blocks: loops over panels of B (nc columns), depth
// blocks (kc), and blocks of A (mc rows), in that order. ap holds a packed
// block of A, bp a packed panel of B.
template <int MR, int NR>
void blocked_rows(MicroKernel kernel, int m, int n, int k, const double* a, index_t lda,
                  const double* b, index_t ldb, double* c, index_t ldc, double* ap, double* bp) {
  for (int jc = 0; jc < n; jc += kNc) {
    const int nc = std::min(kNc, n - jc);
    for (int pc = 0; pc < k; pc += kKc) {
      const int kc = std::min(kKc, k - pc);
      pack_b_panel<NR>(kc, nc, b + pc + static_cast<index_t>(jc) * ldb, ldb, bp);
      for (int ic = 0; ic < m; ic += kMc) {
        const int mc = std::min(kMc, m - ic);
        pack_a_block<MR>(mc, kc, a + ic + static_cast<index_t>(pc) * lda, lda, ap);
        multiply_packed<MR, NR>(kernel, mc, nc, kc, ap, bp, c + ic + static_cast<index_t>(jc) * ldc,
                                ldc, pc > 0);
      }
    }
  }
}

// Runs part(t) for t = 0..parts-1: part 0 on the calling thread, the others
// on threads of their own under the caller's floating-point control, whose
// raised flags then become the caller's. A part whose thread cannot be
// started (no memory for its stack, or a process limit) runs on the caller.
template <class Part>
void run_parts(int parts, Part&& part) {
  const platform::FpHandoff fp;
  std::vector<platform::FpRaised> raised;
  assign_or_report(raised, static_cast<std::size_t>(parts), platform::FpRaised{});
  std::vector<std::thread> pool;
  allocate_or_report(bytes_of(static_cast<std::size_t>(parts), sizeof(std::thread)),
                     [&] { pool.reserve(static_cast<std::size_t>(parts)); });
  for (int t = 1; t < parts; ++t) {
    try {
      pool.emplace_back([&, t] {
        fp.enter();
        part(t);
        raised[static_cast<std::size_t>(t)] = platform::FpHandoff::raised();
      });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  part(0);
  for (int t = 1 + static_cast<int>(pool.size()); t < parts; ++t) part(t);
  for (std::thread& th : pool) th.join();
  for (std::size_t t = 1; t <= pool.size(); ++t) platform::FpHandoff::merge(raised[t]);
}

// C = A B through packed blocks, on up to `threads` threads: each takes a
// band of whole mc-row blocks, with work space of its own.
template <int MR, int NR>
void blocked_product(MicroKernel kernel, int m, int n, int k, const double* a, index_t lda,
                     const double* b, index_t ldb, double* c, index_t ldc, int threads) {
  const int mc_max = round_up(std::min(kMc, m), MR);
  const int kc_max = std::min(kKc, k);
  const int nc_max = round_up(std::min(kNc, n), NR);
  const std::size_t a_size = static_cast<std::size_t>(mc_max) * kc_max;
  // Each part's work space starts on a 64-byte boundary, as the kernels'
  // aligned loads of A need.
  const std::size_t part_size =
      (a_size + static_cast<std::size_t>(kc_max) * nc_max + 7) / 8 * 8;
  const int blocks = (m - 1) / kMc + 1;
  const bool shared = threads > 1 && blocks > 1 &&
                      static_cast<std::int64_t>(m) * n * k >= kThreadedFrom;
  const int parts = shared ? std::min(threads, blocks) : 1;
  Workspace work(part_size * static_cast<std::size_t>(parts));
  auto part = [&](int t) {
    const int first = static_cast<int>(static_cast<std::int64_t>(blocks) * t / parts) * kMc;
    const int last =
        std::min<std::int64_t>(m, static_cast<std::int64_t>(blocks) * (t + 1) / parts * kMc);
    double* const ap = work.data() + static_cast<std::size_t>(t) * part_size;
    blocked_rows<MR, NR>(kernel, last - first, n, k, a + first, lda, b, ldb, c + first, ldc, ap,
                         ap + a_size);
  };
  if (parts == 1)
    part(0);
  else
    run_parts(parts, part);
}

// ---- Unpacked product ---------------------------------------------------

#if defined(__GNUC__)
using v4d = double __attribute__((vector_size(32)));
#endif

// c[0..rows) += sum over q < 4 of a[q][0..rows) b[q].
[[gnu::always_inline]] inline void add_four_columns(int rows, const double* const* a, const double* b,
                                                    double* __restrict c) {
  int i = 0;
#if defined(__GNUC__)
  for (; i + 4 <= rows; i += 4) {
    v4d ci;
    v4d a0;
    v4d a1;
    v4d a2;
    v4d a3;
    std::memcpy(&ci, c + i, sizeof ci);
    std::memcpy(&a0, a[0] + i, sizeof a0);
    std::memcpy(&a1, a[1] + i, sizeof a1);
    std::memcpy(&a2, a[2] + i, sizeof a2);
    std::memcpy(&a3, a[3] + i, sizeof a3);
    ci += a0 * b[0] + a1 * b[1] + a2 * b[2] + a3 * b[3];
    std::memcpy(c + i, &ci, sizeof ci);
  }
#endif
  for (; i < rows; ++i) c[i] += a[0][i] * b[0] + a[1][i] * b[1] + a[2][i] * b[2] + a[3][i] * b[3];
}

// c[0..rows) += a[0..rows) b.
[[gnu::always_inline]] inline void add_column(int rows, const double* a, double b, double* __restrict c) {
  int i = 0;
#if defined(__GNUC__)
  for (; i + 4 <= rows; i += 4) {
    v4d ci;
    v4d ai;
    std::memcpy(&ci, c + i, sizeof ci);
    std::memcpy(&ai, a + i, sizeof ai);
    ci += ai * b;
    std::memcpy(c + i, &ci, sizeof ci);
  }
#endif
  for (; i < rows; ++i) c[i] += a[i] * b;
}

// C = A B column by column: each column of C, a chunk of rows at a time that
// stays in the level-1 cache, receives A(:, p) B(p, j) four values of p at a
// time, so that the chunk of C is loaded and stored once per four columns of
// A. Suits products with few columns (matrix times vector) or few rows.
[[gnu::always_inline]] inline void sweep_product_body(int m, int n, int k, const double* a,
                                                      index_t lda, const double* b, index_t ldb,
                                                      double* c, index_t ldc) {
  for (int j = 0; j < n; ++j) {
    const double* bj = b + static_cast<index_t>(j) * ldb;
    double* cj = c + static_cast<index_t>(j) * ldc;
    for (int i0 = 0; i0 < m; i0 += kSweepRows) {
      const int rows = std::min(kSweepRows, m - i0);
      std::fill_n(cj + i0, rows, 0.0);
      int p = 0;
      for (; p + 4 <= k; p += 4) {
        const double* cols[4];
        for (int q = 0; q < 4; ++q) cols[q] = a + i0 + static_cast<index_t>(p + q) * lda;
        add_four_columns(rows, cols, bj + p, cj + i0);
      }
      for (; p < k; ++p) add_column(rows, a + i0 + static_cast<index_t>(p) * lda, bj[p], cj + i0);
    }
  }
}

void sweep_product(int m, int n, int k, const double* a, index_t lda, const double* b, index_t ldb,
                   double* c, index_t ldc) {
  sweep_product_body(m, n, k, a, lda, b, ldb, c, ldc);
}

#if KELMO_X86_KERNELS
__attribute__((target("avx2"))) void sweep_product_avx2(int m, int n, int k, const double* a,
                                                         index_t lda, const double* b, index_t ldb,
                                                         double* c, index_t ldc) {
  sweep_product_body(m, n, k, a, lda, b, ldb, c, ldc);
}
#endif

// The kernels a product runs on. The environment is read at every product
// (a handful per run), so that a test can compare both choices in one process.
enum class Kernels { baseline, avx2, avx512 };

Kernels chosen_kernels() noexcept {
  if (const char* forced = std::getenv("KELMO_DENSE_KERNEL");
      forced != nullptr && std::string_view(forced) == "baseline")
    return Kernels::baseline;
#if KELMO_X86_KERNELS
  if (__builtin_cpu_supports("avx512f")) return Kernels::avx512;
  if (__builtin_cpu_supports("avx2")) return Kernels::avx2;
#endif
  return Kernels::baseline;
}

[[noreturn]] void bad_argument(const char* what, int value) {
  input_failure(std::string("dense_product: invalid argument ") + what + " = " + std::to_string(value));
}

}  // namespace

// dense_product: C = A B.
//
// m    (in)  rows of A and C, m >= 0.
// n    (in)  columns of B and C, n >= 0.
// k    (in)  columns of A and rows of B, k >= 0; k = 0 gives C = 0.
// a    (in)  A, m x k, leading dimension lda >= max(1, m).
// b    (in)  B, k x n, leading dimension ldb >= max(1, k).
// c    (out) C, m x n, leading dimension ldc >= max(1, m); must not overlap
//            A or B.
// An argument out of range is a fault of the caller: it is reported on
// standard error and ends the run with status 127 before any access.
// threads (in) the most threads a large product is shared among, >= 1.
// Quick return when m = 0 or n = 0.
void dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                   double* c, int ldc, int threads) {
  if (m < 0) bad_argument("m", m);
  if (n < 0) bad_argument("n", n);
  if (k < 0) bad_argument("k", k);
  if (lda < std::max(1, m)) bad_argument("lda", lda);
  if (ldb < std::max(1, k)) bad_argument("ldb", ldb);
  if (ldc < std::max(1, m)) bad_argument("ldc", ldc);
  if (threads < 1) bad_argument("threads", threads);
  if (m == 0 || n == 0) return;
  if (k == 0) {
    for (int j = 0; j < n; ++j) std::fill_n(c + static_cast<index_t>(j) * ldc, m, 0.0);
    return;
  }

  const bool packed = m > kNarrow && n > kNarrow &&
                      static_cast<std::int64_t>(m) * n * k >= kPackedFrom;
  switch (chosen_kernels()) {
#if KELMO_X86_KERNELS
    case Kernels::avx512:
      if (packed)
        blocked_product<16, 12>(kernel_16x12_avx512, m, n, k, a, lda, b, ldb, c, ldc, threads);
      else
        sweep_product_avx2(m, n, k, a, lda, b, ldb, c, ldc);
      return;
    case Kernels::avx2:
      if (packed)
        blocked_product<8, 6>(kernel_8x6_avx2, m, n, k, a, lda, b, ldb, c, ldc, threads);
      else
        sweep_product_avx2(m, n, k, a, lda, b, ldb, c, ldc);
      return;
#endif
    default:
      if (packed)
        blocked_product<4, 6>(kernel_4x6, m, n, k, a, lda, b, ldb, c, ldc, threads);
      else
        sweep_product(m, n, k, a, lda, b, ldb, c, ldc);
  }
}

// dense_product on the threads that lay out large row files.
void dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                   double* c, int ldc) {
  dense_product(m, n, k, a, lda, b, ldb, c, ldc, row_threads());
}

// dense_product on whole matrices: C = A B with C resized to A.rows() x
// B.cols(). A.cols() must equal B.rows(), else the run ends with status 127.
// C may be A or B itself: the product is then formed aside and moved in.
void dense_product(const dmatrix& a, const dmatrix& b, dmatrix& c) {
  if (a.cols() != b.rows())
    input_failure("dense_product: A has " + std::to_string(a.cols()) + " columns but B has " +
                  std::to_string(b.rows()) + " rows");
  if (&c == &a || &c == &b) {
    dmatrix product;
    dense_product(a, b, product);
    c = std::move(product);
    return;
  }
  c.resize(a.rows(), b.cols());
  dense_product(a.rows(), b.cols(), a.cols(), a.data(), std::max(1, a.ld()), b.data(),
                std::max(1, b.ld()), c.data(), std::max(1, c.ld()));
}

}  // namespace kelmo

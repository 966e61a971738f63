#include "matfiles.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "allocation.h"
#include "numfmt.h"
#include "platform.h"
#include "unitfile.h"

namespace kelmo {

namespace {

// One value of a fixed-form layout in out[0..w).
inline void edit_value(double x, const RowLayout& layout, char* out) noexcept {
  switch (layout.form) {
    case 'E': numfmt::edit_e(x, layout.w, layout.d, out); break;
    case 'F': numfmt::edit_f(x, layout.w, layout.d, out); break;
    default: numfmt::edit_i(static_cast<long long>(x), layout.w, out); break;
  }
}

}  // namespace

void wrrow(Unit u, const double* v, int n, std::ptrdiff_t stride, const RowLayout& layout) {
  detail::UnitFile& f = detail::unit_for(u);
  f.begin_write(u, kFormattedWrite);
  const std::size_t w = static_cast<std::size_t>(layout.w);
  const std::size_t b = static_cast<std::size_t>(layout.blanks);
  const int per_record = layout.repeat > 0 ? layout.repeat : n;
  int in_record = 0;
  for (int j = 0; j < n; ++j) {
    // Each value but the last of a record is followed by its blanks.
    bool last_of_record = (j == n - 1) || (in_record + 1 == per_record);
    char* p = f.reserve(w + b, u, kFormattedWrite);
    edit_value(v[j * stride], layout, p);
    std::size_t len = w;
    if (!last_of_record) {
      for (std::size_t k = 0; k < b; ++k) p[w + k] = ' ';
      len += b;
    }
    f.out_len += len;
    if (last_of_record) {
      f.end_record(u, kFormattedWrite);
      in_record = 0;
    } else {
      ++in_record;
    }
  }
  // A row of no values is one empty record.
  if (n <= 0) f.end_record(u, kFormattedWrite);
  f.end_statement(u, kFormattedWrite);
}

void wrmatf(Unit u, const dmatrix& m, int rows, int cols, const RowLayout& layout) {
  const RowSource source{u, m.data(), m.ld(), cols, layout};
  wrrows({&source, 1}, rows);
}

void wrmatl(Unit u, const dmatrix& m, int rows, int cols) {
  for (int i = 1; i <= rows; ++i) ldwrite(u, ConstStrided{m.data() + (i - 1), cols, m.ld()});
}

void rdmatl(Unit u, dmatrix& m, int n) {
  for (int i = 1; i <= n; ++i) ldread(u, Strided{m.data() + (i - 1), n, m.ld()});
}

// ---- Large row files, formatted by several threads ---------------------------
//
// The rows are cut into blocks. Worker threads lay out whole blocks into
// slots of a ring of text buffers, going down each column of the block, so
// that the column-major matrix is read in its own order; the calling thread
// takes the blocks in order and copies each statement's text into its unit
// with the reservations of the plain statement (a flush wherever that
// statement would flush), then ends its records and the statement. With
// one thread the caller lays out each block before it copies it out.
// A write failure is therefore met by the calling thread at the same
// statement and record, and ends the run there while the workers are still
// busy.

int row_threads() {
  static const int threads = [] {
    if (const char* env = std::getenv("KELMO_THREADS")) {
      int v = 0;
      const char* end = env + std::strlen(env);
      if (auto r = std::from_chars(env, end, v); r.ec == std::errc() && r.ptr == end && v > 0)
        return std::min(v, 64);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 4u));
  }();
  return threads;
}

namespace {

// Below this many values a write is made of the plain statements.
constexpr long long kBlockedValues = 1 << 16;
// A block holds at least this many rows (a cache line of a column) and
// about this many bytes of text.
constexpr int kMinBlockRows = 8;
constexpr int kMaxBlockRows = 256;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Runs format(k, text) for blocks k = 0..blocks-1 on `workers` threads and
// emit(k, text) on the calling thread, in order of k, through a ring of
// text buffers of `slot_bytes` each, set up once by prepare(text). Block k
// goes to slot k mod S, which a worker fills once the caller has emitted
// block k - S from it. With no workers, or when no worker thread can be
// started, the caller lays out and emits each block in turn. Returns false,
// having done nothing, when there is no memory for the ring: the caller then
// makes the plain statements, which need none.
template <class Prepare, class Format, class Emit>
bool run_ordered(long blocks, std::size_t slot_bytes, int workers, Prepare&& prepare, Format&& format,
                 Emit&& emit) {
  const long nslots = workers > 0 ? std::max(2L, 2L * workers) : 1;
  const auto slots = static_cast<std::size_t>(nslots);
  std::vector<std::unique_ptr<char[]>> text;
  try {
    text.resize(slots);
    for (auto& t : text) t = std::make_unique_for_overwrite<char[]>(slot_bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (auto& t : text) prepare(t.get());
  auto alone = [&] {
    for (long k = 0; k < blocks; ++k) {
      format(k, text[0].get());
      emit(k, text[0].get());
    }
  };
  if (workers <= 0) {
    alone();
    return true;
  }

  std::mutex mu;
  std::condition_variable filled;  // the caller waits for a block
  std::condition_variable freed;   // the workers wait for a slot
  std::vector<long> ready;    // block complete in each slot
  std::vector<long> emitted;  // block last emitted from it
  assign_or_report(ready, slots, -1L);
  assign_or_report(emitted, slots, 0L);
  for (long s = 0; s < nslots; ++s) emitted[static_cast<std::size_t>(s)] = s - nslots;
  long next = 0;          // next block for a worker
  bool abandoned = false;  // the caller left with an exception

  const platform::FpHandoff fp;
  std::vector<platform::FpRaised> raised;
  assign_or_report(raised, static_cast<std::size_t>(workers), platform::FpRaised{});
  auto work = [&](int id) {
    fp.enter();
    for (;;) {
      long k;
      std::size_t slot;
      {
        std::unique_lock lock(mu);
        if (next >= blocks) break;
        k = next++;
        slot = static_cast<std::size_t>(k % nslots);
        freed.wait(lock, [&] { return abandoned || emitted[slot] == k - nslots; });
        if (abandoned) break;
      }
      format(k, text[slot].get());
      {
        std::lock_guard lock(mu);
        ready[slot] = k;
      }
      filled.notify_one();
    }
    raised[static_cast<std::size_t>(id)] = platform::FpHandoff::raised();
  };
  std::vector<std::thread> pool;
  allocate_or_report(bytes_of(static_cast<std::size_t>(workers), sizeof(std::thread)),
                     [&] { pool.reserve(static_cast<std::size_t>(workers)); });
  for (int id = 0; id < workers; ++id) {
    // A thread that cannot be started (no memory for its stack or its
    // state, or a process limit): go on with the threads there are.
    try {
      pool.emplace_back(work, id);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (pool.empty()) {
    alone();  // no thread could be started
    return true;
  }
  try {
    for (long k = 0; k < blocks; ++k) {
      const auto slot = static_cast<std::size_t>(k % nslots);
      {
        std::unique_lock lock(mu);
        filled.wait(lock, [&] { return ready[slot] == k; });
      }
      emit(k, text[slot].get());
      {
        std::lock_guard lock(mu);
        emitted[slot] = k;
      }
      freed.notify_all();
    }
  } catch (...) {
    // A failure report that hands control back instead of ending the
    // process (the fuzz builds): the workers stop before the ring goes.
    {
      std::lock_guard lock(mu);
      abandoned = true;
    }
    freed.notify_all();
    for (std::thread& t : pool) t.join();
    throw;
  }
  for (std::thread& t : pool) t.join();
  for (const platform::FpRaised& r : raised) platform::FpHandoff::merge(r);
  return true;
}

// Worker threads for `threads` laying out threads: with one, the caller
// lays out the blocks itself.
int workers_for(int threads) { return threads > 1 ? threads : 0; }

// Fields of up to this width take a copy of the field of +0.0 for a zero.
constexpr std::size_t kZeroFieldRoom = 64;

// Whether x is +0.0 (not -0.0, whose layouts differ).
inline bool is_plus_zero(double x) noexcept { return std::bit_cast<std::uint64_t>(x) == 0; }

// Rows per block for rows of `row_bytes` of text in all.
int block_rows(std::size_t row_bytes, int rows) {
  const std::size_t by_size = kBlockBytes / std::max<std::size_t>(row_bytes, 1);
  const int n = static_cast<int>(std::clamp<std::size_t>(by_size, kMinBlockRows, kMaxBlockRows));
  return std::max(1, std::min(n, rows));
}

// Copies the n fields of one wrrow statement, laid out at a stride of w + b
// characters in `text`, into unit u exactly as wrrow writes them.
void emit_row(const Unit& u, const char* text, int n, const RowLayout& layout) {
  detail::UnitFile& f = detail::unit_for(u);
  f.begin_write(u, kFormattedWrite);
  if (n <= 0) {
    f.end_record(u, kFormattedWrite);
    f.end_statement(u, kFormattedWrite);
    return;
  }
  const std::size_t w = static_cast<std::size_t>(layout.w);
  const std::size_t b = static_cast<std::size_t>(layout.blanks);
  const std::size_t field = w + b;
  const int per_record = layout.repeat > 0 ? layout.repeat : n;
  for (int j = 0; j < n;) {
    const int record_end = n - j > per_record ? j + per_record : n;
    while (j < record_end) {
      // wrrow reserves w + b characters before each value: as many values
      // as the buffer takes that way go in at once, and a value that does
      // not fit makes the same flush as there.
      std::size_t fit = (f.out_cap - f.out_len) / field;
      if (fit == 0) {
        (void)f.reserve(field, u, kFormattedWrite);
        fit = (f.out_cap - f.out_len) / field;
      }
      const int m = static_cast<int>(std::min<std::size_t>(fit, static_cast<std::size_t>(record_end - j)));
      std::size_t bytes = static_cast<std::size_t>(m) * field;
      if (j + m == record_end) bytes -= b;  // no blanks after a record's last value
      f.append(text + static_cast<std::size_t>(j) * field, bytes, u, kFormattedWrite);
      j += m;
    }
    f.end_record(u, kFormattedWrite);
  }
  f.end_statement(u, kFormattedWrite);
}

}  // namespace

void wrrows(std::span<const RowSource> sources, int rows, int threads) {
  if (rows <= 0 || sources.empty()) return;
  long long values = 0;
  std::size_t row_bytes = 0;  // text of one row of every source
  for (const RowSource& s : sources) {
    values += static_cast<long long>(rows) * std::max(s.cols, 0);
    row_bytes += static_cast<std::size_t>(std::max(s.cols, 0)) * static_cast<std::size_t>(s.layout.w + s.layout.blanks);
  }
  auto one_thread = [&] {
    for (int i = 1; i <= rows; ++i)
      for (const RowSource& s : sources) wrrow(s.u, s.a + (i - 1), s.cols, s.ld, s.layout);
  };
  if (values < kBlockedValues) {
    one_thread();
    return;
  }

  const int brows = block_rows(row_bytes, rows);
  const long blocks = (rows + brows - 1) / brows;
  // Text of a block: for each source, brows rows of cols fields each.
  std::vector<std::size_t> offset;
  assign_or_report(offset, sources.size(), std::size_t{0});
  std::size_t slot_bytes = 0;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    offset[s] = slot_bytes;
    slot_bytes += static_cast<std::size_t>(brows) * static_cast<std::size_t>(std::max(sources[s].cols, 0)) *
                  static_cast<std::size_t>(sources[s].layout.w + sources[s].layout.blanks);
  }
  slot_bytes = std::max<std::size_t>(slot_bytes, 1);

  // Blanks everywhere once: the fields are written over them and the
  // blanks after each field stay.
  auto prepare = [&](char* text) { std::memset(text, ' ', slot_bytes); };
  auto format = [&](long k, char* text) {
    const int r0 = static_cast<int>(k) * brows;
    const int nr = std::min(brows, rows - r0);
    for (std::size_t s = 0; s < sources.size(); ++s) {
      const RowSource& src = sources[s];
      const std::size_t field = static_cast<std::size_t>(src.layout.w + src.layout.blanks);
      const std::size_t row_len = static_cast<std::size_t>(std::max(src.cols, 0)) * field;
      char* base = text + offset[s];
      // Most values of the large matrices are zero: the field of +0.0 is
      // laid out once and copied.
      char zero[kZeroFieldRoom];
      const std::size_t w = static_cast<std::size_t>(src.layout.w);
      const bool copy_zero = w <= sizeof zero;
      if (copy_zero) edit_value(0.0, src.layout, zero);
      for (int j = 0; j < src.cols; ++j) {
        const double* col = src.a + static_cast<std::ptrdiff_t>(j) * src.ld + r0;
        char* out = base + static_cast<std::size_t>(j) * field;
        for (int r = 0; r < nr; ++r) {
          char* o = out + static_cast<std::size_t>(r) * row_len;
          if (copy_zero && is_plus_zero(col[r]))
            std::memcpy(o, zero, w);
          else
            edit_value(col[r], src.layout, o);
        }
      }
    }
  };
  auto emit = [&](long k, const char* text) {
    const int r0 = static_cast<int>(k) * brows;
    const int nr = std::min(brows, rows - r0);
    for (int r = 0; r < nr; ++r)
      for (std::size_t s = 0; s < sources.size(); ++s) {
        const RowSource& src = sources[s];
        const std::size_t row_len = static_cast<std::size_t>(std::max(src.cols, 0)) *
                                    static_cast<std::size_t>(src.layout.w + src.layout.blanks);
        emit_row(src.u, text + offset[s] + static_cast<std::size_t>(r) * row_len, src.cols, src.layout);
      }
  };
  if (!run_ordered(blocks, slot_bytes, workers_for(threads), prepare, format, emit)) one_thread();
}

void ldwrite_each(Unit u, const double* a, std::ptrdiff_t lda, int rows, int cols, int threads) {
  if (rows <= 0 || cols <= 0) return;
  const long long values = static_cast<long long>(rows) * cols;
  auto one_thread = [&] {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) ldwrite(u, a[i + static_cast<std::ptrdiff_t>(j) * lda]);
  };
  if (values < kBlockedValues) {
    one_thread();
    return;
  }

  // Each statement is one record: a blank and the double's 25 characters.
  constexpr std::size_t kField = 1 + numfmt::kListDoubleWidth;
  const std::size_t row_len = static_cast<std::size_t>(cols) * kField;
  const int brows = block_rows(row_len, rows);
  const long blocks = (rows + brows - 1) / brows;
  const std::size_t slot_bytes = static_cast<std::size_t>(brows) * row_len;

  auto prepare = [&](char* text) { std::memset(text, ' ', slot_bytes); };
  auto format = [&](long k, char* text) {
    const int r0 = static_cast<int>(k) * brows;
    const int nr = std::min(brows, rows - r0);
    // The layout of +0.0, laid out once and copied for the many zeros.
    char zero[numfmt::kListDoubleWidth];
    numfmt::list_double(0.0, zero);
    for (int j = 0; j < cols; ++j) {
      const double* col = a + static_cast<std::ptrdiff_t>(j) * lda + r0;
      char* out = text + static_cast<std::size_t>(j) * kField + 1;
      for (int r = 0; r < nr; ++r) {
        char* o = out + static_cast<std::size_t>(r) * row_len;
        if (is_plus_zero(col[r]))
          std::memcpy(o, zero, sizeof zero);
        else
          numfmt::list_double(col[r], o);
      }
    }
  };
  auto emit = [&](long k, const char* text) {
    const int r0 = static_cast<int>(k) * brows;
    const int nr = std::min(brows, rows - r0);
    detail::UnitFile& f = detail::unit_for(u);
    const char* p = text;
    constexpr std::size_t kRecord = kField + 2;  // with CR LF
    for (long long v = 0, n = static_cast<long long>(nr) * cols; v < n; ++v, p += kField) {
      f.begin_write(u, kListWrite);
      // The statements that a file's buffer takes without a flush (each
      // ends with less than kFlushAt bytes held, within the buffer) are
      // laid in at once: the same bytes and record count as one by one.
      if (!f.console && f.out_cap >= detail::UnitFile::kFlushAt && f.out_len + kRecord < detail::UnitFile::kFlushAt) {
        const long long m = std::min(static_cast<long long>((detail::UnitFile::kFlushAt - 1 - f.out_len) / kRecord), n - v);
        char* out = f.out.get() + f.out_len;
        for (long long i = 0; i < m; ++i, p += kField, out += kRecord) {
          std::memcpy(out, p, kField);
          out[kField] = '\r';
          out[kField + 1] = '\n';
        }
        f.out_len += static_cast<std::size_t>(m) * kRecord;
        f.records += static_cast<long>(m);
        v += m;
        if (v == n) break;
      }
      // The statement of one value, as ldwrite makes it.
      f.append(p, kField, u, kListWrite);
      f.end_record(u, kListWrite);
      f.end_statement(u, kListWrite);
    }
  };
  if (!run_ordered(blocks, slot_bytes, workers_for(threads), prepare, format, emit)) one_thread();
}

void ldread_each(Unit u, double* a, std::ptrdiff_t lda, int rows, int cols, long long skip, bool fresh) {
  if (rows <= 0 || cols <= 0) return;
  // 128 rows of a few thousand values: each column's part is stored in one
  // piece of a kilobyte, and the buffer stays a few megabytes.
  constexpr int kBlockRows = 128;
  const std::size_t n = static_cast<std::size_t>(cols);
  const int block_rows = std::min(rows, kBlockRows);
  std::vector<double> block;
  assign_or_report(block, static_cast<std::size_t>(block_rows) * n, 0.0);
  double dropped = 0.0;
  for (int i0 = 0; i0 < rows; i0 += block_rows) {
    const int nr = std::min(block_rows, rows - i0);
    if (fresh) {
      std::fill(block.begin(), block.end(), 0.0);
    } else {
      for (std::size_t j = 0; j < n; ++j)
        for (int r = 0; r < nr; ++r)
          block[static_cast<std::size_t>(r) * n + j] = a[i0 + r + static_cast<std::ptrdiff_t>(j) * lda];
    }
    for (int r = 0; r < nr; ++r) {
      ldread_each(u, std::span<double>(block.data() + static_cast<std::size_t>(r) * n, n));
      for (long long s = 0; s < skip; ++s) ldread(u, dropped);
    }
    for (std::size_t j = 0; j < n; ++j)
      for (int r = 0; r < nr; ++r)
        a[i0 + r + static_cast<std::ptrdiff_t>(j) * lda] = block[static_cast<std::size_t>(r) * n + j];
  }
}

}  // namespace kelmo

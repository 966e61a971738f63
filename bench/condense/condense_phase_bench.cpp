// The condensation phase on a generated model, its time split into parts and
// set against a floor measured in the same run.
//
// Each iteration builds a model in a scratch folder (a grid of G x G columns
// on every one of NS floors: NF = NS G^2 members, NOO = 3 NF), runs the
// front phases on it (path lists to the floors-first blocks) and then the
// phase's own condense(). The link wraps three of the calls condense()
// makes (see CMakeLists.txt: the linker's --wrap), so each part is timed
// where the phase itself runs it:
//   extinv         the exchange with the outside program: "$INV$" and
//                  "$MATTOINV$" written up to the start of the command,
//                  "$MATINV$" read after it;
//   run_command    the outside program qel itself (found along PATH);
//   dense_product  the products.
// The matrix files ("XM", "KM", "K-COND", "M-COND" at order NDOF, "$A$",
// "KM", "XM" at order NTT, "NDOF", with their opens, closes and the flush of
// the files left open at the normal end) are the rest of the phase, with the
// few statements that are neither (the copy into KC and MC, the releases,
// MD, the log entries).
//
// Side by side: the reference BLAS dgemm (OpenBLAS on one thread when
// installed) on the operands of each product, and the text floor: the same
// values formatted with std::to_chars into the same layouts (the same
// bytes), written to a fresh file with 1 MiB write(2) calls, read back with
// 1 MiB read(2) calls and parsed with std::from_chars. "floor, direction"
// counts each stream the way the phase moves it (a written file: format +
// write; "$MATINV$": read + parse); "floor, both ways" counts every stream
// written and read back. Each measured part starts after a sync(), with no
// written text waiting in the page cache. What the wrappers keep for the
// floor and the dgemm runs is left out of the phase's time.
//
// Every part is given as elapsed time and as the process's user and kernel
// time (all threads; qel's for the outside program). The table goes to
// standard error; the counters hold the totals.
// Arguments: floors, grid columns per side ({34, 7} gives NOO = 4998).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "condense.h"
#include "extinv.h"
#include "frame.h"
#include "phases.h"
#include "runlog.h"

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
#ifdef KELMO_BENCH_OPENBLAS
void openblas_set_num_threads(int n);
#endif
}

namespace {

using clock_type = std::chrono::steady_clock;

// Elapsed time and the processor time of the process in user and kernel
// mode, all threads (plus that of the children waited for, which is qel's),
// in seconds. The kernel time is mostly write(2) and read(2) copying text
// through the page cache; its speed varies with what else the machine does.
// The kernel splits user and kernel time by sampling at the scheduler tick:
// the split means something for parts of a second or more.
struct Secs {
  double wall = 0;
  double user = 0;
  double sys = 0;
  Secs& operator+=(const Secs& o) {
    wall += o.wall;
    user += o.user;
    sys += o.sys;
    return *this;
  }
  Secs& operator-=(const Secs& o) {
    wall -= o.wall;
    user -= o.user;
    sys -= o.sys;
    return *this;
  }
  friend Secs operator+(Secs a, const Secs& b) { return a += b; }
  friend Secs operator-(Secs a, const Secs& b) { return a -= b; }
};

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

struct Stamp {
  clock_type::time_point wall = clock_type::now();
  double user = 0;
  double sys = 0;
  Stamp() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    user = seconds_of(self.ru_utime) + seconds_of(children.ru_utime);
    sys = seconds_of(self.ru_stime) + seconds_of(children.ru_stime);
  }
};

Secs between(const Stamp& t0, const Stamp& t1) {
  return {std::chrono::duration<double>(t1.wall - t0.wall).count(), t1.user - t0.user, t1.sys - t0.sys};
}

Secs since(const Stamp& t0) { return between(t0, Stamp()); }

// ---- Scratch folder and working folder ---------------------------------------

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelmo-condense-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes `folder` the working folder and sends standard output (the phases'
// console lines and qel's) to a file there, for its lifetime.
class RunIn {
 public:
  explicit RunIn(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::fflush(stdout);
    saved_stdout_ = ::dup(1);
    const int fd = ::open((folder + "/console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    std::filesystem::current_path(folder);
  }
  ~RunIn() {
    kelmo::close_all_units();
    std::fflush(stdout);
    ::dup2(saved_stdout_, 1);
    ::close(saved_stdout_);
    std::filesystem::current_path(old_);
  }
  RunIn(const RunIn&) = delete;
  RunIn& operator=(const RunIn&) = delete;

 private:
  std::filesystem::path old_;
  int saved_stdout_ = -1;
};

// Writes a model of `floors` floors with a grid x grid column grid each into
// `folder`: one floor group, a ground record of 10 steps.
void write_model(const std::string& folder, int floors, int grid) {
  const auto frame = std::make_unique<kelmo::mkmodel::Frame>();
  kelmo::mkmodel::Options& opt = frame->opt;
  opt.floors = floors;
  opt.groups = 1;
  opt.grids.assign(1, kelmo::mkmodel::Grid{grid, grid});
  opt.nt = 10;
  opt.out = folder;
  opt.ktotal_form = kelmo::mkmodel::KtotalForm::shortest;
  std::string error;
  // build_frame starts the frame afresh, so it is handed a copy of the options.
  if (!kelmo::mkmodel::build_frame(kelmo::mkmodel::Options(opt), *frame, error)) {
    std::fprintf(stderr, "condense_phase_bench: %s\n", error.c_str());
    std::abort();
  }
  kelmo::mkmodel::write_model(*frame);
}

// Writes the model and runs the phases before the condensation.
void front_phases(const std::string& folder, int floors, int grid, kelmo::RunState& rs) {
  write_model(folder, floors, grid);
  kelmo::run_start();
  kelmo::newlog();
  kelmo::pathlists(rs, kelmo::RecordNaming::by_record_name);
  kelmo::rdmodel(rs);
  kelmo::lumpmass(rs);
  kelmo::shearred(rs);
  kelmo::flrstf(rs);
  kelmo::ffsplit(rs);
}

// ---- What the wrappers see ---------------------------------------------------------

kelmo::dmatrix copy_of(const kelmo::dmatrix& m) {
  kelmo::dmatrix c(m.rows(), m.cols());
  std::copy_n(m.data(), static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols()), c.data());
  return c;
}

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

struct ExchangeProbe {
  int n = 0;
  Secs write;    // from the call to the start of the outside program
  Secs outside;  // the outside program
  Secs read;     // from its end to the return
  // Kept for the floor: the matrix handed over, the inverse that came back,
  // and the sizes of the two files.
  kelmo::dmatrix given, inverse;
  std::uintmax_t out_bytes = 0, in_bytes = 0;
};

struct ProductProbe {
  int m = 0, n = 0, k = 0;
  Secs phase;  // dense_product
  Secs dgemm;  // the reference BLAS on the same operands
  double diff = 0;  // largest |difference| of the two results
};

// Filled by the wrappers while `active`; the phase's calls go straight
// through otherwise. `side` is the time the wrappers spend on their own
// copies and reference runs, left out of the phase's time.
struct Probe {
  bool active = false;
  std::vector<ExchangeProbe> exchanges;
  std::vector<ProductProbe> products;
  Stamp command_start, command_end;
  Secs side;

  Secs exchange() const {
    Secs t;
    for (const auto& e : exchanges) t += e.write + e.read;
    return t;
  }
  Secs outside() const {
    Secs t;
    for (const auto& e : exchanges) t += e.outside;
    return t;
  }
  Secs extinv_calls() const { return exchange() + outside(); }
  Secs phase_products() const {
    Secs t;
    for (const auto& p : products) t += p.phase;
    return t;
  }
  Secs dgemms() const {
    Secs t;
    for (const auto& p : products) t += p.dgemm;
    return t;
  }
};

// The one probe of the process: the wrappers have no other way to it.
Probe& probe() {
  static Probe p;
  return p;
}

}  // namespace

// ---- The wrapped calls (linked with --wrap) --------------------------------------

void real_extinv(kelmo::dmatrix& a, int n) __asm__("__real__ZN5kelmo6extinvERNS_7dmatrixEi");
void wrap_extinv(kelmo::dmatrix& a, int n) __asm__("__wrap__ZN5kelmo6extinvERNS_7dmatrixEi");
int real_run_command(std::string_view command) __asm__(
    "__real__ZN5kelmo8platform11run_commandESt17basic_string_viewIcSt11char_traitsIcEE");
int wrap_run_command(std::string_view command) __asm__(
    "__wrap__ZN5kelmo8platform11run_commandESt17basic_string_viewIcSt11char_traitsIcEE");
void real_dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb, double* c,
                        int ldc) __asm__("__real__ZN5kelmo13dense_productEiiiPKdiS1_iPdi");
void wrap_dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb, double* c,
                        int ldc) __asm__("__wrap__ZN5kelmo13dense_productEiiiPKdiS1_iPdi");

void wrap_extinv(kelmo::dmatrix& a, int n) {
  Probe& p = probe();
  if (!p.active) return real_extinv(a, n);
  const Stamp s0;
  ExchangeProbe& e = p.exchanges.emplace_back();
  e.n = n;
  e.given = copy_of(a);
  const Stamp t0;
  p.side += between(s0, t0);
  p.command_start = p.command_end = Stamp();
  real_extinv(a, n);
  const Stamp t1;
  e.write = between(t0, p.command_start);
  e.outside = between(p.command_start, p.command_end);
  e.read = between(p.command_end, t1);
  e.inverse = copy_of(a);
  e.out_bytes = size_of(kelmo::kExchangeInput);
  e.in_bytes = size_of(kelmo::kExchangeOutput);
  p.side += since(t1);
}

int wrap_run_command(std::string_view command) {
  Probe& p = probe();
  p.command_start = Stamp();
  const int status = real_run_command(command);
  p.command_end = Stamp();
  return status;
}

void wrap_dense_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb, double* c,
                        int ldc) {
  Probe& p = probe();
  if (!p.active) return real_dense_product(m, n, k, a, lda, b, ldb, c, ldc);
  ProductProbe& q = p.products.emplace_back();
  q.m = m;
  q.n = n;
  q.k = k;
  const Stamp t0;
  real_dense_product(m, n, k, a, lda, b, ldb, c, ldc);
  const Stamp t1;
  q.phase = between(t0, t1);
  // The reference on the same operands, into a buffer of its own.
  std::vector<double> r(static_cast<std::size_t>(std::max(m, 0)) * static_cast<std::size_t>(std::max(n, 0)));
  const double one = 1.0, zero = 0.0;
  const int ldr = std::max(1, m);
  const Stamp r0;
  if (m > 0 && n > 0) dgemm_("N", "N", &m, &n, &k, &one, a, &lda, b, &ldb, &zero, r.data(), &ldr, 1, 1);
  q.dgemm = since(r0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i)
      q.diff = std::max(q.diff, std::fabs(r[i + static_cast<std::size_t>(j) * ldr] -
                                          c[i + static_cast<std::ptrdiff_t>(j) * ldc]));
  p.side += since(t1);
}

namespace {

// ---- The text floor ----------------------------------------------------------------

// A text layout: each record is `lead` blanks, then up to `per_record` values
// right-adjusted in `width` characters (0: as to_chars gives them) with
// `blanks` blanks between them, then CR LF; values in scientific form with
// `precision` digits after the point.
struct TextLayout {
  int lead;
  int width;
  int blanks;
  int per_record;
  int precision;
};

struct TextCost {
  Secs format, write, read, parse;
  std::uint64_t bytes = 0, values = 0;

  TextCost& operator+=(const TextCost& o) {
    format += o.format;
    write += o.write;
    read += o.read;
    parse += o.parse;
    bytes += o.bytes;
    values += o.values;
    return *this;
  }
  Secs written() const { return format + write; }
  Secs read_back() const { return read + parse; }
};

constexpr std::size_t kChunk = std::size_t{1} << 20;

void write_chunk(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) std::abort();
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Formats the values into the layout and writes them to a new file `path`
// with large write(2) calls: the format and write times.
void floor_write(const std::string& path, std::span<const double> v, const TextLayout& lay,
                 TextCost& cost) {
  const auto buf = std::make_unique_for_overwrite<char[]>(kChunk + 4096);
  Stamp t0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  cost.write += since(t0);
  const std::size_t per = static_cast<std::size_t>(lay.per_record);
  const std::size_t w = static_cast<std::size_t>(lay.width);
  std::size_t len = 0;
  t0 = Stamp();
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::size_t col = i % per;
    char* p = buf.get() + len;
    if (col == 0)
      for (int k = 0; k < lay.lead; ++k) *p++ = ' ';
    if (w == 0) {
      p = std::to_chars(p, p + 32, v[i], std::chars_format::scientific, lay.precision).ptr;
    } else {
      char tmp[32];
      const char* e = std::to_chars(tmp, tmp + sizeof tmp, v[i], std::chars_format::scientific,
                                    lay.precision).ptr;
      const std::size_t n = static_cast<std::size_t>(e - tmp);
      std::memset(p, ' ', w - n);
      std::memcpy(p + (w - n), tmp, n);
      p += w;
    }
    if (col + 1 == per || i + 1 == v.size()) {
      *p++ = '\r';
      *p++ = '\n';
    } else {
      for (int k = 0; k < lay.blanks; ++k) *p++ = ' ';
    }
    len = static_cast<std::size_t>(p - buf.get());
    if (len >= kChunk) {
      cost.format += since(t0);
      t0 = Stamp();
      write_chunk(fd, buf.get(), len);
      cost.write += since(t0);
      cost.bytes += len;
      len = 0;
      t0 = Stamp();
    }
  }
  cost.format += since(t0);
  t0 = Stamp();
  write_chunk(fd, buf.get(), len);
  ::close(fd);
  cost.write += since(t0);
  cost.bytes += len;
  cost.values += v.size();
}

// Reads `path` with large read(2) calls and parses every value with
// from_chars: the read and parse times. Returns the sum of the values.
double floor_read(const std::string& path, TextCost& cost, std::uint64_t& count) {
  const auto buf = std::make_unique_for_overwrite<char[]>(2 * kChunk);
  Stamp t0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  cost.read += since(t0);
  std::size_t have = 0;  // bytes carried over from the last chunk
  double sum = 0;
  for (;;) {
    t0 = Stamp();
    const ssize_t r = ::read(fd, buf.get() + have, kChunk);
    cost.read += since(t0);
    if (r < 0) std::abort();
    const bool eof = r == 0;
    const char* p = buf.get();
    const char* end = buf.get() + have + static_cast<std::size_t>(r);
    // Parse up to the last line end; the rest waits for the next chunk.
    const char* stop = end;
    if (!eof)
      while (stop > p && stop[-1] != '\n') --stop;
    t0 = Stamp();
    while (p < stop) {
      while (p < stop && (*p == ' ' || *p == '\r' || *p == '\n')) ++p;
      if (p == stop) break;
      double x;
      const auto res = std::from_chars(p, stop, x);
      if (res.ec != std::errc()) std::abort();
      sum += x;
      ++count;
      p = res.ptr;
    }
    cost.parse += since(t0);
    if (eof) break;
    have = static_cast<std::size_t>(end - stop);
    std::memmove(buf.get(), stop, have);
  }
  ::close(fd);
  return sum;
}

// One stream of the floor: written to a new file of the folder, then read
// back. The files stay until the whole floor is taken, as the phase's files
// stay (the page cache holds as much written text as in the phase).
TextCost floor_stream(const std::string& folder, std::span<const double> v, const TextLayout& lay) {
  TextCost cost;
  int k = 0;
  std::string path;
  do path = folder + "/floor-" + std::to_string(++k) + ".txt";
  while (std::filesystem::exists(path));
  floor_write(path, v, lay, cost);
  std::uint64_t count = 0;
  benchmark::DoNotOptimize(floor_read(path, cost, count));
  if (count != v.size()) {
    std::fprintf(stderr, "condense_phase_bench: the floor read %llu values of %zu\n",
                 static_cast<unsigned long long>(count), v.size());
    std::abort();
  }
  return cost;
}

std::span<const double> all_of(const kelmo::dmatrix& m) {
  return {m.data(), static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols())};
}

constexpr TextLayout kFloorE14_7{0, 14, 5, 0, 6};  // per_record set per matrix
constexpr TextLayout kFloorE20_8{0, 20, 3, 0, 7};
constexpr TextLayout kFloorList{1, 25, 0, 1, 16};  // one ldwrite double per record
constexpr TextLayout kFloorQel{0, 0, 0, 1, 16};    // one value per record as qel writes it

std::vector<double> transposed(const kelmo::dmatrix& m) {
  std::vector<double> t(static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols()));
  for (int j = 0; j < m.cols(); ++j)
    for (int i = 0; i < m.rows(); ++i)
      t[static_cast<std::size_t>(i) * m.cols() + j] = m.data()[i + static_cast<std::size_t>(j) * m.ld()];
  return t;
}

TextLayout rows_of(TextLayout lay, int n) {
  lay.per_record = std::max(1, n);
  return lay;
}

struct FloorSplit {
  TextCost files;     // the matrix files (written by the phase)
  TextCost exch_out;  // "$MATTOINV$" (written by the phase)
  TextCost exch_in;   // "$MATINV$" (read by the phase)

  // Each stream the way the phase moves it.
  Secs files_floor() const { return files.written(); }
  Secs exchange_floor() const { return exch_out.written() + exch_in.read_back(); }
  Secs directed() const { return files_floor() + exchange_floor(); }
  Secs both_ways() const {
    return files.written() + files.read_back() + exch_out.written() + exch_out.read_back() +
           exch_in.written() + exch_in.read_back();
  }
};

// The floor of the phase's text on the matrices of the run state, the
// order-NDOF stiffness and mass as the phase found them (row order does not
// change the values a file holds), and the matrices that crossed in the two
// exchanges.
void floor_of_phase(const std::string& folder, const kelmo::RunState& rs, std::span<const double> stiffness,
                    std::span<const double> mass, const Probe& p, FloorSplit& f) {
  const int ndof = rs.NDOF, ntt = rs.NTT;
  // Order NDOF: "XM", "KM", "M-COND", "K-COND".
  f.files += floor_stream(folder, mass, rows_of(kFloorE14_7, ndof));
  f.files += floor_stream(folder, stiffness, rows_of(kFloorE20_8, ndof));
  f.files += floor_stream(folder, mass, rows_of(kFloorE14_7, ndof));
  f.files += floor_stream(folder, stiffness, rows_of(kFloorE20_8, ndof));
  // Order NTT: "$A$", "KM", "XM" twice; KC stands in for each (the same count
  // of values in the same layouts).
  f.files += floor_stream(folder, all_of(rs.KC), rows_of(kFloorE20_8, ntt));
  for (int k = 0; k < 3; ++k) f.files += floor_stream(folder, all_of(rs.KC), rows_of(kFloorE14_7, ntt));
  // The two exchanges: the matrices out, the inverses back.
  f.exch_out += floor_stream(folder, all_of(p.exchanges[0].given), kFloorList);
  f.exch_out += floor_stream(folder, all_of(p.exchanges[1].given), kFloorList);
  // "$MATINV$" holds the inverse row by row: the stream is its transpose in
  // column order, which makes the floor's file the same text as qel's.
  f.exch_in += floor_stream(folder, transposed(p.exchanges[0].inverse), kFloorQel);
  f.exch_in += floor_stream(folder, transposed(p.exchanges[1].inverse), kFloorQel);
}

void print_table(int ns, const kelmo::RunState& rs, const Probe& p, const Secs& total, const FloorSplit& f,
                 std::uintmax_t file_bytes) {
  auto gb = [](double bytes) { return bytes / 1e9; };
  const Secs outside = p.outside();
  const Secs files = total - p.extinv_calls() - p.phase_products();
  const Secs but_outside = total - outside;
  std::fprintf(stderr,
               "\ncondensation phase: NS = %d, NF = %d, NDOF = %d, NOO = %d, NTT = %d "
               "(seconds: elapsed, user, kernel; ratios of elapsed and of user time)\n"
               "%-46s %23s %23s %11s\n",
               ns, rs.NF, rs.NDOF, rs.NOO, rs.NTT, "part", "phase", "floor", "ratio");
  auto row = [](const char* name, const Secs& t, const Secs& floor) {
    std::fprintf(stderr, "%-46s %7.3f %7.3f %7.3f", name, t.wall, t.user, t.sys);
    if (floor.wall > 0)
      std::fprintf(stderr, " %7.3f %7.3f %7.3f %5.2f %5.2f\n", floor.wall, floor.user, floor.sys,
                   t.wall / floor.wall, floor.user > 0 ? t.user / floor.user : 0.0);
    else
      std::fprintf(stderr, "\n");
  };
  const Secs none;
  Secs written, read;
  for (const auto& e : p.exchanges) {
    written += e.write;
    read += e.read;
  }
  row("matrix files (and the other statements)", files, f.files_floor());
  row("exchange: $INV$, $MATTOINV$ written", written, f.exch_out.written());
  row("exchange: $MATINV$ read", read, f.exch_in.read_back());
  row("exchange, all", p.exchange(), f.exchange_floor());
  for (const auto& e : p.exchanges) {
    char name[64];
    std::snprintf(name, sizeof name, "outside inversion (qel), order %d", e.n);
    row(name, e.outside, none);
  }
  for (const auto& q : p.products) {
    char name[64];
    std::snprintf(name, sizeof name, "product %d x %d x %d (floor: dgemm)", q.m, q.n, q.k);
    row(name, q.phase, q.dgemm);
  }
  row("products, all (floor: dgemm)", p.phase_products(), p.dgemms());
  row("phase", total, none);
  row("all but outside inversion / floor, direction", but_outside, f.directed());
  row("all but outside inversion / floor, both ways", but_outside, f.both_ways());

  std::fprintf(stderr, "\n%-46s %7s %7s %7s %7s\n", "floor detail", "elapsed", "user", "kernel", "GB");
  auto detail = [](const char* name, const Secs& t, double bytes) {
    std::fprintf(stderr, "%-46s %7.3f %7.3f %7.3f %7.3f\n", name, t.wall, t.user, t.sys, bytes);
  };
  const double fb = gb(static_cast<double>(f.files.bytes));
  detail("files: to_chars", f.files.format, fb);
  detail("files: write(2)", f.files.write, fb);
  detail("files: read(2) back", f.files.read, fb);
  detail("files: from_chars back", f.files.parse, fb);
  detail("$MATTOINV$: to_chars", f.exch_out.format, gb(static_cast<double>(f.exch_out.bytes)));
  detail("$MATTOINV$: write(2)", f.exch_out.write, gb(static_cast<double>(f.exch_out.bytes)));
  detail("$MATINV$: read(2)", f.exch_in.read, gb(static_cast<double>(f.exch_in.bytes)));
  detail("$MATINV$: from_chars", f.exch_in.parse, gb(static_cast<double>(f.exch_in.bytes)));
  std::uintmax_t out_bytes = 0, in_bytes = 0;
  for (const auto& e : p.exchanges) {
    out_bytes += e.out_bytes;
    in_bytes += e.in_bytes;
  }
  std::fprintf(stderr, "bytes of the phase: matrix files %.3f GB, $MATTOINV$ %.3f GB, $MATINV$ %.3f GB\n",
               gb(static_cast<double>(file_bytes)), gb(static_cast<double>(out_bytes)),
               gb(static_cast<double>(in_bytes)));
  for (const auto& q : p.products) {
    const double flop = 2e-9 * q.m * static_cast<double>(q.n) * q.k;
    std::fprintf(stderr,
                 "product %d x %d x %d: dense_product %.2f GFLOPS, dgemm %.2f GFLOPS (%.2f of it); "
                 "largest |difference| %.3g\n",
                 q.m, q.n, q.k, flop / q.phase.wall, flop / q.dgemm.wall, q.dgemm.wall / q.phase.wall, q.diff);
  }
}

void BM_condense_phase(benchmark::State& state) {
#ifdef KELMO_BENCH_OPENBLAS
  openblas_set_num_threads(1);
#endif
  // qel is found along PATH, next to the programs of this build.
  const std::string bin = KELMO_BIN_DIR;
  if (!std::filesystem::exists(bin + "/qel")) {
    state.SkipWithError("qel is not built: build the target qel first");
    return;
  }
  const char* old_path = std::getenv("PATH");
  const std::string path = bin + ":" + (old_path ? old_path : "");
  setenv("PATH", path.c_str(), 1);
  unsetenv("COMSPEC");

  const int ns = static_cast<int>(state.range(0));
  const int grid = static_cast<int>(state.range(1));
  for (auto _ : state) {
    kelmo::RunState rs;
    FloorSplit f;
    Secs total;
    std::uintmax_t file_bytes = 0;
    Probe& p = probe();
    p = Probe();
    {
      ScratchFolder dir;
      RunIn in(dir.path());
      front_phases(dir.path(), ns, grid, rs);
      // condense releases STFMAT, and the lumped mass is held as its
      // diagonal: the floor takes the order-NDOF values from copies.
      const std::span<const double> stf = all_of(rs.STFMAT);
      const std::vector<double> stiffness(stf.begin(), stf.end());
      std::vector<double> mass(stiffness.size(), 0.0);
      for (int d = 1; d <= rs.NDOF; ++d)
        mass[static_cast<std::size_t>(d - 1) * static_cast<std::size_t>(rs.NDOF + 1)] = rs.XMMAT(d);
      // Each measured part starts with no written text waiting in the page cache.
      ::sync();
      p.active = true;
      const Stamp t0;
      kelmo::condense(rs);
      // The normal end flushes what "K-COND" and "M-COND" still hold.
      kelmo::close_all_units();
      total = since(t0) - p.side;
      p.active = false;

      // "XM" and "KM" at order NDOF took as many bytes as "M-COND" and
      // "K-COND"; "XM" was written twice at order NTT.
      auto bytes = [&](int record) { return size_of(std::string(kelmo::trim(rs.solpath(record)))); };
      file_bytes = 2 * (bytes(36) + bytes(37)) + bytes(5) + bytes(3) + 2 * bytes(2) + size_of("NDOF");

      const std::string floor_dir = dir.path() + "/floor";
      std::filesystem::create_directory(floor_dir);
      ::sync();
      floor_of_phase(floor_dir, rs, stiffness, mass, p, f);
    }
    state.SetIterationTime(total.wall);
    print_table(ns, rs, p, total, f, file_bytes);

    const Secs but_outside = total - p.outside();
    auto put = [&](const char* name, const Secs& t) {
      state.counters[std::string(name) + "_s"] = t.wall;
      state.counters[std::string(name) + "_user"] = t.user;
      state.counters[std::string(name) + "_sys"] = t.sys;
    };
    state.counters["NOO"] = rs.NOO;
    put("files", total - p.extinv_calls() - p.phase_products());
    put("exchange", p.exchange());
    put("outside", p.outside());
    put("products", p.phase_products());
    put("dgemm", p.dgemms());
    put("floor", f.directed());
    state.counters["ratio_dir"] = but_outside.wall / f.directed().wall;
    state.counters["ratio_dir_user"] = but_outside.user / f.directed().user;
    state.counters["ratio_both"] = but_outside.wall / f.both_ways().wall;
    state.counters["dgemm_speed_share"] = p.dgemms().wall / p.phase_products().wall;
  }
}

BENCHMARK(BM_condense_phase)
    ->ArgNames({"floors", "grid"})
    ->Args({4, 3})
    ->Args({34, 7})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

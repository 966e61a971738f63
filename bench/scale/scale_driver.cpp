// Scale benchmark driver: runs the phases of Kelmo2-2 or Kelmo3 in the current
// folder, in the order and with the calls of their main programs (the steps
// of model_steps called one by one), with a timer around each phase, and
// measures beside them the floor of the text work that each phase has to do.
//
//   scale_driver kelmo2-2|kelmo3 --report FILE --scratch DIR
//
// The run itself is the program's: the same files, log entries, console
// lines and end-of-run lines (the stop lines of Kelmo3 included), so its
// outputs can be compared byte for byte with those of the program. The
// report goes to FILE only.
//
// Per phase the report shows:
//   time     wall-clock time of the phase;
//   qel      wall-clock time of the outside inversion program started in the
//            phase, from the lines that bench/scale/comspec.sh (COMSPEC)
//            appends to KELMO_SCALE_CHILDLOG; "damping" the same for the
//            damping program of Kelmo2-2;
//   own      time less qel (the damping program's time stays in);
//   floor    the text work of the phase's large streams done with the
//            standard conversions (see "The floor" below): laid out with
//            std::to_chars and written on the programs' number of threads,
//            read back and converted with std::from_chars on one thread;
//            each stream the best of three measurements;
//   x floor  own / floor;
//   written, read: bytes from /proc/thread-self/io (wchar, rchar) over the
//            phase: the main thread's, which makes every read and write of
//            the programs (the workers only lay out text); a process's own
//            counts would take in the outside programs it has waited for;
//   fl.wr, fl.rd: the bytes of the floor's streams (the files of under a
//            megabyte are left out of it);
//   formatted, parsed: number values in the floor's streams.
//
// The floor lays out the run's own values where the run still holds them
// (samples of STFMAT and of the node-order lumped mass, zeros included,
// taken after the model input for "KM", "K-COND", "XM", "M-COND" and the KOO
// exchange, KC, MTT, MC, MD, AM, the histories, the damping
// matrix and the effective inverse); the inverse of KOO, which the run no
// longer holds, is stood in for by dense random values of full precision.
// "KTOTAL" and the member files are read from the model itself.
//
// The report ends with a SUMMARY line for bench/scale/run.sh, which also
// holds the start of the first phase and the end of the last on the
// monotonic clock and the time spent measuring the floor, so that the
// driver's phases can be placed in its process's wall time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "condense.h"
#include "damping_parameters.h"
#include "handoff_damping.h"
#include "matfiles.h"
#include "phases.h"
#include "records.h"
#include "runlog.h"
#include "runstate.h"
#include "teigen.h"
#include "thist.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- Bytes through read(2) and write(2), from /proc/thread-self/io -------

struct IoCounts {
  std::uint64_t rchar = 0;
  std::uint64_t wchar = 0;
};

IoCounts io_counts() {
  IoCounts c;
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return c;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return c;
  buf[n] = '\0';
  auto field = [&](const char* key) -> std::uint64_t {
    const char* p = std::strstr(buf, key);
    if (p == nullptr) return 0;
    p += std::strlen(key);
    while (*p == ' ') ++p;
    std::uint64_t v = 0;
    std::from_chars(p, buf + n, v);
    return v;
  };
  c.rchar = field("rchar:");
  c.wchar = field("wchar:");
  return c;
}

// ---- Outside programs, from the command processor's log -------------------

struct ChildTimes {
  double qel = 0.0;
  double damping = 0.0;
  int qel_runs = 0;
};

// Reads the lines appended to the child log since the last call.
class ChildLog {
 public:
  // Lines already in the log (an earlier program's) are not this run's.
  explicit ChildLog(std::string path) : path_(std::move(path)) {
    if (std::FILE* f = path_.empty() ? nullptr : std::fopen(path_.c_str(), "r")) {
      std::fseek(f, 0, SEEK_END);
      offset_ = std::ftell(f);
      std::fclose(f);
    }
  }
  ChildTimes take() {
    ChildTimes t;
    if (path_.empty()) return t;
    std::FILE* f = std::fopen(path_.c_str(), "r");
    if (f == nullptr) return t;
    std::fseek(f, offset_, SEEK_SET);
    char name[64];
    long long ns = 0;
    // "<name> <wall ns> ..." (bench/scale/timed_run's line); the rest of
    // the line is not needed here.
    while (std::fscanf(f, "%63s %lld%*[^\n]", name, &ns) == 2) {
      const double s = static_cast<double>(ns) * 1e-9;
      if (std::string_view(name) == "qel") {
        t.qel += s;
        ++t.qel_runs;
      } else {
        t.damping += s;
      }
    }
    offset_ = std::ftell(f);
    std::fclose(f);
    return t;
  }

 private:
  std::string path_;
  long offset_ = 0;
};

// ---- The floor ---------------------------------------------------------------
//
// The floor of a phase is the text work of its large streams done with the
// standard conversions: every stream that the phase writes is laid out at
// its own layout (the same values where the run still holds them, the same
// digits, widths, blanks and record ends, so the same bytes) with
// std::to_chars by as many threads as the programs lay out large row files
// with, each thread writing its blocks with pwrite at their place in a
// scratch file; every stream that the phase reads is read back with read(2)
// in 1 MiB calls and its numbers converted with std::from_chars on one
// thread, as the programs read. Only the programs' own streams count: the
// outside inversion program's reading and writing of the exchange files is
// its own time (qel) and is left out of both sides.

// A stream's text layout: the values of a statement (a matrix row) go into
// records of at most per_record values; a record begins with `lead` blanks,
// holds the value fields of w characters separated by `sep` blanks, has
// `trail` blanks after its last value when the statement goes on in the
// next record, and ends with CR LF.
struct TextLayout {
  char form;  // 'L' the 25-character list layout of a double, 'E' Ew.d, 'F' Fw.d
  int w;
  int d;
  int lead;
  int sep;
  int trail;
  long long per_record;
  const char* name;
};
constexpr long long kWholeRow = 5000000;
// ldwrite of one value per statement (the exchange files, "KTOTAL").
constexpr TextLayout kEachLayout{'L', 25, 0, 1, 1, 0, 1, "list, a value a record"};
// wrmatl rows: three values in a record of 79 characters.
constexpr TextLayout kListRowLayout{'L', 25, 0, 1, 1, 1, 3, "list rows"};
constexpr TextLayout kE14_7Layout{'E', 14, 7, 0, 5, 0, kWholeRow, "E14.7"};
constexpr TextLayout kE20_8Layout{'E', 20, 8, 0, 3, 0, kWholeRow, "E20.8"};
constexpr TextLayout kE21_6Layout{'E', 21, 6, 0, 2, 0, kWholeRow, "E21.6"};
constexpr TextLayout kF12_6Layout{'F', 12, 6, 0, 1, 0, kWholeRow, "F12.6"};
constexpr TextLayout kE20_5Layout{'E', 20, 5, 0, 0, 0, 1000, "E20.5"};

// rows statements of cols values each; value (i, j) is sample[(i cols + j)
// mod size]. A stream read from an existing file (`file`) is that file.
struct Stream {
  TextLayout layout;
  long long rows;
  long long cols;
  std::span<const double> sample;
  std::string file;

  long long values() const { return rows * cols; }
  std::uint64_t row_bytes() const {
    const long long k = layout.per_record;
    const long long records = cols <= 0 ? 1 : (cols + k - 1) / k;
    return static_cast<std::uint64_t>(records * (layout.lead + 2) + cols * layout.w +
                                      std::max(0LL, cols - records) * layout.sep +
                                      (records - 1) * layout.trail);
  }
  std::uint64_t bytes() const {
    if (!file.empty()) {
      struct stat st {};
      return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    return static_cast<std::uint64_t>(rows) * row_bytes();
  }
};

// What a phase writes and reads as text.
struct PhaseText {
  std::vector<Stream> written;
  std::vector<Stream> read;
  long long values_formatted() const {
    long long n = 0;
    for (const auto& s : written) n += s.values();
    return n;
  }
  long long values_parsed() const {
    long long n = 0;
    for (const auto& s : read) n += s.values();
    return n;
  }
  std::uint64_t bytes_written() const {
    std::uint64_t n = 0;
    for (const auto& s : written) n += s.bytes();
    return n;
  }
  std::uint64_t bytes_read() const {
    std::uint64_t n = 0;
    for (const auto& s : read) n += s.bytes();
    return n;
  }
};

struct FloorTimes {
  double write = 0.0;  // laying out and writing
  double read = 0.0;   // reading and converting
  double total() const { return write + read; }
};

// Exactly representable powers of ten: the digits before the point of the
// fixed list form.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// One value in its field of layout.w characters at out, right-adjusted.
inline void put_value(double v, const TextLayout& l, char* out) {
  char text[48];
  char* end;
  int w = l.w;
  switch (l.form) {
    case 'E': end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, l.d - 1).ptr; break;
    case 'F': end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, l.d).ptr; break;
    default: {
      // 16 significant digits in fixed form for zero and 0.1 <= |v| < 1e16,
      // right-adjusted in 20 with 5 blanks behind; else 17 digits with an
      // exponent in 25.
      const double a = std::fabs(v);
      if (a == 0.0 || (a >= 0.1 && a < 1e16)) {
        int e = 0;
        while (e < 16 && a >= kPow10[e]) ++e;
        end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, a == 0.0 ? 15 : 16 - e).ptr;
        std::memset(out + 20, ' ', 5);
        w = 20;
      } else {
        end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 16).ptr;
      }
      break;
    }
  }
  const int n = static_cast<int>(end - text);
  const int pad = w > n ? w - n : 0;
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, text, static_cast<std::size_t>(std::min(n, w)));
}

// Statement (row) i of the stream at out; returns the end.
char* put_row(const Stream& s, long long i, char* out) {
  const TextLayout& l = s.layout;
  const std::size_t size = s.sample.size();
  std::size_t k = static_cast<std::size_t>((i * s.cols) % static_cast<long long>(size));
  long long in_record = 0;
  for (long long j = 0; j < s.cols; ++j) {
    if (in_record == 0) {
      std::memset(out, ' ', static_cast<std::size_t>(l.lead));
      out += l.lead;
    } else {
      std::memset(out, ' ', static_cast<std::size_t>(l.sep));
      out += l.sep;
    }
    put_value(s.sample[k], l, out);
    out += l.w;
    if (++k == size) k = 0;
    if (++in_record == l.per_record || j + 1 == s.cols) {
      if (j + 1 < s.cols) {
        std::memset(out, ' ', static_cast<std::size_t>(l.trail));
        out += l.trail;
      }
      *out++ = '\r';
      *out++ = '\n';
      in_record = 0;
    }
  }
  if (s.cols <= 0) {
    *out++ = '\r';
    *out++ = '\n';
  }
  return out;
}

// Below this many values the programs write with the plain statements, on
// one thread.
constexpr long long kThreadedValues = 1 << 16;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Lays out and writes the stream to `path` on `threads` threads: blocks of
// rows of about 1 MiB, taken in turn, each written with pwrite at its offset.
double time_write(const Stream& s, const std::string& path, int threads) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
  const std::uint64_t row = s.row_bytes();
  const long long block_rows = std::max<long long>(1, static_cast<long long>(kBlockBytes / row));
  const long long blocks = (s.rows + block_rows - 1) / block_rows;
  if (s.values() < kThreadedValues) threads = 1;
  const auto t0 = Clock::now();
  std::atomic<long long> next{0};
  auto work = [&] {
    auto buf = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(block_rows * row));
    for (long long k; (k = next.fetch_add(1)) < blocks;) {
      const long long r0 = k * block_rows;
      const long long nr = std::min(block_rows, s.rows - r0);
      char* p = buf.get();
      for (long long r = 0; r < nr; ++r) p = put_row(s, r0 + r, p);
      const auto len = static_cast<std::size_t>(p - buf.get());
      if (::pwrite(fd, buf.get(), len, static_cast<off_t>(static_cast<std::uint64_t>(r0) * row)) !=
          static_cast<ssize_t>(len)) {
        std::perror("scratch write");
        std::exit(2);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  const double elapsed = seconds_since(t0);
  ::close(fd);
  return elapsed;
}

// Keeps the compiler from dropping conversions whose results are unused.
struct Sink {
  std::uint64_t v = 0;
};

inline bool is_space(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == ','; }

// Reads `path` in 1 MiB calls and converts every number in it with
// std::from_chars (a token that is no number is passed over).
double time_read(const std::string& path, Sink& sink) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(2 * kChunk);
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
  double acc = 0.0;
  std::size_t keep = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get() + keep, kChunk);
    if (n < 0) {
      std::perror("scratch read");
      std::exit(2);
    }
    const char* p = buf.get();
    const char* end = buf.get() + keep + n;
    // Up to the last line end, unless the file has ended.
    const char* stop = end;
    if (n > 0) {
      while (stop > p && stop[-1] != '\n') --stop;
      if (stop == p) stop = end;  // a record longer than the buffer
    }
    while (p < stop) {
      while (p < stop && is_space(*p)) ++p;
      if (p == stop) break;
      double v;
      const auto r = std::from_chars(p, stop, v);
      if (r.ec == std::errc()) {
        acc += v;
        p = r.ptr;
      }
      while (p < stop && !is_space(*p)) ++p;
    }
    keep = static_cast<std::size_t>(end - stop);
    std::memmove(buf.get(), stop, keep);
    if (n == 0) break;
  }
  ::close(fd);
  const double t = seconds_since(t0);
  sink.v += static_cast<std::uint64_t>(std::isfinite(acc));
  return t;
}

// Each part of the floor is the best of kFloorRounds measurements: the
// machine may be shared, and a floor is what the work can take at best.
constexpr int kFloorRounds = 3;

FloorTimes measure_floor(const PhaseText& text, const std::string& scratch, int threads) {
  Sink sink;
  FloorTimes sum;
  for (const Stream& s : text.written) {
    double best = 0;
    for (int round = 0; round < kFloorRounds; ++round) {
      const double t = time_write(s, scratch, threads);
      best = round == 0 ? t : std::min(best, t);
      ::unlink(scratch.c_str());
    }
    sum.write += best;
  }
  for (const Stream& s : text.read) {
    // A stream that the phase reads from a file of the model is that file;
    // any other is laid out first (not timed).
    const bool own = s.file.empty();
    if (own) time_write(s, scratch, threads);
    double best = 0;
    for (int round = 0; round < kFloorRounds; ++round) {
      const double t = time_read(own ? scratch : s.file, sink);
      best = round == 0 ? t : std::min(best, t);
    }
    if (own) ::unlink(scratch.c_str());
    sum.read += best;
  }
  if (sink.v == 0x5eed) std::fputs("", stderr);
  return sum;
}

// ---- Phases ---------------------------------------------------------------------

struct Phase {
  std::string name;
  double time = 0.0;
  ChildTimes child;
  IoCounts io;
  PhaseText text;
  FloorTimes floor;
};

enum class Program { kelmo2_2, kelmo3 };

// The benchmark's state. The end of a Kelmo3 run leaves through the normal
// stop (std::exit), so the last phase is closed and the report written by an
// exit handler, which reaches the state through this accessor.
struct Bench {
  Program program = Program::kelmo3;
  std::string report_path;
  std::string scratch_path;
  ChildLog children{""};
  std::vector<Phase> phases;
  int threads = 1;                 // threads of the floor's layout: the programs' own
  Clock::time_point first_start;   // start of the first phase
  Clock::time_point last_end;      // end of the last phase
  double floor_measuring = 0.0;    // time spent measuring the floor, between phases
  std::vector<double> stiffness_sample;  // values of STFMAT, which Kelmo3 releases before the floor
  std::vector<double> mass_sample;       // the same places of the node-order mass, held as its diagonal
  Clock::time_point phase_start;
  IoCounts io_at_start;
  int ndof = 0, n = 0, nt = 0, nf = 0, ns = 0;

  void begin(std::string name) {
    phases.push_back(Phase{std::move(name), 0.0, {}, {}, {}, {}});
    io_at_start = io_counts();
    phase_start = Clock::now();
    if (phases.size() == 1) first_start = phase_start;
  }
  void end() {
    Phase& p = phases.back();
    last_end = Clock::now();
    p.time = std::chrono::duration<double>(last_end - phase_start).count();
    const IoCounts now = io_counts();
    p.io.rchar = now.rchar - io_at_start.rchar;
    p.io.wchar = now.wchar - io_at_start.wchar;
    p.child = children.take();
  }
  template <class F>
  void run(std::string name, F&& body) {
    begin(std::move(name));
    body();
    end();
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// Dense random values of full precision, standing in for matrices that the
// run no longer holds when the floor is measured.
std::span<const double> dense_sample() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> exp10(-9, -3);
    std::vector<double> out(std::size_t{1} << 20);
    for (double& x : out) x = mant(rng) * std::pow(10.0, exp10(rng));
    return out;
  }();
  return v;
}

// The values of m, or the dense stand-in when the run has released m.
std::span<const double> all_of(const kelmo::dmatrix& m) {
  const auto size = static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols());
  if (m.data() == nullptr || size == 0) return dense_sample();
  return {m.data(), size};
}

// The first value of "KTOTAL": the order of the stored matrix.
long long ktotal_order(long long fallback) {
  std::FILE* f = std::fopen("KTOTAL", "r");
  if (f == nullptr) return fallback;
  long long kt = fallback;
  if (std::fscanf(f, "%lld", &kt) != 1) kt = fallback;
  std::fclose(f);
  return kt;
}

// An evenly spread sample of about 1 Mi values of m (all of them when m
// is smaller): what formatting m costs per value depends only on how its
// values are spread.
std::vector<double> sample_of(const kelmo::dmatrix& m) {
  const std::span<const double> all = all_of(m);
  const std::size_t step = std::max<std::size_t>(1, all.size() >> 20);
  std::vector<double> out;
  out.reserve(all.size() / step + 1);
  for (std::size_t i = 0; i < all.size(); i += step) out.push_back(all[i]);
  return out;
}

// The values of the full node-order lumped mass at the places sample_of
// takes from an NDOF x NDOF matrix: the diagonal entries, zero elsewhere.
std::vector<double> mass_sample_of(const kelmo::table1<double>& diagonal) {
  const std::size_t n = static_cast<std::size_t>(diagonal.size());
  const std::size_t step = std::max<std::size_t>(1, (n * n) >> 20);
  std::vector<double> out;
  out.reserve(n * n / step + 1);
  for (std::size_t i = 0; i < n * n; i += step)
    out.push_back(i % n == i / n ? diagonal(static_cast<int>(i % n) + 1) : 0.0);
  return out;
}

// A stream read from a file of the model, counted as `values` values.
Stream model_file(const char* name, long long values) {
  return Stream{kEachLayout, values, 1, {}, name};
}

// The large streams of each phase. Files under a megabyte (path lists,
// logs, "Mode", the hand-off and control files) are left out.
void count_text(Bench& b, const kelmo::RunState& rs, const kelmo::ThistState& th) {
  const long long ndof = b.ndof, n = b.n, nt = b.nt, nf = b.nf, ns = b.ns;
  const long long noo = ndof - n;
  const long long kt = ktotal_order(ndof);
  const std::span<const double> stf = b.stiffness_sample;
  const std::span<const double> xm = b.mass_sample;
  for (std::size_t i = 0; i < b.phases.size(); ++i) {
    PhaseText& t = b.phases[i].text;
    switch (i + 1) {
      case 3:
        // "KTOTAL" (KT, then NDOF rows of KT values, a value a record), the
        // five member files, and "$FRAMECON$" once per floor and twice more.
        t.read.push_back(model_file("KTOTAL", 1 + ndof * std::max(kt, ndof)));
        for (const char* f : {"$FROUT$", "$FRAMECOFLOOR$", "$FRAMEDOF$", "$SHEARAREA$", "$Mat$"})
          t.read.push_back(model_file(f, 0));
        for (long long k = 0; k < ns + 2; ++k) t.read.push_back(model_file("$FRAMECON$", 0));
        break;
      case 4:
        // Reduced member inertias: two E20.5 values per member.
        t.written.push_back({kE20_5Layout, nf, 2, dense_sample(), {}});
        break;
      case 7:
        // "XM", "KM", "M-COND", "K-COND" at order NDOF (the floors-first
        // files hold the same values in another order); the exchanges of
        // KOO (a block of the stiffness) and MC, out and back; "$A$", then
        // "KM" and "XM" twice at order N.
        t.written.push_back({kE14_7Layout, ndof, ndof, xm, {}});
        t.written.push_back({kE20_8Layout, ndof, ndof, stf, {}});
        t.written.push_back({kE14_7Layout, ndof, ndof, xm, {}});
        t.written.push_back({kE20_8Layout, ndof, ndof, stf, {}});
        t.written.push_back({kEachLayout, noo * noo, 1, stf, {}});
        t.written.push_back({kEachLayout, n * n, 1, all_of(rs.MTT), {}});
        t.written.push_back({kE20_8Layout, n, n, all_of(rs.AM), {}});
        t.written.push_back({kE14_7Layout, n, n, all_of(rs.KC), {}});
        t.written.push_back({kE14_7Layout, n, n, all_of(rs.MTT), {}});
        t.written.push_back({kE14_7Layout, n, n, all_of(rs.MD), {}});
        t.read.push_back({kEachLayout, noo * noo, 1, dense_sample(), {}});
        t.read.push_back({kEachLayout, n * n, 1, all_of(rs.MC), {}});
        break;
      case 9:
        if (b.program == Program::kelmo3) {
          // The ground record (NT, DT, the initial state, the
          // accelerations), "CMATRIX", the inverse of EFF; "FT", the EFF
          // exchange, the two histories.
          t.read.push_back({kEachLayout, 2 + 4 * n + nt, 1, all_of(th.ag), {}});
          t.read.push_back({kListRowLayout, n, n, all_of(th.cdamp), {}});
          t.read.push_back({kEachLayout, n * n, 1, all_of(th.eff), {}});
          t.written.push_back({kF12_6Layout, n, nt, all_of(th.ph), {}});
          t.written.push_back({kEachLayout, n * n, 1, all_of(th.eff), {}});
          t.written.push_back({kE21_6Layout, n, nt, all_of(th.uh), {}});
          t.written.push_back({kE21_6Layout, n, nt, all_of(th.fh), {}});
        } else {
          // The damping program ("XM", "KM" in; "CMATRIX", "CMATRIX2"
          // out); "CMATRIX" read back and written to the result folder.
          t.read.push_back({kE14_7Layout, n, n, all_of(rs.MD), {}});
          t.read.push_back({kE14_7Layout, n, n, all_of(rs.KC), {}});
          t.read.push_back({kListRowLayout, n, n, all_of(th.cdamp), {}});
          t.written.push_back({kListRowLayout, n, n, all_of(th.cdamp), {}});
          t.written.push_back({kE14_7Layout, n, n, all_of(th.cdamp), {}});
          t.written.push_back({kListRowLayout, n, n, all_of(th.cdamp), {}});
        }
        break;
      default:
        break;
    }
  }
}

// Measures the floor of every phase; the floating-point state of the run
// (its sticky flags, reported at the normal end) is kept as it was.
void measure_floors(Bench& b, const kelmo::RunState& rs, const kelmo::ThistState& th) {
  const auto t0 = Clock::now();
  std::fenv_t env;
  std::fegetenv(&env);
  count_text(b, rs, th);
  for (Phase& p : b.phases) p.floor = measure_floor(p.text, b.scratch_path, b.threads);
  std::fesetenv(&env);
  b.floor_measuring = seconds_since(t0);
}

// ---- Report ---------------------------------------------------------------------

long long monotonic_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void write_report() {
  Bench& b = bench();
  std::FILE* f = std::fopen(b.report_path.c_str(), "w");
  if (f == nullptr) {
    std::perror(b.report_path.c_str());
    return;
  }
  const char* prog = b.program == Program::kelmo3 ? "Kelmo3" : "Kelmo2-2";
  double total = 0, qel = 0, damping = 0, floor = 0, fwrite = 0, fread = 0;
  std::uint64_t written = 0, read = 0, fw = 0, fr = 0;
  long long nfmt = 0, nparse = 0;
  for (const Phase& p : b.phases) {
    total += p.time;
    qel += p.child.qel;
    damping += p.child.damping;
    floor += p.floor.total();
    fwrite += p.floor.write;
    fread += p.floor.read;
    written += p.io.wchar;
    read += p.io.rchar;
    fw += p.text.bytes_written();
    fr += p.text.bytes_read();
    nfmt += p.text.values_formatted();
    nparse += p.text.values_parsed();
  }
  std::fprintf(f, "%s (driver): NDOF = %d, N = %d, NT = %d (NF = %d, NS = %d); floor on %d threads\n", prog, b.ndof,
               b.n, b.nt, b.nf, b.ns, b.threads);
  std::fprintf(f, "%-44s %8s %6s %8s %8s %8s %7s %9s %9s %9s %9s %10s %10s\n", "phase", "time s", "share", "qel s",
               "own s", "floor s", "x floor", "write MB", "read MB", "fl.wr MB", "fl.rd MB", "formatted", "parsed");
  auto ratio = [](double own, double fl, char* out, std::size_t n) {
    if (fl > 0.0005) std::snprintf(out, n, "%.2f", own / fl);
    else std::snprintf(out, n, "%s", own > 0.0005 ? "-" : "");
  };
  for (std::size_t i = 0; i < b.phases.size(); ++i) {
    const Phase& p = b.phases[i];
    const double own = p.time - p.child.qel;
    char x[16];
    ratio(own, p.floor.total(), x, sizeof x);
    std::fprintf(f, "%2zu %-41s %8.3f %5.1f%% %8.3f %8.3f %8.3f %7s %9.1f %9.1f %9.1f %9.1f %10lld %10lld\n", i + 1,
                 p.name.c_str(), p.time, total > 0 ? 100.0 * p.time / total : 0.0, p.child.qel, own,
                 p.floor.total(), x, static_cast<double>(p.io.wchar) / 1e6, static_cast<double>(p.io.rchar) / 1e6,
                 static_cast<double>(p.text.bytes_written()) / 1e6, static_cast<double>(p.text.bytes_read()) / 1e6,
                 p.text.values_formatted(), p.text.values_parsed());
  }
  char x[16];
  ratio(total - qel, floor, x, sizeof x);
  std::fprintf(f, "   %-41s %8.3f %5.1f%% %8.3f %8.3f %8.3f %7s %9.1f %9.1f %9.1f %9.1f %10lld %10lld\n", "total", total,
               100.0, qel, total - qel, floor, x, static_cast<double>(written) / 1e6, static_cast<double>(read) / 1e6,
               static_cast<double>(fw) / 1e6, static_cast<double>(fr) / 1e6, nfmt, nparse);
  std::fprintf(f, "floor: laying out and writing %.3f s (%d threads), reading and converting %.3f s (1 thread)\n", fwrite,
               b.threads, fread);
  if (damping > 0) std::fprintf(f, "damping program (in phase 9, in own): %.3f s\n", damping);
  // Moments on the monotonic clock, for the accounting against the
  // process's own start and end (bench/scale/timed_run).
  std::fprintf(f,
               "SUMMARY %s total=%.6f qel=%.6f damping=%.6f floor=%.6f fwrite=%.6f fread=%.6f written=%llu read=%llu "
               "formatted=%lld parsed=%lld first_ns=%lld last_ns=%lld measuring=%.6f threads=%d fwritten=%llu fread_bytes=%llu\n",
               prog, total, qel, damping, floor, fwrite, fread, static_cast<unsigned long long>(written),
               static_cast<unsigned long long>(read), nfmt, nparse, monotonic_ns(b.first_start),
               monotonic_ns(b.last_end), b.floor_measuring, b.threads, static_cast<unsigned long long>(fw),
               static_cast<unsigned long long>(fr));
  std::fclose(f);
}

// Closes the last phase of Kelmo3 (the normal end leaves through std::exit)
// and writes the report.
void at_normal_end() {
  Bench& b = bench();
  if (b.phases.empty()) return;
  b.end();
  write_report();
}

void sizes_from(Bench& b, const kelmo::RunState& rs) {
  b.ndof = rs.NDOF;
  b.n = rs.NTT;
  b.nf = rs.NF;
  b.ns = rs.NS;
}

// The phases Kelmo3 and Kelmo2-2 share, from the new log to the eigen step,
// each timed; the samples of the stiffness and the mass for the floor are
// taken as soon as the run holds them.
void model_and_modes(Bench& b, kelmo::RunState& rs, kelmo::RecordNaming naming) {
  b.run("newlog", [] { kelmo::newlog(); });
  b.run("path lists", [&] { kelmo::pathlists(rs, naming); });
  b.run("model input (KTOTAL, members, slabs)", [&] { kelmo::rdmodel(rs); });
  b.stiffness_sample = sample_of(rs.STFMAT);
  b.run("lumped mass, member inertias", [&] {
    kelmo::lumpmass(rs);
    kelmo::shearred(rs);
  });
  b.mass_sample = mass_sample_of(rs.XMMAT);
  b.run("floor stiffness", [&] { kelmo::flrstf(rs); });
  b.run("floors-first reorder, blocks", [&] { kelmo::ffsplit(rs); });
  sizes_from(b, rs);
  b.run("matrix files, condensation (2 qel)", [&] { kelmo::condense(rs); });
  b.run("eigen step, Mode", [&] { kelmo::teigen(rs.AM, rs.MTT, rs.KC); });
}

// Kelmo3's main program, phase by phase.
[[noreturn]] void run_kelmo3(Bench& b) {
  kelmo::run_start();
  kelmo::RunState rs;
  kelmo::ThistState th;
  model_and_modes(b, rs, kelmo::RecordNaming::by_record_name);
  b.run("time history (1 qel), FT, histories", [&] { kelmo::thist(rs, kelmo::ThistVariant::damped, th); });
  b.nt = th.nt;
  measure_floors(b, rs, th);
  std::atexit(at_normal_end);
  b.begin("release, banners, stop");
  kelmo::endrun(rs, th);
}

// Kelmo2-2's main program, phase by phase.
void run_kelmo2_2(Bench& b) {
  kelmo::run_start();
  kelmo::RunState rs;
  kelmo::ThistState th;
  model_and_modes(b, rs, kelmo::RecordNaming::fixed);
  b.run("damping hand-off (damping program)", [&] {
    const kelmo::DampingParameters damping = kelmo::read_damping_parameters(rs);
    kelmo::wrlog("ALLOCATING SOLUTION MATRICES/VECTORS");
    th.cdamp.resize(rs.NTT, rs.NTT);
    kelmo::console_and_log(rs.NTT);
    kelmo::handoff_damping(damping.damptype, damping.zeta, rs.SOLDIR, th.cdamp, rs.NTT);
    kelmo::console_and_log(1);
  });
  measure_floors(b, rs, th);
  b.run("release, close", [&] {
    th.release();
    kelmo::close_all_units();
  });
  write_report();
}

[[noreturn]] void usage() {
  std::fputs("usage: scale_driver kelmo2-2|kelmo3 --report FILE --scratch DIR\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  Bench& b = bench();
  const std::string_view which = argv[1];
  if (which == "kelmo3") b.program = Program::kelmo3;
  else if (which == "kelmo2-2") b.program = Program::kelmo2_2;
  else usage();
  std::string scratch_dir = "/tmp";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view opt = argv[i];
    if (opt == "--report") b.report_path = argv[i + 1];
    else if (opt == "--scratch") scratch_dir = argv[i + 1];
    else usage();
  }
  if (b.report_path.empty()) usage();
  b.scratch_path = scratch_dir + "/scale-floor.tmp";
  b.threads = kelmo::row_threads();
  if (const char* log = std::getenv("KELMO_SCALE_CHILDLOG")) b.children = ChildLog(log);
  if (b.program == Program::kelmo3) run_kelmo3(b);
  run_kelmo2_2(b);
  return 0;
}

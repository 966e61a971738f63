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
//   floor    the same number of values formatted with std::to_chars at the
//            precision of their layout and parsed with std::from_chars, plus
//            the same bytes written and read with plain 8 MiB write/read
//            calls on a scratch file in the folder given (each part the
//            best of three measurements);
//   x floor  own / floor;
//   written, read: bytes from /proc/self/io (wchar, rchar) over the phase;
//   formatted, parsed: number values that the phase writes and reads as
//            text, counted from the model sizes (the path lists, log texts
//            and the few numbers of the floor files are left out).
//
// The floor converts the run's own values where the run still holds them
// (KC, MTT, MC, MD, the histories, the damping matrix and the effective
// inverse) and, for STFMAT ("KTOTAL", "KM", "K-COND") and the lumped mass
// ("XM", "M-COND"), samples of whole columns taken before the condensation
// releases STFMAT; the inverse of KOO and the eigenvectors, which the run no
// longer holds, are stood in for by dense random values of full precision.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "condense.h"
#include "damping_parameters.h"
#include "handoff_damping.h"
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

// ---- Bytes through read(2) and write(2), from /proc/self/io ---------------

struct IoCounts {
  std::uint64_t rchar = 0;
  std::uint64_t wchar = 0;
};

IoCounts io_counts() {
  IoCounts c;
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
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
    while (std::fscanf(f, "%63s %lld", name, &ns) == 2) {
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

// A text layout as std::to_chars sees it: scientific with p digits after the
// point (p + 1 significant digits) or fixed with p decimals.
struct TextForm {
  std::chars_format fmt;
  int precision;
  const char* name;
};
constexpr TextForm kListForm{std::chars_format::scientific, 16, "list (17 digits)"};
constexpr TextForm kE14_7Form{std::chars_format::scientific, 6, "E14.7"};
constexpr TextForm kE20_8Form{std::chars_format::scientific, 7, "E20.8"};
constexpr TextForm kE21_6Form{std::chars_format::scientific, 5, "E21.6"};
constexpr TextForm kE20_5Form{std::chars_format::scientific, 4, "E20.5"};
constexpr TextForm kF12_6Form{std::chars_format::fixed, 6, "F12.6"};

// `count` values of one layout, converted from `sample` (cycled through).
struct Conversion {
  TextForm form;
  long long count;
  std::span<const double> sample;
};

// What a phase writes and reads as text.
struct PhaseText {
  std::vector<Conversion> formatted;
  std::vector<Conversion> parsed;
  long long ints_formatted = 0;
  long long ints_parsed = 0;

  long long values_formatted() const {
    long long n = ints_formatted;
    for (const auto& c : formatted) n += c.count;
    return n;
  }
  long long values_parsed() const {
    long long n = ints_parsed;
    for (const auto& c : parsed) n += c.count;
    return n;
  }
};

struct FloorTimes {
  double format = 0.0;
  double parse = 0.0;
  double write = 0.0;
  double read = 0.0;
  double total() const { return format + parse + write + read; }
};

// Keeps the compiler from dropping conversions whose results are unused.
struct Sink {
  std::uint64_t v = 0;
};

constexpr std::size_t kTextBuffer = std::size_t{1} << 20;
constexpr std::size_t kFieldRoom = 400;  // the longest fixed-form text of a double

double time_format(const Conversion& c, char* buf, Sink& sink) {
  if (c.count <= 0 || c.sample.empty()) return 0.0;
  const auto t0 = Clock::now();
  std::size_t pos = 0;
  std::size_t k = 0;
  for (long long left = c.count; left > 0; --left) {
    if (pos + kFieldRoom > kTextBuffer) {
      sink.v += static_cast<unsigned char>(buf[pos / 2]);
      pos = 0;
    }
    const auto r = std::to_chars(buf + pos, buf + pos + kFieldRoom, c.sample[k], c.form.fmt, c.form.precision);
    pos = static_cast<std::size_t>(r.ptr - buf);
    buf[pos++] = ' ';
    if (++k == c.sample.size()) k = 0;
  }
  sink.v += pos;
  return seconds_since(t0);
}

double time_format_ints(long long count, char* buf, Sink& sink) {
  if (count <= 0) return 0.0;
  const auto t0 = Clock::now();
  std::size_t pos = 0;
  for (long long i = 0; i < count; ++i) {
    if (pos + 16 > kTextBuffer) pos = 0;
    pos = static_cast<std::size_t>(std::to_chars(buf + pos, buf + pos + 16, static_cast<int>(i)).ptr - buf);
    buf[pos++] = ' ';
  }
  sink.v += pos;
  return seconds_since(t0);
}

// Texts of up to 4 Mi values of the sample, then from_chars over them
// (repeated) until `count` values are parsed; only the parsing is timed.
double time_parse(const Conversion& c, Sink& sink) {
  if (c.count <= 0 || c.sample.empty()) return 0.0;
  const std::size_t distinct =
      std::min<std::size_t>({static_cast<std::size_t>(c.count), c.sample.size(), std::size_t{1} << 22});
  std::string text;
  text.reserve(distinct * 26);
  char field[kFieldRoom];
  for (std::size_t i = 0; i < distinct; ++i) {
    const auto r = std::to_chars(field, field + sizeof field, c.sample[i], c.form.fmt, c.form.precision);
    text.append(field, r.ptr);
    text.push_back(' ');
  }
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto t0 = Clock::now();
  const char* p = begin;
  double acc = 0.0;
  for (long long left = c.count; left > 0; --left) {
    if (p == end) p = begin;
    double v = 0.0;
    p = std::from_chars(p, end, v).ptr + 1;
    acc += v;
  }
  const double t = seconds_since(t0);
  sink.v += static_cast<std::uint64_t>(std::isfinite(acc) && acc > 0);
  return t;
}

double time_parse_ints(long long count, Sink& sink) {
  if (count <= 0) return 0.0;
  std::string text;
  const long long distinct = std::min(count, 1LL << 20);
  for (long long i = 0; i < distinct; ++i) {
    text += std::to_string(i);
    text.push_back(' ');
  }
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto t0 = Clock::now();
  const char* p = begin;
  long long acc = 0;
  for (long long left = count; left > 0; --left) {
    if (p == end) p = begin;
    int v = 0;
    p = std::from_chars(p, end, v).ptr + 1;
    acc += v;
  }
  const double t = seconds_since(t0);
  sink.v += static_cast<std::uint64_t>(acc);
  return t;
}

constexpr std::size_t kIoChunk = std::size_t{8} << 20;

// Writes `bytes` to a fresh scratch file, then reads `read_bytes` from it
// (from its start again at its end), in kIoChunk calls.
void time_io(const std::string& path, std::uint64_t bytes, std::uint64_t read_bytes, FloorTimes& out) {
  if (bytes == 0 && read_bytes == 0) return;
  auto buf = std::make_unique<char[]>(kIoChunk);
  std::memset(buf.get(), ' ', kIoChunk);
  for (std::size_t i = 80; i < kIoChunk; i += 81) buf[i] = '\n';
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
  // At least one chunk on disk to read from when the phase reads more than
  // it writes.
  const std::uint64_t to_write = bytes;
  auto t0 = Clock::now();
  for (std::uint64_t done = 0; done < to_write;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, to_write - done));
    if (::write(fd, buf.get(), n) != static_cast<ssize_t>(n)) {
      std::perror("scratch write");
      std::exit(2);
    }
    done += n;
  }
  out.write = seconds_since(t0);
  if (read_bytes > 0) {
    if (to_write == 0 && ::write(fd, buf.get(), kIoChunk) != static_cast<ssize_t>(kIoChunk)) {
      std::perror("scratch write");
      std::exit(2);
    }
    ::lseek(fd, 0, SEEK_SET);
    t0 = Clock::now();
    for (std::uint64_t done = 0; done < read_bytes;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, read_bytes - done));
      const ssize_t n = ::read(fd, buf.get(), want);
      if (n < 0) {
        std::perror("scratch read");
        std::exit(2);
      }
      if (n == 0) {
        ::lseek(fd, 0, SEEK_SET);
        continue;
      }
      done += static_cast<std::uint64_t>(n);
    }
    out.read = seconds_since(t0);
  }
  ::close(fd);
  ::unlink(path.c_str());
}

// Each part of the floor is the best of kFloorRounds measurements: the
// machine is shared, and a floor is what the work can take at best.
constexpr int kFloorRounds = 3;

FloorTimes measure_floor(const PhaseText& text, const IoCounts& io, const std::string& scratch) {
  FloorTimes best;
  Sink sink;
  auto buf = std::make_unique<char[]>(kTextBuffer);
  for (int round = 0; round < kFloorRounds; ++round) {
    FloorTimes f;
    for (const auto& c : text.formatted) f.format += time_format(c, buf.get(), sink);
    f.format += time_format_ints(text.ints_formatted, buf.get(), sink);
    for (const auto& c : text.parsed) f.parse += time_parse(c, sink);
    f.parse += time_parse_ints(text.ints_parsed, sink);
    time_io(scratch, io.wchar, io.rchar, f);
    if (round == 0) {
      best = f;
    } else {
      best.format = std::min(best.format, f.format);
      best.parse = std::min(best.parse, f.parse);
      best.write = std::min(best.write, f.write);
      best.read = std::min(best.read, f.read);
    }
  }
  if (sink.v == 0x5eed) std::fputs("", stderr);
  return best;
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
  Clock::time_point phase_start;
  IoCounts io_at_start;
  int ndof = 0, n = 0, nt = 0, nf = 0, ns = 0;
  // Every k-th column of STFMAT and of the lumped mass (zero but for the
  // diagonal entry), about 2^20 values each.
  std::vector<double> stf_sample, mass_sample;

  void begin(std::string name) {
    phases.push_back(Phase{std::move(name), 0.0, {}, {}, {}, {}});
    io_at_start = io_counts();
    phase_start = Clock::now();
  }
  void end() {
    Phase& p = phases.back();
    p.time = seconds_since(phase_start);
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
std::span<const double> zero_sample() {
  static const double zero[1] = {0.0};
  return zero;
}

std::span<const double> all_of(const kelmo::dmatrix& m) {
  return {m.data(), static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols())};
}

long long sq(long long a) { return a * a; }

// The first value of "KTOTAL": the order of the stored matrix.
long long ktotal_order(long long fallback) {
  std::FILE* f = std::fopen("KTOTAL", "r");
  if (f == nullptr) return fallback;
  long long kt = fallback;
  if (std::fscanf(f, "%lld", &kt) != 1) kt = fallback;
  std::fclose(f);
  return kt;
}

// What each phase writes and reads as text (values), from the model sizes.
void count_text(Bench& b, const kelmo::RunState& rs, const kelmo::ThistState& th) {
  const long long ndof = b.ndof, n = b.n, nt = b.nt, nf = b.nf, ns = b.ns;
  const long long noo = ndof - n;
  const long long kt = ktotal_order(ndof);
  const std::span<const double> stf = b.stf_sample;
  const std::span<const double> mass = b.mass_sample;
  for (std::size_t i = 0; i < b.phases.size(); ++i) {
    PhaseText& t = b.phases[i].text;
    switch (i + 1) {
      case 3:
        // "$FRAMECON$" (NF, NS counting passes of 3 values, one pass of 6),
        // "KTOTAL" (KT, then NDOF rows of KT values), the five member files.
        t.ints_parsed = 2;
        t.parsed.push_back({kListForm, ndof * std::max(kt, ndof), stf});
        t.parsed.push_back({kListForm, ns * nf * 3 + nf * 6 + nf * 22, dense_sample()});
        break;
      case 4:
        // Reduced member inertias: two E20.5 values per member.
        t.formatted.push_back({kE20_5Form, 2 * nf, dense_sample()});
        break;
      case 7:
        // "XM", "KM", "M-COND", "K-COND" at order NDOF; the two exchanges
        // (KOO, MC); "$A$", "KM", "XM" twice at order N; "NDOF".
        t.formatted.push_back({kE14_7Form, sq(ndof), mass});
        t.formatted.push_back({kE20_8Form, sq(ndof), stf});
        t.formatted.push_back({kE14_7Form, sq(ndof), mass});
        t.formatted.push_back({kE20_8Form, sq(ndof), stf});
        t.formatted.push_back({kListForm, sq(noo), stf});
        t.formatted.push_back({kListForm, sq(n), all_of(rs.MTT)});
        t.formatted.push_back({kE20_8Form, sq(n), all_of(rs.KC)});
        t.formatted.push_back({kE14_7Form, sq(n), all_of(rs.KC)});
        t.formatted.push_back({kE14_7Form, sq(n), all_of(rs.MTT)});
        t.formatted.push_back({kE14_7Form, sq(n), all_of(rs.MD)});
        t.ints_formatted = 3;
        t.parsed.push_back({kListForm, sq(noo), dense_sample()});
        t.parsed.push_back({kListForm, sq(n), all_of(rs.MC)});
        break;
      case 8:
        // "NDOF"; "Mode": N eigenvalues, N x N entries of two integers and
        // a complex value whose imaginary part is zero.
        t.ints_parsed = 1;
        t.formatted.push_back({kListForm, n + sq(n), dense_sample()});
        t.formatted.push_back({kListForm, sq(n), zero_sample()});
        t.ints_formatted = 2 * sq(n);
        break;
      case 9:
        if (b.program == Program::kelmo3) {
          // "DampingParameters", NT and DT, the initial state, the ground
          // accelerations, "CMATRIX", the inverse of EFF; "FT", the EFF
          // exchange, the two histories, NT - 1 "STEP" entries.
          t.ints_parsed = 2;
          t.parsed.push_back({kListForm, 2 + 4 * n + nt, dense_sample()});
          t.parsed.push_back({kListForm, sq(n), all_of(th.cdamp)});
          t.parsed.push_back({kListForm, sq(n), all_of(th.eff)});
          t.formatted.push_back({kF12_6Form, n * nt, all_of(th.ph)});
          t.formatted.push_back({kListForm, sq(n), all_of(th.eff)});
          t.formatted.push_back({kE21_6Form, n * nt, all_of(th.uh)});
          t.formatted.push_back({kE21_6Form, n * nt, all_of(th.fh)});
          t.ints_formatted = 1 + nt + 6;
        } else {
          // "DampingParameters", "C"; the damping program ("XM", "KM",
          // "Mode" in, "CMATRIX" and "CMATRIX2" out); "CMATRIX" read back
          // and written to the result folder.
          t.ints_parsed = 2;
          t.parsed.push_back({kListForm, 1 + n + 2 * sq(n), dense_sample()});
          t.parsed.push_back({kE14_7Form, sq(n), all_of(rs.MD)});
          t.parsed.push_back({kE14_7Form, sq(n), all_of(rs.KC)});
          t.parsed.push_back({kListForm, sq(n), all_of(th.cdamp)});
          t.formatted.push_back({kListForm, 2 + 2 * sq(n), all_of(th.cdamp)});
          t.formatted.push_back({kE14_7Form, sq(n), all_of(th.cdamp)});
          t.ints_formatted = 2;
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
  std::fenv_t env;
  std::fegetenv(&env);
  count_text(b, rs, th);
  for (Phase& p : b.phases) p.floor = measure_floor(p.text, p.io, b.scratch_path);
  std::fesetenv(&env);
}

// ---- Report ---------------------------------------------------------------------

void write_report() {
  Bench& b = bench();
  std::FILE* f = std::fopen(b.report_path.c_str(), "w");
  if (f == nullptr) {
    std::perror(b.report_path.c_str());
    return;
  }
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  const char* prog = b.program == Program::kelmo3 ? "Kelmo3" : "Kelmo2-2";
  double total = 0, qel = 0, damping = 0, floor = 0;
  double ffmt = 0, fparse = 0, fwrite = 0, fread = 0;
  std::uint64_t written = 0, read = 0;
  long long nfmt = 0, nparse = 0;
  for (const Phase& p : b.phases) {
    total += p.time;
    qel += p.child.qel;
    damping += p.child.damping;
    floor += p.floor.total();
    ffmt += p.floor.format;
    fparse += p.floor.parse;
    fwrite += p.floor.write;
    fread += p.floor.read;
    written += p.io.wchar;
    read += p.io.rchar;
    nfmt += p.text.values_formatted();
    nparse += p.text.values_parsed();
  }
  std::fprintf(f, "%s: NDOF = %d, N = %d, NT = %d (NF = %d, NS = %d)\n", prog, b.ndof, b.n, b.nt, b.nf, b.ns);
  std::fprintf(f, "%-44s %8s %6s %8s %8s %8s %7s %9s %9s %11s %11s\n", "phase", "time s", "share", "qel s",
               "own s", "floor s", "x floor", "write MB", "read MB", "formatted", "parsed");
  auto ratio = [](double own, double fl, char* out, std::size_t n) {
    if (fl > 0.0005) std::snprintf(out, n, "%.2f", own / fl);
    else std::snprintf(out, n, "%s", own > 0.0005 ? "-" : "");
  };
  for (std::size_t i = 0; i < b.phases.size(); ++i) {
    const Phase& p = b.phases[i];
    const double own = p.time - p.child.qel;
    char x[16];
    ratio(own, p.floor.total(), x, sizeof x);
    std::fprintf(f, "%2zu %-41s %8.3f %5.1f%% %8.3f %8.3f %8.3f %7s %9.1f %9.1f %11lld %11lld\n", i + 1,
                 p.name.c_str(), p.time, total > 0 ? 100.0 * p.time / total : 0.0, p.child.qel, own,
                 p.floor.total(), x, static_cast<double>(p.io.wchar) / 1e6, static_cast<double>(p.io.rchar) / 1e6,
                 p.text.values_formatted(), p.text.values_parsed());
  }
  char x[16];
  ratio(total - qel, floor, x, sizeof x);
  std::fprintf(f, "   %-41s %8.3f %5.1f%% %8.3f %8.3f %8.3f %7s %9.1f %9.1f %11lld %11lld\n", "total", total, 100.0,
               qel, total - qel, floor, x, static_cast<double>(written) / 1e6, static_cast<double>(read) / 1e6, nfmt,
               nparse);
  std::fprintf(f, "floor: format %.3f s, parse %.3f s, write %.3f s, read %.3f s\n", ffmt, fparse, fwrite, fread);
  if (damping > 0) std::fprintf(f, "damping program (in phase 9, in own): %.3f s\n", damping);
  std::fprintf(f, "peak memory: this process %.1f MB, largest child %.1f MB\n",
               static_cast<double>(self.ru_maxrss) / 1024.0, static_cast<double>(children.ru_maxrss) / 1024.0);
  std::fprintf(f, "SUMMARY %s total=%.6f qel=%.6f damping=%.6f floor=%.6f written=%llu read=%llu formatted=%lld parsed=%lld\n",
               prog, total, qel, damping, floor, static_cast<unsigned long long>(written),
               static_cast<unsigned long long>(read), nfmt, nparse);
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
  const int n = rs.NDOF;
  const long long step = std::max<long long>(1, static_cast<long long>(n) * n >> 20);
  b.stf_sample.clear();
  b.mass_sample.clear();
  for (long long j = 1; j <= n; j += step) {
    const double* col = rs.STFMAT.col(static_cast<int>(j));
    b.stf_sample.insert(b.stf_sample.end(), col, col + n);
    const std::size_t at = b.mass_sample.size();
    b.mass_sample.resize(at + static_cast<std::size_t>(n), 0.0);
    b.mass_sample[at + static_cast<std::size_t>(j - 1)] = rs.XMMAT(static_cast<int>(j));
  }
}

// Kelmo3's main program, phase by phase.
[[noreturn]] void run_kelmo3(Bench& b) {
  kelmo::run_start();
  kelmo::RunState rs;
  kelmo::ThistState th;
  b.run("newlog", [] { kelmo::newlog(); });
  b.run("path lists", [&] { kelmo::pathlists(rs, kelmo::RecordNaming::by_record_name); });
  b.run("model input (KTOTAL, members, slabs)", [&] { kelmo::rdmodel(rs); });
  b.run("lumped mass, member inertias", [&] {
    kelmo::lumpmass(rs);
    kelmo::shearred(rs);
  });
  b.run("floor stiffness", [&] { kelmo::flrstf(rs); });
  b.run("floors-first reorder, blocks", [&] { kelmo::ffsplit(rs); });
  sizes_from(b, rs);
  b.run("matrix files, condensation (2 qel)", [&] { kelmo::condense(rs); });
  b.run("eigen step, Mode", [&] { kelmo::teigen(rs.AM); });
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
  b.run("newlog", [] { kelmo::newlog(); });
  b.run("path lists", [&] { kelmo::pathlists(rs, kelmo::RecordNaming::fixed); });
  b.run("model input (KTOTAL, members, slabs)", [&] { kelmo::rdmodel(rs); });
  b.run("lumped mass, member inertias", [&] {
    kelmo::lumpmass(rs);
    kelmo::shearred(rs);
  });
  b.run("floor stiffness", [&] { kelmo::flrstf(rs); });
  b.run("floors-first reorder, blocks", [&] { kelmo::ffsplit(rs); });
  sizes_from(b, rs);
  b.run("matrix files, condensation (2 qel)", [&] { kelmo::condense(rs); });
  b.run("eigen step, Mode", [&] { kelmo::teigen(rs.AM); });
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
  if (const char* log = std::getenv("KELMO_SCALE_CHILDLOG")) b.children = ChildLog(log);
  if (b.program == Program::kelmo3) run_kelmo3(b);
  run_kelmo2_2(b);
  return 0;
}

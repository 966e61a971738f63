// ldread with every kind of target, on a file of fuzzed records.
//
// Input: a head line naming the targets of one read statement, one letter
// per target (at most 16), then the file's bytes. The statement is repeated
// until the file is used up, which ends with the end-of-file report:
//   i int            d double          c complex
//   t text of 1000   s text of 4       e text of length 0
//   a 5 doubles      n 3 ints          r a matrix row (4 values, stride 3)
//   x 0 doubles
// An empty head stands for "idct". A head holding 'w' repeats the bytes to a
// file of at least kWide bytes, so that statements cross the reader's buffer
// refills (such a file is only read, not written back).
//
// Checked: the targets stay within their storage (AddressSanitizer), text
// targets keep their length, a strided row touches only its own entries,
// and what was read, written again with ldwrite, reads back to the same
// values (doubles in the 16-digit fixed form within their last digit).
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "records.h"

namespace {

using kelmo::ConstStrided;
using kelmo::Strided;
using kelmo::Unit;
namespace detail = kelmo::detail;
namespace fuzz = kelmo::fuzz;

constexpr int kInUnit = 10;
constexpr int kEchoOut = 11;
constexpr int kEchoIn = 12;
constexpr int kMaxStatements = 4096;
constexpr int kMaxWideStatements = 20000;
constexpr std::size_t kWide = 300000;

constexpr int kSentinelInt = 0x5a5a;
constexpr double kSentinel = 0.25;
constexpr double kGuard = -7.75;  // entries of the strided row's matrix outside the row

// The storage of one statement's targets.
struct Slot {
  char kind = 'i';
  int i = kSentinelInt;
  double d = kSentinel;
  std::complex<double> c{kSentinel, -kSentinel};
  std::string t;
  std::vector<double> a;
  std::vector<int> n;
  std::vector<double> m;  // 3 x 4, column by column; row 2 is the target

  explicit Slot(char k) : kind(k) {
    switch (k) {
      case 't': t.assign(kelmo::LPATH, 'Q'); break;
      case 's': t.assign(4, 'Q'); break;
      case 'a': a.assign(5, kSentinel); break;
      case 'x': a.clear(); break;
      case 'n': n.assign(3, kSentinelInt); break;
      case 'r':
        m.assign(12, kGuard);
        for (int j = 0; j < 4; ++j) m[static_cast<std::size_t>(1 + 3 * j)] = kSentinel;
        break;
      default: break;
    }
  }
  bool is_text() const { return kind == 't' || kind == 's' || kind == 'e'; }
  Strided row() { return Strided{m.data() + 1, 4, 3}; }
};

bool read_into(detail::ListReader& r, Slot& s) {
  switch (s.kind) {
    case 'i': return r.target(s.i);
    case 'd': return r.target(s.d);
    case 'c': return r.target(s.c);
    case 't':
    case 's':
    case 'e': return r.target(s.t);
    case 'a':
    case 'x': return r.target(std::span<double>(s.a));
    case 'n': return r.target(std::span<int>(s.n));
    case 'r': return r.target(s.row());
    default: return true;
  }
}

void write_from(detail::ListWriter& w, const Slot& s) {
  switch (s.kind) {
    case 'i': w.item(s.i); break;
    case 'd': w.item(s.d); break;
    case 'c': w.item(s.c); break;
    case 'a':
    case 'x': w.item(std::span<const double>(s.a)); break;
    case 'n':
      for (int v : s.n) w.item(v);
      break;
    case 'r': w.item(ConstStrided{s.m.data() + 1, 4, 3}); break;
    default: break;  // texts are not written back: blanks would split them
  }
}

std::string head_program(std::string_view head) {
  std::string p;
  for (char c : head)
    if (std::string_view("idctseanrx").find(c) != std::string_view::npos) p.push_back(c);
  return p.empty() ? std::string("idct") : p;
}

void check_shape(const Slot& s) {
  const std::size_t want = s.kind == 't' ? kelmo::LPATH : s.kind == 's' ? 4 : 0;
  if (s.is_text() && s.t.size() != want) fuzz::finding("a text target changed its length");
  if (s.kind == 'r')
    for (std::size_t k = 0; k < s.m.size(); ++k)
      if (k % 3 != 1 && s.m[k] != kGuard) fuzz::finding("a strided row read wrote outside its row");
}

// Whether b is a; ldwrite keeps 17 significant digits except in the fixed
// form for 0.1 <= |a| < 1e16, which has 16.
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return std::signbit(a) == std::signbit(b) || a != 0.0;
  if (std::isinf(a) || std::isinf(b)) return false;
  return std::fabs(a - b) <= 1e-15 * std::fabs(a);
}

void compare(const Slot& was, const Slot& back) {
  switch (was.kind) {
    case 'i':
      if (was.i != back.i) fuzz::finding("an int did not read back");
      break;
    case 'd':
      if (!same_double(was.d, back.d)) fuzz::finding("a double did not read back");
      break;
    case 'c':
      if (!same_double(was.c.real(), back.c.real()) || !same_double(was.c.imag(), back.c.imag()))
        fuzz::finding("a complex value did not read back");
      break;
    case 'a':
    case 'x':
      for (std::size_t k = 0; k < was.a.size(); ++k)
        if (!same_double(was.a[k], back.a[k])) fuzz::finding("an array of doubles did not read back");
      break;
    case 'n':
      if (was.n != back.n) fuzz::finding("an array of ints did not read back");
      break;
    case 'r':
      for (std::size_t k = 1; k < was.m.size(); k += 3)
        if (!same_double(was.m[k], back.m[k])) fuzz::finding("a strided row did not read back");
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split in = fuzz::split_head(data, size, 16);
  const std::string program = head_program(in.head);
  std::string bytes(in.rest);
  const bool wide = in.head.find('w') != std::string_view::npos && !bytes.empty();
  if (wide)
    while (bytes.size() < kWide) bytes.append(in.rest);
  const int max_statements = wide ? kMaxWideStatements : kMaxStatements;
  fuzz::InScratch scratch;
  fuzz::write_file("records", bytes);

  // Read statement after statement until the file ends.
  std::vector<std::vector<Slot>> statements;
  fuzz::run_guarded([&] {
    const Unit in_unit(kInUnit);
    kelmo::open_unit(in_unit, "records");
    for (int k = 0; k < max_statements; ++k) {
      std::vector<Slot> slots;
      for (char c : program) slots.emplace_back(c);
      detail::ListReader r(in_unit);
      for (Slot& s : slots)
        if (!read_into(r, s)) break;
      // Counting what the first record holds looks only inside it.
      if (r.values_in_first_value_record() < 0 || r.first_value_record() < 0)
        fuzz::finding("a negative count of the first record's values");
      r.finish();
      for (const Slot& s : slots) check_shape(s);
      // A wide file's statements are too many to write back.
      if (!wide) statements.push_back(std::move(slots));
    }
  });
  if (wide) return 0;

  // Written again and read back with the same statements (texts left out).
  std::string numeric;
  for (char c : program)
    if (c != 't' && c != 's' && c != 'e') numeric.push_back(c);
  const bool wrote = fuzz::run_guarded([&] {
    const Unit out(kEchoOut);
    kelmo::open_unit(out, "echo");
    for (const auto& slots : statements) {
      detail::ListWriter w(out);
      for (const Slot& s : slots) write_from(w, s);
      w.finish();
    }
    kelmo::close_unit(kEchoOut);
  });
  if (!wrote) fuzz::finding("ldwrite of values read by ldread failed");
  const bool reread = fuzz::run_guarded([&] {
    const Unit back_unit(kEchoIn);
    kelmo::open_unit(back_unit, "echo");
    for (const auto& slots : statements) {
      std::vector<Slot> back;
      for (char c : numeric) back.emplace_back(c);
      detail::ListReader r(back_unit);
      for (Slot& s : back)
        if (!read_into(r, s)) fuzz::finding("a slash appeared in ldwrite output");
      r.finish();
      std::size_t j = 0;
      for (const Slot& s : slots)
        if (!s.is_text()) compare(s, back[j++]);
    }
  });
  if (!reread) fuzz::finding("ldread failed on records that ldwrite wrote");
  return 0;
}

// Number layouts of the record layer and the fixed-form edit forms, and the
// number reader of `ldread`.
//
// Formatting: std::to_chars produces the correctly rounded digits, but it
// rounds exact ties to even where these layouts round half away from zero.
// A tie at decimal position q (the last kept digit has weight 10^q) means
// that 2|v|/10^q is an odd integer, which for |v| = odd * 2^e2 is a cheap
// integer test; only then is the library's last digit looked at and, if it
// kept the lower neighbour, raised by one. No digit string is ever rounded a
// second time, so there is no double rounding.
//
// Reading: std::from_chars does the correctly rounded conversion. A token
// with a D exponent or an exponent written with its sign only is first copied
// with the exponent letter made 'e'.
#include "numfmt.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace kelmo::numfmt {
namespace {

// Powers of five that fit the 53-bit significand of a double.
constexpr int kMaxPow5 = 22;
constexpr std::uint64_t kPow5[kMaxPow5 + 1] = {
    1ull,
    5ull,
    25ull,
    125ull,
    625ull,
    3125ull,
    15625ull,
    78125ull,
    390625ull,
    1953125ull,
    9765625ull,
    48828125ull,
    244140625ull,
    1220703125ull,
    6103515625ull,
    30517578125ull,
    152587890625ull,
    762939453125ull,
    3814697265625ull,
    19073486328125ull,
    95367431640625ull,
    476837158203125ull,
    2384185791015625ull,
};

// A double has at most 767 significant decimal digits and 1074 decimals;
// asking the library for more only appends zeros, which are written here
// instead, so the conversion buffers stay bounded for any field.
constexpr int kExactSignificant = 770;
constexpr int kExactDecimals = 1080;
constexpr int kMaxIntegerDigits = 309;  // DBL_MAX < 1e309

// |v| of a finite nonzero double as odd * 2^exp2.
struct Binary {
  std::uint64_t odd;
  int exp2;
};

Binary decompose(double a) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;
  if (field != 0) {
    m |= std::uint64_t{1} << 52;
    e = field - 1075;
  }
  const int tz = std::countr_zero(m);
  return {m >> tz, e + tz};
}

// Whether a lies exactly halfway between two neighbouring multiples of 10^q:
// 2a/10^q = odd * 2^(exp2+1-q) / 5^q must be an odd integer.
bool is_tie(Binary b, int q) noexcept {
  if (b.exp2 + 1 != q) return false;
  if (q < 0) return true;
  return q <= kMaxPow5 && b.odd % kPow5[q] == 0;
}

// Whether the library's rounding of a > 0 to a last digit of weight 10^q,
// whose last digit is `last`, must be raised by one unit to round half away
// from zero. At a tie 2a/10^q = 2k + 1 with k the lower neighbour; since
// 5 = 1 (mod 4), 2k + 1 = odd (mod 4), so k is even exactly when odd = 1
// (mod 4). The library kept k when its last digit has k's parity.
bool tie_rounded_down(double a, int q, char last) noexcept {
  const Binary b = decompose(a);
  if (!is_tie(b, q)) return false;
  const bool k_even = (b.odd & 3) == 1;
  const bool last_even = ((last - '0') & 1) == 0;
  return k_even == last_even;
}

// Adds one unit in the last digit of the digits in [first, last) (a '.' in
// between is passed over). Returns true when the carry runs out of the first
// digit, which leaves every digit '0'.
bool add_one(char* first, char* last) noexcept {
  for (char* p = last; p != first;) {
    --p;
    if (*p == '.') continue;
    if (*p != '9') {
      ++*p;
      return false;
    }
    *p = '0';
  }
  return true;
}

// Rounds a > 0 (finite) to n >= 1 significant digits, half away from zero on
// its exact value, and returns the decimal exponent x of d.ddd * 10^x after
// rounding. The digits are left in buf as the library writes them, "d.ddd"
// ("d" alone when n = 1), at most kExactSignificant of them: any further
// digits are zeros. buf[0..size) must hold min(n, kExactSignificant) + 8
// characters.
int round_significant(double a, int n, char* buf, std::size_t size) noexcept {
  const int p = n < kExactSignificant ? n : kExactSignificant;
  // d[.ddd]e(+|-)xx[x]
  const char* end = std::to_chars(buf, buf + size, a, std::chars_format::scientific, p - 1).ptr;
  char* const digits_end = buf + (p > 1 ? p + 1 : 1);
  const char* e = digits_end + 2;  // past the 'e' and its sign
  int x = (e[0] - '0') * 10 + (e[1] - '0');
  if (end - e == 3) x = x * 10 + (e[2] - '0');
  if (digits_end[1] == '-') x = -x;
  if (p == n && tie_rounded_down(a, x - (n - 1), digits_end[-1]) && add_one(buf, digits_end)) {
    buf[0] = '1';
    ++x;
  }
  return x;
}

// Copies the n digits of a "d.ddd" text to out[0..n).
void copy_digits(const char* text, int n, char* out) noexcept {
  out[0] = text[0];
  for (int i = 1; i < n; ++i) out[i] = text[i + 1];
}

constexpr int kShortDigits = 40;  // digit counts served by a small buffer

// round_significant for any n, its n digits written to dig[0..n).
[[gnu::noinline]] int round_significant_long(double a, int n, char* dig) noexcept {
  char buf[kExactSignificant + 16];
  const int x = round_significant(a, n, buf, sizeof buf);
  const int p = n < kExactSignificant ? n : kExactSignificant;
  copy_digits(buf, p, dig);
  std::memset(dig + p, '0', static_cast<std::size_t>(n - p));
  return x;
}

void fill(char* out, int n, char c) noexcept {
  if (n > 0) std::memset(out, c, static_cast<std::size_t>(n));
}

// "Inf", "-Inf" or "NaN" right-adjusted in w characters, or w asterisks when
// the text is longer.
void write_nonfinite(double v, int w, char* out) noexcept {
  const char* text = std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf");
  const int n = static_cast<int>(std::strlen(text));
  if (n > w) {
    fill(out, w, '*');
    return;
  }
  fill(out, w - n, ' ');
  std::memcpy(out + (w - n), text, static_cast<std::size_t>(n));
}

// The exponent magnitude x <= 999 as three digits at out[0..3).
void three_digits(int x, char* out) noexcept {
  out[0] = static_cast<char>('0' + x / 100);
  out[1] = static_cast<char>('0' + x / 10 % 10);
  out[2] = static_cast<char>('0' + x % 10);
}

// Exactly representable powers of ten.
constexpr int kMaxExactPow10 = 22;
constexpr double kPow10[kMaxExactPow10 + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Lays out the F form of the finite a >= 0 with sign `neg` and d >= 0
// decimals in out[0..w). buf[0..size) must hold 2 + (integer digits of a) +
// min(d, kExactDecimals) characters.
void fixed_layout(double a, bool neg, int w, int d, char* buf, std::size_t size, char* out) noexcept {
  const int p = d < kExactDecimals ? d : kExactDecimals;
  char* first = buf + 1;  // buf[0] takes a carry into a new leading digit
  char* end = std::to_chars(first, buf + size, a, std::chars_format::fixed, p).ptr;
  if (p == d && a != 0 && tie_rounded_down(a, -d, end[-1]) && add_one(first, end)) *--first = '1';
  int nint = static_cast<int>(end - first) - (p > 0 ? p + 1 : 0);
  int len = static_cast<int>(neg) + nint + 1 + d;
  if (len > w && nint == 1 && *first == '0') {  // drop the leading zero
    ++first;
    nint = 0;
    --len;
  }
  if (len > w) {
    fill(out, w, '*');
    return;
  }
  char* o = out;
  fill(o, w - len, ' ');
  o += w - len;
  if (neg) *o++ = '-';
  while (first != end) *o++ = *first++;  // iii.ddd, or iii when d = 0
  if (p == 0) *o++ = '.';
  fill(o, d - p, '0');
}

// The F form for fields too wide for the short buffer.
[[gnu::noinline]] void fixed_layout_long(double a, bool neg, int w, int d, char* out) noexcept {
  char buf[kMaxIntegerDigits + kExactDecimals + 8];
  fixed_layout(a, neg, w, d, buf, sizeof buf, out);
}

bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// For a decimal token (mantissa with an optional exponent after e/E) whose
// value is out of the double range: whether it overflows (else it underflows).
// The value's order of magnitude is the position of its first nonzero digit
// plus the exponent.
bool overflows(const char* p, const char* last) noexcept {
  int lead = 0;  // decimal exponent of the first nonzero digit, +1
  bool seen = false, point = false;
  for (; p < last && (is_digit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      point = true;
    } else if (seen) {
      if (!point) ++lead;
    } else if (*p != '0') {
      seen = true;
      if (!point) ++lead;
    } else if (point) {
      --lead;
    }
  }
  long exp = 0;
  bool exp_neg = false;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < last && (*p == '+' || *p == '-')) exp_neg = *p++ == '-';
    for (; p < last && is_digit(*p); ++p)
      if (exp < 1000000) exp = exp * 10 + (*p - '0');
  }
  return lead + (exp_neg ? -exp : exp) > 0;
}

// Converts [p, last) (an optional minus sign and a decimal number) fully with
// from_chars; an out-of-range value becomes an infinity or a zero.
ParseResult convert_whole(const char* p, const char* last, double& out) noexcept {
  double v = 0;
  const auto r = std::from_chars(p, last, v);
  if (r.ec == std::errc::invalid_argument) return ParseResult::lexical;
  if (r.ptr != last) return ParseResult::conversion;
  if (r.ec == std::errc::result_out_of_range) {
    const bool neg = *p == '-';
    v = overflows(p + neg, last) ? HUGE_VAL : 0.0;
    if (neg) v = -v;
  }
  out = v;
  return ParseResult::ok;
}

// The rarer token forms: D exponents and exponents written with their sign
// only. `stop` is where a plain conversion stopped.
[[gnu::noinline]] ParseResult parse_real_rare(const char* p, const char* stop, const char* last,
                                              double& out) noexcept {
  if (stop == last) return convert_whole(p, last, out);  // out of range
  const char c = *stop;
  const bool letter = c == 'd' || c == 'D';
  if (!letter && c != '+' && c != '-') return ParseResult::conversion;
  // The token again with the exponent letter 'e' in place of the D, or
  // inserted before the sign.
  const auto head = static_cast<std::size_t>(stop - p);
  const char* tail = letter ? stop + 1 : stop;
  const auto rest = static_cast<std::size_t>(last - tail);
  const std::size_t n = head + 1 + rest;
  char small[128];
  std::string large;
  char* s = small;
  if (n > sizeof small) {
    large.resize(n);
    s = large.data();
  }
  std::memcpy(s, p, head);
  s[head] = 'e';
  std::memcpy(s + head + 1, tail, rest);
  const ParseResult r = convert_whole(s, s + n, out);
  // A mantissa that from_chars took whole is a number; what follows it is
  // what fails.
  return r == ParseResult::lexical ? ParseResult::conversion : r;
}

}  // namespace

// A decimal w * 10^e with w <= 2^53 and |e| <= 22 is a product or quotient
// of two doubles that hold their values exactly, so one correctly rounded
// operation gives the correctly rounded value (the fast path that the
// library's conversion takes for the same numbers). Zero needs no
// operation.
namespace {

// The value of the eight digits in x (the characters as loaded from
// memory, first character in the lowest byte, each already less '0').
inline std::uint64_t eight_digit_value(std::uint64_t x) noexcept {
  // Pairs, then quadruples, then all eight.
  x = x * 10 + (x >> 8);
  return (((x & 0x000000FF000000FFull) * 0x000F424000000064ull) +
          (((x >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
         32;
}

// The largest integer up to which every integer is a double.
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;

constexpr std::uint64_t kPow10Int[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Digits from p on, appended to w; `count` counts them. Stops at the first
// character that is no digit, or returns nullptr when more than 19 digits
// have been taken in all or w has passed 2^53 (it only grows). Eight characters are looked at a time where the
// text has them: the run of digits that begins them is taken at once.
inline const char* take_digits(const char* p, const char* last, std::uint64_t& w, int& count) noexcept {
  constexpr int kMaxDigits = 19;  // 10^19 - 1 fits 64 bits
  while (last - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // Nonzero in each byte that is no digit: a digit is 0x30..0x39, whose
    // high half is 3 and stays 3 when 6 is added.
    const std::uint64_t other = ((x & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                                (((x + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
    const int k = other == 0 ? 8 : std::countr_zero(other) / 8;  // digits that begin the eight
    if (k == 0) return p;
    count += k;
    if (count > kMaxDigits) return nullptr;
    // The k digits moved to the top bytes, zeros below them (all zero for
    // a run of zeros, the most common digits in the files).
    const std::uint64_t digits = (x - 0x3030303030303030ull) << (8 * (8 - k));
    w = digits == 0 ? w * kPow10Int[k] : w * kPow10Int[k] + eight_digit_value(digits);
    if (w > kMaxExactInteger) return nullptr;
    p += k;
    if (k < 8) return p;
  }
  for (; p != last && is_digit(*p); ++p) {
    if (++count > kMaxDigits) return nullptr;
    w = w * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  return w > kMaxExactInteger ? nullptr : p;
}

}  // namespace

const char* parse_plain(const char* first, const char* last, double& out) noexcept {
  const char* p = first;
  const bool neg = p != last && *p == '-';
  p += neg;
  std::uint64_t w = 0;
  int count = 0;  // digits taken into w, leading zeros included
  const char* q = take_digits(p, last, w, count);
  if (q == nullptr) return nullptr;
  bool any = q != p;
  int e10 = 0;
  p = q;
  if (p != last && *p == '.') {
    ++p;
    q = take_digits(p, last, w, count);
    if (q == nullptr) return nullptr;
    any = any || q != p;
    e10 = -static_cast<int>(q - p);
    p = q;
  }
  if (!any) return nullptr;
  if (p != last && (*p == 'e' || *p == 'E')) {
    q = p + 1;
    bool eneg = false;
    if (q != last && (*q == '+' || *q == '-')) eneg = *q++ == '-';
    if (q == last || !is_digit(*q)) return nullptr;
    int x = 0;
    for (; q != last && is_digit(*q); ++q)
      if (x < 100000) x = x * 10 + (*q - '0');
    e10 += eneg ? -x : x;
    p = q;
  }
  double v;
  if (w == 0) {
    v = 0.0;
  } else if (e10 >= -kMaxExactPow10 && e10 <= kMaxExactPow10) {  // w <= 2^53 here
    v = static_cast<double>(w);
    v = e10 < 0 ? v / kPow10[-e10] : v * kPow10[e10];
  } else {
    return nullptr;
  }
  out = neg ? -v : v;
  return p;
}

void list_double(double v, char* out) noexcept {
  constexpr int w = kListDoubleWidth;
  if (!std::isfinite(v)) {
    write_nonfinite(v, w, out);
    return;
  }
  std::memset(out, ' ', w);
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  // Fixed form: right-adjusted in 20, then 5 blanks.
  if (a == 0) {
    static constexpr char kZero[] = "0.000000000000000";
    std::memcpy(out + 3, kZero, 17);
    if (neg) out[2] = '-';
    return;
  }
  char buf[kShortDigits + 16];
  // 16 significant digits and the point. No double lies between the real 0.1
  // and the double 0.1, nor between 9999999999999998 and 1e16, so these
  // comparisons decide as the 17-digit rounding would.
  if (a >= 0.1 && a < 1e16) {
    const int x = round_significant(a, 16, buf, sizeof buf);  // -1 <= x <= 15
    if (x < 0) {  // 0.dddddddddddddddd
      char* o = out + 2;
      if (neg) o[-1] = '-';
      o[0] = '0';
      o[1] = '.';
      o[2] = buf[0];
      std::memcpy(o + 3, buf + 2, 15);
    } else {  // the library's d.ddd with the point moved behind digit x
      char* o = out + 3;
      if (neg) o[-1] = '-';
      std::memcpy(o, buf, 17);
      for (int i = 1; i <= x; ++i) o[i] = buf[i + 1];
      o[x + 1] = '.';
    }
    return;
  }
  // Exponent form: d.ddddddddddddddddE+ddd right-adjusted in 25.
  const int x = round_significant(a, 17, buf, sizeof buf);
  char* o = out + 2;
  if (neg) o[-1] = '-';
  std::memcpy(o, buf, 18);
  o[18] = 'E';
  o[19] = x < 0 ? '-' : '+';
  three_digits(x < 0 ? -x : x, o + 20);
}

void edit_e(double v, int w, int d, char* out) noexcept {
  if (w <= 0) return;
  if (d < 1) {
    fill(out, w, '*');
    return;
  }
  if (!std::isfinite(v)) {
    write_nonfinite(v, w, out);
    return;
  }
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  // [-]0.<d digits> and a four-character exponent (E+dd or +ddd).
  int len = static_cast<int>(neg) + d + 6;
  const bool drop_zero = len > w;
  if (drop_zero) --len;
  if (len > w) {
    fill(out, w, '*');
    return;
  }
  char* o = out;
  fill(o, w - len, ' ');
  o += w - len;
  if (neg) *o++ = '-';
  if (!drop_zero) *o++ = '0';
  *o++ = '.';
  int x = 0;  // exponent of the 0.ddd form
  if (a == 0) {
    std::memset(o, '0', static_cast<std::size_t>(d));
  } else if (d <= kShortDigits) {
    char buf[kShortDigits + 16];
    x = round_significant(a, d, buf, sizeof buf) + 1;
    copy_digits(buf, d, o);
  } else {
    x = round_significant_long(a, d, o) + 1;
  }
  o += d;
  const int ax = x < 0 ? -x : x;
  if (ax <= 99) {
    o[0] = 'E';
    o[1] = x < 0 ? '-' : '+';
    o[2] = static_cast<char>('0' + ax / 10);
    o[3] = static_cast<char>('0' + ax % 10);
  } else {
    o[0] = x < 0 ? '-' : '+';
    three_digits(ax, o + 1);
  }
}

void edit_f(double v, int w, int d, char* out) noexcept {
  if (w <= 0) return;
  if (d < 0) {
    fill(out, w, '*');
    return;
  }
  if (!std::isfinite(v)) {
    write_nonfinite(v, w, out);
    return;
  }
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  // Integer digits that fit beside the sign, the point and the decimals
  // (none: only a value below one fits, without its leading zero).
  const int room = w - static_cast<int>(neg) - 1 - d;
  if (room < 0 || (room <= kMaxExactPow10 && a >= kPow10[room])) {
    fill(out, w, '*');
    return;
  }
  constexpr int kShortDecimals = 36;
  if (room <= kMaxExactPow10 && d <= kShortDecimals) {
    char buf[kMaxExactPow10 + kShortDecimals + 4];
    fixed_layout(a, neg, w, d, buf, sizeof buf, out);
  } else {
    fixed_layout_long(a, neg, w, d, out);
  }
}

void edit_i(long long v, int w, char* out) noexcept {
  if (w <= 0) return;
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  const int len = static_cast<int>(end - p);
  if (len > w) {
    fill(out, w, '*');
    return;
  }
  fill(out, w - len, ' ');
  std::memcpy(out + (w - len), p, static_cast<std::size_t>(len));
}

ParseResult parse_real(const char* first, const char* last, double& out) noexcept {
  // from_chars takes a minus sign itself but no plus sign.
  const char* p = first;
  if (p != last && *p == '+') {
    ++p;
    if (p != last && *p == '-') return ParseResult::lexical;
  }
  double v = 0;
  const auto r = std::from_chars(p, last, v);
  if (r.ec == std::errc::invalid_argument) return ParseResult::lexical;
  if (r.ptr != last || r.ec != std::errc{}) [[unlikely]]
    return parse_real_rare(p, r.ptr, last, out);
  out = v;
  return ParseResult::ok;
}

ParseResult parse_int(const char* first, const char* last, int& out) noexcept {
  const char* p = first;
  bool neg = false;
  if (p != last && (*p == '+' || *p == '-')) neg = *p++ == '-';
  // Plain digits: exact integer arithmetic.
  if (p != last && is_digit(*p)) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
    std::uint64_t u = 0;
    const char* q = p;
    for (; q != last && is_digit(*q); ++q)
      if (u <= kLimit) u = u * 10 + static_cast<std::uint64_t>(*q - '0');
    if (q == last) {
      if (u > kLimit - (neg ? 0 : 1)) return ParseResult::conversion;
      out = neg ? static_cast<int>(0 - u) : static_cast<int>(u);
      return ParseResult::ok;
    }
  }
  // Any other number: read as a real and truncated toward zero.
  double v = 0;
  const ParseResult r = parse_real(first, last, v);
  if (r != ParseResult::ok) return r;
  if (!(v > -2147483649.0 && v < 2147483648.0)) return ParseResult::conversion;
  out = static_cast<int>(v);
  return ParseResult::ok;
}

}  // namespace kelmo::numfmt

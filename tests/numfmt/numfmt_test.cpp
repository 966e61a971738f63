// Number layouts (list layout of a double, Ew.d, Fw.d, Iw) and the number
// reader. Expected texts come from hand-written tables and, for random and
// tie-heavy values, from a reference built on the exact decimal expansion of
// the double (printf with enough digits to be exact) rounded half away from
// zero by hand.
#include "numfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace nf = kelmo::numfmt;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string list(double v) {
  char buf[nf::kListDoubleWidth];
  nf::list_double(v, buf);
  return {buf, sizeof buf};
}

std::string e_form(double v, int w, int d) {
  std::string s(static_cast<std::size_t>(w), '?');
  nf::edit_e(v, w, d, s.data());
  return s;
}

std::string f_form(double v, int w, int d) {
  std::string s(static_cast<std::size_t>(w), '?');
  nf::edit_f(v, w, d, s.data());
  return s;
}

std::string i_form(long long v, int w) {
  std::string s(static_cast<std::size_t>(w), '?');
  nf::edit_i(v, w, s.data());
  return s;
}

// Blanks written as 'b' in the tables below, as in the layout descriptions.
std::string b(std::string s) {
  for (char& c : s)
    if (c == 'b') c = ' ';
  return s;
}

// ---------------------------------------------------------------------------
// Reference: exact decimal expansion, rounded half away from zero by hand.

// a > 0 finite as 0.D1D2D3... * 10^(x+1), i.e. D1.D2D3... * 10^x, with all
// significant digits (a double has at most 767).
struct Exact {
  std::string digits;
  int x = 0;
};

Exact exact(double a) {
  char buf[900];
  std::snprintf(buf, sizeof buf, "%.799e", a);
  Exact r;
  r.digits.push_back(buf[0]);
  const char* p = buf + 2;
  while (*p != 'e') r.digits.push_back(*p++);
  r.x = std::atoi(p + 1);
  return r;
}

// The expansion of |v|, empty for zero and non-finite values.
Exact exact_of(double v) { return std::isfinite(v) && v != 0 ? exact(std::fabs(v)) : Exact{}; }

// Whether dropping everything from digit index n on leaves exactly half a unit.
bool is_exact_tie(const Exact& e, std::size_t n) {
  if (n >= e.digits.size() || e.digits[n] != '5') return false;
  return e.digits.find_first_not_of('0', n + 1) == std::string::npos;
}

// Keeps the first n digits (n may be <= 0 for fixed forms), rounding half
// away from zero: up exactly when the first dropped digit is 5 or more.
// Returns the kept digits, with one more leading digit on a carry; x is raised
// by one on that carry.
std::string round_at(const Exact& e, long n, int& x) {
  x = e.x;
  if (n < 0) return std::string();
  std::string kept = e.digits.substr(0, static_cast<std::size_t>(n));
  while (kept.size() < static_cast<std::size_t>(n)) kept.push_back('0');
  const bool up = static_cast<std::size_t>(n) < e.digits.size() && e.digits[static_cast<std::size_t>(n)] >= '5';
  if (!up) return kept;
  long i = n - 1;
  for (; i >= 0 && kept[static_cast<std::size_t>(i)] == '9'; --i) kept[static_cast<std::size_t>(i)] = '0';
  if (i >= 0) {
    ++kept[static_cast<std::size_t>(i)];
  } else {
    kept.insert(kept.begin(), '1');
    ++x;
  }
  return kept;
}

std::string right_adjust(const std::string& text, int w) {
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

std::string ref_nonfinite(double v, int w) {
  return right_adjust(std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf"), w);
}

// Zero drop, then right adjustment or asterisks.
std::string fit(bool neg, std::string body, int w) {
  std::string text = (neg ? "-" : "") + body;
  if (static_cast<int>(text.size()) > w && body.size() >= 2 && body[0] == '0' && body[1] == '.')
    text = (neg ? "-" : "") + body.substr(1);
  return right_adjust(text, w);
}

// The references take the expansion e = exact_of(v).
std::string ref_e(double v, int w, int d, const Exact& e) {
  if (!std::isfinite(v)) return ref_nonfinite(v, w);
  const double a = std::fabs(v);
  std::string digits(static_cast<std::size_t>(d), '0');
  int ex = 0;
  if (a != 0) {
    int x = 0;
    digits = round_at(e, d, x);
    if (digits.size() > static_cast<std::size_t>(d)) digits.pop_back();  // carry: 1000...
    ex = x + 1;
  }
  char exp[16];
  if (std::abs(ex) <= 99)
    std::snprintf(exp, sizeof exp, "E%c%02d", ex < 0 ? '-' : '+', std::abs(ex));
  else
    std::snprintf(exp, sizeof exp, "%c%03d", ex < 0 ? '-' : '+', std::abs(ex));
  return fit(std::signbit(v), "0." + digits + exp, w);
}

std::string ref_f(double v, int w, int d, const Exact& e) {
  if (!std::isfinite(v)) return ref_nonfinite(v, w);
  const double a = std::fabs(v);
  std::string all;  // integer digits followed by d decimals
  if (a == 0) {
    all = std::string(static_cast<std::size_t>(d) + 1, '0');
  } else {
    int x = 0;
    // Digits kept: those before the point (x + 1) and d decimals.
    const long n = e.x + 1L + d;
    all = round_at(e, n, x);
    if (all.empty()) all = (n == 0 && e.digits[0] >= '5') ? "1" : "0";
    // Leading zeros for values below one.
    const long need = d + 1L;
    if (static_cast<long>(all.size()) < need) all.insert(0, static_cast<std::size_t>(need) - all.size(), '0');
  }
  const std::size_t nint = all.size() - static_cast<std::size_t>(d);
  return fit(std::signbit(v), all.substr(0, nint) + "." + all.substr(nint), w);
}

std::string ref_list(double v, const Exact& e) {
  if (!std::isfinite(v)) return ref_nonfinite(v, 25);
  const double a = std::fabs(v);
  const std::string sign = std::signbit(v) ? "-" : "";
  if (a == 0) return right_adjust(sign + "0.000000000000000", 20) + "     ";
  int x17 = 0;
  const std::string d17 = round_at(e, 17, x17);
  // Decided on the 17-digit value: 0.1 <= v < 1e16.
  if (x17 >= -1 && x17 <= 15) {
    int x = 0;
    std::string d16 = round_at(e, 16, x);
    if (d16.size() > 16) d16.pop_back();
    std::string body = x < 0 ? "0." + d16
                             : d16.substr(0, static_cast<std::size_t>(x) + 1) + "." + d16.substr(static_cast<std::size_t>(x) + 1);
    return right_adjust(sign + body, 20) + "     ";
  }
  std::string d = d17.substr(0, 17);
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%03d", x17 < 0 ? '-' : '+', std::abs(x17));
  return right_adjust(sign + d.substr(0, 1) + "." + d.substr(1) + exp, 25);
}

// ---------------------------------------------------------------------------
// Tables.

struct ListCase {
  double v;
  const char* text;  // b = blank
};

TEST(NumfmtListDouble, Layouts) {
  const ListCase cases[] = {
      {0.0, "bbb0.000000000000000bbbbb"},
      {-0.0, "bb-0.000000000000000bbbbb"},
      {1.0, "bbb1.000000000000000bbbbb"},
      {-2.5, "bb-2.500000000000000bbbbb"},
      {123456.789, "bbb123456.7890000000bbbbb"},
      {0.1, "bb0.1000000000000000bbbbb"},
      {-0.1, "b-0.1000000000000000bbbbb"},
      {1e15, "bbb1000000000000000.bbbbb"},
      {1e16, "bb1.0000000000000000E+016"},
      {1.0e-5, "bb1.0000000000000001E-005"},
      {3.0e20, "bb3.0000000000000000E+020"},
      {-3.0e20, "b-3.0000000000000000E+020"},
      // Just outside and inside the fixed range.
      {std::nextafter(0.1, 0.0), "bb9.9999999999999992E-002"},
      {std::nextafter(1e16, 0.0), "bbb9999999999999998.bbbbb"},
      // The largest doubles below 1 and 10 keep their 16 digits.
      {std::nextafter(1.0, 0.0), "bb0.9999999999999999bbbbb"},
      {std::nextafter(10.0, 0.0), "bbb9.999999999999998bbbbb"},
      // Ties at the 16th digit (fixed) and the 17th (exponent form).
      {1000000000000000.5, "bbb1000000000000001.bbbbb"},
      {-1000000000000002.5, "bb-1000000000000003.bbbbb"},
      {13109.0 / 131072.0, "bb0.1000137329101563bbbbb"},
      {std::ldexp(1.0, -25), "bb2.9802322387695313E-008"},
      {-std::ldexp(1.0, -25), "b-2.9802322387695313E-008"},
      // Range ends.
      {std::numeric_limits<double>::max(), "bb1.7976931348623157E+308"},
      {std::numeric_limits<double>::denorm_min(), "bb4.9406564584124654E-324"},
      {kInf, "bbbbbbbbbbbbbbbbbbbbbbInf"},
      {-kInf, "bbbbbbbbbbbbbbbbbbbbb-Inf"},
      {kNaN, "bbbbbbbbbbbbbbbbbbbbbbNaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.v), b(c.text)) << c.v;
}

struct EditCase {
  double v;
  int w, d;
  const char* text;  // b = blank
};

TEST(NumfmtEditE, Layouts) {
  const EditCase cases[] = {
      {1.0, 14, 7, "b0.1000000E+01"},
      {-2.5, 14, 7, "-0.2500000E+01"},
      {0.0, 14, 7, "b0.0000000E+00"},
      {-0.0, 14, 7, "-0.0000000E+00"},
      {1e100, 14, 7, "b0.1000000+101"},
      {-1e-101, 14, 7, "-0.1000000-100"},
      {1e-100, 14, 7, "b0.1000000E-99"},
      {1.0, 20, 8, "bbbbbb0.10000000E+01"},
      {1.0, 21, 6, "bbbbbbbbb0.100000E+01"},
      {1.0, 20, 5, "bbbbbbbbb0.10000E+01"},
      {-2.5, 20, 5, "bbbbbbbb-0.25000E+01"},
      // Ties go away from zero.
      {1234566.5, 14, 7, "b0.1234567E+07"},
      {-1234566.5, 14, 7, "-0.1234567E+07"},
      {1234567.5, 14, 7, "b0.1234568E+07"},
      {0.125, 14, 2, "bbbbbb0.13E+00"},
      {2.5, 10, 1, "bbb0.3E+01"},
      {0.5, 10, 1, "bbb0.5E+00"},
      // Carries into the exponent.
      {0.99999999, 14, 7, "b0.1000000E+01"},
      {9.99999999e99, 14, 7, "b0.1000000+101"},
      {std::numeric_limits<double>::max(), 14, 7, "b0.1797693+309"},
      {std::numeric_limits<double>::denorm_min(), 14, 7, "b0.4940656-323"},
      // Too wide: the leading zero goes, then asterisks.
      {-2.5, 13, 7, "-.2500000E+01"},
      {-2.5, 12, 7, "************"},
      {2.5, 12, 7, ".2500000E+01"},
      {kInf, 14, 7, "bbbbbbbbbbbInf"},
      {-kInf, 14, 7, "bbbbbbbbbb-Inf"},
      {kNaN, 14, 7, "bbbbbbbbbbbNaN"},
      {-kInf, 3, 1, "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(e_form(c.v, c.w, c.d), b(c.text)) << c.v << " E" << c.w << "." << c.d;
}

TEST(NumfmtEditF, Layouts) {
  const EditCase cases[] = {
      {1.0, 12, 6, "bbbb1.000000"},
      {1e-5, 12, 6, "bbbb0.000010"},
      {-1e-100, 12, 6, "bbb-0.000000"},
      {-0.0, 12, 6, "bbb-0.000000"},
      {0.0, 12, 6, "bbbb0.000000"},
      {100000.0, 12, 6, "************"},
      {99999.0, 12, 6, "99999.000000"},
      {1e300, 12, 6, "************"},
      {0.5, 3, 2, ".50"},
      {0.5, 2, 2, "**"},
      {-0.5, 4, 2, "-.50"},
      {-0.5, 3, 2, "***"},
      // Ties go away from zero.
      {0.0078125, 12, 6, "bbbb0.007813"},
      {-0.0078125, 12, 6, "bbb-0.007813"},
      {0.125, 4, 2, "0.13"},
      {0.375, 4, 2, "0.38"},
      {2.5, 3, 0, "b3."},
      {-2.5, 3, 0, "-3."},
      {0.5, 2, 0, "1."},
      {0.25, 3, 1, "0.3"},
      // Carry into a new integer digit, and out of the field.
      {0.9999996, 8, 6, "1.000000"},
      {9999.9999996, 12, 6, "10000.000000"},
      {99999.9999996, 12, 6, "************"},
      {kInf, 12, 6, "bbbbbbbbbInf"},
      {-kInf, 12, 6, "bbbbbbbb-Inf"},
      {kNaN, 2, 1, "**"},
  };
  for (const auto& c : cases) EXPECT_EQ(f_form(c.v, c.w, c.d), b(c.text)) << c.v << " F" << c.w << "." << c.d;
}

TEST(NumfmtEditI, Layouts) {
  struct Case {
    long long v;
    int w;
    const char* text;
  };
  const Case cases[] = {
      {42, 12, "bbbbbbbbbb42"},
      {-7, 3, "b-7"},
      {0, 1, "0"},
      {-1, 1, "*"},
      {12345, 4, "****"},
      {std::numeric_limits<long long>::min(), 20, "-9223372036854775808"},
      {std::numeric_limits<int>::max(), 12, "bb2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(i_form(c.v, c.w), b(c.text)) << c.v;
}

// Fields far wider than any double needs: digits past the exact expansion are
// zeros, and the layout must stay inside the field.
TEST(NumfmtEditForms, VeryWideFields) {
  const double values[] = {0.1, -1.0 / 3.0, std::numeric_limits<double>::denorm_min(), 1e300, 0.0078125};
  for (double v : values) {
    const Exact e = exact_of(v);
    EXPECT_EQ(e_form(v, 60, 50), ref_e(v, 60, 50, e)) << v;
    EXPECT_EQ(e_form(v, 1000, 990), ref_e(v, 1000, 990, e)) << v;
    EXPECT_EQ(f_form(v, 400, 20), ref_f(v, 400, 20, e)) << v;
    EXPECT_EQ(f_form(v, 1500, 1090), ref_f(v, 1500, 1090, e)) << v;
  }
}

// ---------------------------------------------------------------------------
// Ties and random values against the exact reference.

// Odd multiples of 2^-(d+1) are exact ties at d decimals.
TEST(NumfmtTies, FixedDecimals) {
  std::mt19937_64 rng(7);
  for (int d = 0; d <= 12; ++d) {
    for (int i = 0; i < 400; ++i) {
      const auto m = static_cast<double>((rng() >> 24) | 1);  // odd, up to 40 bits
      const double v = std::ldexp(m, -(d + 1)) * (i % 2 ? -1.0 : 1.0);
      const int w = 40;
      ASSERT_EQ(f_form(v, w, d), ref_f(v, w, d, exact_of(v))) << v << " F" << w << "." << d;
    }
  }
}

// Short significands over a range of binary exponents put exact ties at many
// significant-digit positions: count them to be sure they are met.
TEST(NumfmtTies, SignificantDigits) {
  std::mt19937_64 rng(11);
  int ties = 0;
  for (int i = 0; i < 6000; ++i) {
    const auto m = static_cast<double>((rng() >> 44) | 1);  // odd, up to 20 bits
    const int k = static_cast<int>(rng() % 100) - 60;
    const double v = std::ldexp(m, k) * (i % 2 ? -1.0 : 1.0);
    const Exact e = exact_of(v);
    for (int d = 1; d <= 20; ++d) {
      if (is_exact_tie(e, static_cast<std::size_t>(d))) ++ties;
      ASSERT_EQ(e_form(v, 30, d), ref_e(v, 30, d, e)) << v << " E30." << d;
    }
    ASSERT_EQ(list(v), ref_list(v, e)) << v;
  }
  EXPECT_GT(ties, 1000);
}

// 16-digit ties of the fixed form and 17-digit ties of the exponent form.
TEST(NumfmtTies, ListLayout) {
  std::mt19937_64 rng(13);
  int fixed_ties = 0, exponent_ties = 0;
  for (int i = 0; i < 40000; ++i) {
    double v = 0;
    if (i % 2) {  // 53-bit significands with one or two binary places
      v = std::ldexp(static_cast<double>((rng() >> 11) | 1), -1 - static_cast<int>(rng() % 2));
    } else {  // short significands below 0.1
      v = std::ldexp(static_cast<double>((rng() >> (40 + rng() % 10)) | 1), -20 - static_cast<int>(rng() % 30));
    }
    if (i % 4 < 2) v = -v;
    const Exact e = exact_of(v);
    const bool fixed = std::fabs(v) >= 0.1 && std::fabs(v) < 1e16;
    if (fixed && is_exact_tie(e, 16)) ++fixed_ties;
    if (!fixed && is_exact_tie(e, 17)) ++exponent_ties;
    ASSERT_EQ(list(v), ref_list(v, e)) << v;
  }
  EXPECT_GT(fixed_ties, 100);
  EXPECT_GT(exponent_ties, 30);
}

double random_mixed(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  const int k = static_cast<int>(rng() % 61) - 30;
  const double v = mant(rng) * std::pow(10.0, k);
  return rng() % 2 ? -v : v;
}

double random_bits(std::mt19937_64& rng) {
  for (;;) {
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) return v;
  }
}

TEST(NumfmtRandom, LayoutsMatchExactReference) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < 60000; ++i) {
    const double v = i % 3 == 0 ? random_bits(rng) : random_mixed(rng);
    const Exact e = exact_of(v);
    ASSERT_EQ(list(v), ref_list(v, e)) << v;
    ASSERT_EQ(e_form(v, 14, 7), ref_e(v, 14, 7, e)) << v;
    ASSERT_EQ(e_form(v, 20, 8), ref_e(v, 20, 8, e)) << v;
    ASSERT_EQ(e_form(v, 21, 6), ref_e(v, 21, 6, e)) << v;
    ASSERT_EQ(f_form(v, 12, 6), ref_f(v, 12, 6, e)) << v;
    ASSERT_EQ(f_form(v, 30, 3), ref_f(v, 30, 3, e)) << v;
  }
}

// The 17-digit exponent form reads back to the same double.
TEST(NumfmtRandom, ExponentFormReadsBack) {
  std::mt19937_64 rng(19);
  for (int i = 0; i < 100000; ++i) {
    const double v = random_bits(rng);
    const std::string s = list(v);
    const std::size_t first = s.find_first_not_of(' ');
    const std::size_t last = s.find_last_not_of(' ') + 1;
    double r = 0;
    ASSERT_EQ(nf::parse_real(s.data() + first, s.data() + last, r), nf::ParseResult::ok) << s;
    if (s.find('E') != std::string::npos) {
      ASSERT_EQ(r, v) << s;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading.

nf::ParseResult parse(const std::string& s, double& v) { return nf::parse_real(s.data(), s.data() + s.size(), v); }
nf::ParseResult parse(const std::string& s, int& v) { return nf::parse_int(s.data(), s.data() + s.size(), v); }

TEST(NumfmtParseReal, Accepted) {
  struct Case {
    const char* token;
    double value;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {"-2.5", -2.5},
      {"+3", 3.0},
      {"42", 42.0},
      {".5", 0.5},
      {"-.5e3", -500.0},
      {"5.", 5.0},
      {"1.5E+03", 1500.0},
      {"1.5e-3", 1.5e-3},
      {"1.5D3", 1500.0},
      {"1.5d-3", 1.5e-3},
      {"-2.5D+02", -250.0},
      {"0.1000000+101", 1e100},
      {"-0.1000000-099", -1e-100},
      {"1+5", 1e5},
      {".25-1", 0.025},
      {"0.1", 0.1},
      {"1.0000000000000001E-005", 1.0000000000000001e-5},
      {"123456.7890000000", 123456.789},
      {"Inf", kInf},
      {"-inf", -kInf},
      {"+INFINITY", kInf},
      {"Infinity", kInf},
      {"1e400", kInf},
      {"-1D400", -kInf},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    double v = -99;
    ASSERT_EQ(parse(c.token, v), nf::ParseResult::ok) << c.token;
    EXPECT_EQ(v, c.value) << c.token;
  }
  double v = 0;
  ASSERT_EQ(parse("NaN", v), nf::ParseResult::ok);
  EXPECT_TRUE(std::isnan(v));
  ASSERT_EQ(parse("nan", v), nf::ParseResult::ok);
  EXPECT_TRUE(std::isnan(v));
  ASSERT_EQ(parse("-0", v), nf::ParseResult::ok);
  EXPECT_TRUE(v == 0 && std::signbit(v));
  ASSERT_EQ(parse("-1e-400", v), nf::ParseResult::ok);
  EXPECT_TRUE(v == 0 && std::signbit(v));
}

// parse_plain either converts a token exactly as std::from_chars does (the
// same bits, the same end) or leaves it to the full conversion.
void expect_plain_like_from_chars(const std::string& s, bool converts) {
  double plain = -99, lib = -99;
  const char* end = nf::parse_plain(s.data(), s.data() + s.size(), plain);
  ASSERT_EQ(end != nullptr, converts) << s;
  if (end == nullptr) return;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), lib);
  ASSERT_EQ(r.ec, std::errc()) << s;
  EXPECT_EQ(end, r.ptr) << s;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(plain), std::bit_cast<std::uint64_t>(lib)) << s;
}

TEST(NumfmtParsePlain, ConvertsShortNumbersLikeFromChars) {
  struct Case {
    const char* token;
    bool converts;
  };
  const Case cases[] = {
      {"0.000000000000000     ", true},  // the list layout's zero, blanks behind
      {"-0.000000000000000", true},       // negative zero
      {"51789.47936288152", true},
      {"-2517.544135695630", true},
      {"0.1000000000000000", true},
      {"1000000000000000.", true},
      {"9007199254740992", true},   // 2^53
      {"9007199254740993", false},  // above 2^53
      {"1.2345678901234567E-009", false},  // 17 significant digits
      {"1.5E+03", true},
      {"1.5e-3\r\n", true},
      {"0.1234567E+05", true},
      {"1e22", true},
      {"1e23", false},
      {"1e-22", true},
      {"123e-25", false},
      {".5", true},
      {"5.", true},
      {"-.5", true},
      {"7,8", true},
      {"00000000000000000000001", false},  // more than 19 digits
      {"1.5e", false},
      {"1.5e+", false},
      {"1.5D3", true},   // the number ends at the D: the caller sees what follows
      {"0.25-01", true},  // likewise at the sign
      {"-", false},
      {".", false},
      {"-.", false},
      {"Inf", false},
      {"", false},
  };
  for (const auto& c : cases) expect_plain_like_from_chars(c.token, c.converts);
}

TEST(NumfmtParsePlain, RandomLayoutsLikeFromChars) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mant(-10.0, 10.0);
  std::uniform_int_distribution<int> exp10(-25, 25);
  std::uniform_int_distribution<int> digits(0, 18);
  char buf[400];
  int converted = 0;
  for (int i = 0; i < 200000; ++i) {
    const double v = mant(rng) * std::pow(10.0, exp10(rng));
    const int d = digits(rng);
    const auto fmt = i % 2 == 0 ? std::chars_format::fixed : std::chars_format::scientific;
    const char* end = std::to_chars(buf, buf + sizeof buf, v, fmt, d).ptr;
    const std::string s(static_cast<const char*>(buf), end);
    double plain = 0;
    if (nf::parse_plain(s.data(), s.data() + s.size(), plain) == nullptr) continue;
    ++converted;
    double lib = 0;
    std::from_chars(s.data(), s.data() + s.size(), lib);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(plain), std::bit_cast<std::uint64_t>(lib)) << s;
  }
  EXPECT_GT(converted, 50000);
}

TEST(NumfmtParseReal, Rejected) {
  struct Case {
    const char* token;
    nf::ParseResult result;
  };
  using R = nf::ParseResult;
  const Case cases[] = {
      // Nothing that begins a number.
      {"", R::lexical},
      {"abc", R::lexical},
      {"***", R::lexical},
      {"*", R::lexical},
      {"+", R::lexical},
      {"-", R::lexical},
      {".", R::lexical},
      {"+-1", R::lexical},
      {"--1", R::lexical},
      {"++1", R::lexical},
      {"-+1", R::lexical},
      {"e5", R::lexical},
      {"D5", R::lexical},
      {"in", R::lexical},
      // A number followed by what cannot continue it.
      {"1.5x", R::conversion},
      {"12abc", R::conversion},
      {"1e", R::conversion},
      {"1e+", R::conversion},
      {"1D", R::conversion},
      {"1.5D+", R::conversion},
      {"1+", R::conversion},
      {"1.5.3", R::conversion},
      {"1e5x", R::conversion},
      {"1e5+3", R::conversion},
      {"1d5d3", R::conversion},
      {"1,5", R::conversion},
      {"3*7", R::conversion},
      {"Infx", R::conversion},
      {"nanx", R::conversion},
      {"inf+5", R::conversion},
  };
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(parse(c.token, v), c.result) << '"' << c.token << '"';
    EXPECT_EQ(v, -99) << c.token;  // the target keeps its value
  }
}

// Correct rounding in every accepted spelling: the same digits through
// strtod with an ordinary 'e' exponent.
TEST(NumfmtParseReal, SpellingsRoundCorrectly) {
  std::mt19937_64 rng(23);
  for (int i = 0; i < 50000; ++i) {
    const double v = i % 2 ? random_bits(rng) : random_mixed(rng);
    char canon[64];
    std::snprintf(canon, sizeof canon, "%.*e", static_cast<int>(rng() % 25), v);
    const double expect = std::strtod(canon, nullptr);
    std::string token = canon;
    const std::size_t e = token.find('e');
    switch (i % 4) {
      case 0: break;
      case 1: token[e] = 'D'; break;
      case 2: token[e] = 'd'; break;
      case 3: token.erase(e, 1); break;  // sign directly after the digits
    }
    double r = 0;
    ASSERT_EQ(parse(token, r), nf::ParseResult::ok) << token;
    ASSERT_EQ(r, expect) << token;
  }
}

// A token longer than the reader's small copy buffer still reads exactly.
TEST(NumfmtParseReal, LongTokens) {
  const std::string digits = "0." + std::string(300, '0') + "1234567890123456789";
  double v = 0;
  ASSERT_EQ(parse(digits + "D+305", v), nf::ParseResult::ok);
  EXPECT_EQ(v, std::strtod((digits + "e+305").c_str(), nullptr));
  ASSERT_EQ(parse(digits + "+305", v), nf::ParseResult::ok);
  EXPECT_EQ(v, std::strtod((digits + "e+305").c_str(), nullptr));
}

TEST(NumfmtParseInt, Values) {
  struct Case {
    const char* token;
    nf::ParseResult result;
    int value;  // when ok
  };
  using R = nf::ParseResult;
  const Case cases[] = {
      {"42", R::ok, 42},
      {"-42", R::ok, -42},
      {"+7", R::ok, 7},
      {"007", R::ok, 7},
      {"2147483647", R::ok, 2147483647},
      {"-2147483648", R::ok, -2147483647 - 1},
      {"2.7", R::ok, 2},
      {"-2.7", R::ok, -2},
      {"-0.5", R::ok, 0},
      {"1e3", R::ok, 1000},
      {"1D3", R::ok, 1000},
      {"0.1500000E+02", R::ok, 15},
      {"2147483647.9", R::ok, 2147483647},
      {"-2147483648.9", R::ok, -2147483647 - 1},
      {"2147483648", R::conversion, 0},
      {"-2147483649", R::conversion, 0},
      {"99999999999999999999", R::conversion, 0},
      {"0.1000000+101", R::conversion, 0},
      {"Inf", R::conversion, 0},
      {"NaN", R::conversion, 0},
      {"1x", R::conversion, 0},
      {"12345678901234567890x", R::conversion, 0},
      {"abc", R::lexical, 0},
      {"+", R::lexical, 0},
      {"***", R::lexical, 0},
      {"", R::lexical, 0},
  };
  for (const auto& c : cases) {
    int v = -99;
    EXPECT_EQ(parse(c.token, v), c.result) << '"' << c.token << '"';
    EXPECT_EQ(v, c.result == R::ok ? c.value : -99) << c.token;
  }
}

}  // namespace

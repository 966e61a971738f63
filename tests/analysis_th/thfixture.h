// Shared pieces of the eigen-step and time-history tests: a stand-in for the
// outside inversion program, record builders and the reading of fixed-form
// values.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace kelmo::test {

// A stand-in for "qel.exe": inverts the matrix of "$MATTOINV$" by Gauss-Jordan
// elimination with partial pivoting and writes "$MATINV$" one value per
// record with 17 significant digits.
inline constexpr const char* kFakeQel = R"(#!/bin/sh
exec awk 'function abs(x) { return x < 0 ? -x : x }
BEGIN {
  f = "$MATTOINV$"
  if ((getline line < f) <= 0) exit 2
  n = line + 0
  for (i = 1; i <= n; i++)
    for (j = 1; j <= n; j++) {
      if ((getline line < f) <= 0) exit 2
      a[i, j] = line + 0
      b[i, j] = (i == j) ? 1 : 0
    }
  for (k = 1; k <= n; k++) {
    p = k
    for (i = k + 1; i <= n; i++) if (abs(a[i, k]) > abs(a[p, k])) p = i
    for (j = 1; j <= n; j++) {
      t = a[k, j]; a[k, j] = a[p, j]; a[p, j] = t
      t = b[k, j]; b[k, j] = b[p, j]; b[p, j] = t
    }
    d = a[k, k]
    for (j = 1; j <= n; j++) { a[k, j] /= d; b[k, j] /= d }
    for (i = 1; i <= n; i++)
      if (i != k && a[i, k] != 0) {
        m = a[i, k]
        for (j = 1; j <= n; j++) { a[i, j] -= m * a[k, j]; b[i, j] -= m * b[k, j] }
      }
  }
  out = "$MATINV$"
  printf "" > out
  for (i = 1; i <= n; i++)
    for (j = 1; j <= n; j++) printf "%.17g\r\n", b[i, j] > out
}'
)";

// Installs the stand-in as "qel" in folder `dir` (created) and puts that
// folder first on PATH; COMSPEC is unset so that the command layer finds it.
inline void install_fake_qel(const std::string& dir) {
  ::mkdir(dir.c_str(), 0777);
  const std::string path = dir + "/qel";
  write_file(path, kFakeQel);
  ::chmod(path.c_str(), 0755);
  const char* old = std::getenv("PATH");
  std::string p = dir + ":" + (old != nullptr ? old : "/usr/bin:/bin");
  setenv("PATH", p.c_str(), 1);
  unsetenv("COMSPEC");
}

// The records of a file with their CR LF endings checked and removed.
inline std::vector<std::string> crlf_records(const std::string& content) {
  std::vector<std::string> out = records(content);
  for (auto& r : out) {
    if (!r.empty() && r.back() == '\r') r.pop_back();
    else r += "<no CR>";
  }
  return out;
}

// An integer right-adjusted in 12 characters, as a list-written record item.
inline std::string i12(long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%12ld", v);
  return b;
}

// The value of a fixed-form field: Ew.d with or without the letter E, Fw.d.
inline double field_value(std::string t) {
  std::size_t b = t.find_first_not_of(' ');
  t = b == std::string::npos ? "" : t.substr(b);
  if (t.find('E') == std::string::npos) {
    std::size_t s = t.find_first_of("+-", 1);
    if (s != std::string::npos) t.insert(s, "E");
  }
  return std::strtod(t.c_str(), nullptr);
}

// The fields of a fixed-form record: width w, each followed by `blanks`
// blanks except the last.
inline std::vector<double> fixed_fields(const std::string& rec, int w, int blanks) {
  std::vector<double> out;
  for (std::size_t p = 0; p + static_cast<std::size_t>(w) <= rec.size(); p += static_cast<std::size_t>(w + blanks))
    out.push_back(field_value(rec.substr(p, static_cast<std::size_t>(w))));
  return out;
}

// Whether `printed`, a value written with `digits` significant digits (E
// form) matches `exact` to those digits: within half a unit of the last
// printed digit.
inline bool matches_e(double printed, double exact, int digits) {
  if (printed == exact) return true;
  if (!std::isfinite(printed) || !std::isfinite(exact)) return false;
  const double mag = std::fabs(exact);
  if (mag == 0.0) return printed == 0.0;
  // The printed mantissa is in [0.1, 1): the unit of its last digit.
  const int e = static_cast<int>(std::floor(std::log10(mag))) + 1;
  const double unit = std::pow(10.0, e - digits);
  return std::fabs(printed - exact) <= 0.5 * unit * (1 + 1e-9);
}

// The same for a value written with `decimals` decimals (F form).
inline bool matches_f(double printed, double exact, int decimals) {
  return std::fabs(printed - exact) <= 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9);
}

// The "Mode" file read back by its layout; every record's form is checked
// on the way.
struct ModeFile {
  std::vector<double> values;           // eigenvalue records
  std::vector<double> vr;               // n x n, column by column
  std::vector<std::string> entry_text;  // the complex item of each entry, i outer
  int two_record_entries = 0;
};

inline double parse_double(const std::string& t) {
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  while (*end == ' ') ++end;
  EXPECT_EQ(*end, '\0') << "not a number: " << t;
  return v;
}

// Whether the real part of an entry takes the fixed form of the list layout.
inline bool fixed_form(double v) { return v == 0.0 || (std::fabs(v) >= 0.1 && std::fabs(v) < 1e16); }

inline void read_mode(const std::string& path, int n, ModeFile& m) {
  std::vector<std::string> r = crlf_records(read_file(path));
  std::size_t p = 0;
  auto next = [&]() -> std::string {
    if (p >= r.size()) {
      ADD_FAILURE() << "\"Mode\" ends after " << r.size() << " records";
      return std::string(80, ' ');
    }
    return r[p++];
  };
  EXPECT_EQ(next(), " ");
  for (int k = 1; k <= n; ++k) {
    std::string rec = next();
    EXPECT_EQ(rec.size(), 26u) << "eigenvalue record " << k;
    m.values.push_back(parse_double(rec.substr(1)));
  }
  EXPECT_EQ(next(), " ");
  m.vr.assign(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      SCOPED_TRACE("entry " + std::to_string(i) + ", " + std::to_string(j));
      std::string rec = next();
      const std::string head = " U( " + i12(i) + " , " + i12(j) + " ) =  ";
      ASSERT_EQ(head.size(), 37u);
      EXPECT_EQ(rec.substr(0, 37), head);
      std::string item;
      if (rec.size() == 37) {
        // The complex item did not fit: it makes a record of its own.
        std::string second = next();
        ++m.two_record_entries;
        EXPECT_EQ(second.substr(0, 1), " ");
        item = second.substr(1);
      } else {
        item = rec.substr(37);
        EXPECT_GE(rec.size(), 74u);
        EXPECT_LE(rec.size(), 76u);
      }
      ASSERT_GE(item.size(), 20u);
      EXPECT_EQ(item.front(), '(');
      EXPECT_EQ(item.substr(item.size() - 19), ",0.000000000000000)");
      const double re = parse_double(item.substr(1, item.size() - 20));
      EXPECT_EQ(rec.size() > 37, fixed_form(re)) << item;
      m.vr[static_cast<std::size_t>((j - 1) * n + (i - 1))] = re;
      m.entry_text.push_back(item);
    }
  EXPECT_EQ(p, r.size()) << "records after the last entry";
}

}  // namespace kelmo::test

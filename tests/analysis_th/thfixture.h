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

}  // namespace kelmo::test

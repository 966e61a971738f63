// Shared pieces of the program tests: a generated model in a folder, the
// programs run there with build/bin on PATH, and the reading of the records
// and fixed-form values they write.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kelmo::test {

// Model size of the generated test models: NS floors, N = 3 NS.
inline constexpr int kFloors = 3;
inline constexpr int kOrder = 3 * kFloors;
inline constexpr const char* kResults = "results/";

// PATH with build/bin first, so that the command layer finds "qel.exe",
// "DAMPING" and the analysis programs.
inline std::string path_with_bin(const std::string& first = "") {
  const char* old = std::getenv("PATH");
  std::string p = first.empty() ? bin_dir() : first;
  return p + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}

// Writes a generated model of kFloors floors into folder `dir` (created):
// the model files, "CurrentEQ" (EQ1), "PATHIN2.TXT" (results/), the ground
// record and "DampingParameters" (Rayleigh, 5 %).
inline void make_model(const std::string& dir, const std::vector<std::string>& extra = {}) {
  ::mkdir(dir.c_str(), 0777);
  std::vector<std::string> args = {"--floors", std::to_string(kFloors), "--groups", "2", "--nt", "400",
                                   "--out", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  const ChildResult r = run_program(bin_dir() + "/mkmodel", args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Runs one of the built programs in `cwd` with build/bin on PATH, COMSPEC
// unset and NO_STOP_MESSAGE set, then `env` applied.
inline ChildResult run_in(const std::string& program, const std::string& cwd,
                          const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {"PATH=" + path_with_bin(), "COMSPEC", "NO_STOP_MESSAGE=1"};
  all.insert(all.end(), env.begin(), env.end());
  return run_program(bin_dir() + "/" + program, {}, cwd, all);
}

// The records of a file or output, a CR before the LF removed.
inline std::vector<std::string> lines(const std::string& content) {
  std::vector<std::string> out = records(content);
  for (auto& r : out)
    if (!r.empty() && r.back() == '\r') r.pop_back();
  return out;
}

// The last `k` entries of a list of records.
inline std::vector<std::string> last(const std::vector<std::string>& v, std::size_t k) {
  return {v.end() - static_cast<std::ptrdiff_t>(std::min(k, v.size())), v.end()};
}

// An integer as a list-written record: a blank and 12 characters.
inline std::string int_record(long v) {
  char b[32];
  std::snprintf(b, sizeof b, " %12ld", v);
  return b;
}

// The value of a fixed-form field, with or without the letter E.
inline double field_value(std::string t) {
  const std::size_t b = t.find_first_not_of(' ');
  t = b == std::string::npos ? "" : t.substr(b);
  if (t.find('E') == std::string::npos) {
    const std::size_t s = t.find_first_of("+-", 1);
    if (s != std::string::npos) t.insert(s, "E");
  }
  return std::strtod(t.c_str(), nullptr);
}

// A history file (one record per degree of freedom, values separated by
// blanks) as rows of values.
inline std::vector<std::vector<double>> history(const std::string& content) {
  std::vector<std::vector<double>> rows;
  for (const std::string& rec : lines(content)) {
    std::vector<double> row;
    std::size_t p = 0;
    while ((p = rec.find_first_not_of(' ', p)) != std::string::npos) {
      const std::size_t e = rec.find(' ', p);
      row.push_back(field_value(rec.substr(p, e - p)));
      p = e;
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kelmo::test

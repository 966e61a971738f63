// The damped analysis end to end on a generated model: Kelmo2-2 (which runs
// damping and the outside inversion program), then Kelmo3, against the
// undamped Kelmo2-1 in a second result folder; with the command layer
// finding the programs itself, and through a command processor in COMSPEC.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runfixture.h"
#include "testsupport.h"

namespace {

using namespace kelmo::test;

// A small command processor: called with "/c" and a command text, it runs
// the text's first word from PATH (lower case, without ".exe") with the
// other words as arguments, and notes each program in "comspec.log".
constexpr const char* kCommandProcessor = R"(#!/bin/sh
[ "$1" = "/c" ] || exit 9
set -f
set -- $2
name=$(printf '%s' "$1" | tr 'A-Z' 'a-z')
name=${name%.exe}
shift
printf '%s\n' "$name" >> comspec.log
exec "$name" "$@"
)";

// Largest magnitude in time points [from, to) of any row of a history.
double peak(const std::vector<std::vector<double>>& h, std::size_t from, std::size_t to) {
  double m = 0.0;
  for (const auto& row : h)
    for (std::size_t k = from; k < std::min(to, row.size()); ++k) m = std::max(m, std::fabs(row[k]));
  return m;
}

class EndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(EndToEnd, DampedHistoryDecaysAgainstUndamped) {
  const bool through_comspec = GetParam();
  ScratchDir dir;
  make_model(dir.path());
  std::vector<std::string> env;
  if (through_comspec) {
    const std::string proc = dir.path() + "/proc.sh";
    write_file(proc, kCommandProcessor);
    ::chmod(proc.c_str(), 0755);
    env.push_back("COMSPEC=" + proc);
  }

  const ChildResult k22 = run_in("kelmo2-2", dir.path(), env);
  ASSERT_EQ(k22.status, 0) << k22.err;
  // Kelmo2-2's matrix files, those left open to its end included, and its
  // modes are complete: Kelmo3 writes the same again.
  const std::vector<std::string> shared = {"XM", "KM", "$A$", "K-COND", "M-COND", "Mode"};
  std::vector<std::string> from_k22;
  for (const std::string& f : shared) from_k22.push_back(read_file("results/" + f));
  const ChildResult k3 = run_in("kelmo3", dir.path(), env);
  ASSERT_EQ(k3.status, 0) << k3.err;
  for (std::size_t k = 0; k < shared.size(); ++k) {
    EXPECT_FALSE(from_k22[k].empty()) << shared[k];
    EXPECT_TRUE(from_k22[k] == read_file("results/" + shared[k])) << shared[k] << " differs";
  }

  // The undamped run in a second result folder with the same ground record.
  ::mkdir("undamped", 0777);
  write_file("undamped/TH-DAT_EQ1", read_file("results/TH-DAT_EQ1"));
  write_file("PATHIN2.TXT", "undamped/\r\n");
  const ChildResult k21 = run_in("kelmo2-1", dir.path(), env);
  ASSERT_EQ(k21.status, 0) << k21.err;

  if (through_comspec) {
    // Two inversions and damping, three inversions, three inversions.
    const std::vector<std::string> want = {"qel", "qel", "damping", "qel", "qel", "qel", "qel", "qel", "qel"};
    EXPECT_EQ(lines(read_file("comspec.log")), want);
  } else {
    EXPECT_FALSE(file_exists("comspec.log"));
  }

  // Kelmo3 read the damping matrix that Kelmo2-2 left: a non-zero matrix.
  const auto cdamp = history(read_file("results/CMATRIX"));
  EXPECT_GT(peak(cdamp, 0, kOrder), 0.0);

  const auto damped = history(read_file("results/Y-HT1_EQ1"));
  const auto undamped = history(read_file("undamped/Y-HT1_EQ1"));
  ASSERT_EQ(damped.size(), static_cast<std::size_t>(kOrder));
  ASSERT_EQ(undamped.size(), damped.size());
  const std::size_t nt = damped[0].size();
  ASSERT_GE(nt, 100u);
  // Same start, then the damped motion falls behind the undamped one.
  EXPECT_EQ(peak(damped, 0, 1), peak(undamped, 0, 1));
  const double damped_tail = peak(damped, nt - nt / 4, nt);
  const double undamped_tail = peak(undamped, nt - nt / 4, nt);
  EXPECT_GT(undamped_tail, 0.0);
  EXPECT_LT(damped_tail, 0.7 * undamped_tail) << "damped " << damped_tail << ", undamped " << undamped_tail;
  EXPECT_LE(peak(damped, 0, nt), peak(undamped, 0, nt));
}

INSTANTIATE_TEST_SUITE_P(CommandLayer, EndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughComspec" : "ComspecUnset"; });

}  // namespace

// The stand-in outside inversion program qel, run as a program in a scratch
// folder: the inverse it writes, the input forms it takes, and what it does
// with a singular matrix or a broken input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "records.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::records;
using test::write_file;

const std::string kControl = " $MATTOINV$\r\n $MATINV$\r\n";

// The names in the current folder, hidden ones included, sorted.
std::vector<std::string> folder_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Qel : public ::testing::Test {
 protected:
  test::ScratchDir dir_;

  test::ChildResult run_qel() { return test::run_program(test::bin_dir() + "/qel", {}, dir_.path()); }

  // "$INV$" and "$MATTOINV$" as the callers write them: one ldwrite record
  // for the order and one per value, row by row.
  static void hand_over(int n, const std::vector<double>& rows) {
    write_file("$INV$", kControl);
    open_unit(4, "$MATTOINV$");
    ldwrite(4, n);
    for (double v : rows) ldwrite(4, v);
    close_unit(4);
  }

  // The values of "$MATINV$", checking that each record holds one value
  // with 17 significant digits and ends with CR LF.
  static std::vector<double> inverse_values() {
    std::vector<double> out;
    for (const auto& rec : records(read_file("$MATINV$"))) {
      EXPECT_TRUE(!rec.empty() && rec.back() == '\r') << rec;
      char* end = nullptr;
      out.push_back(std::strtod(rec.c_str(), &end));
      EXPECT_EQ(std::string(end), "\r") << rec;
      const auto e = rec.find_first_of("eE");
      const auto digits = rec.substr(rec[0] == '-' ? 1 : 0, e - (rec[0] == '-' ? 1 : 0));
      EXPECT_EQ(digits.size(), 18u) << rec;  // d.dddddddddddddddd
    }
    return out;
  }
};

TEST_F(Qel, RandomMatricesTimesInverseGiveTheIdentity) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int n : {1, 2, 7, 60, 150}) {
    SCOPED_TRACE(n);
    std::vector<double> a(static_cast<std::size_t>(n) * n);  // row by row
    for (double& v : a) v = dist(rng) * 1e3;
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] += 2e3;  // well conditioned
    hand_over(n, a);
    const auto r = run_qel();
    ASSERT_EQ(r.status, 0) << r.err;
    const auto inv = inverse_values();
    ASSERT_EQ(inv.size(), static_cast<std::size_t>(n) * n);
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int p = 0; p < n; ++p) s += a[static_cast<std::size_t>(i) * n + p] * inv[static_cast<std::size_t>(p) * n + j];
        worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LT(worst, 1e-11);
  }
}

TEST_F(Qel, OrderZeroWritesAnEmptyFile) {
  hand_over(0, {});
  write_file("$MATINV$", "stale\r\n");
  const auto r = run_qel();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::file_exists("$MATINV$"));
  EXPECT_EQ(read_file("$MATINV$"), "");
}

TEST_F(Qel, SingularMatrixWritesNothing) {
  struct Case {
    const char* what;
    const char* input;
  };
  const Case cases[] = {
      {"zero pivot", "2\n1\n2\n2\n4\n"},
      {"zero matrix", "2\n0\n0\n0\n0\n"},
      {"singular to working precision", "2\n1\n1\n1\n1.0000000000000002\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("$INV$", kControl);
    write_file("$MATTOINV$", c.input);
    write_file("$MATINV$", "left alone\r\n");
    const auto r = run_qel();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("singular"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("$MATINV$"), "left alone\r\n");
  }
  // With no earlier output, none is created.
  std::remove("$MATINV$");
  hand_over(2, {1, 2, 2, 4});
  EXPECT_EQ(run_qel().status, 1);
  EXPECT_FALSE(test::file_exists("$MATINV$"));
}

// Input layouts beyond one value per record: the matrix diag(2, 4), whose
// inverse diag(0.5, 0.25) is exact (its zeros may come back as -0).
TEST_F(Qel, TakesFreeFormatInput) {
  const std::string inputs[] = {
      "            2\r\n   2.000000000000000     \r\n   0.000000000000000     \r\n"
      "   0.000000000000000     \r\n   4.000000000000000     \r\n",
      "2\n2 0 0 4\n",
      "2\r\n\r\n 2.0,0.0\r\n\r\n  0, +4.0 \r\n 99 extra values ignored\r\n",
      "2\n0.2000000000000000E+001 0.0D0\n0.0d+00 0.4000000+001\n",
      "  2\n2.0000000000000000E+000\n0\n0\n4.0000000000000000E+000",  // no final line end
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    write_file("$INV$", kControl);
    write_file("$MATTOINV$", input);
    const auto r = run_qel();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(inverse_values(), (std::vector<double>{0.5, 0.0, 0.0, 0.25}));
  }
}

TEST_F(Qel, OtherFileNamesFromTheControlFile) {
  write_file("$INV$", " IN.TXT\r\n 'OUT FILE'\r\n");
  write_file("IN.TXT", "1\n8\n");
  const auto r = run_qel();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("OUT FILE"), "1.2500000000000000e-01\r\n");
}

TEST_F(Qel, BrokenInputIsRefused) {
  struct Case {
    const char* what;
    const char* control;  // nullptr: no "$INV$"
    const char* input;
    const char* message;
  };
  const char* control = kControl.c_str();
  const Case cases[] = {
      {"no control file", nullptr, "1\n1\n", "$INV$"},
      {"one control record", " $MATTOINV$\r\n", "1\n1\n", "fewer than two records"},
      {"no input", " NOFILE\r\n $MATINV$\r\n", "", "cannot open NOFILE"},
      {"empty input", control, "", "no order"},
      {"negative order", control, "-1\n", "not a count"},
      {"short input", control, "2\n1\n2\n3\n", "ends after 3 of 4 values"},
      {"not a number", control, "2\n1\n2\nx3\n4\n", "value 3"},
      {"value out of range", control, "1\n1e999\n", "value 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("$INV$");
    std::remove("$MATINV$");
    if (c.control != nullptr) write_file("$INV$", c.control);
    write_file("$MATTOINV$", c.input);
    const auto r = run_qel();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(test::file_exists("$MATINV$"));
  }
}

// An output that cannot be written or put in place leaves the folder as it
// was: no temporary file behind, whatever stood under the output's name
// untouched.
TEST_F(Qel, OutputThatCannotBeWrittenLeavesNothingBehind) {
  struct Case {
    const char* what;
    const char* control;
    const char* message;
  };
  const Case cases[] = {
      {"output name taken by a folder that holds a file", " $MATTOINV$\r\n OUT\r\n", "cannot replace OUT"},
      {"output in a missing folder", " $MATTOINV$\r\n NODIR/OUT\r\n", "cannot open NODIR/OUT"},
  };
  ::mkdir("OUT", 0777);
  write_file("OUT/x", "kept\r\n");
  write_file("$MATTOINV$", "1\n8\n");
  write_file("$INV$", kControl);
  const auto before = folder_names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("$INV$", c.control);
    const auto r = run_qel();
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(folder_names(), before);
    EXPECT_EQ(read_file("OUT/x"), "kept\r\n");
  }
}

// The BLAS thread count follows the order alone: the inverse is the same
// bytes whether the machine offers one processor or all of them, and
// whatever thread count the environment asks for. Orders on both sides of
// the change from one thread to several.
TEST_F(Qel, InverseDoesNotDependOnTheMachine) {
  const bool have_taskset = test::file_exists("/usr/bin/taskset");
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> dist(-0.5, 0.5);
  for (int n : {300, 700}) {
    SCOPED_TRACE(n);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (double& v : a) v = dist(rng);
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] += 50.0;
    hand_over(n, a);
    const std::string qel = test::bin_dir() + "/qel";
    ASSERT_EQ(test::run_program(qel, {}, dir_.path()).status, 0);
    const std::string reference = read_file("$MATINV$");
    std::remove("$MATINV$");
    ASSERT_EQ(test::run_program(qel, {}, dir_.path(), {"OPENBLAS_NUM_THREADS=3", "OMP_NUM_THREADS=3"}).status, 0);
    EXPECT_TRUE(read_file("$MATINV$") == reference) << "with 3 threads asked for";
    if (have_taskset) {
      std::remove("$MATINV$");
      ASSERT_EQ(test::run_program("/usr/bin/taskset", {"-c", "0", qel}, dir_.path()).status, 0);
      EXPECT_TRUE(read_file("$MATINV$") == reference) << "on one processor";
    }
  }
}

}  // namespace
}  // namespace kelmo

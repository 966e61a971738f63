// Kelmo2-2's damping steps on their own: the read of "DampingParameters",
// then the hand-off: the control file "C", the command that starts the
// damping program, the damping matrix carried from the working folder to the
// result folder, and the end of the run when no new matrix comes back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "damping_parameters.h"
#include "dmatrix.h"
#include "handoff_damping.h"
#include "records.h"
#include "runlog.h"
#include "runstate.h"
#include "testsupport.h"
#include "thist.h"

namespace {

using kelmo::test::ChildResult;
using kelmo::test::file_exists;
using kelmo::test::read_file;
using kelmo::test::records;
using kelmo::test::run_child;
using kelmo::test::ScratchDir;
using kelmo::test::write_file;

constexpr int kN = 2;
// The matrix the stand-in damping programs leave, and its values.
constexpr const char* kFreshMatrix = " 1.5 0.25\r\n 0.25 2\r\n";
constexpr double kFresh[kN][kN] = {{1.5, 0.25}, {0.25, 2.0}};
// A matrix of the right order from an earlier run.
constexpr const char* kStaleMatrix = " 9 9\r\n 9 9\r\n";
constexpr const char* kOldResult = "old result-folder matrix\r\n";

void install(const std::string& path, const std::string& script) {
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

// A damping stand-in that notes its arguments and leaves kFreshMatrix.
std::string writing_damping() {
  return std::string("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > damping.ran\nprintf '") + kFreshMatrix +
         "' > CMATRIX\n";
}

// Runs the hand-off in a child with `bin` as the whole PATH and `comspec`
// as COMSPEC (unset when empty), then closes every unit as the end of
// Kelmo2-2 does, which puts the new result-folder matrix in place; the
// result folder is "res/".
ChildResult handoff(const std::string& bin, const std::string& comspec = "", int damptype = 1,
                    double zeta = 0.05) {
  return run_child([&] {
    setenv("PATH", bin.c_str(), 1);
    if (comspec.empty())
      unsetenv("COMSPEC");
    else
      setenv("COMSPEC", comspec.c_str(), 1);
    kelmo::dmatrix cdamp(kN, kN);
    kelmo::handoff_damping(damptype, zeta, "res/", cdamp, kN);
    for (int i = 1; i <= kN; ++i)
      for (int j = 1; j <= kN; ++j)
        if (cdamp(i, j) != kFresh[i - 1][j - 1]) std::_Exit(3);
    kelmo::close_all_units();
  });
}

std::vector<std::string> crlf_records(const std::string& content) {
  std::vector<std::string> out = records(content);
  for (auto& r : out) {
    if (!r.empty() && r.back() == '\r') r.pop_back();
    else r += "<no CR>";
  }
  return out;
}

class Handoff : public ::testing::Test {
 protected:
  Handoff() {
    ::mkdir("res", 0777);
    ::mkdir("bin", 0777);
  }
  ScratchDir dir_;
  std::string bin_ = dir_.path() + "/bin";
};

TEST_F(Handoff, ControlFileHoldsTypeRatioAndFirstModeSet) {
  install(bin_ + "/damping", writing_damping());
  // An older, longer "C" is cut to the three new records.
  write_file("C", " 3\r\n 0.1\r\n 2.0\r\n 4\r\n 5\r\n");
  const ChildResult r = handoff(bin_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> c = crlf_records(read_file("C"));
  const std::vector<std::string> want = {
      "            1",                // DAMPTYPE: a blank and 12 characters
      "   5.0000000000000003E-002",   // ZETA: a blank and 25 characters
      "    1.000000000000000     ",   // MODESET 1.0: the first mode set
  };
  EXPECT_EQ(c, want);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].size(), 13u);
  EXPECT_EQ(c[1].size(), 26u);
  EXPECT_EQ(c[2].size(), 26u);
}

TEST_F(Handoff, DampingFoundWhateverItsCaseAndStartedWithoutArguments) {
  install(bin_ + "/DaMpInG", writing_damping());
  const ChildResult r = handoff(bin_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("damping.ran"), "0|");
  // The matrix read back (checked in the child) and written to the result
  // folder, one statement of N values per row.
  const std::vector<std::string> rows = crlf_records(read_file("res/CMATRIX"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kN));
  for (int i = 0; i < kN; ++i) {
    std::vector<double> values;
    const char* p = rows[static_cast<std::size_t>(i)].c_str();
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      values.push_back(v);
      p = end;
    }
    EXPECT_EQ(values, std::vector<double>(kFresh[i], kFresh[i] + kN)) << "row " << i + 1;
  }
}

TEST_F(Handoff, CommandProcessorGetsDampingAndOneBlank) {
  install(bin_ + "/proc", std::string("#!/bin/sh\nprintf '%s|' \"$@\" > proc.args\nprintf '") + kFreshMatrix +
                              "' > CMATRIX\n");
  const ChildResult r = handoff(bin_, bin_ + "/proc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("proc.args"), "/c|DAMPING |");
}

// A damping program that is missing or fails ends the run with a report
// naming the command and its status: the matrix of an earlier run is not
// taken, neither is a full matrix left by a program that then fails, and the
// result folder keeps its matrix.
struct NoNewMatrix {
  const char* name;
  const char* damping_script;  // nullptr: no damping program on PATH
  const char* first_line;
  int status;
};
void PrintTo(const NoNewMatrix& c, std::ostream* os) { *os << c.name; }

class HandoffWithoutNewMatrix : public Handoff, public ::testing::WithParamInterface<NoNewMatrix> {};

TEST_P(HandoffWithoutNewMatrix, StaleMatrixIsNotPassedOn) {
  if (GetParam().damping_script != nullptr) install(bin_ + "/damping", GetParam().damping_script);
  write_file("CMATRIX", kStaleMatrix);
  write_file("res/CMATRIX", kOldResult);
  const ChildResult r = handoff(bin_);
  EXPECT_EQ(r.status, 127);
  const std::vector<std::string> err = records(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), GetParam().first_line) << r.err;
  EXPECT_EQ(err.back(), "command \"DAMPING\" ended with status " + std::to_string(GetParam().status) +
                            "; \"CMATRIX\" is not taken")
      << r.err;
  EXPECT_EQ(read_file("res/CMATRIX"), kOldResult);
  EXPECT_FALSE(file_exists("res/CMATRIX.tmp"));
  EXPECT_TRUE(file_exists("C"));
}

INSTANTIATE_TEST_SUITE_P(
    Damping, HandoffWithoutNewMatrix,
    ::testing::Values(NoNewMatrix{"missing", nullptr, "command not found: DAMPING", 127},
                      NoNewMatrix{"failing", "#!/bin/sh\necho 'damping: failed' >&2\nexit 3\n", "damping: failed", 3},
                      NoNewMatrix{"failing_after_a_full_matrix",
                                  "#!/bin/sh\necho 'damping: failed' >&2\nprintf ' 1 2\\r\\n 3 4\\r\\n' > CMATRIX\nexit 1\n",
                                  "damping: failed", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A damping program that ends 0 but leaves a matrix that is not the one
// asked for ends the run with a report naming the file and the record; the
// result folder keeps its matrix and no temporary is left.
struct WrongMatrix {
  const char* name;
  const char* matrix;  // what the stand-in damping program leaves as "CMATRIX"
  const char* report;
};
void PrintTo(const WrongMatrix& c, std::ostream* os) { *os << c.name; }

class HandoffWithWrongMatrix : public Handoff, public ::testing::WithParamInterface<WrongMatrix> {};

TEST_P(HandoffWithWrongMatrix, IsRefusedAndTheResultKept) {
  install(bin_ + "/damping", std::string("#!/bin/sh\nprintf '") + GetParam().matrix + "' > CMATRIX\n");
  write_file("res/CMATRIX", kOldResult);
  const ChildResult r = handoff(bin_);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, std::string(GetParam().report) + "\n");
  EXPECT_EQ(read_file("res/CMATRIX"), kOldResult);
  EXPECT_FALSE(file_exists("res/CMATRIX.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Damping, HandoffWithWrongMatrix,
    ::testing::Values(
        WrongMatrix{"of_a_larger_model", " 1.5 0.25 0\\r\\n 0.25 2 0\\r\\n 0 0 3\\r\\n",
                    "CMATRIX: holds more values than the order 2 it was read for (record 3 is not blank)"},
        WrongMatrix{"with_a_nan", " 1.5 0.25\\r\\n NaN 2\\r\\n",
                    "CMATRIX: record 2 holds a value that is not finite (NaN)"},
        WrongMatrix{"with_an_infinity", " 1.5 -Inf\\r\\n 0.25 2\\r\\n",
                    "CMATRIX: record 1 holds a value that is not finite (-Inf)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result-folder matrix is replaced only by a complete new one: a write
// that fails part-way (here the file-size limit, as a full disk would)
// leaves the earlier matrix byte for byte and no temporary behind.
TEST_F(Handoff, ResultWriteThatFailsKeepsTheEarlierMatrix) {
  install(bin_ + "/damping", writing_damping());
  write_file("res/CMATRIX", kOldResult);
  const ChildResult r = run_child([&] {
    setenv("PATH", bin_.c_str(), 1);
    unsetenv("COMSPEC");
    kelmo::dmatrix cdamp(kN, kN);
    // "C" (71 bytes) and the working-folder matrix (21) fit below the limit,
    // the result-folder matrix (two records of 54 bytes) does not.
    const rlimit small{90, 90};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(5);
    std::signal(SIGXFSZ, SIG_IGN);
    kelmo::handoff_damping(1, 0.05, "res/", cdamp, kN);
    kelmo::close_all_units();
  });
  EXPECT_EQ(r.status, 127) << r.err;
  ASSERT_FALSE(records(r.err).empty());
  EXPECT_EQ(records(r.err).front(), "FIO/stdio: File too large\r");
  EXPECT_NE(r.err.find("unit=152"), std::string::npos) << r.err;
  EXPECT_EQ(read_file("res/CMATRIX"), kOldResult);
  EXPECT_FALSE(file_exists("res/CMATRIX.tmp"));
}

TEST_F(Handoff, LeftOverMatrixThatCannotBeRemovedStopsBeforeDamping) {
  install(bin_ + "/damping", writing_damping());
  ::mkdir("CMATRIX", 0777);
  write_file("CMATRIX/x", "");
  const ChildResult r = handoff(bin_);
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("CMATRIX: cannot remove"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists("damping.ran"));
  EXPECT_FALSE(file_exists("res/CMATRIX"));
}

// ---- "DampingParameters" -------------------------------------------------------

std::string pad(const std::string& s) {
  return s + std::string(static_cast<std::size_t>(kelmo::LPATH) - s.size(), ' ');
}

TEST(ReadDampingParameters, ReadsTheTwoValuesAndTouchesNoOtherFile) {
  ScratchDir dir;
  ::mkdir("res", 0777);
  write_file("res/DampingParameters", "\r\n 2, 0.035 ignored\r\n 9 9\r\n");
  const ChildResult r = run_child([] {
    kelmo::RunState rs;
    rs.SOLPATH.assign(kelmo::kPathsolRecords, pad(" res/unused"));
    rs.SOLPATH[kelmo::kPathDampingParameters - 1] = pad(" res/DampingParameters");
    const kelmo::DampingParameters p = kelmo::read_damping_parameters(rs);
    if (p.damptype != 2 || p.zeta != 0.035) std::_Exit(3);
    // The unit is closed again: a second read starts from the top.
    if (kelmo::read_damping_parameters(rs).damptype != 2) std::_Exit(4);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> console = {" ***********", " CONDENSATION TEST"};
  const std::vector<std::string> log = {" ***********", " CONDENSATION TEST", "            1"};
  std::vector<std::string> console_twice = console, log_twice = log;
  console_twice.insert(console_twice.end(), console.begin(), console.end());
  log_twice.insert(log_twice.end(), log.begin(), log.end());
  EXPECT_EQ(records(r.out), console_twice);
  EXPECT_EQ(crlf_records(read_file(kelmo::kLogName)), log_twice);
  EXPECT_FALSE(file_exists("res/unused"));
}

}  // namespace

// extinv: the exchange files it writes, what it takes back from "$MATINV$",
// and how a run ends when the outside program leaves no inverse. The real
// stand-in qel runs where the inverse matters; a small script in the scratch
// folder, found there first as "qel.exe", plays the outside program where
// the exact content of "$MATINV$" matters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dmatrix.h"
#include "extinv.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::records;
using test::write_file;

// Sets or unsets an environment variable for the lifetime of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A scratch working folder in which "qel.exe" resolves to the built qel
// (or to a script written in the folder, which is searched first).
class Exchange : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
  EnvVar comspec_{"COMSPEC", nullptr};
  EnvVar path_{"PATH", (test::bin_dir() + ":/usr/bin:/bin").c_str()};

  // An outside program that copies `content` to "$MATINV$".
  static void fake_outside_program(const std::string& content) {
    write_file("prepared", content);
    write_file("qel.exe", "#!/bin/sh\ncp prepared '$MATINV$'\n");
    ::chmod("qel.exe", 0755);
  }
};

dmatrix square(int n, const std::vector<double>& rows) {
  dmatrix a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = rows[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  return a;
}

const std::string kControl = " $MATTOINV$\r\n $MATINV$\r\n";

TEST_F(Exchange, OrderZeroStillRunsTheProgramAndLeavesTheMatrix) {
  dmatrix a = square(2, {1, 2, 3, 4});
  write_file("$MATINV$", "   9.0\r\n");  // stale: removed before the program runs
  extinv(a, 0);
  EXPECT_EQ(read_file("$INV$"), kControl);
  EXPECT_EQ(read_file("$MATTOINV$"), "            0\r\n");
  EXPECT_TRUE(test::file_exists("$MATINV$"));
  EXPECT_EQ(read_file("$MATINV$"), "");  // written by qel for order 0
  EXPECT_EQ(a(1, 1), 1.0);
  EXPECT_EQ(a(2, 2), 4.0);
}

TEST_F(Exchange, OrderOne) {
  dmatrix a = square(1, {4.0});
  extinv(a, 1);
  EXPECT_EQ(read_file("$MATTOINV$"), "            1\r\n    4.000000000000000     \r\n");
  EXPECT_EQ(a(1, 1), 0.25);
}

TEST_F(Exchange, TwoByTwoRecordsAndInverse) {
  dmatrix a = square(2, {1, 2, 3, 4});
  extinv(a, 2);
  EXPECT_EQ(read_file("$INV$"), kControl);
  const std::vector<std::string> expected = {
      "            2\r",
      "    1.000000000000000     \r",
      "    2.000000000000000     \r",
      "    3.000000000000000     \r",
      "    4.000000000000000     \r",
  };
  EXPECT_EQ(records(read_file("$MATTOINV$")), expected);
  EXPECT_NEAR(a(1, 1), -2.0, 1e-15);
  EXPECT_NEAR(a(1, 2), 1.0, 1e-15);
  EXPECT_NEAR(a(2, 1), 1.5, 1e-15);
  EXPECT_NEAR(a(2, 2), -0.5, 1e-15);
}

TEST_F(Exchange, LeadingBlockOfALargerArray) {
  // A 2 x 2 block with leading dimension 3; row 3 is not part of it.
  std::vector<double> a = {2.0, 0.0, 7.0, 0.0, 8.0, 7.0};
  extinv(a.data(), 2, 3);
  EXPECT_EQ(a, (std::vector<double>{0.5, 0.0, 7.0, 0.0, 0.125, 7.0}));
}

// What extinv takes from "$MATINV$": the first value of each non-blank
// record, n x n of them, the rest of each record dropped; blank records
// may follow.
struct Reply {
  const char* name;
  std::string content;
};

void PrintTo(const Reply& r, std::ostream* os) { *os << r.name; }

class ExchangeReplies : public Exchange, public ::testing::WithParamInterface<Reply> {};

TEST_P(ExchangeReplies, TakesTheFirstValueOfEachRecord) {
  fake_outside_program(GetParam().content);
  dmatrix a = square(2, {1, 2, 3, 4});
  extinv(a, 2);
  EXPECT_EQ(a(1, 1), 10.0);
  EXPECT_EQ(a(1, 2), 20.0);
  EXPECT_EQ(a(2, 1), 30.0);
  EXPECT_EQ(a(2, 2), 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeReplies,
    ::testing::Values(Reply{"OnePerRecord", "1.0E+01\r\n2.0E+01\r\n3.0E+01\r\n4.0E+01\r\n"},
                      Reply{"SeveralOnARecord", " 10.0 99.0 98.0\r\n 20.0,97.0\r\n30 96\r\n40\r\n"},
                      Reply{"BlankRecordsPassedOver", "\r\n10\r\n   \r\n\r\n20\r\n30\r\n\r\n40\r\n"},
                      Reply{"BlankRecordsAfterTheMatrix", "10\r\n20\r\n30\r\n40\r\n\r\n \t \r\n   "},
                      Reply{"RestOfTheLastRecordDropped", "10\r\n20\r\n30\r\n40 50\r\n"}),
    [](const ::testing::TestParamInfo<Reply>& info) { return std::string(info.param.name); });

// A reply that is not the inverse asked for ends the run with a report that
// names "$MATINV$" and the record: more values than n x n (the inverse of a
// larger matrix), or a value that is not finite, whichever way it is written.
struct RefusedReply {
  const char* name;
  std::string content;
  const char* report;
};

void PrintTo(const RefusedReply& r, std::ostream* os) { *os << r.name; }

class ExchangeRefusedReplies : public Exchange, public ::testing::WithParamInterface<RefusedReply> {};

TEST_P(ExchangeRefusedReplies, EndTheRunNamingTheRecord) {
  fake_outside_program(GetParam().content);
  const auto r = test::run_child([] {
    dmatrix a = square(2, {1, 2, 3, 4});
    extinv(a, 2);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, std::string(GetParam().report) + "\n");
}

constexpr const char* kOrder3 = "$MATINV$: holds more values than the order 2 it was read for (record 5 is not blank)";

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeRefusedReplies,
    ::testing::Values(
        RefusedReply{"InverseOfOrderThree", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n", kOrder3},
        RefusedReply{"OneValueTooMany", "1\r\n2\r\n3\r\n4\r\n5", kOrder3},
        RefusedReply{"ValueAfterBlankRecords", "1\r\n2\r\n3\r\n4\r\n\r\n  \r\n 0\r\n",
                     "$MATINV$: holds more values than the order 2 it was read for (record 7 is not blank)"},
        RefusedReply{"TextAfterTheMatrix", "1\r\n2\r\n3\r\n4\r\nend\r\n", kOrder3},
        RefusedReply{"NaN", "1\r\nNaN\r\n3\r\n4\r\n", "$MATINV$: record 2 holds a value that is not finite (NaN)"},
        RefusedReply{"NegativeInfinity", "1\r\n2\r\n-inf\r\n4\r\n",
                     "$MATINV$: record 3 holds a value that is not finite (-Inf)"},
        RefusedReply{"InfinityAfterBlankRecords", "1\r\n\r\n\r\n +Inf 2\r\n3\r\n4\r\n",
                     "$MATINV$: record 4 holds a value that is not finite (Inf)"},
        RefusedReply{"OverflowingValue", "1\r\n2\r\n3\r\n1.5D999\r\n",
                     "$MATINV$: record 4 holds a value that is not finite (Inf)"}),
    [](const ::testing::TestParamInfo<RefusedReply>& info) { return std::string(info.param.name); });

// An outside program that is missing or fails ends the run with a report
// naming the command and its status; what it left in "$MATINV$" (a complete
// inverse, in the last case) is not read.
struct FailedProgram {
  const char* name;
  const char* script;  // "qel.exe" in the working folder; nullptr: none on PATH
  const char* first_line;
};
void PrintTo(const FailedProgram& c, std::ostream* os) { *os << c.name; }

class ExchangeWithFailedProgram : public Exchange, public ::testing::WithParamInterface<FailedProgram> {};

TEST_P(ExchangeWithFailedProgram, EndsTheRunWithoutReadingAnInverse) {
  write_file("$MATINV$", "0.5\r\n");  // stale, of the right order
  if (GetParam().script != nullptr) {
    write_file("qel.exe", GetParam().script);
    ::chmod("qel.exe", 0755);
  }
  const auto r = test::run_child([] {
    EnvVar empty_path("PATH", "/nonexistent-folder");
    dmatrix a = square(1, {2.0});
    extinv(a, 1);
  });
  EXPECT_EQ(r.status, 127);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(records(r.err).front(), GetParam().first_line) << r.err;
  EXPECT_EQ(records(r.err).back(), std::string("command \"qel.exe\" ended with status ") +
                                       (GetParam().script ? "1" : "127") + "; \"$MATINV$\" is not taken")
      << r.err;
  EXPECT_NE(read_file("$MATINV$"), "0.5\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExchangeWithFailedProgram,
    ::testing::Values(
        FailedProgram{"NotFound", nullptr, "command not found: qel.exe"},
        FailedProgram{"FailsAfterAFullReply", "#!/bin/sh\necho 'qel: gave up' >&2\necho 0.5 > '$MATINV$'\nexit 1\n",
                      "qel: gave up"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "$MATINV$" that cannot be removed (a folder that holds a file) ends the
// run before the outside program starts.
TEST_F(Exchange, LeftOverInverseThatCannotBeRemovedStopsBeforeTheProgram) {
  fake_outside_program("0.5\r\n");
  ::mkdir("$MATINV$", 0777);
  write_file("$MATINV$/x", "");
  write_file("qel.exe", "#!/bin/sh\ntouch qel.ran\n");
  const auto r = test::run_child([] {
    dmatrix a = square(1, {2.0});
    extinv(a, 1);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "$MATINV$: cannot remove the inverse left by an earlier exchange (Directory not empty); "
                   "the inversion program was not started\n");
  EXPECT_FALSE(test::file_exists("qel.ran"));
}

TEST_F(Exchange, SingularMatrixEndsTheRunWithoutAnInverse) {
  write_file("$MATINV$", "7\r\n7\r\n7\r\n7\r\n");
  const auto r = test::run_child([] {
    dmatrix a = square(2, {1, 2, 2, 4});
    extinv(a, 2);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("singular"), std::string::npos) << r.err;  // qel's own message
  EXPECT_NE(r.err.find("command \"qel.exe\" ended with status 1"), std::string::npos) << r.err;
}

TEST_F(Exchange, ShortReplyEndsTheRun) {
  fake_outside_program("1\r\n2\r\n3\r\n");
  const auto r = test::run_child([] {
    dmatrix a = square(2, {1, 2, 3, 4});
    extinv(a, 2);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("attempt to read past end of file"), std::string::npos) << r.err;
}

TEST_F(Exchange, OrderBeyondTheMatrixIsRefused) {
  const auto r = test::run_child([] {
    dmatrix a(2, 2);
    extinv(a, 3);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("extinv"), std::string::npos) << r.err;
  EXPECT_FALSE(test::file_exists("$INV$"));
}

}  // namespace
}  // namespace kelmo

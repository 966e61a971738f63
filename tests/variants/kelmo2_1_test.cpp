// Kelmo2-1 run on a generated model: no damping files needed or made, no
// eigen step, and the same results as Kelmo3 with a zero damping matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runfixture.h"
#include "testsupport.h"

namespace {

using namespace kelmo::test;

std::string res(const std::string& dir, const std::string& name) { return dir + "/" + kResults + name; }

TEST(Kelmo21, NeedsNoDampingFilesAndKeepsAnExistingMode) {
  ScratchDir dir;
  make_model(dir.path());
  std::remove(res(dir.path(), "DampingParameters").c_str());
  write_file(res(dir.path(), "Mode"), " modes of an earlier run\r\n");

  const ChildResult r = run_in("kelmo2-1", dir.path(), {"NO_STOP_MESSAGE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(res(dir.path(), "DampingParameters")));
  EXPECT_FALSE(file_exists(res(dir.path(), "CMATRIX")));
  EXPECT_EQ(read_file(res(dir.path(), "Mode")), " modes of an earlier run\r\n");
  EXPECT_TRUE(file_exists(res(dir.path(), "Y-HT1_EQ1")));

  // No eigen step on the console; the condensation's line is followed by the
  // time-history banner.
  const std::vector<std::string> out = lines(r.out);
  EXPECT_EQ(r.out.find("RETURN CODE ON HEQRVD"), std::string::npos);
  const auto mass = std::find(out.begin(), out.end(), " MASS MATRIX SUCCESSFULLY PRINTED");
  ASSERT_NE(mass, out.end()) << r.out;
  ASSERT_NE(mass + 1, out.end());
  EXPECT_EQ(mass[1], " ***********");

  // The normal end: the log banner with N + 1 and the end-of-run lines.
  char banner[80];
  std::snprintf(banner, sizeof banner, " *********VERSION-7-(TOTAL)-********* %12d", kOrder + 1);
  EXPECT_EQ(last(lines(read_file(dir.path() + "/KLCONTROL.LOG")), 1), std::vector<std::string>{banner});
  EXPECT_NE(r.err.find("Warning: ieee_inexact is signaling"), std::string::npos) << r.err;
}

// Kelmo3 with an all-zero damping matrix and Kelmo2-1 on the same model,
// ground record and folders write the same results.
TEST(Kelmo21, SameResultsAsKelmo3WithZeroDamping) {
  ScratchDir dir;
  const std::string k3 = dir.path() + "/k3";
  const std::string k21 = dir.path() + "/k21";
  make_model(k3);
  make_model(k21);
  std::string zero_row;
  for (int j = 0; j < kOrder; ++j) zero_row += " 0.0";
  std::string zeros;
  for (int i = 0; i < kOrder; ++i) zeros += zero_row + "\r\n";
  write_file(res(k3, "CMATRIX"), zeros);

  const ChildResult a = run_in("kelmo3", k3);
  ASSERT_EQ(a.status, 0) << a.err;
  const ChildResult b = run_in("kelmo2-1", k21);
  ASSERT_EQ(b.status, 0) << b.err;

  for (const char* f : {"FT", "Y-HT1_EQ1", "F-HT1", "XM", "KM", "$A$", "K-COND", "M-COND"}) {
    const std::string ra = read_file(res(k3, f));
    EXPECT_FALSE(ra.empty()) << f;
    EXPECT_TRUE(ra == read_file(res(k21, f))) << f << " differs";
  }
  // The same progress log; the console differs by the eigen step's line.
  EXPECT_TRUE(read_file(k3 + "/KLCONTROL.LOG") == read_file(k21 + "/KLCONTROL.LOG"));
  std::vector<std::string> out3 = lines(a.out);
  std::erase_if(out3, [](const std::string& l) { return l.rfind("RETURN CODE ON HEQRVD = ", 0) == 0; });
  EXPECT_EQ(out3.size() + 1, lines(a.out).size());
  EXPECT_EQ(out3, lines(b.out));
  // Kelmo3 in addition writes "Mode"; Kelmo2-1 does not.
  EXPECT_TRUE(file_exists(res(k3, "Mode")));
  EXPECT_FALSE(file_exists(res(k21, "Mode")));
}

}  // namespace

// Kelmo2-2 run on a generated model: no "CurrentEQ", its own "PATHSOL"
// records, its console lines and the end of its log, the damping matrix in
// the result folder, the files it leaves alone, and its failure ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runfixture.h"
#include "testsupport.h"

namespace {

using namespace kelmo::test;

class Kelmo22 : public ::testing::Test {
 protected:
  void SetUp() override {
    make_model(dir_.path());
    // Kelmo2-2 has no use for the record name.
    std::remove("CurrentEQ");
  }
  std::string res(const std::string& name) const { return std::string(kResults) + name; }
  ScratchDir dir_;
};

TEST_F(Kelmo22, RunsWithoutCurrentEqAndHandsTheDampingMatrixOn) {
  const ChildResult r = run_in("kelmo2-2", dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // With NO_STOP_MESSAGE set neither Kelmo2-2 nor damping writes on stderr.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists("CurrentEQ"));

  const std::vector<std::string> pathsol = lines(read_file("PATHSOL"));
  ASSERT_EQ(pathsol.size(), 37u);
  EXPECT_EQ(pathsol[5], " results/TH-DAT1");
  EXPECT_EQ(pathsol[16], " results/Y-HT1");
  EXPECT_EQ(pathsol[6], " results/DampingParameters");

  const std::vector<std::string> want_console = {"RETURN CODE ON HEQRVD =     0", " ***********",
                                                 " CONDENSATION TEST", int_record(kOrder), int_record(1)};
  EXPECT_EQ(last(lines(r.out), 5), want_console) << r.out;

  const std::vector<std::string> want_log = {" RUNNING T",
                                             " ***********",
                                             " CONDENSATION TEST",
                                             int_record(1),
                                             " ALLOCATING SOLUTION MATRICES/VECTORS",
                                             int_record(kOrder),
                                             int_record(1)};
  EXPECT_EQ(last(lines(read_file("KLCONTROL.LOG")), 7), want_log);

  // "C" from "DampingParameters" (Rayleigh, 5 %) and the first mode set.
  EXPECT_EQ(lines(read_file("C")), (std::vector<std::string>{int_record(1), "   5.0000000000000003E-002",
                                                             "    1.000000000000000     "}));
  // damping wrote "CMATRIX" with one list-written statement per row; the
  // result-folder copy, written the same way from the values read, is the
  // same text.
  const std::string cmatrix = read_file("CMATRIX");
  EXPECT_FALSE(cmatrix.empty());
  EXPECT_EQ(read_file(res("CMATRIX")), cmatrix);
  EXPECT_TRUE(file_exists("CMATRIX2"));
  EXPECT_TRUE(file_exists(res("Mode")));

  // Kelmo3 needs the record name that Kelmo2-2 did without.
  const ChildResult k3 = run_in("kelmo3", dir_.path());
  EXPECT_EQ(k3.status, 127);
  EXPECT_NE(k3.err.find("unit=105"), std::string::npos) << k3.err;
}

TEST_F(Kelmo22, StopLinesOnStandardErrorAreDampingsOnly) {
  const ChildResult r = run_in("kelmo2-2", dir_.path(), {"NO_STOP_MESSAGE"});
  ASSERT_EQ(r.status, 0) << r.err;
  // damping's end-of-run lines, once; Kelmo2-2 adds none after its own.
  const std::vector<std::string> err = lines(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(std::count_if(err.begin(), err.end(), [](const std::string& l) { return l.rfind("Warning: ", 0) != 0; }),
            1)
      << r.err;
}

TEST_F(Kelmo22, LeavesTheResponseFilesAlone) {
  const std::vector<std::string> kept = {"TH-DAT_EQ1", "FT", "Y-HB", "Y-HT1_EQ1", "F-HT1"};
  for (const std::string& f : kept)
    if (f != "TH-DAT_EQ1") write_file(res(f), "left by an earlier run: " + f + "\r\n");
  std::vector<std::string> before;
  for (const std::string& f : kept) before.push_back(read_file(res(f)));

  const ChildResult r = run_in("kelmo2-2", dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(read_file(res(kept[k])), before[k]) << kept[k];
  EXPECT_FALSE(file_exists(res("TH-DAT1")));
  EXPECT_FALSE(file_exists(res("Y-HT1")));
}

TEST_F(Kelmo22, MissingDampingParametersEndsBeforeTheHandoff) {
  std::remove(res("DampingParameters").c_str());
  const ChildResult r = run_in("kelmo2-2", dir_.path());
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("unit=805"), std::string::npos) << r.err;
  // Created empty by its open; the lines before the read are made.
  EXPECT_TRUE(file_exists(res("DampingParameters")));
  EXPECT_EQ(read_file(res("DampingParameters")), "");
  EXPECT_EQ(last(lines(read_file("KLCONTROL.LOG")), 2), (std::vector<std::string>{" CONDENSATION TEST", int_record(1)}));
  EXPECT_FALSE(file_exists("C"));
  EXPECT_FALSE(file_exists("CMATRIX"));
  EXPECT_FALSE(file_exists(res("CMATRIX")));
}

TEST_F(Kelmo22, StaleMatrixWithoutDampingProgramEnds127) {
  // A first run leaves a "CMATRIX" of the right order in both folders.
  ASSERT_EQ(run_in("kelmo2-2", dir_.path()).status, 0);
  const std::string stale = read_file("CMATRIX");
  write_file(res("CMATRIX"), "result-folder matrix of an earlier run\r\n");

  // PATH with "qel" but without damping.
  ::mkdir("qelonly", 0777);
  ASSERT_EQ(::symlink((bin_dir() + "/qel").c_str(), "qelonly/qel"), 0);
  const ChildResult r = run_in("kelmo2-2", dir_.path(), {"PATH=" + dir_.path() + "/qelonly:/usr/bin:/bin"});
  EXPECT_EQ(r.status, 127);
  // The command layer's not-found report, then the run's own line.
  const std::vector<std::string> err = lines(r.err);
  ASSERT_GE(err.size(), 2u) << r.err;
  EXPECT_EQ(err.front(), "command not found: DAMPING");
  EXPECT_EQ(err.back(), "command \"DAMPING\" ended with status 127; \"CMATRIX\" is not taken");
  EXPECT_FALSE(file_exists("CMATRIX"));
  EXPECT_EQ(read_file(res("CMATRIX")), "result-folder matrix of an earlier run\r\n");
  // The log ends with entry 34 (N): the closing 1 is not written.
  EXPECT_EQ(last(lines(read_file("KLCONTROL.LOG")), 1), std::vector<std::string>{int_record(kOrder)});
  EXPECT_FALSE(stale.empty());
}

}  // namespace

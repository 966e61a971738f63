// The committed example: the phases run on it leave exactly the expected
// path lists and log records, its stiffness is the frame's own (the floor
// rows rebuilt from the members equal those of "KTOTAL"), its condensed
// system is symmetric positive definite, and mkmodel regenerates it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "phases.h"
#include "runlog.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// Each test runs in its own scratch folder holding a fresh copy of the committed example.
class ExampleRun : public ::testing::Test {
 protected:
  ScratchDir dir;
  RunState rs;
  void SetUp() override { copy_example(); }
  // Each phase works on the RunState the previous one left; newlog comes first so KLCONTROL.LOG
  // holds only this run's records.
  void run_phases() {
    newlog();
    pathlists(rs, RecordNaming::by_record_name);
    rdmodel(rs);
    lumpmass(rs);
    shearred(rs);
    flrstf(rs);
    ffsplit(rs);
  }
};

// One entry per record of "PATHSOL"; the two null entries, positions 5 and 16, are the
// record-named files filled in padded form below.
const char* const kSuffix[37] = {
    "Mode",   "XM",     "KM",     "XM1",    "$A$",    nullptr,  "DampingParameters", "TH-DAT3",
    "TH-DAT4", "TH-DAT5", "TH-DAT6", "TH-DAT7", "TH-DAT8", "TH-DAT9", "Y-HB",   "FT",
    nullptr,  "Y-HT2",  "Y-HT3",  "Y-HT4",  "Y-HT5",  "Y-HT6",  "Y-HT7",  "Y-HT8",
    "Y-HT9",  "F-HT1",  "F-HT2",  "F-HT3",  "F-HT4",  "F-HT5",  "F-HT6",  "F-HT7",
    "F-HT8",  "F-HT9",  "ASAS",   "K-COND", "M-COND"};

TEST_F(ExampleRun, PathListsInertiasAndProgressLog) {
  // Preset content shows that the inertia records are appended: the expected file keeps both
  // earlier lines before the new header.
  write_records("FADYSTF.LOG", {" FINAL INERTIA", "from an earlier run"});
  run_phases();

  EXPECT_EQ(file_records("PATHNAME"),
            (std::vector<std::string>{" floors/TYPE1.in", " floors/TYPE1.in", " floors/TYPE2.in", " floors/TYPE2.in"}));

  std::vector<std::string> sol;
  for (const char* s : kSuffix) sol.push_back(s != nullptr ? std::string(" results/") + s : std::string());
  // The record-named paths are padded to a fixed width and have no leading blank, unlike the other
  // entries.
  sol[5] = pad("results/TH-DAT_EQ1", 8 + 1007);
  sol[16] = pad("results/Y-HT1_EQ1", 8 + 1006);
  EXPECT_EQ(file_records("PATHSOL"), sol);

  // Every column: E = 2e6, G = E / 2.4, section 0.4 x 0.5, shear area
  // 5/6 of 0.2, length 3.5: FR12 = 0.5^3 0.4 / 12 / (1 + 0.0587755...),
  // FR13 = 0.4^3 0.5 / 12 / (1 + 0.0376163...).
  std::vector<std::string> inertia{" FINAL INERTIA", "from an earlier run", " FINAL INERTIA"};
  // Twenty-four identical columns give 24 identical lines of FR12 and FR13.
  for (int k = 0; k < 24; ++k) inertia.push_back("         0.39354E-02         0.25700E-02");
  EXPECT_EQ(file_records("FADYSTF.LOG"), inertia);

  // Each floor file is logged with two leading blanks, padded to 1001 characters.
  const std::string floor1 = pad("  floors/TYPE1.in", 1001);
  const std::string floor2 = pad("  floors/TYPE2.in", 1001);
  const std::vector<std::string> log{
      " KL STARTED",
      pad(" floors/TYPE1", 1001),
      pad(" floors/TYPE2", 1001),
      " floors/TYPE1.in",
      " floors/TYPE1.in",
      " floors/TYPE2.in",
      " floors/TYPE2.in",
      " results/",
      " NS            4",
      " ***************READ ALL PATHS***************",
      floor1,
      floor1,
      floor2,
      floor2,
      " NDOF           84",
      " 3*NF           72",
      " 3*NS           12",
      " ****STFMAT, XMMAT*****",
      " ****FRARRAY, IAUX*****",
      " ****STFTEMP, STFTEMP1*****",
      " ****XMTEMP, XMTEMP1*****",
      " NTT           12",
      " NOO           72",
      " ***************IMPORT KTOTAL***************",
      " ***************ALLOCATED ALL MATS***************",
      " ***************IMPORTED KTOTAL***************",
      floor1,
      floor1,
      floor2,
      floor2,
      " STARTING XMMAT",
      " INITIALIZE THE SIFF. COEFF",
      " ALLOCATE FOR CONDENSATION",
      " NTT, NOO           12           72",
      " STARTING STF_TT_TO_OT_OO",
      " END OF REARRANGMENT & DIVIDING",
  };
  EXPECT_EQ(file_records("KLCONTROL.LOG"), log);
}

TEST_F(ExampleRun, RebuiltFloorStiffnessEqualsTheFrames) {
  // Read before the phases run, so the rebuilt floor rows are compared with the committed
  // "KTOTAL".
  const std::vector<double> stored = ktotal_values();
  run_phases();
  expect_frame_stiffness(rs, stored);
}

TEST_F(ExampleRun, CondensedSystemIsSymmetricPositiveDefinite) {
  run_phases();
  expect_condensed_spd(rs);
}

// The committed files are what mkmodel writes with the options in the
// example's README.
TEST(ExampleFiles, MkmodelRegeneratesThem) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const ChildResult r = run_program(bin_dir() + "/mkmodel",
                                    {"--floors", "4", "--groups", "2", "--grid", "2x2,4x2", "--holes", "1", "--out", "gen"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path committed = examples_dir();
  int compared = 0;
  // An explicit iterator is needed so that recursion into "by-hand" can be switched off; the
  // folder entry itself is then passed over as not a regular file.
  for (auto it = fs::recursive_directory_iterator(committed); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    // The hand-written model beside it is no output of mkmodel.
    if (e.is_directory() && e.path().filename() == "by-hand") it.disable_recursion_pending();
    if (!e.is_regular_file() || e.path().filename() == "README.md") continue;
    // The same relative path under "gen" names mkmodel's copy of each committed file.
    const fs::path rel = fs::relative(e.path(), committed);
    EXPECT_EQ(read_file((fs::path("gen") / rel).string()), read_file(e.path().string())) << rel;
    ++compared;
  }
  // The count guards the walk itself: a missing or extra output file fails here even when every
  // comparison passed.
  EXPECT_EQ(compared, 14);
}

}  // namespace
}  // namespace kelmo::test

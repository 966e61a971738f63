// Path lists: floor-file paths from group names, "PATHNAME", "PATHSOL" and
// the progress-log entries of the phase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// The group is padded to LPATH as it is stored. Outer blanks go and ".in" is appended, while inner
// dots, colons and separators stay.
TEST(FloorFilePath, GroupNameWithoutOuterBlanksFollowedByIn) {
  struct Case {
    const char* group;
    const char* path;
  };
  const Case cases[] = {
      {"floor1", "floor1.in"},
      {"  C:\\m\\typ.a", "C:\\m\\typ.a.in"},
      {"floors/TYPE1    ", "floors/TYPE1.in"},
      {"a.b.c", "a.b.c.in"},
      {"D:typ", "D:typ.in"},
  };
  for (const Case& c : cases) EXPECT_EQ(floor_file_path(pad(c.group, LPATH)), c.path) << c.group;
}

TEST(Solname, FolderFollowedDirectlyBySuffix) {
  // The folder loses its leading blanks and gets the suffix with no separator added, so "C:\res"
  // gives "C:\resMode". A blank folder leaves the bare suffix.
  EXPECT_EQ(solname(pad("  C:\\res\\", LPATH), "CMATRIX"), "C:\\res\\CMATRIX");
  EXPECT_EQ(solname(pad("C:\\res", LPATH), "Mode"), "C:\\resMode");
  EXPECT_EQ(solname(blank_field(), "FT"), "FT");
}

// The 37 suffixes of "PATHSOL" in record order ("" for records 6 and 17).
const std::vector<std::string> kSuffixes = {
    "Mode",   "XM",     "KM",     "XM1",    "$A$",    "",       "DampingParameters", "TH-DAT3",
    "TH-DAT4", "TH-DAT5", "TH-DAT6", "TH-DAT7", "TH-DAT8", "TH-DAT9", "Y-HB",   "FT",
    "",       "Y-HT2",  "Y-HT3",  "Y-HT4",  "Y-HT5",  "Y-HT6",  "Y-HT7",  "Y-HT8",
    "Y-HT9",  "F-HT1",  "F-HT2",  "F-HT3",  "F-HT4",  "F-HT5",  "F-HT6",  "F-HT7",
    "F-HT8",  "F-HT9",  "ASAS",   "K-COND", "M-COND"};

class Pathlists : public ::testing::Test {
 protected:
  ScratchDir dir;
  // There are three groups: A with two floors, B with one and C with none, as the PATHNAME records
  // A.in, A.in, B.in show.
  void groups() { write_records("$FG$", {"1.0", "3", "A", "0 0 2", "B", "0 0 1", "C", "0 0 0"}); }
};

TEST_F(Pathlists, GroupsGiveOnePathPerFloorAndLogEntries) {
  groups();
  write_records("CurrentEQ", {"EL1"});
  write_records("PATHIN2.TXT", {"C:\\res\\"});
  RunState rs;
  pathlists(rs, RecordNaming::by_record_name);
  // NS sums the floors of the groups: 2 + 1 + 0 = 3.
  EXPECT_EQ(rs.NGRP, 3);
  EXPECT_EQ(rs.NS, 3);
  EXPECT_EQ(file_records("PATHNAME"), (std::vector<std::string>{" A.in", " A.in", " B.in"}));
  ASSERT_EQ(rs.FLOORFILE.size(), 3u);
  // FLOORFILE counts from 0 and keeps the leading blank of the list-directed record.
  EXPECT_EQ(rs.FLOORFILE[2], pad(" B.in", LPATH));
  EXPECT_EQ(rs.SLABW.size(), 3);
  EXPECT_EQ(file_records("KLCONTROL.LOG"),
            (std::vector<std::string>{pad(" A", 1001), pad(" B", 1001), pad(" C", 1001), " A.in", " A.in", " B.in",
                                      " C:\\res\\", " NS            3",
                                      " ***************READ ALL PATHS***************"}));
}

TEST_F(Pathlists, PathsolHoldsTheResultPathsInRecordOrder) {
  groups();
  write_records("CurrentEQ", {"EL1"});
  write_records("PATHIN2.TXT", {"C:\\res\\"});
  RunState rs;
  pathlists(rs, RecordNaming::by_record_name);
  const std::vector<std::string> sol = file_records("PATHSOL");
  ASSERT_EQ(sol.size(), 37u);
  // Records 6 and 17 take the name read from CurrentEQ after an underscore. They are written
  // without a leading blank and padded to 1014 and 1013 characters, while every other record has
  // one leading blank.
  for (std::size_t k = 0; k < 37; ++k) {
    if (k == 5)
      EXPECT_EQ(sol[k], pad("C:\\res\\TH-DAT_EL1", 7 + 1007));
    else if (k == 16)
      EXPECT_EQ(sol[k], pad("C:\\res\\Y-HT1_EL1", 7 + 1006));
    else
      EXPECT_EQ(sol[k], " C:\\res\\" + kSuffixes[k]) << "record " << k + 1;
  }
  ASSERT_EQ(rs.SOLPATH.size(), 37u);
  // solpath counts from 1 and returns the path padded to LPATH.
  EXPECT_EQ(rs.solpath(1), pad(" C:\\res\\Mode", LPATH));
  EXPECT_EQ(trim(rs.solpath(6)), "C:\\res\\TH-DAT_EL1");
  EXPECT_EQ(trim(rs.solpath(17)), "C:\\res\\Y-HT1_EL1");
  EXPECT_EQ(trim(rs.solpath(37)), "C:\\res\\M-COND");
}

TEST_F(Pathlists, ResultFolderIsAPrefix) {
  struct Case {
    std::string folder;  // first record of "PATHIN2.TXT"
    std::size_t record;  // a "PATHSOL" record
    std::string text;    // its content
  };
  // A folder of 100 characters is still written whole.
  const std::string long_folder = std::string(99, 'f') + "/";
  const Case cases[] = {
      {"C:\\res", 1, " C:\\resMode"},
      {"", 1, " Mode"},
      {"", 6, pad("TH-DAT_EL1", 1007)},
      {long_folder, 7, " " + long_folder + "DampingParameters"},
  };
  // Each case rewrites the inputs in the same folder, so PATHSOL holds the last case's records
  // afterwards.
  for (const Case& c : cases) {
    groups();
    write_records("CurrentEQ", {"EL1"});
    write_records("PATHIN2.TXT", {c.folder});
    RunState rs;
    pathlists(rs, RecordNaming::by_record_name);
    EXPECT_EQ(file_records("PATHSOL").at(c.record - 1), c.text) << c.folder;
  }
  // One blank, the 100-character folder and the 17 characters of "DampingParameters" make 118.
  EXPECT_EQ(file_records("PATHSOL").at(6).size(), 118u);
}

TEST_F(Pathlists, FixedNamingWritesRecordsSixAndSeventeenAsListRecords) {
  groups();
  write_records("PATHIN2.TXT", {"res/"});
  RunState rs;
  // With fixed naming, records 6 and 17 become plain list records and CurrentEQ is not needed;
  // here it is never written.
  pathlists(rs, RecordNaming::fixed);
  const std::vector<std::string> sol = file_records("PATHSOL");
  ASSERT_EQ(sol.size(), 37u);
  EXPECT_EQ(sol[5], " res/TH-DAT1");
  EXPECT_EQ(sol[16], " res/Y-HT1");
  EXPECT_EQ(sol[6], " res/DampingParameters");
  EXPECT_FALSE(file_exists("CurrentEQ"));
}

TEST_F(Pathlists, MissingCurrentEqEndsTheRunBeforePathsolIsWritten) {
  groups();
  write_records("PATHIN2.TXT", {"res/"});
  write_records("PATHSOL", {"OLD"});
  write_records("PATHNAME", {"OLD"});
  // The missing record ends the whole process, so the run goes in a child.
  const ChildResult r = run_child([] {
    RunState rs;
    pathlists(rs, RecordNaming::by_record_name);
  });
  // The run ends with status 127 and a runtime end-of-file message on unit 105. PATHNAME is
  // already rewritten while PATHSOL keeps its old record, so PATHNAME is written before CurrentEQ
  // is read.
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("unit=105/attempt to read past end of file"), std::string::npos) << r.err;
  EXPECT_EQ(file_records("PATHSOL"), std::vector<std::string>{"OLD"});
  EXPECT_EQ(file_records("PATHNAME"), (std::vector<std::string>{" A.in", " A.in", " B.in"}));
}

}  // namespace
}  // namespace kelmo::test

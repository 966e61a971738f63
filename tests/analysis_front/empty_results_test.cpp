// Results emptied as soon as the result paths are known: each program
// empties the results it writes in its run, and only those; it creates
// nothing, follows no link, and leaves whatever is not a regular file, and
// the files it only reads, as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <span>
#include <string>

#include "fixtures.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

namespace fs = std::filesystem;

const std::string kEarlier = "of an earlier run\r\n";

// The two-floor model (result folder "res/", record name "EQ1") with its
// path lists made; the result folder is not created.
RunState paths_of_two_floor_model(RecordNaming naming) {
  write_two_floor_model();
  RunState rs;
  pathlists(rs, naming);
  return rs;
}

// Every file of "PATHSOL" and the result-folder "CMATRIX", written with an
// earlier run's content.
void fill_result_folder(const RunState& rs) {
  fs::create_directory("res");
  for (const std::string& path : rs.SOLPATH) write_file(std::string(trim(path)), kEarlier);
  write_file("res/CMATRIX", kEarlier);
}

// empty_results in a child that a hang (a FIFO opened for writing) cannot
// keep beyond ten seconds; the child's exit status.
int empty_in_child(const RunState& rs, std::span<const int> results) {
  return run_child([&] {
           alarm(10);
           empty_results(rs, results);
         })
      .status;
}

struct ProgramCase {
  const char* name;
  RecordNaming naming;
  std::span<const int> results;
  std::set<std::string> emptied;  // names in the result folder
};

std::ostream& operator<<(std::ostream& os, const ProgramCase& c) { return os << c.name; }

class EmptyResults : public ::testing::TestWithParam<ProgramCase> {};

// Of the 37 files of "PATHSOL" and "CMATRIX", exactly the program's results
// are emptied; "XM1", the ground record, "DampingParameters", "CMATRIX" and
// the files no program opens keep their content.
TEST_P(EmptyResults, ExactlyTheProgramsResults) {
  const ProgramCase& c = GetParam();
  ScratchDir dir;
  const RunState rs = paths_of_two_floor_model(c.naming);
  fill_result_folder(rs);
  ASSERT_EQ(empty_in_child(rs, c.results), 0);
  int files = 0;
  for (const auto& e : fs::directory_iterator("res")) {
    const std::string name = e.path().filename().string();
    const std::string want = c.emptied.count(name) != 0 ? "" : kEarlier;
    EXPECT_EQ(read_file("res/" + name), want) << name;
    ++files;
  }
  EXPECT_EQ(files, 38);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EmptyResults,
    ::testing::Values(ProgramCase{"kelmo3", RecordNaming::by_record_name, kKelmo3Results,
                                  {"Mode", "XM", "KM", "$A$", "Y-HB", "FT", "Y-HT1_EQ1", "F-HT1", "K-COND", "M-COND"}},
                      ProgramCase{"kelmo2_1", RecordNaming::by_record_name, kKelmo21Results,
                                  {"XM", "KM", "$A$", "Y-HB", "FT", "Y-HT1_EQ1", "F-HT1", "K-COND", "M-COND"}},
                      ProgramCase{"kelmo2_2", RecordNaming::fixed, kKelmo22Results,
                                  {"Mode", "XM", "KM", "$A$", "K-COND", "M-COND"}}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// Missing results are not created, with or without the result folder.
TEST(EmptyResultsMissing, CreatesNothing) {
  for (bool folder : {true, false}) {
    ScratchDir dir;
    const RunState rs = paths_of_two_floor_model(RecordNaming::by_record_name);
    if (folder) fs::create_directory("res");
    ASSERT_EQ(empty_in_child(rs, kKelmo3Results), 0) << folder;
    if (folder) {
      EXPECT_TRUE(fs::is_empty("res"));
    }
    EXPECT_EQ(fs::exists("res"), folder);
  }
}

struct StandingCase {
  const char* name;
  const char* result;            // the result's name in "res/"
  void (*make)(const char* at);  // what stands at that name
  // Checks after the call; true when everything is as it was.
  bool (*unchanged)(const char* at);
};

// A symbolic link to a file outside the result folder.
void link_to_outside(const char* at) {
  write_file("outside", kEarlier);
  fs::create_symlink("../outside", at);
}
bool link_and_target_kept(const char* at) {
  return fs::is_symlink(at) && read_file("outside") == kEarlier;
}

void folder(const char* at) {
  fs::create_directory(at);
  write_file(std::string(at) + "/inside", kEarlier);
}
bool folder_kept(const char* at) { return read_file(std::string(at) + "/inside") == kEarlier; }

void fifo(const char* at) { mkfifo(at, 0600); }
bool fifo_kept(const char* at) { return fs::is_fifo(at); }

// The result under another name of a file the run reads or only opens.
template <const char* kKept>
void hard_link_to(const char* at) {
  fs::remove(at);
  fs::create_hard_link(kKept, at);
}
template <const char* kKept>
bool kept_file_kept(const char*) {
  return read_file(kKept) == kEarlier;
}
constexpr char kGroundRecord[] = "res/TH-DAT_EQ1";
constexpr char kXM1[] = "res/XM1";
constexpr char kDampingParameters[] = "res/DampingParameters";
constexpr char kCmatrix[] = "res/CMATRIX";

std::ostream& operator<<(std::ostream& os, const StandingCase& c) { return os << c.name; }

class EmptyResultsAt : public ::testing::TestWithParam<StandingCase> {};

// Whatever is not a regular file stands as it was, without a word and
// without a hang; the other results are emptied all the same.
TEST_P(EmptyResultsAt, LeftAsItIs) {
  const StandingCase& c = GetParam();
  ScratchDir dir;
  const RunState rs = paths_of_two_floor_model(RecordNaming::by_record_name);
  fill_result_folder(rs);
  const std::string at = std::string("res/") + c.result;
  fs::remove(at);
  c.make(at.c_str());
  const ChildResult r = run_child([&] {
    alarm(10);
    empty_results(rs, kKelmo3Results);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(c.unchanged(at.c_str()));
  EXPECT_EQ(read_file("res/XM"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Standing, EmptyResultsAt,
    ::testing::Values(StandingCase{"link", "FT", link_to_outside, link_and_target_kept},
                      StandingCase{"folder", "F-HT1", folder, folder_kept},
                      StandingCase{"fifo", "Mode", fifo, fifo_kept},
                      StandingCase{"ground_record", "Y-HT1_EQ1", hard_link_to<kGroundRecord>,
                                   kept_file_kept<kGroundRecord>},
                      StandingCase{"xm1", "KM", hard_link_to<kXM1>, kept_file_kept<kXM1>},
                      StandingCase{"damping_parameters", "$A$", hard_link_to<kDampingParameters>,
                                   kept_file_kept<kDampingParameters>},
                      StandingCase{"cmatrix", "K-COND", hard_link_to<kCmatrix>, kept_file_kept<kCmatrix>}),
    [](const ::testing::TestParamInfo<StandingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmo::test

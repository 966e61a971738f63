// The programs take no command-line arguments. Given any, each one writes a
// single usage line on standard error and exits with status 2 before it
// creates or deletes a file: the folder it was started in stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runfixture.h"

namespace kelmo::test {
namespace {

struct ArgumentCase {
  const char* program;
  std::vector<std::string> args;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.program; }

std::set<std::string> folder_names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class ProgramArguments : public ::testing::TestWithParam<ArgumentCase> {};

// Each program in an empty folder, which must stay empty, and in a folder
// holding a progress log of an earlier run, which must stay as it was.
TEST_P(ProgramArguments, UsageLineStatus2AndNoFileTouched) {
  const ArgumentCase& c = GetParam();
  const std::string usage =
      std::string("usage: ") + c.program + " (no arguments: it runs in the current folder, the working folder)\n";
  for (const bool earlier_log : {false, true}) {
    SCOPED_TRACE(earlier_log ? "folder with an earlier log" : "empty folder");
    ScratchDir dir;
    if (earlier_log) write_file("KLCONTROL.LOG", " KL STARTED\r\n");
    std::vector<std::string> args = {"-k", "5", "60", bin_dir() + "/" + c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r =
        run_program("/usr/bin/timeout", args, dir.path(), {"PATH=" + path_with_bin(), "COMSPEC", "NO_STOP_MESSAGE"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
    if (earlier_log) {
      EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"KLCONTROL.LOG"});
      EXPECT_EQ(read_file("KLCONTROL.LOG"), " KL STARTED\r\n");
    } else {
      EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramArguments,
    ::testing::Values(ArgumentCase{"kelmo3", {"--help"}}, ArgumentCase{"kelmo2-1", {"results/"}},
                      ArgumentCase{"kelmo2-2", {""}}, ArgumentCase{"damping", {"-h", "C"}},
                      ArgumentCase{"qel", {"--help"}}),
    [](const auto& info) {
      std::string name = info.param.program;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
}  // namespace kelmo::test

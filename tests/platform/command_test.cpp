// The command layer: through COMSPEC, and acting as the command processor
// itself when COMSPEC is unset or cannot be started.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "testsupport.h"

namespace {

using kelmo::platform::run_command;
using kelmo::test::ChildResult;
using kelmo::test::file_exists;
using kelmo::test::read_file;
using kelmo::test::records;
using kelmo::test::ScratchDir;
using kelmo::test::write_file;

void write_executable(const std::string& name, const std::string& content, mode_t mode = 0755) {
  write_file(name, content);
  ASSERT_EQ(::chmod(name.c_str(), mode), 0) << name;
}

// A program that records, in "ran.txt" of the current folder, a tag saying
// which program ran, followed by its arguments one per line; it ends with
// status `code`. Only shell built-ins are used, so PATH may point anywhere.
void write_recorder(const std::string& name, const std::string& tag, int code = 0) {
  write_executable(name, "#!/bin/sh\nprintf '%s\\n' '" + tag + "' \"$@\" > ran.txt\nexit " +
                             std::to_string(code) + "\n");
}

// Runs the command text in a child whose environment is changed by `env`
// entries "NAME=value" (set) or "NAME" (unset); the child's exit status is
// the status run_command returned.
ChildResult run_in_child(const std::string& text, const std::vector<std::string>& env) {
  return kelmo::test::run_child([&] {
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos)
        ::unsetenv(e.c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    int status = run_command(text);
    std::fflush(nullptr);
    _exit(status);
  });
}

std::vector<std::string> ran() { return records(read_file("ran.txt")); }

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir("bin", 0755), 0); }
  // A PATH that holds only the scratch folder's "bin".
  std::string path_env() const { return "PATH=" + scratch_.path() + "/bin"; }
  ScratchDir scratch_;
};

TEST_F(CommandTest, ComspecGetsSlashCAndTheWholeText) {
  write_recorder("processor", "processor", 7);
  write_recorder("qel", "qel");
  ChildResult r =
      run_in_child("qel.exe ", {"COMSPEC=" + scratch_.path() + "/processor", path_env()});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(ran(), (std::vector<std::string>{"processor", "/c", "qel.exe "}));
  EXPECT_EQ(r.err, "");
}

// COMSPEC unset, missing or not executable: the program is found and run
// directly, with the rest of the text as its arguments.
TEST_F(CommandTest, FallbackWhenComspecUnusable) {
  write_recorder("qel", "qel", 3);
  write_file("not-executable", "#!/bin/sh\nexit 9\n");
  const std::vector<std::string> comspecs = {
      "COMSPEC",                                  // unset
      "COMSPEC=" + scratch_.path() + "/missing",  // no such file
      "COMSPEC=" + scratch_.path() + "/bin",      // a folder
      "COMSPEC=" + scratch_.path() + "/not-executable",
  };
  for (const auto& comspec : comspecs) {
    SCOPED_TRACE(comspec);
    ::unlink("ran.txt");
    ChildResult r = run_in_child("qel.exe one  two ", {comspec, path_env()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ran(), (std::vector<std::string>{"qel", "one", "two"}));
    EXPECT_EQ(r.err, "");
  }
}

// A COMSPEC that exists but cannot be run for another reason is reported,
// not bypassed.
TEST_F(CommandTest, ComspecThatFailsOtherwiseIsReported) {
  write_executable("processor", "no interpreter line\n");
  write_recorder("qel", "qel");
  ChildResult r =
      run_in_child("qel.exe ", {"COMSPEC=" + scratch_.path() + "/processor", path_env()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(records(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(file_exists("ran.txt"));
}

struct LookupCase {
  const char* text;
  const char* file;  // the only program present, in the current folder
};

TEST_F(CommandTest, NameMatchingIgnoresCaseAndExe) {
  const LookupCase cases[] = {
      {"DAMPING ", "damping"}, {"qel.exe ", "qel"},    {"qel.exe ", "QEL.EXE"},
      {"qel ", "qel.exe"},     {"QEL.exe", "Qel.Exe"}, {"damping.EXE ", "Damping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " -> " + c.file);
    ScratchDir dir;
    write_recorder(c.file, c.file, 5);
    ChildResult r = run_in_child(c.text, {"COMSPEC", "PATH=" + dir.path()});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(ran(), std::vector<std::string>{c.file});
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandTest, NamesThatMustNotMatch) {
  write_recorder("qelx", "qelx");
  write_recorder("qel.bat", "qel.bat");
  write_recorder("damping.exe.exe", "damping.exe.exe");
  for (const char* text : {"qel.exe ", "qel ", "damping.exe "}) {
    SCOPED_TRACE(text);
    ChildResult r = run_in_child(text, {"COMSPEC", path_env()});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(file_exists("ran.txt"));
  }
}

TEST_F(CommandTest, CurrentFolderBeforePath) {
  write_recorder("qel", "current folder");
  write_recorder("bin/qel", "path");
  run_in_child("qel.exe ", {"COMSPEC", path_env()});
  EXPECT_EQ(ran(), std::vector<std::string>{"current folder"});
}

// Along PATH, in order; a file that is not executable and a folder of the
// same name in the current folder are passed over.
TEST_F(CommandTest, FoundAlongPath) {
  write_file("qel", "#!/bin/sh\nprintf 'not executable\\n' > ran.txt\n");
  ASSERT_EQ(::mkdir("QEL.EXE", 0755), 0);
  ASSERT_EQ(::mkdir("first", 0755), 0);
  write_recorder("bin/Qel", "second in path", 4);
  write_recorder("third-qel", "never");
  ChildResult r = run_in_child(
      "qel.exe ", {"COMSPEC", "PATH=" + scratch_.path() + "/first::" + scratch_.path() + "/bin"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(ran(), std::vector<std::string>{"second in path"});
}

TEST_F(CommandTest, NotFoundGivesOneLineAndNonZeroStatus) {
  ChildResult r = run_in_child("qel.exe ", {"COMSPEC", path_env()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "command not found: qel.exe\n");
  EXPECT_EQ(r.out, "");
}

// The text is never handed to a shell: separators and substitutions reach
// the program as plain arguments.
TEST_F(CommandTest, TextIsNotInterpretedByAShell) {
  write_recorder("qel", "qel");
  run_in_child("qel.exe ;printf x>hacked $(x) ", {"COMSPEC", path_env()});
  EXPECT_EQ(ran(), (std::vector<std::string>{"qel", ";printf", "x>hacked", "$(x)"}));
  EXPECT_FALSE(file_exists("hacked"));
}

// Output the caller buffered before the command comes before the child's.
TEST_F(CommandTest, ConsoleOrderIsKept) {
  write_executable("damping", "#!/bin/sh\nprintf 'child\\n'\n");
  ChildResult r = kelmo::test::run_child([&] {
    ::unsetenv("COMSPEC");
    ::setenv("PATH", (scratch_.path() + "/bin").c_str(), 1);
    std::printf("before\n");
    run_command("DAMPING ");
    std::printf("after\n");
  });
  EXPECT_EQ(r.out, "before\nchild\nafter\n");
}

}  // namespace

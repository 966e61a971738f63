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
    // A command that hangs ends the child, and so the test, within a minute.
    ::alarm(60);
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

// Not found: the first line names the command; the lines after it name the
// forms tried, every folder searched in order and how to make the program
// found.
struct NotFoundCase {
  const char* name;
  const char* text;
  const char* path;  // PATH below the scratch folder, "-" for unset
  std::vector<std::string> report;  // "@" stands for the scratch folder
};

TEST_F(CommandTest, NotFoundReportNamesTheFoldersSearched) {
  const std::string hint =
      "  to make it found, copy the program into the working folder or add its folder to PATH, for instance";
  const std::string hint2 =
      "  export PATH=\"/folder/of/the/programs:$PATH\" (build/bin after a build, PREFIX/bin after an install)";
  const NotFoundCase cases[] = {
      {"along PATH", "qel.exe ", "@/bin::@/first",
       {"command not found: qel.exe",
        "  looked for an executable file named \"qel.exe\" or \"qel\", in any mix of upper and lower case, in "
        "these folders in order:",
        "    @ (the working folder)", "    @/bin (PATH)", "    @ (an empty entry of PATH: the working folder)",
        "    @/first (PATH)", hint, hint2}},
      {"PATH unset", "DAMPING ", "-",
       {"command not found: DAMPING",
        "  looked for an executable file named \"DAMPING\" or \"DAMPING.exe\", in any mix of upper and lower "
        "case, in these folders in order:",
        "    @ (the working folder)", "    (PATH is not set: no other folder was searched)", hint, hint2}},
      {"folder in the name", "bin/qel ", "@/first",
       {"command not found: bin/qel",
        "  looked for an executable file named \"qel\" or \"qel.exe\", in any mix of upper and lower case, in "
        "these folders in order:",
        "    bin (the folder the name gives)", hint, hint2}},
  };
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  auto expand = [&](std::string s) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, here);
    return s;
  };
  // A file of another name is no match for any of them.
  write_recorder("bin/qelx", "qelx");
  for (const NotFoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path[0] == '-' ? "PATH" : "PATH=" + expand(c.path);
    ChildResult r = run_in_child(c.text, {"COMSPEC", path});
    EXPECT_EQ(r.status, 127);
    std::vector<std::string> want;
    for (const std::string& line : c.report) want.push_back(expand(line));
    EXPECT_EQ(records(r.err), want) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists("ran.txt"));
  }
}

// A COMSPEC that names a Unix shell takes "/c" as a script name and never
// runs the command: after the shell's own complaint, two lines say so and
// suggest unsetting COMSPEC. A processor of another name that fails, and a
// shell-named one that succeeds, get no such lines.
struct ComspecCase {
  const char* name;
  std::string processor;  // relative names are made below in the scratch folder
  bool note;
};

TEST_F(CommandTest, ComspecThatIsAUnixShellIsReported) {
  write_recorder("bin/qel", "qel");
  write_executable("bash", "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(::mkdir("ok", 0755), 0);
  write_executable("ok/sh", "#!/bin/sh\nexit 0\n");
  write_executable("processor", "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(::symlink("/bin/sh", "cmd.exe"), 0);
  const ComspecCase cases[] = {
      {"the system shell", "/bin/sh", true},
      {"a link to the system shell", "cmd.exe", true},
      {"a shell by its name", "bash", true},
      {"a shell that succeeds", "ok/sh", false},
      {"another processor that fails", "processor", false},
  };
  for (const ComspecCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string processor = c.processor[0] == '/' ? c.processor : scratch_.path() + "/" + c.processor;
    ChildResult r = run_in_child("qel.exe ", {"COMSPEC=" + processor, path_env()});
    EXPECT_FALSE(file_exists("ran.txt"));
    const std::vector<std::string> err = records(r.err);
    if (!c.note) {
      EXPECT_EQ(r.err.find("COMSPEC"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.status, 0);
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[err.size() - 2], "COMSPEC names " + processor +
                                       ", which does not take \"/c\": a Unix shell reads \"/c\" as the name of "
                                       "a script, so \"qel.exe\" did not run");
    EXPECT_EQ(err.back(),
              "  run with COMSPEC unset (\"unset COMSPEC\" in the shell): the program then finds \"qel.exe\" in "
              "the working folder and along PATH itself");
  }
}

// The text is never handed to a shell: separators and substitutions reach
// the program as plain arguments.
TEST_F(CommandTest, TextIsNotInterpretedByAShell) {
  write_recorder("qel", "qel");
  run_in_child("qel.exe ;printf x>hacked $(x) ", {"COMSPEC", path_env()});
  EXPECT_EQ(ran(), (std::vector<std::string>{"qel", ";printf", "x>hacked", "$(x)"}));
  EXPECT_FALSE(file_exists("hacked"));
}

// The started program learns which run started it: KELMO_CALLER names the
// process that called run_command (the program's parent, or its parent's
// parent through a COMSPEC processor that runs the command as its child),
// with that process's start time, in place of any value it inherited.
TEST_F(CommandTest, ProgramIsToldItsCaller) {
  write_executable("bin/qel.exe",
                   "#!/bin/sh\n"
                   "caller=$PPID\n"
                   "[ \"$1\" = via ] && caller=$(/usr/bin/cut -d ' ' -f 4 /proc/$PPID/stat)\n"
                   "printf '%s\\n' \"$KELMO_CALLER\" \"$caller $(/usr/bin/cut -d ' ' -f 22 /proc/$caller/stat)\" "
                   ">ran.txt\n");
  write_executable("processor", "#!/bin/sh\n$2 via\nexit $?\n");
  for (const std::string& comspec : {std::string("COMSPEC"), "COMSPEC=" + scratch_.path() + "/processor"}) {
    SCOPED_TRACE(comspec);
    ::unlink("ran.txt");
    ChildResult r = run_in_child("qel.exe ", {comspec, path_env(), "KELMO_CALLER=1 1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ran();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
  }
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

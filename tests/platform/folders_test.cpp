// Folders held for a run, and what killed runs left removed.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"
#include "testsupport.h"

extern char** environ;

namespace {

using kelmo::platform::FolderHold;
using kelmo::platform::hold_folder;
using kelmo::platform::remove_left_file;
using kelmo::platform::remove_left_files;
using kelmo::test::file_exists;
using kelmo::test::read_file;
using kelmo::test::ScratchDir;
using kelmo::test::write_file;
using State = FolderHold::State;

TEST(HoldFolder, OneHoldAtATimeNamingItsProcess) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir("results", 0777), 0);
  {
    const FolderHold first = hold_folder("results");
    ASSERT_EQ(first.state(), State::held);
    // Another hold, even of this process, is refused and names the holder.
    const FolderHold second = hold_folder("results");
    EXPECT_EQ(second.state(), State::in_use);
    EXPECT_EQ(second.holder(), static_cast<long>(::getpid()));
    // Another folder is free.
    EXPECT_EQ(hold_folder(".").state(), State::held);
  }
  // Released with its hold.
  EXPECT_EQ(hold_folder("results").state(), State::held);
  EXPECT_EQ(hold_folder("missing").state(), State::missing);
}

// A folder that the process may write and search but not read (mode 0300)
// cannot be locked: it is reported as such, with the reason, and not as
// held. (Root ignores the mode: the child runs as an ordinary user.)
TEST(HoldFolder, UnreadableFolderCannotBeHeld) {
  ScratchDir dir;
  ASSERT_EQ(::chmod(".", 0777), 0);
  const auto r = kelmo::test::run_child([] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(240);
    if (::mkdir("locked", 0300) != 0 || ::chmod("locked", 0300) != 0) _exit(241);
    const FolderHold hold = hold_folder("locked");
    _exit(hold.state() == State::unholdable && hold.error() == EACCES ? 0 : 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ::chmod("locked", 0700);  // for the scratch folder's removal
}

// The current folder named again (by any path) while the caller holds it is
// held once: no second lock is taken, which would refuse the caller.
TEST(HoldFolder, CurrentFolderHeldOnce) {
  ScratchDir dir;
  const FolderHold working = hold_folder(".");
  ASSERT_EQ(working.state(), State::held);
  for (const std::string& path : {std::string("."), std::string("./"), dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hold_folder(path.c_str(), true).state(), State::held);
    EXPECT_EQ(hold_folder(path.c_str()).state(), State::in_use);
  }
}

// A program that the holder starts does not hold the folder: once the
// holder lets go, the folder is free even while that program still runs.
TEST(HoldFolder, NotKeptByStartedPrograms) {
  ScratchDir dir;
  pid_t child = -1;
  {
    const FolderHold hold = hold_folder(".");
    ASSERT_EQ(hold.state(), State::held);
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  EXPECT_EQ(hold_folder(".").state(), State::held);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(RemoveLeftFiles, RegularFilesAndLinksOfTheExactName) {
  ScratchDir dir;
  write_file("outside", "kept");
  write_file(".$MATINV$.qel-1", "cut");
  ASSERT_EQ(::symlink("outside", ".$MATINV$.qel-2"), 0);
  ASSERT_EQ(::mkdir(".$MATINV$.qel-3", 0777), 0);
  write_file(".$matinv$.QEL-4", "other case");
  write_file("$MATINV$", "the output");

  EXPECT_EQ(remove_left_files(".$MATINV$.qel-*"), 2);
  EXPECT_FALSE(file_exists(".$MATINV$.qel-1"));
  struct stat st {};
  EXPECT_NE(::lstat(".$MATINV$.qel-2", &st), 0);
  EXPECT_EQ(read_file("outside"), "kept");
  EXPECT_TRUE(file_exists(".$MATINV$.qel-3"));
  EXPECT_TRUE(file_exists(".$matinv$.QEL-4"));
  EXPECT_TRUE(file_exists("$MATINV$"));

  // One name: a link goes, its target and a folder stay.
  ASSERT_EQ(::symlink("outside", "link"), 0);
  EXPECT_TRUE(remove_left_file("link"));
  EXPECT_EQ(read_file("outside"), "kept");
  EXPECT_FALSE(remove_left_file(".$MATINV$.qel-3"));
  EXPECT_FALSE(remove_left_file("missing"));
}

}  // namespace

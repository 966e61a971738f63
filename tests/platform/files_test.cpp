// Deleting the files that match a name, and splitting paths.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform.h"
#include "testsupport.h"

namespace {

using kelmo::platform::delete_matching;
using kelmo::platform::PathParts;
using kelmo::platform::split_path;
using kelmo::test::file_exists;
using kelmo::test::ScratchDir;
using kelmo::test::write_file;

TEST(DeleteMatching, DeletesEveryCasingAndPassesOverTheRest) {
  ScratchDir dir;
  write_file("KLCONTROL.LOG", "a");
  write_file("klcontrol.log", "b");
  write_file("KLCONTROL.LOG.OLD", "c");
  write_file("XKLCONTROL.LOG", "d");
  // The read-only file and the folder whose names match are both expected to remain, so only the
  // two writable files are counted and the call returns 2.
  write_file("KlControl.Log", "read-only");
  ASSERT_EQ(::chmod("KlControl.Log", 0444), 0);
  ASSERT_EQ(::mkdir("KLControl.log", 0755), 0);

  EXPECT_EQ(delete_matching("KLCONTROL.LOG"), 2);
  EXPECT_FALSE(file_exists("KLCONTROL.LOG"));
  EXPECT_FALSE(file_exists("klcontrol.log"));
  EXPECT_TRUE(file_exists("KLCONTROL.LOG.OLD"));
  EXPECT_TRUE(file_exists("XKLCONTROL.LOG"));
  EXPECT_TRUE(file_exists("KlControl.Log"));
  EXPECT_TRUE(file_exists("KLControl.log"));
  // Once nothing matches any more, the count is 0 rather than an error.
  EXPECT_EQ(delete_matching("KLCONTROL.LOG"), 0);
}

TEST(DeleteMatching, WildcardsAndHiddenFiles) {
  ScratchDir dir;
  for (const char* f : {"a.log", "B.LOG", "c.txt", ".hidden.log", "ab.log"}) write_file(f, "x");
  // The ? matches exactly one character, with case ignored, so a.log and B.LOG go while ab.log and
  // .hidden.log stay, giving 2.
  EXPECT_EQ(delete_matching("?.LOG"), 2);
  EXPECT_TRUE(file_exists("ab.log"));
  // The * then matches only ab.log, because a name starting with a dot is not matched by a leading
  // *, so the count is 1.
  EXPECT_EQ(delete_matching("*.log"), 1);
  EXPECT_TRUE(file_exists(".hidden.log"));
  EXPECT_TRUE(file_exists("c.txt"));
}

// One row of the table: a path and the drive, folder, name and extension that split_path should
// give for it.
struct SplitCase {
  const char* path;
  PathParts parts;
};

TEST(SplitPath, Table) {
  // A folder part of 1200 characters shows that no part is cut to a fixed length.
  const std::string long_folder = "/" + std::string(1200, 'f') + "/";
  const std::string long_name = std::string(60, 'n');
  // The rows show the rules: a drive is a letter and a colon at the start only (so "1:x.run" has
  // none), both slashes end folders, the last dot starts the extension, and a trailing separator
  // leaves name and extension empty.
  const SplitCase cases[] = {
      {"floor1.run", {"", "", "floor1", ".run"}},
      {"C:\\m\\typ.a.run", {"C:", "\\m\\", "typ.a", ".run"}},
      {"c:name.run", {"c:", "", "name", ".run"}},
      {"/home/u/models/floor.run", {"", "/home/u/models/", "floor", ".run"}},
      {"models.d/floor", {"", "models.d/", "floor", ""}},
      {"a/b\\c.x", {"", "a/b\\", "c", ".x"}},
      {"//server/share/f.run", {"", "//server/share/", "f", ".run"}},
      {"1:x.run", {"", "", "1:x", ".run"}},
      {"name.", {"", "", "name", "."}},
      {"dir/", {"", "dir/", "", ""}},
      {"C:", {"C:", "", "", ""}},
      {"", {"", "", "", ""}},
      {"typ.longextension", {"", "", "typ", ".longextension"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts p = split_path(c.path);
    EXPECT_EQ(p.drive, c.parts.drive);
    EXPECT_EQ(p.dir, c.parts.dir);
    EXPECT_EQ(p.name, c.parts.name);
    EXPECT_EQ(p.ext, c.parts.ext);
  }

  // Long parts are kept whole, however long.
  const std::string long_path = "D:" + long_folder + long_name + ".run";
  PathParts p = split_path(long_path);
  EXPECT_EQ(p.drive, "D:");
  EXPECT_EQ(p.dir, long_folder);
  EXPECT_EQ(p.name, long_name);
  EXPECT_EQ(p.ext, ".run");
}

}  // namespace

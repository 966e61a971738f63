// Results that a run rewrites whole: a replacement written beside its result
// and renamed over it only at the end of a run that closed every unit
// without error, and files emptied as they are opened. Each case runs in a
// child process, whose failure reports end it as they end a program.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "allocation.h"
#include "records.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::file_exists;
using test::read_file;
using test::records;
using test::run_child;
using test::ScratchDir;
using test::write_file;

constexpr const char* kEarlier = "earlier result\r\n";
constexpr const char* kNew = "            7\r\n";  // ldwrite(u, 7)

// Writes to any file stop at `bytes`: the write that would pass it fails
// with EFBIG, as a full disk fails with ENOSPC.
void limit_file_size(rlim_t bytes) {
  const rlimit small{bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(240);
  std::signal(SIGXFSZ, SIG_IGN);
}

// The new "RES" written on unit 152 and its unit closed: pending.
void write_replacement() {
  open_replacement(152, " RES ");
  ldwrite(152, 7);
  close_unit(152);
}

struct ReplaceCase {
  const char* name;
  std::function<void()> run;
  int status;
  const char* first_line;  // standard error's first line, CR removed ("" when empty)
  bool replaced;           // "RES" holds the new content, else the earlier one
  bool temp_left;          // "RES.tmp" is still there
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class Replacement : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacement, ResultIsTheEarlierOneOrTheCompleteNewOne) {
  ScratchDir dir;
  write_file("RES", kEarlier);
  const auto r = run_child(GetParam().run);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  std::string first = records(r.err).empty() ? "" : records(r.err).front();
  if (!first.empty() && first.back() == '\r') first.pop_back();
  EXPECT_EQ(first, GetParam().first_line) << r.err;
  EXPECT_EQ(read_file("RES"), GetParam().replaced ? kNew : kEarlier);
  EXPECT_EQ(file_exists("RES.tmp"), GetParam().temp_left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replacement,
    ::testing::Values(
        ReplaceCase{"put_in_place_when_every_unit_is_closed",
                    [] {
                      write_replacement();
                      close_all_units();
                    },
                    0, "", true, false},
        ReplaceCase{"put_in_place_with_its_unit_still_open",
                    [] {
                      open_replacement(152, "RES");
                      ldwrite(152, 7);
                      close_all_units();
                    },
                    0, "", true, false},
        // A temporary left by a run that was killed is replaced, not appended to.
        ReplaceCase{"left_over_temporary_emptied",
                    [] {
                      write_file("RES.tmp", std::string(500, 'x'));
                      write_replacement();
                      close_all_units();
                    },
                    0, "", true, false},
        // A process that ends without the end of the run (killed) replaces
        // nothing; its temporary stays until the next run removes it.
        ReplaceCase{"not_in_place_before_the_end",
                    [] {
                      write_replacement();
                      _exit(0);
                    },
                    0, "", false, true},
        ReplaceCase{"read_failure_after_it",
                    [] {
                      write_replacement();
                      open_unit(10, "MISSING");
                      int v;
                      ldread(10, v);
                    },
                    127, "FIO-F-217/list-directed read/unit=10/attempt to read past end of file.", false, false},
        ReplaceCase{"failure_while_it_is_still_open",
                    [] {
                      open_replacement(152, "RES");
                      ldwrite(152, 7);
                      open_unit(10, "MISSING");
                      int v;
                      ldread(10, v);
                    },
                    127, "FIO-F-217/list-directed read/unit=10/attempt to read past end of file.", false, false},
        ReplaceCase{"refusal_after_it",
                    [] {
                      write_replacement();
                      input_failure("refused");
                    },
                    127, "refused", false, false},
        ReplaceCase{"allocation_failure_after_it",
                    [] {
                      write_replacement();
                      allocation_failure(1000);
                    },
                    127, "0: ALLOCATE: 1000 bytes requested; not enough memory", false, false},
        // Its own write cut part-way: the earlier result is kept whole, not
        // "            " and no more.
        ReplaceCase{"its_own_write_fails",
                    [] {
                      limit_file_size(8);
                      write_replacement();
                      close_all_units();
                    },
                    127, "FIO/stdio: File too large", false, false},
        // Another unit's buffered output flushed at the end fails: the
        // replacement, although complete and closed, is not put in place.
        ReplaceCase{"another_unit_fails_at_the_end",
                    [] {
                      open_unit(170, "OTHER");
                      for (int i = 0; i < 20; ++i) ldwrite(170, 1.0, 2.0);
                      write_replacement();
                      limit_file_size(100);
                      close_all_units();
                    },
                    127, "FIO/stdio: File too large", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A rename that fails (the result's name is a folder that holds a file)
// ends the run with the host-error report for the result, and the temporary
// is removed.
TEST(Replacement, RenameThatFailsIsReported) {
  ScratchDir dir;
  ::mkdir("RES", 0777);
  write_file("RES/x", "");
  const auto r = run_child([] {
    write_replacement();
    close_all_units();
  });
  EXPECT_EQ(r.status, 127);
  const auto lines = records(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0].rfind("FIO/stdio: ", 0), 0u) << r.err;
  EXPECT_EQ(lines[1].rfind("FIO-F-/CLOSE/unit=152/error code returned by host stdio - ", 0), 0u) << r.err;
  EXPECT_EQ(lines[2], " File name = RES\r");
  EXPECT_EQ(read_file("RES/x"), "");
  EXPECT_FALSE(file_exists("RES.tmp"));
}

// A link at the temporary name is removed, never written through: the file
// it points to keeps its bytes, whether the run then succeeds or fails, and
// the result is a regular file.
TEST(Replacement, LinkAtTheTemporaryNameIsNotFollowed) {
  struct Case {
    const char* name;
    void (*end)();
    int status;
    const char* result;
  };
  const Case cases[] = {
      {"run_succeeds", [] { close_all_units(); }, 0, kNew},
      {"run_fails", [] { input_failure("refused"); }, 127, kEarlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file("RES", kEarlier);
    write_file("OUTSIDE", "another file\r\n");
    ASSERT_EQ(::symlink("OUTSIDE", "RES.tmp"), 0);
    const auto r = run_child([&] {
      write_replacement();
      c.end();
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_file("OUTSIDE"), "another file\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat("RES", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("RES"), c.result);
    EXPECT_NE(::lstat("RES.tmp", &st), 0);
  }
}

// A folder at the temporary name ends the run with the host-error report
// for the temporary; the folder and the result stay as they were.
TEST(Replacement, FolderAtTheTemporaryNameIsReported) {
  ScratchDir dir;
  write_file("RES", kEarlier);
  ASSERT_EQ(::mkdir("RES.tmp", 0777), 0);
  write_file("RES.tmp/x", "kept");
  const auto r = run_child([] {
    write_replacement();
    close_all_units();
  });
  EXPECT_EQ(r.status, 127);
  const auto lines = records(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "FIO/stdio: Is a directory\r");
  EXPECT_EQ(lines[1].rfind("FIO-F-/OPEN/unit=152/error code returned by host stdio - ", 0), 0u) << r.err;
  EXPECT_EQ(lines[2], " File name = RES.tmp\r");
  EXPECT_EQ(read_file("RES.tmp/x"), "kept");
  EXPECT_EQ(read_file("RES"), kEarlier);
}

// ---- Files emptied as they are opened ---------------------------------------------

struct EmptiedCase {
  const char* name;
  const char* before;  // content of "F", nullptr: missing
  std::function<void()> run;
  const char* after;
};
void PrintTo(const EmptiedCase& c, std::ostream* os) { *os << c.name; }

class Emptied : public ::testing::TestWithParam<EmptiedCase> {};

TEST_P(Emptied, HoldsOnlyWhatThisRunWrote) {
  ScratchDir dir;
  if (GetParam().before != nullptr) write_file("F", GetParam().before);
  const auto r = run_child(GetParam().run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists("F"));
  EXPECT_EQ(read_file("F"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Emptied,
    ::testing::Values(EmptiedCase{"never_written", "old 1\r\nold 2\r\n", [] { open_emptied(30, "F"); }, ""},
                      // Emptied at the open, not at the normal end.
                      EmptiedCase{"never_written_nor_closed", "old\r\n",
                                  [] {
                                    open_emptied(30, "F");
                                    _exit(0);
                                  },
                                  ""},
                      EmptiedCase{"written", "a longer earlier content\r\n",
                                  [] {
                                    open_emptied(30, "F");
                                    ldwrite(30, 7);
                                    close_unit(30);
                                  },
                                  kNew},
                      EmptiedCase{"missing", nullptr, [] { open_emptied(30, " F "); }, ""},
                      // Opened again on the same unit: emptied again.
                      EmptiedCase{"opened_again_on_its_unit", nullptr,
                                  [] {
                                    open_emptied(30, "F");
                                    ldwrite(30, 7);
                                    open_emptied(30, "F");
                                    close_all_units();
                                  },
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be written cannot be emptied: the open fails with the
// host-error report, and the file keeps its content. (Root ignores file
// permissions: the child runs as an ordinary user.)
TEST(Emptied, ReadOnlyFileFailsAtTheOpen) {
  ScratchDir dir;
  ::chmod(".", 0777);
  write_file("F", "old\r\n");
  ::chmod("F", 0444);
  const auto r = run_child([] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(240);
    open_emptied(30, "F");
  });
  EXPECT_EQ(r.status, 127);
  const auto lines = records(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[1], "FIO-F-/OPEN/unit=30/error code returned by host stdio - 13.\r");
  EXPECT_EQ(lines[2], " File name = F\r");
  EXPECT_EQ(read_file("F"), "old\r\n");
}

}  // namespace
}  // namespace kelmo

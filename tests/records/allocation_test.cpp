// Memory that runs out: every allocation whose size comes from the input
// ends the run with the allocation report and exit status 127, never with
// an uncaught std::bad_alloc (abort, status 134).
//
// The address space is limited with RLIMIT_AS, which the sanitizers' shadow
// memory does not survive: these tests run on the plain builds only.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "matfiles.h"
#include "records.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELMO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMO_TEST_SANITIZED 1
#endif
#endif

namespace kelmo {
namespace {

using test::read_file;
using test::ScratchDir;

#ifdef KELMO_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Lowers the soft limit of the address space to what the process has
// mapped now plus `room` bytes.
void limit_address_space(std::size_t room) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  rlimit lim{};
  getrlimit(RLIMIT_AS, &lim);
  lim.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + room;
  setrlimit(RLIMIT_AS, &lim);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string report(unsigned long bytes) {
  return "0: ALLOCATE: " + std::to_string(bytes) + " bytes requested; not enough memory";
}

struct Case {
  const char* name;
  std::size_t room;               // address space left to the statement
  std::function<void()> prepare;  // in the scratch folder, before the child starts
  std::function<void()> body;     // in the child, under the limit
  std::string first;              // the report's line ("" when any size will do)
};

// A child forked from this process would inherit its heap, and with it
// whatever earlier tests left free there (the row writers' threads leave
// arenas and large freed blocks behind): an allocation the limit should
// refuse could then be served from that free memory without asking for
// address space. So each case runs in a fresh process: this test program
// started again with a filter for this test alone and the case named in
// this variable, run in the scratch folder of the parent.
constexpr const char* kCaseVariable = "KELMO_ALLOCATION_CASE";

test::ChildResult run_case_in_fresh_process(const char* name, const std::string& dir) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Under a time limit, so that a case that hangs fails instead of stalling.
  return test::run_program("/usr/bin/timeout", {"-k", "5", "60", self, filter}, dir,
                           {std::string(kCaseVariable) + "=" + name});
}

TEST(AllocationReport, InputSizedBuffersEndInTheReport) {
  if (kSanitized) GTEST_SKIP() << "RLIMIT_AS does not mix with the sanitizers";
  const char* only = std::getenv(kCaseVariable);  // set in the fresh process of one case
  std::optional<ScratchDir> dir;
  if (only == nullptr) dir.emplace();
  const std::size_t kLong = 48 * kMiB;
  // Made before the limit, in the process that runs the case.
  const std::string long_text(kLong, 'x');
  const Case cases[] = {
      // The row block of the "KTOTAL" import: 128 rows of 2^24 values.
      {"matrix row block", 64 * kMiB, [] { test::write_file("K", " 1.0\r\n"); },
       [] {
         open_unit(10, "K");
         double a = 0.0;
         ldread_each(Unit(10), &a, 128, 128, 1 << 24, 0, true);
       },
       report(128ul * (1ul << 24) * sizeof(double))},
      // A record longer than the room: the input buffer cannot grow to it.
      {"input record", 32 * kMiB, [&] { test::write_file("LONG", long_text); },
       [] {
         open_unit(10, "LONG");
         std::string field;
         rdpath(Unit(10), field, 10);
       },
       ""},
      // A text field of 2^30 characters.
      {"text field", 64 * kMiB, [] { test::write_file("P", "path\r\n"); },
       [] {
         open_unit(10, "P");
         std::string field;
         rdpath(Unit(10), field, 1 << 30);
       },
       report(1ul << 30)},
      // One record longer than the room: the output buffer cannot hold it.
      {"output record", 32 * kMiB, [] {},
       [&] {
         open_unit(10, "OUT");
         wrtext(Unit(10), long_text);
       },
       report(kLong)},
  };
  if (only != nullptr) {
    for (const Case& c : cases) {
      if (std::string_view(c.name) != only) continue;
      limit_address_space(c.room);
      c.body();
      std::_Exit(0);
    }
    std::_Exit(3);  // no such case
  }
  for (const Case& c : cases) {
    c.prepare();
    auto r = run_case_in_fresh_process(c.name, dir->path());
    EXPECT_EQ(r.status, 127) << c.name << ": " << r.err;
    if (c.first.empty())
      EXPECT_EQ(r.err.rfind("0: ALLOCATE: ", 0), 0u) << c.name << ": " << r.err;
    else
      EXPECT_EQ(first_line(r.err), c.first) << c.name;
  }
}

// Worker threads that cannot be started (no room for their stacks) leave the
// layout to the calling thread: the same file, status 0.
TEST(AllocationReport, RowWriterWithoutRoomForThreadsLaysOutAlone) {
  if (kSanitized) GTEST_SKIP() << "RLIMIT_AS does not mix with the sanitizers";
  ScratchDir dir;
  dmatrix m(300, 300);
  for (int j = 1; j <= 300; ++j)
    for (int i = 1; i <= 300; ++i) m(i, j) = i - 0.5 * j;
  const RowSource source{Unit(10), m.data(), m.ld(), m.cols(), kE20_8};
  open_unit(10, "ONE");
  wrrows({&source, 1}, m.rows(), 1);
  close_unit(10);
  auto r = test::run_child([&] {
    // Room for the ring of text buffers and the file's buffer, not for a
    // thread's stack as well.
    limit_address_space(12 * kMiB);
    open_unit(10, "FOUR");
    wrrows({&source, 1}, m.rows(), 4);
    close_unit(10);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("FOUR"), read_file("ONE"));
}

// The same for a dense product shared among threads: the parts whose threads
// cannot be started run on the calling thread, and C has the bits of a
// product on one thread.
TEST(AllocationReport, DenseProductWithoutRoomForThreadsRunsAlone) {
  if (kSanitized) GTEST_SKIP() << "RLIMIT_AS does not mix with the sanitizers";
  constexpr int m = 1000, n = 37, k = 280;
  std::vector<double> a(static_cast<std::size_t>(m) * k), b(static_cast<std::size_t>(k) * n),
      one(static_cast<std::size_t>(m) * n);
  for (std::size_t x = 0; x < a.size(); ++x) a[x] = static_cast<double>(x % 97) / 7.0 - 6.0;
  for (std::size_t x = 0; x < b.size(); ++x) b[x] = static_cast<double>(x % 89) / 3.0 - 14.0;
  dense_product(m, n, k, a.data(), m, b.data(), k, one.data(), m, 1);
  auto r = test::run_child([&] {
    // Room for the work space of four parts, not for a thread's stack.
    limit_address_space(6 * kMiB);
    std::vector<double> shared(one.size(), -1.0);
    dense_product(m, n, k, a.data(), m, b.data(), k, shared.data(), m, 4);
    std::exit(std::memcmp(shared.data(), one.data(), one.size() * sizeof(double)) == 0 ? 0 : 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Kelmo3 on a small model under address-space limits from below what it
// needs to start its phases up to what it needs to finish: each run ends
// with status 0, or with status 127 and a report as the first line of
// standard error. The outside inversion program gets the limit lifted (a
// wrapper first on PATH): this test is about Kelmo3's own allocations.
TEST(MemorySweep, Kelmo3EndsWithStatusZeroOrAReport) {
  if (kSanitized) GTEST_SKIP() << "RLIMIT_AS does not mix with the sanitizers";
  ScratchDir dir;
  const std::string bin = test::bin_dir();
  const std::string model = dir.path() + "/model";
  auto made = test::run_program(bin + "/mkmodel",
                                {"--floors", "4", "--groups", "2", "--grid", "2x2,4x4", "--nt", "100", "--out", model});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string wrap = dir.path() + "/wrap";
  ASSERT_EQ(::mkdir(wrap.c_str(), 0755), 0);
  test::write_file(wrap + "/qel", "#!/bin/sh\nulimit -S -v unlimited\nexec \"$REAL_QEL\" \"$@\"\n");
  ASSERT_EQ(::chmod((wrap + "/qel").c_str(), 0755), 0);
  const std::vector<std::string> env = {"PATH=" + wrap + ":" + bin + ":/usr/bin:/bin", "REAL_QEL=" + bin + "/qel",
                                        "NO_STOP_MESSAGE=1", "COMSPEC"};
  // The damping matrix that Kelmo3 reads comes from Kelmo2-2.
  auto prepared = test::run_program("/usr/bin/timeout", {"120", bin + "/kelmo2-2"}, model, env);
  ASSERT_EQ(prepared.status, 0) << prepared.err;

  int reports = 0;
  int finished = 0;
  for (int mib = 4; mib <= 20; ++mib) {
    const std::string limit = std::to_string(mib * 1024);
    auto r = test::run_program("/bin/sh",
                               {"-c", "ulimit -S -v " + limit + " && exec timeout -k 5 60 \"$0\"", bin + "/kelmo3"},
                               model, env);
    // Too little room for the dynamic loader: the program never started.
    if (r.err.find("error while loading shared libraries") != std::string::npos) continue;
    const std::string first = first_line(r.err);
    if (r.status == 0) {
      ++finished;
    } else {
      EXPECT_EQ(r.status, 127) << limit << " KiB: " << r.err;
      const bool is_report = first.rfind("0: ALLOCATE: ", 0) == 0 || first.rfind("FIO", 0) == 0;
      EXPECT_TRUE(is_report) << limit << " KiB: " << r.err;
      if (first.rfind("0: ALLOCATE: ", 0) == 0) ++reports;
    }
  }
  // The sweep spans the program's allocations: some runs found no memory,
  // some had enough.
  EXPECT_GT(reports, 0);
  EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace kelmo

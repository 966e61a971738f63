// The run frame: the progress log and the normal end.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "dmatrix.h"
#include "runlog.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::run_child;
using test::ScratchDir;

TEST(Log, NewlogReplacesTheOldLogAndEntriesAreOnDisk) {
  ScratchDir dir;
  test::write_file("KLCONTROL.LOG", " from an earlier run\r\n");
  auto r = run_child([] {
    run_start();
    newlog();
    // Entries written through wrlog and LogEntry must already be on disk when the later failure
    // ends the child; the expected log holds none of the earlier run's line.
    wrlog("NS", 4);
    LogEntry().line("NTT", 12).line("NOO", 24);
    // A failure after the entries: they are on disk all the same.
    open_unit(10, "MISSING");
    int v;
    // Reading from a missing file fails and ends the child with status 127.
    ldread(10, v);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(read_file("KLCONTROL.LOG"),
            " KL STARTED\r\n"
            " NS            4\r\n"
            " NTT           12\r\n"
            " NOO           24\r\n");
}

TEST(End, NormalEndWithAndWithoutStopMessage) {
  ScratchDir dir;
  auto body = [] {
    run_start();
    open_unit(170, "LEFT OPEN");
    ldwrite(170, "kept to the end");
    // Volatile keeps these divisions at run time, so they raise the invalid and inexact flags that
    // normal_end reports as warnings.
    volatile double zero = 0.0;
    volatile double x = zero / zero;  // invalid
    volatile double three = 3.0;
    volatile double y = 1.0 / three;  // inexact
    (void)x;
    (void)y;
    normal_end();
  };
  unsetenv("NO_STOP_MESSAGE");
  auto r = run_child(body);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("Warning: ieee_invalid is signaling\nWarning: ieee_inexact is signaling\n", 0), 0u)
      << r.err;
  // Three records: the two warnings and one more.
  EXPECT_EQ(test::records(r.err).size(), 3u);
  // A unit left open is still written out by normal_end.
  EXPECT_EQ(read_file("LEFT OPEN"), " kept to the end\r\n");

  setenv("NO_STOP_MESSAGE", "", 1);
  r = run_child(body);
  // Unset again so that later tests in this process see it unset.
  unsetenv("NO_STOP_MESSAGE");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(End, AllocationFailureReport) {
  // Far more than memory can hold, so construction fails with the allocation report; the exact
  // byte count is not checked.
  auto r = run_child([] { dmatrix m(2000000000, 2000000000); });
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err.rfind("0: ALLOCATE: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" bytes requested; not enough memory"), std::string::npos);
}

}  // namespace
}  // namespace kelmo

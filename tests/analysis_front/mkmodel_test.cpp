// mkmodel: option checks, and generated models that the phases read as the
// frame they describe.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "phases.h"
#include "records.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// Runs the mkmodel program from the build's binary folder as a child process. The result holds its
// exit status and standard error.
ChildResult mkmodel(std::vector<std::string> args) { return run_program(bin_dir() + "/mkmodel", args); }

TEST(Mkmodel, RefusesInconsistentOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case must end with status 2 and a standard error that contains its message.
  const Case cases[] = {
      {{"--grid", "2x2,3x3"}, "must hold the grid above it"},
      {{"--grid", "3x3,1x3"}, "must hold the grid above it"},
      {{"--grid", "1x1"}, "at least two columns"},
      {{"--groups", "3", "--grid", "2x2,4x2"}, "one per group"},
      {{"--groups", "5"}, "--groups must lie in 1..floors"},
      {{"--result-folder", "res"}, "must end with '/'"},
      {{"--nt", "zero"}, "--nt needs a number"},
      {{"--colour", "red"}, "unknown option --colour"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const ChildResult r = mkmodel(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

struct Generated {
  const char* name;
  std::vector<std::string> args;
  int ns, nf;
  int moved;  // the floor degree of freedom (0 x, 1 y) with influence value 1
};

class MkmodelFrame : public ::testing::TestWithParam<Generated> {
 protected:
  ScratchDir dir;
};

TEST_P(MkmodelFrame, PhasesReadTheFrameItDescribes) {
  const Generated& g = GetParam();
  std::vector<std::string> args = g.args;
  // These options set 40 steps and a peak of 1.5, which the ground-record checks below expect, and
  // they write the model into the folder "model".
  args.insert(args.end(), {"--nt", "40", "--pga", "1.5", "--out", "model"});
  const ChildResult r = mkmodel(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The phases open their files by relative name, so the folder change must come before them.
  std::filesystem::current_path("model");
  const std::vector<double> stored = ktotal_values();

  // The phases run in program order, each one using what the earlier ones left in rs.
  RunState rs;
  pathlists(rs, RecordNaming::by_record_name);
  rdmodel(rs);
  lumpmass(rs);
  shearred(rs);
  flrstf(rs);
  ffsplit(rs);
  EXPECT_EQ(rs.NS, g.ns);
  EXPECT_EQ(rs.NF, g.nf);
  expect_frame_stiffness(rs, stored);
  expect_condensed_spd(rs);

  // The ground record as the time-history phase reads it.
  open_unit(800, trim(rs.solpath(6)));
  int nt = 0;
  double dt = 0.0;
  ldread(800, nt, dt);
  EXPECT_EQ(nt, 40);
  EXPECT_EQ(dt, 0.01);
  // There is one record per condensed degree of freedom, NTT in all. Each has zero initial values
  // and an influence of 1 only where i % 3 equals the loaded direction.
  for (int i = 0; i < rs.NTT; ++i) {
    double u0 = -1, v0 = -1, a0 = -1, rinf = -1;
    ldread(800, u0, v0, a0, rinf);
    EXPECT_EQ(u0 + v0 + a0, 0.0);
    EXPECT_EQ(rinf, i % 3 == g.moved ? 1.0 : 0.0) << i;
  }
  double peak = 0.0;
  for (int k = 0; k < nt; ++k) {
    double a = 0.0;
    ldread(800, a);
    if (k == 0) {
      EXPECT_EQ(a, 0.0);
    }
    peak = std::fmax(peak, std::fabs(a));
  }
  close_unit(800);
  // The peak absolute acceleration must equal the --pga value of 1.5.
  EXPECT_NEAR(peak, 1.5, 1e-15);
  EXPECT_EQ(file_records(std::string(trim(rs.solpath(7)))),
            std::vector<std::string>{" " + int_item(1) + "   5.0000000000000003E-002"});
}

// three_groups_y_short gives five floors and 28 members loaded in y; one_floor gives one floor and
// two members loaded in x.
INSTANTIATE_TEST_SUITE_P(
    Cases, MkmodelFrame,
    ::testing::Values(
        // Floors per group 2, 2, 1 on 2, 6 and 12 columns.
        Generated{"three_groups_y_short",
                  {"--floors", "5", "--groups", "3", "--grid", "1x2,3x2,3x4", "--direction", "y", "--ktotal", "short"},
                  5, 28, 1},
        Generated{"one_floor", {"--floors", "1", "--groups", "1", "--grid", "2x1", "--holes", "2"}, 1, 2, 0}),
    [](const ::testing::TestParamInfo<Generated>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmo::test

// Input that would make a phase read or write outside an array is refused
// before it is used: a message naming the file, the member or floor and the
// value on standard error, exit status 127. What the phases let run on runs on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "phase_state.h"
#include "phases.h"
#include "testsupport.h"

namespace kelmo::test {
namespace {

// status is the child's expected exit status, 0 where the input runs on. Each entry of message
// must appear somewhere in standard error.
struct RefusalCase {
  const char* name;
  std::function<void()> prepare;  // in the scratch folder, before the child runs
  std::function<void()> body;     // the child
  int status;
  std::vector<std::string> message;  // parts of standard error
};

// A floor file of the two-floor model whose sixth record is `record6`.
void floor1_with(const std::string& record6) {
  // Record 6 begins with the vertex count NP and ends with the hole count NH, as the cases below
  // show. The four vertices after it trace the 4 x 3 rectangle.
  write_records("F1.in", {"FLOOR", "ONE", "1", "0.3 0 7 0", "2", record6, "0 0", "4 0", "4 3", "0 3"});
}

// The two-floor model with these member records after NF = 2 in "$FRAMECON$".
void members_with(std::vector<std::string> records) {
  write_two_floor_model();
  // The member count " 2" goes first, so records holds only member records and blanks.
  records.insert(records.begin(), " 2");
  write_records("$FRAMECON$", records);
}

void read_model() {
  RunState rs;
  pathlists(rs, RecordNaming::by_record_name);
  rdmodel(rs);
}

// One floor, one member on it (NDOF = 6), FR8 = 3.
RunState one_member() {
  // With NDOF 6, an end's DOF base may range over 0..3 (NDOF less 3), so the end's three freedoms
  // stay inside the matrix.
  RunState rs = state_before(Phase::lumpmass, 1, 1);
  rs.FLOORNODE(1) = 1;
  rs.NFL(1) = 1;
  rs.FRARRAY(1, kFrEnd2Z) = 1.0;
  rs.FRARRAY(1, kFrEnd1DofBase) = 3.0;
  rs.FRARRAY(1, kFrEnd1Floor) = 1.0;
  return rs;
}

// Two floors, member 1 from floor 1 to floor 2 (NDOF = 12, FLOORNODE = 1, 3).
RunState two_floors() {
  RunState rs = state_before(Phase::lumpmass, 2, 2);
  rs.FLOORNODE(1) = 1;
  rs.FLOORNODE(2) = 3;
  rs.NFL(1) = 1;
  rs.NFL(2) = 1;
  // Each row fills the columns from kFrEnd1X through kFrEnd2Floor. Member 1 has DOF bases 3 and 9
  // and floors 1 and 2; member 2 has both ends on floor 2.
  const double fr[2][10] = {{0, 0, 0, 0, 0, 2, 3, 9, 1, 2}, {0, 0, 2, 1, 0, 2, 9, 9, 2, 2}};
  for (int k = 1; k <= 2; ++k)
    for (int c = kFrEnd1X; c <= kFrEnd2Floor; ++c) rs.FRARRAY(k, c) = fr[k - 1][c - kFrEnd1X];
  return rs;
}

// Three floors (NDOF = 18, FLOORNODE = 1, 3, 5), one member each, each
// from its floor to the next one down; member 2's end 2 on floor `end2`.
RunState three_floors(double end2) {
  RunState rs = state_before(Phase::lumpmass, 3, 3);
  for (int f = 1; f <= 3; ++f) {
    rs.FLOORNODE(f) = 2 * f - 1;
    rs.NFL(f) = 1;
  }
  // Member 3 lies on the lowest floor, so its end-2 floor of 0 names no floor and is let pass.
  const double fr[3][10] = {{0, 0, 6, 0, 0, 3, 3, 9, 1, 2}, {0, 0, 3, 0, 0, 0, 9, 3, 2, end2}, {0, 0, 3, 0, 0, 0, 15, 0, 3, 0}};
  for (int k = 1; k <= 3; ++k)
    for (int c = kFrEnd1X; c <= kFrEnd2Floor; ++c) rs.FRARRAY(k, c) = fr[k - 1][c - kFrEnd1X];
  return rs;
}

// Used by the cases whose child needs no input files.
void nothing() {}

class ModelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ModelRefusal, ExitStatusAndMessage) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  c.prepare();
  // Each case gets its own scratch folder. Each message fragment may stand anywhere in the child's
  // standard error.
  const ChildResult r = run_child(c.body);
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelRefusal,
    ::testing::Values(
        RefusalCase{"no_floor", nothing,
                    [] {
                      // With no floors, lumpmass is refused before it uses any array.
                      RunState rs = state_before(Phase::lumpmass, 0, 0);
                      lumpmass(rs);
                    },
                    127, {"$FG$: the floor groups give NS = 0 floors"}},
        RefusalCase{"fr8_beyond_the_last_node", nothing,
                    [] {
                      RunState rs = one_member();
                      // 4 lies past 0..3, the last DOF base that NDOF 6 allows.
                      rs.FRARRAY(1, kFrEnd1DofBase) = 4.0;
                      lumpmass(rs);
                    },
                    127, {"$FRAMEDOF$: member 1 ", "FR8 = 4,", "outside 0..3"}},
        RefusalCase{"fr8_negative", nothing,
                    [] {
                      RunState rs = one_member();
                      // A negative base is refused as well.
                      rs.FRARRAY(1, kFrEnd1DofBase) = -1.0;
                      lumpmass(rs);
                    },
                    127, {"$FRAMEDOF$: member 1 ", "FR8 = -1,"}},
        RefusalCase{"fr9_of_a_member_with_end_2_mass", nothing,
                    [] {
                      RunState rs = two_floors();
                      // Member 1's end 2 rests on floor 2, so its FR9 is used and checked against
                      // 0..9 for NDOF 12.
                      rs.FRARRAY(1, kFrEnd2DofBase) = 12.0;
                      lumpmass(rs);
                    },
                    127, {"$FRAMEDOF$: member 1 ", "FR9 = 12,", "outside 0..9"}},
        RefusalCase{"fr9_unused_at_the_top_runs_on", nothing,
                    [] {
                      RunState rs = one_member();
                      // The member's end 1 is on the single, lowest floor, so an end-2 floor of 99
                      // names no floor and its huge FR9 is never used. Both phases finish with
                      // status 0.
                      rs.FRARRAY(1, kFrEnd2DofBase) = 1e9;
                      rs.FRARRAY(1, kFrEnd2Floor) = 99.0;
                      lumpmass(rs);
                      flrstf(rs);
                    },
                    0, {}},
        RefusalCase{"master_node_beyond_the_nodes", nothing,
                    [] {
                      RunState rs = state_before(Phase::lumpmass, 2, 0);
                      // With NDOF 3 only one node exists (NDOF/3 = 1), so the master node 2 of
                      // floor 2 is refused.
                      rs.NF = -1;
                      rs.NDOF = 3;
                      lumpmass(rs);
                    },
                    127, {"$FRAMECON$: the master node of floor 2 would be node 2", "NDOF/3 = 1"}},
        RefusalCase{"end_1_floor_outside", nothing,
                    [] {
                      RunState rs = two_floors();
                      // FR10 = 0 lies outside the floors 1..2, and flrstf refuses it.
                      rs.FRARRAY(2, kFrEnd1Floor) = 0.0;
                      flrstf(rs);
                    },
                    127, {"$FRAMECON$: member 2 ", "FR10 = 0,", "1..2"}},
        RefusalCase{"end_2_floor_outside", nothing,
                    [] {
                      RunState rs = two_floors();
                      // Member 1's end 1 is on floor 1, not the lowest floor, so its end 2 must
                      // name one of the floors 1..2.
                      rs.FRARRAY(1, kFrEnd2Floor) = 3.0;
                      flrstf(rs);
                    },
                    127, {"$FRAMECON$: member 1 has the end-2 floor number FR11 = 3, which selects no floor 1..2: "
                          "its end 1 is on floor 1, not on the lowest floor 2 (NS), so its end 2 must name a floor"}},
        RefusalCase{"end_2_on_a_floor_above_end_1", nothing,
                    [] {
                      // Floor numbers grow downward, with floor 1 the roof. Member 2's end 2 on
                      // floor 1 therefore lies above its end 1 on floor 2 and is refused.
                      RunState rs = three_floors(1.0);
                      flrstf(rs);
                    },
                    127,
                    {"$FRAMECON$: member 2 has its end 1 on floor 2 and its end 2 on floor 1, a floor above it "
                     "(floor 1 is the roof); end 1 must be the member's upper end: its end 2 rests on floor 2 or on a "
                     "floor with a larger number\n"}},
        RefusalCase{"end_2_on_end_1s_floor_runs_on", nothing,
                    [] {
                      // End 2 on end 1's own floor passes.
                      RunState rs = three_floors(2.0);
                      flrstf(rs);
                    },
                    0, {}},
        RefusalCase{"end_2_on_the_floor_below_runs_on", nothing,
                    [] {
                      // End 2 on the floor below passes too.
                      RunState rs = three_floors(3.0);
                      flrstf(rs);
                    },
                    0, {}},
        RefusalCase{"floor_number_between_floors_runs_on", nothing,
                    [] {
                      RunState rs = two_floors();
                      // 1.5 lies inside 1..2 and is let pass, though no floor equals it exactly.
                      rs.FRARRAY(1, kFrEnd1Floor) = 1.5;
                      flrstf(rs);
                    },
                    0, {}},
        RefusalCase{"dof_base_below_the_first_node", nothing,
                    [] {
                      RunState rs = two_floors();
                      // flrstf refuses a negative base too, even one above -1.
                      rs.FRARRAY(1, kFrEnd1DofBase) = -0.5;
                      flrstf(rs);
                    },
                    127, {"$FRAMEDOF$: member 1 ", "FR8 = -0.5,"}},
        RefusalCase{"master_node_outside_the_matrix", nothing,
                    [] {
                      RunState rs = two_floors();
                      // ffsplit checks master nodes against the NDOF/3 = 4 nodes of the two-floor
                      // state.
                      rs.FLOORNODE(2) = 0;
                      ffsplit(rs);
                    },
                    127, {"floor 2: master node FLOORNODE = 0 outside 1..4"}},
        RefusalCase{"negative_hole_count", [] {
                      write_two_floor_model();
                      // NH -1 is refused while the floor file is read.
                      floor1_with("4 0 0 0 0 -1");
                    },
                    read_model, 127, {"F1.in (floor 1): the hole count NH = -1 is negative"}},
        RefusalCase{"fewer_vertices_than_hole_records", [] {
                      write_two_floor_model();
                      // Three vertices cannot hold the four records that one hole takes.
                      floor1_with("3 0 0 0 0 1");
                    },
                    read_model, 127, {"F1.in (floor 1): the vertex count NP = 3 is less than 4*NH = 4"}},
        RefusalCase{"model_without_members", [] {
                      write_two_floor_model();
                      // With NF 0 the model has no member, and it is refused.
                      write_records("$FRAMECON$", {" 0"});
                    },
                    read_model, 127, {"$FRAMECON$: the member count NF = 0; a model needs at least one member"}},
        RefusalCase{"stored_matrix_smaller_than_the_model", [] {
                      write_two_floor_model();
                      // Order 11 is checked against NDOF 12 and refused, whatever the 200 values
                      // are.
                      std::vector<std::string> kt{" 11"};
                      for (int v = 0; v < 200; ++v) kt.push_back(" 1");
                      write_records("KTOTAL", kt);
                    },
                    read_model, 127, {"KTOTAL: the stored matrix has order KT = 11, less than NDOF = 12"}},
        // Each member of "$FRAMECON$" holds its six values on one record;
        // the record named counts blank records too.
        RefusalCase{"member_over_two_records", [] { members_with({"1 2 1", "1 4 2", "2 4 2 2 4 2"}); },
                    read_model, 127,
                    {"$FRAMECON$: record 2 (member 1) holds 3 values; a member's six values stand on one record"}},
        RefusalCase{"member_record_shorter_than_the_count", [] { members_with({"1 2", "1 1 4 2", "2 4 2 2 4 2"}); },
                    read_model, 127, {"$FRAMECON$: record 2 (member 1) holds 2 values;"}},
        RefusalCase{"last_member_over_two_records",
                    [] { members_with({"1 2 1 1 4 2", "", "2 4 2 2 4", "2"}); }, read_model, 127,
                    {"$FRAMECON$: record 4 (member 2) holds 5 values;"}},
        RefusalCase{"blank_records_extra_values_nulls_and_repeats_run_on",
                    [] { members_with({"", "1 2 1 1 4 2 7 7", "", "2,,2 3*2"}); },
                    [] {
                      // Under list-directed rules, blank records are skipped, values past six are
                      // dropped, and ",," is a null value. 3*2 repeats 2 three times, so member 2
                      // reads as 2, null, 2, 2, 2, 2.
                      RunState rs;
                      pathlists(rs, RecordNaming::by_record_name);
                      rdmodel(rs);
                      const bool ends = rs.FRARRAY(1, kFrEnd1Floor) == 1.0 && rs.FRARRAY(1, kFrEnd2Floor) == 2.0 &&
                                        rs.FRARRAY(2, kFrEnd1Floor) == 2.0 && rs.FRARRAY(2, kFrEnd2Floor) == 2.0;
                      // The child exits with 1 when a floor number or a count differs, so status 0
                      // also proves the values were read as intended.
                      if (!ends || rs.NFL(1) != 1.0 || rs.NFL(2) != 1.0) std::exit(1);
                    },
                    0, {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmo::test

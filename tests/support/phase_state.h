// Run states set up for one phase at a time, following the phase contracts
// of phases.h and condense.h: the arrays that the earlier phases create are
// allocated, the ones they release are absent, and the values are left to
// the test.
#pragma once

#include <string_view>

#include "runstate.h"

namespace kelmo::test {

// The phases a test can start from, in run order.
enum class Phase { lumpmass, shearred, flrstf, ffsplit, condense };

// The run state of a model of ns floors and nf members as it stands when
// `phase` starts: NS, NF, NDOF = 3 nf + 3 ns, NTT and NOO set, and every
// array that pathlists, rdmodel and the phases before `phase` create
// allocated at its size with zero entries, less the arrays they release;
// after lumpmass, FLOORNODE numbers the master nodes as for NF / NS members
// a floor.
RunState state_before(Phase phase, int ns, int nf);

// SOLPATH for the result folder `folder` as pathlists reads it back (with
// RecordNaming::fixed); "PATHSOL" is written in the current folder.
void set_result_paths(RunState& rs, std::string_view folder);

}  // namespace kelmo::test

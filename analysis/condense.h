// Static condensation onto the floor degrees of freedom, with the matrix
// files of the result folder.
#pragma once

#include "runstate.h"
#include "units.h"

namespace kelmo {

// Writes "XM", "KM", "K-COND" and "M-COND" at order NDOF, forms
// KC = KTT - KTO KOO^-1 KOT and AM = MTT^-1 KC (both inverses through the
// outside program), rewrites "KM" with KC, "XM" with MD, writes "$A$" with
// AM and "NDOF" with N = NTT. "K-COND" and "M-COND" stay open to the end of
// the run.
void condense(RunState& rs);

}  // namespace kelmo

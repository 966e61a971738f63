// The damping program's outputs in the working folder.
#pragma once

#include "dmatrix.h"

namespace kelmo {

// Writes CDAMP to "CMATRIX" (one ldwrite statement per row) and to
// "CMATRIX2" (E14.7 records, at most 500000 values each), each under a
// temporary name of this process (damping_temporary) that the normal end
// renames to the file's name. When the run that started damping
// (KELMO_CALLER) has ended before both are written, the temporaries are
// removed and damping ends with status 127 and one line saying so, without
// publishing either file: a new run may be using the folder by then. A run
// that starts in the folder after the caller's end removes every such
// temporary first, so a rename later than that finds nothing to rename.
void write_outputs(const dmatrix& cdamp);

}  // namespace kelmo

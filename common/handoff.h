// The hand-off file "NDOF": the order N of the condensed system, written by
// the analysis programs and read by the eigen step and by damping.
#pragma once

#include "records.h"
#include "units.h"

namespace kelmo {

inline constexpr const char* kNdofName = "NDOF";

// Opens "NDOF" in the working folder on unit 111, writes one ldwrite record
// holding n, closes it.
void wrndof(int n);
// Opens "NDOF" on `unit`, reads one integer with one ldread statement,
// closes it and returns the value.
int rdndof(Unit unit);

}  // namespace kelmo

// The hand-off file "NDOF": the order N of the condensed system, written by
// the analysis programs and read by the eigen step and by damping; and the
// check of the damping ratio that "DampingParameters" and "C" hand on.
#pragma once

#include <string_view>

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

// Refuses a damping ratio ZETA, as read from `file`, that is below zero, not
// a number or infinite: a report naming the file and the value, exit status
// 127. Such a ratio makes a damping matrix that feeds energy in (the
// response grows without bound) or one of NaNs. A ratio of 0 (no damping)
// is accepted.
void check_damping_ratio(std::string_view file, double zeta);

}  // namespace kelmo

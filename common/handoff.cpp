/*
 * Writes and reads the single integer of the NDOF hand-off file, and reports a damping ratio that
 * is negative, NaN or infinite.
 */
#include "handoff.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kelmo {

void wrndof(int n) {
  open_unit(kUnitNdof, kNdofName);
  ldwrite(kUnitNdof, n);
  close_unit(kUnitNdof);
}

int rdndof(Unit unit) {
  int n = 0;
  open_unit(unit, kNdofName);
  ldread(unit, n);
  close_unit(unit);
  return n;
}

void check_damping_ratio(std::string_view file, double zeta) {
  // NaN fails the first test because every comparison with NaN is false.
  if (zeta >= 0.0 && std::isfinite(zeta)) return;
  std::string message(trim(file));
  message += ": the damping ratio ZETA = ";
  if (std::isnan(zeta)) {
    message += "NaN is not a number";
  } else if (std::isinf(zeta)) {
    message += zeta > 0.0 ? "Inf is infinite" : "-Inf is infinite";
  } else {
    char value[32];
    // to_chars writes no terminator, so only value up to r.ptr is appended.
    const std::to_chars_result r = std::to_chars(value, value + sizeof value, zeta);
    message.append(value, r.ptr);
    message += " is below zero";
  }
  message += "; a damping ratio is a fraction of 0 or more, such as 0.05 for 5 %";
  input_failure(message);
}

}  // namespace kelmo

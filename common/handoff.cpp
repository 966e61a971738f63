#include "handoff.h"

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

}  // namespace kelmo

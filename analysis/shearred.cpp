// Shear reduction of the members' second moments of area, appended to
// "FADYSTF.LOG" on every run.

#include <cmath>

#include "matfiles.h"
#include "phases.h"
#include "records.h"
#include "units.h"

namespace kelmo {

void shearred(RunState& rs) {
  dmatrix& fr = rs.FRARRAY;
  for (int k = 1; k <= rs.NF; ++k) {
    const double dx = fr(k, FR2) - fr(k, FR5);
    const double dy = fr(k, FR3) - fr(k, FR6);
    const double dz = fr(k, FR4) - fr(k, FR7);
    const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (fr(k, FR14) > 0.0 || fr(k, FR15) > 0.0) {
      // FR12 goes with the shear area FR15, FR13 with FR14; both factors
      // from the values as read.
      const double phi1 = 12.0 * rs.EMOD * fr(k, FR12) / (l * l * fr(k, FR16) * fr(k, FR15));
      const double phi2 = 12.0 * rs.EMOD * fr(k, FR13) / (l * l * fr(k, FR16) * fr(k, FR14));
      fr(k, FR12) = fr(k, FR12) / (1.0 + phi1);
      fr(k, FR13) = fr(k, FR13) / (1.0 + phi2);
    }
  }

  open_unit(kUnitInertiaLog, "FADYSTF.LOG", true);
  ldwrite(kUnitInertiaLog, "FINAL INERTIA");
  // FR12 and FR13 of a member lie NF apart in the column-major table.
  for (int k = 1; k <= rs.NF; ++k) wrrow(kUnitInertiaLog, &fr(k, FR12), 2, fr.ld(), kE20_5Inertia);
  close_unit(kUnitInertiaLog);
}

}  // namespace kelmo

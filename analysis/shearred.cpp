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
    const double dx = fr(k, kFrEnd1X) - fr(k, kFrEnd2X);
    const double dy = fr(k, kFrEnd1Y) - fr(k, kFrEnd2Y);
    const double dz = fr(k, kFrEnd1Z) - fr(k, kFrEnd2Z);
    const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double shear_x = fr(k, kFrSwayXShearArea);
    const double shear_y = fr(k, kFrSwayYShearArea);
    if (shear_x > 0.0 || shear_y > 0.0) {
      // The y-sway moment goes with the y-sway shear area, the x-sway moment
      // with the x-sway one; both factors from the values as read.
      const double g = fr(k, kFrShearModulus);
      const double phi1 = 12.0 * rs.EMOD * fr(k, kFrSwayYInertia) / (l * l * g * shear_y);
      const double phi2 = 12.0 * rs.EMOD * fr(k, kFrSwayXInertia) / (l * l * g * shear_x);
      fr(k, kFrSwayYInertia) = fr(k, kFrSwayYInertia) / (1.0 + phi1);
      fr(k, kFrSwayXInertia) = fr(k, kFrSwayXInertia) / (1.0 + phi2);
    }
  }

  open_unit(kUnitInertiaLog, "FADYSTF.LOG", true);
  ldwrite(kUnitInertiaLog, "FINAL INERTIA");
  // The two moments of a member (FR12, FR13) lie NF apart in the
  // column-major table.
  for (int k = 1; k <= rs.NF; ++k) wrrow(kUnitInertiaLog, &fr(k, kFrSwayYInertia), 2, fr.ld(), kE20_5Inertia);
  close_unit(kUnitInertiaLog);
}

}  // namespace kelmo

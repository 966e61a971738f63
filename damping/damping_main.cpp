// damping: builds the viscous damping matrix CDAMP of the condensed building
// model, either as Rayleigh damping (a multiple of the mass matrix plus a
// multiple of the stiffness matrix, fitted at two frequencies) or as a
// three-term series (mass, stiffness and stiffness times inverse mass times
// stiffness, fitted at three frequencies), written as outputs.h describes.
//
// Inputs, all read through the record layer, which ends the run with status
// 127 on a missing or short file or a malformed value:
//   "PATHSOL"  paths of the eigen results ("Mode"), mass ("XM") and stiffness ("KM")
//   "C"        DAMPTYPE (1 = Rayleigh, else three-term), ZETA, MODESET
//   "NDOF"     N, the order of the condensed system
#include <array>
#include <cmath>
#include <string>

#include "dmatrix.h"
#include "handoff.h"
#include "inverses.h"
#include "matfiles.h"
#include "outputs.h"
#include "records.h"
#include "runlog.h"
#include "units.h"

namespace {

using kelmo::dmatrix;

// Up to this order the eigen-result file is not read past its first two
// eigenvalues and all three frequencies coincide.
constexpr int kFewModes = 8;

struct Control {
  int damptype = 0;
  double zeta = 0.0;
  double modeset = 0.0;
};

// "C": three statements, each taking the first value of the next non-blank
// record.
Control read_control() {
  Control c;
  kelmo::open_unit(kelmo::kUnitDampingControl, "C");
  kelmo::ldread(kelmo::kUnitDampingControl, c.damptype);
  kelmo::ldread(kelmo::kUnitDampingControl, c.zeta);
  kelmo::check_damping_ratio("C", c.zeta);
  kelmo::ldread(kelmo::kUnitDampingControl, c.modeset);
  kelmo::close_unit(kelmo::kUnitDampingControl);
  return c;
}

// An N x N matrix file, one ldread statement per row.
void read_matrix(int unit, const std::string& path, dmatrix& m) {
  kelmo::open_unit(unit, path);
  kelmo::rdmatl(unit, m, m.rows());
  kelmo::close_unit(unit);
}

// The three eigenvalues of the selected mode set, from the eigen-result
// file on unit 141. The file begins with a blank record and holds one
// eigenvalue per record in ascending order of modulus; each read takes the
// next one. MODESET exactly 1.0 selects eigenvalues 1, 4, 7 and leaves the
// file open; any other value selects 2, 5, 8 and closes it. Up to order 8
// only the first eigenvalue of the set is read and stands for all three.
std::array<double, 3> read_selected_eigenvalues(const std::string& path, double modeset, int n) {
  const bool first_set = modeset == 1.0;
  const int first = first_set ? 1 : 2;
  const int reads = n <= kFewModes ? first : first + 6;

  std::array<double, 8> eig{};
  kelmo::open_unit(kelmo::kUnitDampingMode, path);
  for (int k = 0; k < reads; ++k) kelmo::ldread(kelmo::kUnitDampingMode, eig[k]);
  if (!first_set) kelmo::close_unit(kelmo::kUnitDampingMode);

  if (n <= kFewModes) return {eig[first - 1], eig[first - 1], eig[first - 1]};
  return {eig[first - 1], eig[first + 2], eig[first + 5]};
}

// CDAMP = COEF(1) M + COEF(2) K with COEF fitted so that the modal damping
// ratio (COEF(1)/w + COEF(2) w)/2 equals ZETA at w1 and w2.
void rayleigh(const dmatrix& m, const dmatrix& k, double zeta, const std::array<double, 3>& omega,
              dmatrix& cdamp) {
  const double w1 = omega[0];
  const double w2 = omega[1];
  const double coef1 = (w1 * w2) * (2.0 * zeta) / (w1 + w2);
  const double coef2 = (2.0 * zeta) / (w1 + w2);

  const int n = cdamp.rows();
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) cdamp(i, j) = coef1 * m(i, j) + coef2 * k(i, j);
}

// The coefficients of the three-term series: COEF = 2 FREQINV^T ZETAVEC,
// the solution of FREQMAT^T COEF = 2 ZETAVEC, where column j of FREQMAT is
// (1/wj, wj, wj^3), so that (COEF(1)/wj + COEF(2) wj + COEF(3) wj^3)/2 is the
// j-th target ratio. The targets are ZETA, ZETA and twice ZETA. A nearly
// singular FREQMAT (always so when the frequencies coincide) gives a zero
// FREQINV and hence zero coefficients.
std::array<double, 3> series_coefficients(double zeta, const std::array<double, 3>& omega) {
  const std::array<double, 3> zetavec{zeta, zeta, 2.0 * zeta};

  std::array<double, 9> freqmat{};
  for (int j = 0; j < 3; ++j) {
    const double w = omega[j];
    freqmat[3 * j + 0] = 1.0 / w;
    freqmat[3 * j + 1] = w;
    freqmat[3 * j + 2] = w * (w * w);
  }
  std::array<double, 9> freqinv{};
  bool ok = false;
  kelmo::m33inv(freqmat, freqinv, ok);  // a singular fit leaves zeros; nothing to report

  std::array<double, 3> coef{};
  for (int k = 0; k < 3; ++k)
    coef[k] = 2.0 * (freqinv[3 * k + 0] * zetavec[0] + freqinv[3 * k + 1] * zetavec[1] +
                     freqinv[3 * k + 2] * zetavec[2]);
  return coef;
}

// CDAMP = COEF(1) M + COEF(2) K + COEF(3) K M^-1 K. M is left intact; the
// inverse is taken on a copy held in CDAMP, which the inversion turns into
// the identity before CDAMP receives its final values.
void three_term(const dmatrix& m, const dmatrix& k, double zeta, const std::array<double, 3>& omega,
                dmatrix& cdamp) {
  const std::array<double, 3> coef = series_coefficients(zeta, omega);
  const int n = cdamp.rows();

  dmatrix minv(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) cdamp(i, j) = m(i, j);
  kelmo::matrixinv(cdamp.data(), minv.data(), n);

  dmatrix kminv;
  kelmo::dense_product(k, minv, kminv);
  minv.release();
  dmatrix kminvk;
  kelmo::dense_product(kminv, k, kminvk);
  kminv.release();

  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      cdamp(i, j) = (coef[0] * m(i, j) + coef[1] * k(i, j)) + coef[2] * kminvk(i, j);
}

}  // namespace

int main(int argc, char**) {
  kelmo::run_start(argc, "damping");

  // Paths of the eigen results, the mass and the stiffness, as read.
  std::string mode_path;
  std::string mass_path;
  std::string stiffness_path;
  kelmo::open_unit(kelmo::kUnitDampingPathsol, "PATHSOL");
  kelmo::rdpath(kelmo::kUnitDampingPathsol, mode_path);
  kelmo::rdpath(kelmo::kUnitDampingPathsol, mass_path);
  kelmo::rdpath(kelmo::kUnitDampingPathsol, stiffness_path);
  kelmo::close_unit(kelmo::kUnitDampingPathsol);

  const Control control = read_control();
  const int n = kelmo::rdndof(kelmo::kUnitNdof);

  dmatrix cdamp(n, n);
  dmatrix m(n, n);
  read_matrix(kelmo::kUnitDampingMass, mass_path, m);
  dmatrix k(n, n);
  read_matrix(kelmo::kUnitDampingStiffness, stiffness_path, k);

  const std::array<double, 3> lambda = read_selected_eigenvalues(mode_path, control.modeset, n);
  std::array<double, 3> omega{};
  for (int j = 0; j < 3; ++j) omega[j] = std::sqrt(std::fabs(lambda[j]));

  if (control.damptype == 1)
    rayleigh(m, k, control.zeta, omega, cdamp);
  else
    three_term(m, k, control.zeta, omega, cdamp);

  kelmo::write_outputs(cdamp);
  kelmo::normal_end();
}

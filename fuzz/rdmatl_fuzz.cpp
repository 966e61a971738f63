// rdmatl on fuzzed matrix files, and the matrix row writers read back by it.
//
// Input: a head line, then the payload. The head's first character gives
// the order n: '0'..'9' -> 0..9, 'a'..'f' -> 10..15 (default 3). Its second
// character picks what happens:
//   'r' (default) the payload is a matrix file: rdmatl reads n x n matrices
//       from it, one after the other, until it ends;
//   'l', 'E', 'e', 'F', 'G', 'C', 'I' the payload's bytes, 8 to a double,
//       fill an n x n matrix, which is written with wrmatl ('l') or wrmatf
//       in E14.7, E20.8, F12.6, E21.6, the "CMATRIX2" form or E20.5 without
//       blanks, and read back with rdmatl.
//
// Checked: rdmatl stays within the matrix (AddressSanitizer); a written
// matrix reads back whole and within the rounding of its layout, and a
// F12.6 matrix fails to read back exactly when a value did not fit its field.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dmatrix.h"
#include "fuzzsupport.h"
#include "matfiles.h"
#include "records.h"

namespace {

using kelmo::dmatrix;
using kelmo::RowLayout;
using kelmo::Unit;
namespace fuzz = kelmo::fuzz;

constexpr int kInUnit = 30;
constexpr int kOutUnit = 31;
constexpr int kBackUnit = 32;
constexpr int kMaxMatrices = 256;

int order(std::string_view head) {
  if (head.empty()) return 3;
  const char c = head[0];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return 10 + (c - 'a');
  return 3;
}

// Digits of the layout's mantissa (0 for the ldwrite form).
const RowLayout* layout_of(char mode) {
  switch (mode) {
    case 'E': return &kelmo::kE14_7;
    case 'e': return &kelmo::kE20_8;
    case 'F': return &kelmo::kF12_6;
    case 'G': return &kelmo::kE21_6;
    case 'C': return &kelmo::kE14_7Cmatrix2;
    case 'I': return &kelmo::kE20_5Inertia;
    default: return nullptr;
  }
}

// Whether v fits F12.6: its text [-]digits.dddddd has at most 12 characters.
// Values within a rounding step of the limit are left undecided (-1).
int fits_f12_6(double v) {
  if (!std::isfinite(v)) return 1;
  const double limit = v < 0 ? 9999.9999995 : 99999.9999995;
  const double a = std::fabs(v);
  if (a < limit - 1e-6) return 1;
  if (a > limit + 1e-6) return 0;
  return -1;
}

// Whether b is a as written in the layout and read back.
bool close_enough(double a, double b, const RowLayout* layout) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b || std::fabs(a) > 1e307;
  if (a == b) return true;
  const double tiny = 1e-300;  // denormals are flushed to zero
  if (layout == nullptr) return std::fabs(a - b) <= 1e-15 * std::fabs(a) + tiny;
  if (layout->form == 'F') return std::fabs(a - b) <= 5.0000001e-7 + 1e-15 * std::fabs(a);
  if (std::fabs(a) > 1e307) return true;  // rounding up may pass the largest double
  return std::fabs(a - b) <= 5.0000001 * std::pow(10.0, -layout->d) * std::fabs(a) + tiny;
}

void read_fuzzed_file(std::string_view bytes, int n) {
  fuzz::write_file("matrix", bytes);
  fuzz::run_guarded([&] {
    const Unit u(kInUnit);
    kelmo::open_unit(u, "matrix");
    dmatrix m(n, n);
    for (int k = 0; k < kMaxMatrices; ++k) kelmo::rdmatl(u, m, n);
  });
}

void round_trip(std::string_view bytes, int n, char mode) {
  const RowLayout* layout = layout_of(mode);
  dmatrix m(n, n);
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < count && 8 * k + 8 <= bytes.size(); ++k)
    std::memcpy(m.data() + k, bytes.data() + 8 * k, 8);
  int expect = 1;  // 1 reads back, 0 fails, -1 either
  if (layout != nullptr && layout->form == 'F')
    for (std::size_t k = 0; k < count; ++k) {
      const int f = fits_f12_6(m.data()[k]);
      if (f == 0) expect = 0;
      if (f < 0 && expect == 1) expect = -1;
    }

  dmatrix back(n, n);
  const bool wrote = fuzz::run_guarded([&] {
    kelmo::open_unit(kOutUnit, "written");
    if (layout == nullptr)
      kelmo::wrmatl(kOutUnit, m, n, n);
    else
      kelmo::wrmatf(kOutUnit, m, n, n, *layout);
    kelmo::close_unit(kOutUnit);
  });
  if (!wrote) fuzz::finding("writing a matrix failed");
  const bool read = fuzz::run_guarded([&] {
    const Unit u(kBackUnit);
    kelmo::open_unit(u, "written");
    kelmo::rdmatl(u, back, n);
  });
  if (expect == 1 && !read) fuzz::finding("a written matrix did not read back");
  if (expect == 0 && read) fuzz::finding("a F12.6 field of asterisks read back as a number");
  if (!read) return;
  for (std::size_t k = 0; k < count; ++k)
    if (!close_enough(m.data()[k], back.data()[k], layout)) fuzz::finding("a matrix value did not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split in = fuzz::split_head(data, size, 8);
  const int n = order(in.head);
  const char mode = in.head.size() > 1 ? in.head[1] : 'r';
  fuzz::InScratch scratch;
  if (mode == 'l' || layout_of(mode) != nullptr)
    round_trip(in.rest, n, mode);
  else
    read_fuzzed_file(in.rest, n);
  return 0;
}

/*
 * Helpers for the model-input tests: CR LF record files in the current folder, the small two-floor
 * model, the copied example model, and checks of a filled RunState. write_two_floor_model writes
 * every model file through write_records, and ktotal_values reads KTOTAL back through
 * file_records. The expect_ checks only read the RunState, so they run after the phases have
 * filled it. expect_condensed_spd forms the condensed stiffness itself from the blocks rather than
 * reading one.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "testsupport.h"

namespace kelmo::test {

void write_records(const std::string& name, const std::vector<std::string>& lines) {
  std::string content;
  // Each line, the last included, ends with CR LF, so an empty list writes an empty file.
  for (const std::string& line : lines) content += line + "\r\n";
  write_file(name, content);
}

std::vector<std::string> file_records(const std::string& name) {
  std::vector<std::string> out = records(read_file(name));
  // Only one trailing CR is dropped per record, so files written with CR LF and with bare LF
  // compare the same.
  for (std::string& r : out)
    if (!r.empty() && r.back() == '\r') r.pop_back();
  return out;
}

std::string pad(std::string s, std::size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

std::string int_item(int v) {
  const std::string digits = std::to_string(v);
  // Right-adjusted in a field of 12, so 1 becomes eleven blanks followed by "1".
  return std::string(12 - digits.size(), ' ') + digits;
}

void write_two_floor_model() {
  write_records("$FG$", {"1.0", "2", "F1", "3.0 0.2 1", "F2", "3.0 0.2 1"});
  write_records("CurrentEQ", {"EQ1"});
  write_records("PATHIN2.TXT", {"res/"});
  // Member 1 from floor 1 up to floor 2, member 2 on floor 2.
  write_records("$FRAMECON$", {" 2", "1 2 1 1 4 2", "2 4 2 2 4 2"});
  // The first record holds the order 12, then come the 144 values row by row. Entry (7, 12), for
  // example, is 712, so any value read shows where it came from.
  std::vector<std::string> kt{" 12"};
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 12; ++j) kt.push_back(" " + std::to_string(100 * i + j));
  write_records("KTOTAL", kt);
  write_records("$FROUT$", {"SECTIONS", "0.5 0 0 2 1 0 0 0 0", "0.25 0 0 0 0 0 0 0 0"});
  write_records("$FRAMECOFLOOR$", {"1 1 0.5 0 1 0.5 2", "2 1 0.5 2 3 0.5 2"});
  write_records("$FRAMEDOF$", {"3 9", "9 9"});
  write_records("$SHEARAREA$", {"0 0", "0 0"});
  write_records("$Mat$", {"0 4", "0 4"});
  // The vertices (0,0), (4,0), (4,3), (0,3) run counter-clockwise: area 12 and centroid (2, 1.5).
  write_records("F1.in", {"FLOOR", "ONE", "1", "0.3 0 7 0", "2", "4 0 0 0 0 0", "0 0", "4 0", "4 3", "0 3"});
  // The vertices (0,-1), (2,-1), (2,1), (0,1) give area 4 and centroid (1, 0).
  write_records("F2.in", {"FLOOR", "TWO", "1", "0.2 0 9 0", "2", "4 0 0 0 0 0", "0 -1", "2 -1", "2 1", "0 1"});
}

std::string examples_dir() { return KELMO_EXAMPLES_DIR; }

void copy_example() {
  namespace fs = std::filesystem;
  fs::copy(examples_dir(), fs::current_path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<double> ktotal_values() {
  std::vector<double> v;
  // strtod takes only the first number of a record and gives 0 for a record that starts with none.
  for (const std::string& r : file_records("KTOTAL")) v.push_back(std::strtod(r.c_str(), nullptr));
  return v;
}

void expect_frame_stiffness(const RunState& rs, const std::vector<double>& stored) {
  const int n = rs.NDOF;
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(n) * static_cast<std::size_t>(n) + 1);
  ASSERT_EQ(stored[0], n);
  double scale = 0.0;
  // The tolerance scales with the largest magnitude stored, the order included. With entries up to
  // 1212 it is about 1.2e-9.
  for (double v : stored) scale = std::fmax(scale, std::fabs(v));
  // Entry (i, j) sits at (i-1) n + j, one past its row-major place because of the leading order.
  // For n = 12, entry (2, 1) is at index 13.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      ASSERT_NEAR(rs.STFMAT(i, j), stored[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                                          static_cast<std::size_t>(j)],
                  1e-12 * scale)
          << i << "," << j;
}

void expect_condensed_spd(const RunState& rs) {
  const std::size_t t = static_cast<std::size_t>(rs.NTT);
  const std::size_t o = static_cast<std::size_t>(rs.NOO);
  // Cholesky factor of KOO, then KOO^-1 KOT column by column.
  std::vector<double> l(o * o, 0.0);
  auto L = [&](std::size_t i, std::size_t j) -> double& { return l[i * o + j]; };
  auto koo = [&](std::size_t i, std::size_t j) { return rs.KOO(static_cast<int>(i) + 1, static_cast<int>(j) + 1); };
  // Column by column, the pivot is KOO(j,j) less the squares already in row j of L. A pivot at or
  // below zero means KOO is not positive definite and ends the test.
  for (std::size_t j = 0; j < o; ++j) {
    double d = koo(j, j);
    for (std::size_t k = 0; k < j; ++k) d -= L(j, k) * L(j, k);
    ASSERT_GT(d, 0.0) << "KOO at " << j + 1;
    L(j, j) = std::sqrt(d);
    for (std::size_t i = j + 1; i < o; ++i) {
      double s = koo(i, j);
      for (std::size_t k = 0; k < j; ++k) s -= L(i, k) * L(j, k);
      L(i, j) = s / L(j, j);
    }
  }
  std::vector<double> kc(t * t);
  std::vector<double> x(o);
  // For each column c, solve KOO x = KOT(:, c) forward with L and back with its transpose. Column
  // c of KC is then KTT(:, c) - KTO x.
  for (std::size_t c = 0; c < t; ++c) {
    for (std::size_t i = 0; i < o; ++i) {
      double s = rs.KOT(static_cast<int>(i) + 1, static_cast<int>(c) + 1);
      for (std::size_t k = 0; k < i; ++k) s -= L(i, k) * x[k];
      x[i] = s / L(i, i);
    }
    // i-- > 0 counts i from o-1 down to 0 without the unsigned index wrapping.
    for (std::size_t i = o; i-- > 0;) {
      double s = x[i];
      for (std::size_t k = i + 1; k < o; ++k) s -= L(k, i) * x[k];
      x[i] = s / L(i, i);
    }
    for (std::size_t r = 0; r < t; ++r) {
      double s = rs.KTT(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
      for (std::size_t k = 0; k < o; ++k) s -= rs.KTO(static_cast<int>(r) + 1, static_cast<int>(k) + 1) * x[k];
      kc[r * t + c] = s;
    }
  }
  double scale = 0.0;
  for (double v : kc) scale = std::fmax(scale, std::fabs(v));
  for (std::size_t r = 0; r < t; ++r)
    for (std::size_t c = 0; c < t; ++c) EXPECT_NEAR(kc[r * t + c], kc[c * t + r], 1e-12 * scale);
  // Gaussian elimination without pivoting: all pivots positive.
  for (std::size_t j = 0; j < t; ++j) {
    // Each row is reduced in place by the rows above it. A symmetric matrix whose pivots are all
    // positive is positive definite, and this step overwrites kc, so the symmetry check must come
    // first.
    for (std::size_t k = 0; k < j; ++k) {
      const double f = kc[j * t + k] / kc[k * t + k];
      for (std::size_t c = k; c < t; ++c) kc[j * t + c] -= f * kc[k * t + c];
    }
    EXPECT_GT(kc[j * t + j], 0.0) << "pivot " << j + 1;
  }
  for (int i = 1; i <= rs.NTT; ++i)
    for (int j = 1; j <= rs.NTT; ++j) {
      if (i == j) {
        EXPECT_GT(rs.MTT(i, j), 0.0);
      } else {
        EXPECT_EQ(rs.MTT(i, j), 0.0);
      }
    }
}

}  // namespace kelmo::test

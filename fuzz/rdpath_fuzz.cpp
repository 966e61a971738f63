// rdpath on a file of fuzzed records, and the path helpers that take its
// fields (the floor-file path of a group name, the result-folder names).
//
// Input: a head line, then the file's bytes. The head's first character
// picks the field length n: 0 -> 0, 1 -> 1, 2 -> 7, 3 -> 80, 4 -> 999,
// 5 -> 1000 (also the default), 6 -> 1001, 7 -> 2000. A head holding 'm'
// mixes the reads: rdpath, then an ldread of one text and one double, in
// turn, on the same unit. A head holding 'w' repeats the bytes to a file of
// at least kWide bytes, so that records cross the reader's buffer refills
// and long records make it grow.
//
// Checked: each field is the record's first n characters padded with blanks
// (records split here independently: at LF, one CR before it dropped, a last
// line without LF kept when not empty); the field written back as a whole
// record reads back unchanged; the floor-file path of a plain group name is
// the name followed by ".in".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "phases.h"
#include "records.h"

namespace {

using kelmo::Unit;
namespace fuzz = kelmo::fuzz;

constexpr int kInUnit = 104;
constexpr int kCopyOut = 21;
constexpr int kCopyIn = 22;
constexpr std::size_t kMaxRecords = 20000;
constexpr std::size_t kWide = 300000;
constexpr std::size_t kKeptFields = 4096;
constexpr std::size_t kHelperFields = 64;  // fields also given to the path helpers

int field_length(std::string_view head) {
  static constexpr int kLengths[] = {0, 1, 7, 80, 999, 1000, 1001, 2000};
  if (head.empty() || head[0] < '0' || head[0] > '7') return kelmo::LPATH;
  return kLengths[head[0] - '0'];
}

// The records of `bytes` as the record layer defines them.
std::vector<std::string_view> split_records(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(bytes.substr(start));
      break;
    }
    std::string_view r = bytes.substr(start, nl - start);
    if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
    out.push_back(r);
    start = nl + 1;
  }
  return out;
}

// Whether the field is the record's first n characters padded with blanks.
bool field_of(const std::string& field, std::string_view record, int n) {
  const std::size_t len = static_cast<std::size_t>(n);
  const std::size_t m = record.size() < len ? record.size() : len;
  if (field.size() != len || std::string_view(field).substr(0, m) != record.substr(0, m)) return false;
  return field.find_first_not_of(' ', m) == std::string::npos;
}

// A group name of letters, digits, '_', '-' and '.' only, of at most 49
// characters: its floor-file path is the name followed by ".in".
bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 49) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void check_helpers(const std::string& field) {
  const std::string path = kelmo::floor_file_path(field);
  const std::string_view name = kelmo::trim(field);
  if (plain_name(name) && path != std::string(name) + ".in")
    fuzz::finding("the floor-file path of a plain group name is not the name followed by .in");
  const std::string mode = kelmo::solname(field, "Mode");
  if (mode != std::string(name) + "Mode") fuzz::finding("solname is not the trimmed folder and the suffix");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Split in = fuzz::split_head(data, size, 8);
  const int n = field_length(in.head);
  const bool mixed = in.head.find('m') != std::string_view::npos;
  std::string bytes(in.rest);
  const bool wide = in.head.find('w') != std::string_view::npos && !bytes.empty();
  if (wide)
    while (bytes.size() < kWide) bytes.append(in.rest);
  fuzz::InScratch scratch;
  fuzz::write_file("list", bytes);

  const std::vector<std::string_view> recs = split_records(bytes);
  std::vector<std::string> fields;  // the first kKeptFields, for the copy
  std::size_t read = 0;
  const bool finished = fuzz::run_guarded([&] {
    const Unit u(kInUnit);
    kelmo::open_unit(u, "list");
    for (std::size_t k = 0; k < kMaxRecords; ++k) {
      if (mixed && k % 2 == 1) {
        std::string word = kelmo::blank_field();
        double v = 0.0;
        kelmo::ldread(u, word, v);
        if (word.size() != static_cast<std::size_t>(kelmo::LPATH)) fuzz::finding("a text target changed its length");
        continue;
      }
      std::string field = "stale";
      kelmo::rdpath(u, field, n);
      ++read;
      if (field.size() != static_cast<std::size_t>(n)) fuzz::finding("rdpath gave a field of another length");
      if (!mixed && !field_of(field, recs[k], n)) fuzz::finding("rdpath field differs from its record");
      // A wide file's fields are checked against their records only.
      if (!wide && fields.size() < kHelperFields) check_helpers(field);
      if (!wide && fields.size() < kKeptFields) fields.push_back(std::move(field));
    }
  });
  if (!mixed && finished != (recs.size() >= kMaxRecords))
    fuzz::finding("rdpath ended at another record than the file's end");
  if (!mixed && !finished && read != recs.size())
    fuzz::finding("rdpath read another number of records than the file holds");

  // Each field as one whole record, read back.
  const bool copied = fuzz::run_guarded([&] {
    kelmo::open_unit(kCopyOut, "copy");
    for (const std::string& f : fields) kelmo::wrtext(kCopyOut, f);
    kelmo::close_unit(kCopyOut);
    const Unit u(kCopyIn);
    kelmo::open_unit(u, "copy");
    for (const std::string& f : fields) {
      std::string back;
      kelmo::rdpath(u, back, n);
      if (back != f) fuzz::finding("a field written whole did not read back");
    }
  });
  if (!copied) fuzz::finding("reading back whole records failed");
  return 0;
}

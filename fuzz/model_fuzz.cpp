// The model input of the analysis programs fed a fuzzed set of model files:
// the path lists, the model input, and the phases that work on the model
// before the first outside inversion (lumped mass, member inertias, floor
// stiffness, floors-first order).
//
// Input: a set of files, each a line "#@" followed by its name, then its
// bytes up to the next line that begins with "#@":
//   #@$FG$
//    ...records...
//   #@floors/TYPE1.in
//    ...
// A name is a relative path without ".." (folders are made as needed);
// other names are dropped. A file named "@fixed" (content unused) makes the
// path lists name the result files as Kelmo2-2 does. Files not in the input
// are missing, as a user's folder may lack them.
//
// The input is run when "$FG$" announces at most kMaxFloors floors in at
// most kMaxGroups groups and the floor-file paths stay inside the working
// folder; larger counts are covered by the damaged-input test of the
// programs, and paths elsewhere are not the fuzzer's to create.
//
// Checked: no read or write outside an array (AddressSanitizer), no
// undefined behaviour (UndefinedBehaviorSanitizer), no escaping exception;
// every run ends either normally or with a failure report.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "phases.h"
#include "records.h"
#include "runlog.h"
#include "runstate.h"

namespace {

using kelmo::Unit;
namespace fuzz = kelmo::fuzz;
namespace fs = std::filesystem;

constexpr int kMaxFloors = 64;
constexpr int kMaxGroups = 64;
constexpr std::string_view kMarker = "#@";
constexpr std::string_view kFixedNaming = "@fixed";

// A relative path with no empty, "." or ".." part, of at most 200 characters.
bool safe_relative(std::string_view p) {
  if (p.empty() || p.size() > 200 || p.front() == '/') return false;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view part = p.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    start = slash + 1;
  }
  return true;
}

struct Section {
  std::string_view name;
  std::string_view bytes;
};

// The sections of the input in order.
std::vector<Section> sections(std::string_view in) {
  std::vector<Section> out;
  std::size_t body = 0;
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t eol = in.find('\n', pos);
    const std::size_t line_end = eol == std::string_view::npos ? in.size() : eol;
    const std::size_t next = eol == std::string_view::npos ? in.size() : eol + 1;
    if (in.substr(pos, kMarker.size()) == kMarker) {
      if (!out.empty()) out.back().bytes = in.substr(body, pos - body);
      std::string_view name = in.substr(pos + kMarker.size(), line_end - pos - kMarker.size());
      if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
      out.push_back({name, {}});
      body = next;
    }
    pos = next;
  }
  if (!out.empty()) out.back().bytes = in.substr(body);
  return out;
}

// Floors and groups that "$FG$" announces, read as the path lists read it
// (a read that fails leaves the counts so far). False when over the limits.
bool within_limits() {
  bool ok = true;
  fuzz::run_guarded([&] {
    const Unit u(101);
    kelmo::open_unit(u, "$FG$");
    double unused = 0.0;
    int ngrp = 0;
    kelmo::ldread(u, unused);
    kelmo::ldread(u, ngrp);
    if (ngrp > kMaxGroups) {
      ok = false;
      return;
    }
    long long ns = 0;
    std::string name = kelmo::blank_field();
    for (int i = 0; i < ngrp; ++i) {
      int count = 0;
      kelmo::rdpath(u, name);
      kelmo::ldread(u, unused, unused, count);
      ns += count;
      if (count > kMaxFloors || ns > kMaxFloors) {
        ok = false;
        return;
      }
    }
  });
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  fuzz::InScratch scratch;
  kelmo::RecordNaming naming = kelmo::RecordNaming::by_record_name;
  for (const Section& s : sections(in)) {
    if (s.name == kFixedNaming) {
      naming = kelmo::RecordNaming::fixed;
      continue;
    }
    if (!safe_relative(s.name)) continue;
    const fs::path path{std::string(s.name)};
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    fuzz::write_file(path.string(), s.bytes);
  }
  if (!within_limits()) return 0;

  kelmo::RunState rs;
  bool paths_ok = false;
  fuzz::run_guarded([&] {
    kelmo::newlog();
    kelmo::pathlists(rs, naming);
    paths_ok = true;
  });
  if (!paths_ok) return 0;
  for (const std::string& f : rs.FLOORFILE)
    if (!safe_relative(kelmo::trim(f))) return 0;

  fuzz::run_guarded([&] {
    kelmo::rdmodel(rs);
    kelmo::lumpmass(rs);
    kelmo::shearred(rs);
    kelmo::flrstf(rs);
    kelmo::ffsplit(rs);
  });
  return 0;
}

// Path lists: the floor groups of "$FG$", the floor-file list "PATHNAME" and
// the result path list "PATHSOL", written in the working folder and read back.

#include <array>
#include <climits>
#include <string>
#include <string_view>

#include "inputcheck.h"
#include "phases.h"
#include "platform.h"
#include "records.h"
#include "runlog.h"
#include "units.h"

namespace kelmo {

namespace {

// Suffixes of the "PATHSOL" records, in record order. Records 6 and 17 are
// written from their prefixes below.
constexpr std::array<std::string_view, kPathsolRecords> kSuffix = {
    "Mode",    "XM",      "KM",      "XM1",     "$A$",     "",        "DampingParameters",
    "TH-DAT3", "TH-DAT4", "TH-DAT5", "TH-DAT6", "TH-DAT7", "TH-DAT8", "TH-DAT9",
    "Y-HB",    "FT",      "",        "Y-HT2",   "Y-HT3",   "Y-HT4",   "Y-HT5",
    "Y-HT6",   "Y-HT7",   "Y-HT8",   "Y-HT9",   "F-HT1",   "F-HT2",   "F-HT3",
    "F-HT4",   "F-HT5",   "F-HT6",   "F-HT7",   "F-HT8",   "F-HT9",   "ASAS",
    "K-COND",  "M-COND"};

constexpr int kGroundRecord = 6;
constexpr int kDisplacementHistory = 17;

// The folder of the result prefix: "results/" and "results/run1_" give
// "results", a prefix without a folder ("" or "run1_") the working folder.
std::string result_folder(std::string_view soldir) {
  const std::string_view prefix = trim(soldir);
  const std::size_t last = prefix.find_last_of('/');
  if (last == std::string_view::npos) return ".";
  std::string_view folder = prefix.substr(0, last);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder.empty() ? std::string("/") : std::string(folder);
}

// Holds the result folder for the rest of the run, before any file in it is
// touched; one that another run holds, or that cannot be held, ends this run
// (status 127). The working folder itself is held already, and a missing
// folder is left to the first open of a result. Then the temporary of the
// result "CMATRIX" that a killed run left is removed.
void hold_result_folder(RunState& rs) {
  const std::string folder = result_folder(rs.SOLDIR);
  rs.SOLHOLD = platform::FolderHold();  // a hold of an earlier call released first
  rs.SOLHOLD = platform::hold_folder(folder.c_str(), true);
  if (rs.SOLHOLD.state() == platform::FolderHold::State::in_use ||
      rs.SOLHOLD.state() == platform::FolderHold::State::unholdable)
    refuse_folder(folder, "result", rs.SOLHOLD);
  if (rs.SOLHOLD.state() == platform::FolderHold::State::held) {
    std::string temp = solname(rs.SOLDIR, "CMATRIX");
    temp.append(kReplacementSuffix);
    platform::remove_left_file(temp.c_str());
  }
}

}  // namespace

std::string solname(std::string_view soldir, std::string_view suffix) {
  std::string name(trim(soldir));
  name.append(suffix);
  return name;
}

std::string floor_file_path(std::string_view group_name) {
  std::string text(trim(group_name));
  text.append(".run");
  const platform::PathParts parts = platform::split_path(text);
  std::string path(trim(parts.drive));
  path.append(trim(parts.dir));
  path.append(trim(parts.name));
  path.append(".in");
  return path;
}

void mkpaths(std::string_view soldir, std::string_view eqname, RecordNaming naming) {
  for (int k = 1; k <= kPathsolRecords; ++k) {
    const bool named = k == kGroundRecord || k == kDisplacementHistory;
    if (named && naming == RecordNaming::by_record_name) {
      // The folder, the prefix and the whole record-name field, trailing
      // blanks included, as one record without a leading blank.
      std::string record = solname(soldir, k == kGroundRecord ? "TH-DAT_" : "Y-HT1_");
      record.append(eqname);
      wrtext(kUnitPathList, record);
    } else if (named) {
      ldwrite(kUnitPathList, solname(soldir, k == kGroundRecord ? "TH-DAT1" : "Y-HT1"));
    } else {
      ldwrite(kUnitPathList, solname(soldir, kSuffix[static_cast<std::size_t>(k - 1)]));
    }
  }
}

void pathlists(RunState& rs, RecordNaming naming) {
  // Floor groups.
  open_unit(kUnitFG, "$FG$");
  double unused = 0.0;
  ldread(kUnitFG, unused);
  rs.NGRP = 0;
  ldread(kUnitFG, rs.NGRP);
  const int ngrp = rs.NGRP > 0 ? rs.NGRP : 0;
  assign_or_report(rs.GRPNAME, static_cast<std::size_t>(ngrp), blank_field(), sizeof(std::string) + LPATH);
  assign_or_report(rs.GRPCNT, static_cast<std::size_t>(ngrp), 0);
  long long ns = 0;
  for (int i = 0; i < ngrp; ++i) {
    rdpath(kUnitFG, rs.GRPNAME[static_cast<std::size_t>(i)]);
    double unused1 = 0.0;
    double unused2 = 0.0;
    ldread(kUnitFG, unused1, unused2, rs.GRPCNT[static_cast<std::size_t>(i)]);
    ns += rs.GRPCNT[static_cast<std::size_t>(i)];
  }
  if (ns > INT_MAX || ns < INT_MIN)
    refuse("$FG$: the floor counts of the groups add up to ", ns, " floors, too many to number");
  rs.NS = static_cast<int>(ns);
  wrlog(rs.GRPNAME);
  rs.SLABW.assign(rs.NS);
  rs.AREA.assign(rs.NS);
  rs.XC.assign(rs.NS);
  rs.YC.assign(rs.NS);
  rs.IXX.assign(rs.NS);
  rs.IYY.assign(rs.NS);
  rs.FLOORNODE.assign(rs.NS);
  close_unit(kUnitFG);

  // One floor-file path per floor, group by group.
  open_unit(kUnitPathList, "PATHNAME");
  for (int i = 0; i < ngrp; ++i) {
    const std::string path = floor_file_path(rs.GRPNAME[static_cast<std::size_t>(i)]);
    for (int c = 0; c < rs.GRPCNT[static_cast<std::size_t>(i)]; ++c) {
      ldwrite(kUnitPathList, path);
      wrlog(path);
    }
  }
  close_unit(kUnitPathList);

  // Result paths. "PATHSOL" is opened first: a run that ends on a missing
  // "CurrentEQ" leaves it as the previous run wrote it.
  open_unit(kUnitPathList, "PATHSOL");
  rs.EQNAME = blank_field();
  if (naming == RecordNaming::by_record_name) {
    open_unit(kUnitCurrentEQ, "CurrentEQ");
    rdpath(kUnitCurrentEQ, rs.EQNAME);
    close_unit(kUnitCurrentEQ);
  }
  rs.SOLDIR = blank_field();
  open_unit(kUnitPathin2, "PATHIN2.TXT");
  rdpath(kUnitPathin2, rs.SOLDIR);
  close_unit(kUnitPathin2);
  hold_result_folder(rs);
  wrlog(std::string(trim(rs.SOLDIR)));
  mkpaths(rs.SOLDIR, rs.EQNAME, naming);
  close_unit(kUnitPathList);

  // Both lists read back; later phases open their files by these fields.
  open_unit(kUnitPathList, "PATHSOL");
  rs.SOLPATH.assign(kPathsolRecords, blank_field());
  for (std::string& path : rs.SOLPATH) rdpath(kUnitPathList, path);
  close_unit(kUnitPathList);
  wrlog("NS", rs.NS);
  open_unit(kUnitPathList, "PATHNAME");
  assign_or_report(rs.FLOORFILE, static_cast<std::size_t>(rs.NS > 0 ? rs.NS : 0), blank_field(),
                   sizeof(std::string) + LPATH);
  for (std::string& path : rs.FLOORFILE) rdpath(kUnitPathList, path);
  close_unit(kUnitPathList);
  wrlog("***************READ ALL PATHS***************");
}

}  // namespace kelmo

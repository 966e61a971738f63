// The phases of an analysis run, in the order the programs call them. Each
// works on the run state; the three analysis programs share them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runstate.h"

namespace kelmo {

// How "PATHSOL" names the ground-record file (record 6) and the
// displacement-history file (record 17).
enum class RecordNaming {
  // Kelmo3 and Kelmo2-1: "TH-DAT_" and "Y-HT1_" followed by the whole
  // record-name field read from "CurrentEQ" (whole-record writes).
  by_record_name,
  // Kelmo2-2: the fixed names "TH-DAT1" and "Y-HT1" (ldwrite records);
  // "CurrentEQ" is not read.
  fixed,
};

// ---- Path lists -----------------------------------------------------------
// The result folder (soldir without its outer blanks) followed directly by
// the suffix; no separator is inserted.
std::string solname(std::string_view soldir, std::string_view suffix);

// The floor-file path of a group: the group name without its outer blanks,
// followed by ".in" (formed by splitting the name followed by ".run" and
// joining drive, folder and name again).
std::string floor_file_path(std::string_view group_name);

// Writes the 37 records of "PATHSOL" on unit 104, which the caller has opened.
// eqname is the whole LPATH field; it is not used with RecordNaming::fixed.
void mkpaths(std::string_view soldir, std::string_view eqname, RecordNaming naming);

// Reads the floor groups from "$FG$", writes "PATHNAME" and "PATHSOL" and
// reads both back: NGRP, GRPNAME, GRPCNT, NS, EQNAME, SOLDIR, SOLPATH,
// FLOORFILE; creates the per-floor tables.
void pathlists(RunState& rs, RecordNaming naming);

// ---- Model input ------------------------------------------------------------
// Area, centroid and centroidal second moments of a closed outline.
struct SlabProps {
  double AREA;
  double XC;
  double YC;
  double IXX;
  double IYY;
};
// Signed polygon sums over the vertices (px[k], py[k]), closed from the last
// vertex back to the first. Clockwise outlines give negative AREA, IXX, IYY;
// an outline without area (no vertex, one vertex) gives AREA = 0 and NaN
// for the rest.
SlabProps slabprop(std::span<const double> px, std::span<const double> py);

// Reads the model: sizes, allocation, "KTOTAL", the member table, the floor
// slabs and the member count of each floor.
void rdmodel(RunState& rs);

// ---- Mass and member inertias ----------------------------------------------
// Mass density of members and slabs.
inline constexpr double RHO = 0.25;

// Builds the lumped mass matrix XMMAT and the master nodes FLOORNODE.
void lumpmass(RunState& rs);
// Reduces FR12 and FR13 for shear deformation and appends them to "FADYSTF.LOG".
void shearred(RunState& rs);

// ---- Floor stiffness ----------------------------------------------------------
// Rebuilds the floor rows and columns of STFMAT from the members; releases FRARRAY.
void flrstf(RunState& rs);

// ---- Floors-first order ---------------------------------------------------------
// Reorders STFMAT and XMMAT floors first and cuts the blocks KTT, KTO, KOT,
// KOO and MTT; creates the work matrices WOT and WTT.
void ffsplit(RunState& rs);

// ---- The common road -----------------------------------------------------------
// The phases that the three analysis programs share, in order: path lists,
// model input, lumped mass and reduced inertias, floor stiffness,
// floors-first split and the static condensation (condense.h), which leaves
// KC, MTT, AM and "NDOF".
void model_steps(RunState& rs, RecordNaming naming);

}  // namespace kelmo

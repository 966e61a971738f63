// The phases of an analysis run, in the order the programs call them. Each
// works on the run state; the three analysis programs share them.
//
// Each phase states its contract in the same terms:
//   Reads     RunState members it needs, as the earlier phases leave them;
//   Writes    members it sets (arrays it fills must already be created);
//   Creates   arrays it allocates;  Releases  arrays it frees;
//   Files     files and units it opens, and which of them it leaves open.
// Every phase writes progress entries to "KLCONTROL.LOG" (unit 321, opened
// and closed for each entry). Input that would make a phase read or write
// outside an array ends the run with a message and exit status 127; a
// failed allocation ends it with the allocation report.
#pragma once

#include <cstddef>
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

// pathlists: reads the floor groups, writes "PATHNAME" and "PATHSOL" and
// reads both back.
//   Reads     nothing.
//   Writes    NGRP, GRPNAME, GRPCNT, NS, EQNAME (blank with
//             RecordNaming::fixed), SOLDIR, SOLPATH, FLOORFILE.
//   Creates   SLABW, AREA, XC, YC, IXX, IYY, FLOORNODE (NS entries, zero).
//   Files     "$FG$" (101), "PATHNAME" and "PATHSOL" (104, written then
//             read), "CurrentEQ" (105, RecordNaming::by_record_name only),
//             "PATHIN2.TXT" (107); all closed again.
void pathlists(RunState& rs, RecordNaming naming);

// ---- Results emptied at the start -----------------------------------------------
// The results each program writes in its run, by "PATHSOL" record: "Mode"
// (1), "XM" (2), "KM" (3), "$A$" (5), "Y-HB" (15), "FT" (16), the
// displacement history (17), "F-HT1" (26), "K-COND" (36) and "M-COND" (37).
// "XM1" (4) is only opened, the ground record (6) and "DampingParameters"
// (7) are only read, and the result-folder "CMATRIX" is replaced whole at
// the end of a Kelmo2-2 run: none of them is listed.
inline constexpr int kKelmo3Results[] = {1, 2, 3, 5, 15, 16, 17, 26, 36, 37};
inline constexpr int kKelmo21Results[] = {2, 3, 5, 15, 16, 17, 26, 36, 37};  // no "Mode"
inline constexpr int kKelmo22Results[] = {1, 2, 3, 5, 36, 37};               // no history

// empty_results: empties, at once, every result of `records` that exists, so
// that a run that ends early, by a failure report or killed, never leaves a
// result of an earlier run beside its own. Only a regular file is emptied
// (cut to length 0): a missing one is not created, a symbolic link is not
// followed, and whatever else stands at a name (a folder, a missing result
// folder, a file that cannot be opened) is passed over without a word, to be
// reported as before by the phase that writes it. A result that is the
// same file as "XM1", the ground record, "DampingParameters" or the
// result-folder "CMATRIX" is left alone.
//   Reads     SOLDIR, SOLPATH.
//   Files     each result named, opened and closed again (no unit).
void empty_results(const RunState& rs, std::span<const int> records);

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

// rdmodel: reads the model sizes, imports "KTOTAL" and reads the member
// table, the floor slabs and the member count of each floor.
//   Reads     NS, FLOORFILE; SLABW, AREA, XC, YC, IXX, IYY created.
//   Writes    NF, NDOF, NTT, NOO, EMOD; STFMAT (the leading NDOF x NDOF
//             block of "KTOTAL"), FRARRAY (all 16 columns); SLABW, AREA,
//             XC, YC, IXX, IYY, NFL of every floor.
//   Creates   STFMAT (NDOF x NDOF), XMMAT (NDOF), FRARRAY (NF x 16),
//             NFL (NS); MD, KC, MTT, MC, AM (NTT x NTT each), left zero.
//   Files     "$FRAMECON$" (102, 1010 once per floor, 1030), "KTOTAL" (103),
//             the floor files (105), "$FROUT$" (106), "$FRAMECOFLOOR$" (107),
//             "$FRAMEDOF$" (108), "$SHEARAREA$" (112), "$Mat$" (113); all
//             closed again.
void rdmodel(RunState& rs);

// ---- Mass and member inertias ----------------------------------------------
// Mass density of members and slabs.
inline constexpr double RHO = 0.25;

// lumpmass: builds the lumped mass matrix and numbers the master nodes.
//   Reads     NS, NF, NDOF, NFL, FRARRAY (FR1 to FR11), AREA, XC, YC, IXX,
//             IYY, SLABW.
//   Writes    XMMAT (the diagonal, NDOF entries), FLOORNODE (NS entries).
//   Files     none.
void lumpmass(RunState& rs);

// shearred: reduces the second moments FR12 and FR13 for shear deformation
// and appends them to "FADYSTF.LOG".
//   Reads     NF, EMOD, FRARRAY (FR2 to FR7, FR12 to FR16).
//   Writes    FRARRAY (FR12, FR13 in place).
//   Files     "FADYSTF.LOG" (14, appended to), closed again.
void shearred(RunState& rs);

// ---- Floor stiffness ----------------------------------------------------------
// flrstf: rebuilds the floor rows and columns of STFMAT from the members.
//   Reads     NS, NF, NDOF, FRARRAY (FR2 to FR13), FLOORNODE, XC, YC, EMOD.
//   Writes    STFMAT (floor rows and columns only).
//   Releases  FRARRAY.
//   Files     none.
void flrstf(RunState& rs);

// ---- Floors-first order ---------------------------------------------------------
// ffsplit: renumbers the degrees of freedom floors first and cuts the blocks
// of the condensation from STFMAT and XMMAT through that order; the
// reordered matrices themselves are not formed.
//   Reads     NS, NDOF, NTT, NOO, FLOORNODE, STFMAT, XMMAT; MTT created.
//   Writes    FFSOURCE; KTT, KTO, KOT, KOO (the stiffness blocks), MTT
//             (the floor block of the mass).
//   Creates   FFSOURCE (NDOF), KTT (NTT x NTT), KTO (NTT x NOO), KOT
//             (NOO x NTT), KOO (NOO x NOO), WOT (NOO x NTT) and WTT
//             (NTT x NTT), the last two unfilled.
//   Files     none.
void ffsplit(RunState& rs);

// The blocks of the condensation at their orders, all zero: KTT, KTO, KOT,
// KOO, WOT and WTT (what ffsplit creates besides FFSOURCE).
//   Reads     NTT, NOO.
//   Creates   KTT, KTO, KOT, KOO, WOT, WTT.
void create_condensation_blocks(RunState& rs);

// Rows r0+1..r0+nr, columns c0+1..c0+nc of the stiffness (ffstiffness_block)
// or of the lumped mass (ffmass_block) in floors-first order, into b
// (column-major, leading dimension ldb >= nr): entry (p, q) is the node-order
// entry (FFSOURCE(p), FFSOURCE(q)) of STFMAT or of the diagonal mass XMMAT,
// and zero where FFSOURCE is 0. Reads FFSOURCE and STFMAT or XMMAT; the rows
// and columns must lie within 1..NDOF.
void ffstiffness_block(const RunState& rs, int r0, int nr, int c0, int nc, double* b, std::ptrdiff_t ldb);
void ffmass_block(const RunState& rs, int r0, int nr, int c0, int nc, double* b, std::ptrdiff_t ldb);

// ---- The common road -----------------------------------------------------------
// The phases that the three analysis programs share, in order: pathlists,
// empty_results of the program's `results`, rdmodel, lumpmass, shearred,
// flrstf, ffsplit and the static condensation condense (condense.h), which
// leaves KC, MTT, AM, MD and "NDOF".
void model_steps(RunState& rs, RecordNaming naming, std::span<const int> results);

}  // namespace kelmo

// The state of one analysis run: the counts, path lists, per-floor tables and
// matrices that the phases hand on to each other. Names follow the program's
// own: upper-case words for data, indices counted from 1 as in the formulas.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "allocation.h"
#include "dmatrix.h"
#include "platform.h"
#include "records.h"

namespace kelmo {

// A table indexed from 1, like the matrices. Growing it through assign()
// ends the run with the allocation report when memory runs out.
template <class T>
class table1 {
 public:
  // n entries (none when n <= 0), every one set to v.
  void assign(int n, T v = T{}) { assign_or_report(v_, n > 0 ? static_cast<std::size_t>(n) : 0, v); }
  void release() noexcept { std::vector<T>().swap(v_); }
  int size() const noexcept { return static_cast<int>(v_.size()); }
  T& operator()(int i) noexcept { return v_[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(int i) const noexcept { return v_[static_cast<std::size_t>(i - 1)]; }
  std::span<T> values() noexcept { return v_; }
  std::span<const T> values() const noexcept { return v_; }

 private:
  std::vector<T> v_;
};

// Columns of the member table FRARRAY (NF rows, one per member). The
// comments give the names FR1 .. FR16 that the input checks' reports use.
// Every value is held as a double, degree-of-freedom bases and floor numbers
// included. Sway along x is a floor's translation along x: the member bends
// against it with its x-sway second moment, and likewise for y.
inline constexpr int kFrArea = 1;             // FR1: section area
inline constexpr int kFrEnd1X = 2;            // FR2: end 1, x
inline constexpr int kFrEnd1Y = 3;            // FR3: end 1, y
inline constexpr int kFrEnd1Z = 4;            // FR4: end 1, third coordinate
inline constexpr int kFrEnd2X = 5;            // FR5: end 2, x
inline constexpr int kFrEnd2Y = 6;            // FR6: end 2, y
inline constexpr int kFrEnd2Z = 7;            // FR7: end 2, third coordinate
inline constexpr int kFrEnd1DofBase = 8;      // FR8: the end-1 node has the freedoms base+1 .. base+3
inline constexpr int kFrEnd2DofBase = 9;      // FR9: the same for the end-2 node
inline constexpr int kFrEnd1Floor = 10;       // FR10: floor number of end 1
inline constexpr int kFrEnd2Floor = 11;       // FR11: floor number of end 2
inline constexpr int kFrSwayYInertia = 12;    // FR12: second moment of area for sway along y
inline constexpr int kFrSwayXInertia = 13;    // FR13: second moment of area for sway along x
inline constexpr int kFrSwayXShearArea = 14;  // FR14: shear area that goes with FR13
inline constexpr int kFrSwayYShearArea = 15;  // FR15: shear area that goes with FR12
inline constexpr int kFrShearModulus = 16;    // FR16: shear modulus
inline constexpr int kFrColumns = 16;

// Number of records of the result path list "PATHSOL".
inline constexpr int kPathsolRecords = 37;

struct RunState {
  // ---- Filled by pathlists ----------------------------------------------
  int NGRP = 0;                        // number of floor groups
  std::vector<std::string> GRPNAME;    // group names, LPATH fields as read
  std::vector<int> GRPCNT;             // floors per group
  int NS = 0;                          // number of floors
  std::vector<std::string> FLOORFILE;  // floor-file paths as read back from "PATHNAME"
  std::string EQNAME;                  // ground-record name from "CurrentEQ" (LPATH field)
  std::string SOLDIR;                  // first record of "PATHIN2.TXT" (LPATH field)
  std::vector<std::string> SOLPATH;    // the 37 records of "PATHSOL" as read back
  platform::FolderHold SOLHOLD;        // the result folder, held to the end of the run

  // Record k (1..37) of "PATHSOL".
  const std::string& solpath(int k) const noexcept { return SOLPATH[static_cast<std::size_t>(k - 1)]; }

  // ---- Filled by rdmodel ------------------------------------------------
  int NF = 0;    // number of frame members
  int NDOF = 0;  // 3 NF + 3 NS: degrees of freedom before condensation
  int NTT = 0;   // 3 NS: floor degrees of freedom
  int NOO = 0;   // NDOF - NTT: member-node degrees of freedom
  // Per floor, I = 1..NS (all but NFL created by pathlists).
  table1<double> SLABW;     // slab thickness
  table1<double> AREA;      // signed area of the slab outline
  table1<double> XC, YC;    // centroid of the slab outline
  table1<double> IXX, IYY;  // second moments about the centroidal axes
  table1<double> NFL;       // members whose end 1 is on the floor, as a double
  double EMOD = 0.0;        // elastic modulus of the last floor file read
  // NDOF x NDOF stiffness in node order, imported from "KTOTAL"; flrstf
  // rebuilds its floor rows and columns, condense releases it.
  dmatrix STFMAT;
  dmatrix FRARRAY;  // NF x 16 member table, columns FR1..FR16; shearred
                    // reduces FR12 and FR13, flrstf releases it

  // ---- Filled by lumpmass -----------------------------------------------
  // The lumped mass matrix is diagonal: XMMAT(d) is its entry (d, d), d =
  // 1..NDOF in node order (created by rdmodel); every other entry is zero.
  table1<double> XMMAT;
  table1<int> FLOORNODE;  // master node of each floor (created by pathlists)

  // ---- Filled by ffsplit ------------------------------------------------
  // The floors-first order: FFSOURCE(p) is the node-order degree of
  // freedom at floors-first position p = 1..NDOF, 0 where none lands.
  table1<int> FFSOURCE;
  dmatrix KTT, KTO, KOT, KOO;  // blocks of the floors-first stiffness
  dmatrix MTT;                 // NTT x NTT floor block of the floors-first mass (created by rdmodel)
  dmatrix WOT;                 // NOO x NTT work matrix of the condensation (unfilled)
  dmatrix WTT;                 // NTT x NTT work matrix of the condensation (unfilled)

  // ---- Filled by condense (NTT x NTT each, created by rdmodel) ----------
  dmatrix KC;  // condensed stiffness
  dmatrix MC;  // copy of MTT, replaced by its inverse
  dmatrix AM;  // MC KC, handed to the eigen step, which destroys it
  dmatrix MD;  // the floors' diagonal mass from XMMAT (equals MTT)
};

}  // namespace kelmo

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

// Columns of the member table FRARRAY (NF rows, one per member).
inline constexpr int FR1 = 1;    // section area
inline constexpr int FR2 = 2;    // end 1: x
inline constexpr int FR3 = 3;    // end 1: y
inline constexpr int FR4 = 4;    // end 1: third coordinate
inline constexpr int FR5 = 5;    // end 2: x
inline constexpr int FR6 = 6;    // end 2: y
inline constexpr int FR7 = 7;    // end 2: third coordinate
inline constexpr int FR8 = 8;    // degree-of-freedom base of the end-1 node
inline constexpr int FR9 = 9;    // degree-of-freedom base of the end-2 node
inline constexpr int FR10 = 10;  // floor number of end 1
inline constexpr int FR11 = 11;  // floor number of end 2
inline constexpr int FR12 = 12;  // second moment of area (with shear area FR15)
inline constexpr int FR13 = 13;  // second moment of area (with shear area FR14)
inline constexpr int FR14 = 14;  // shear area
inline constexpr int FR15 = 15;  // shear area
inline constexpr int FR16 = 16;  // shear modulus
inline constexpr int kFrColumns = 16;

// Number of records of the result path list "PATHSOL".
inline constexpr int kPathsolRecords = 37;

struct RunState {
  // ---- Path lists -------------------------------------------------------
  int NGRP = 0;                        // number of floor groups
  std::vector<std::string> GRPNAME;    // group names, LPATH fields as read
  std::vector<int> GRPCNT;             // floors per group
  int NS = 0;                          // number of floors
  std::vector<std::string> FLOORFILE;  // floor-file paths as read back from "PATHNAME"
  std::string EQNAME;                  // ground-record name from "CurrentEQ" (LPATH field)
  std::string SOLDIR;                  // first record of "PATHIN2.TXT" (LPATH field)
  std::vector<std::string> SOLPATH;    // the 37 records of "PATHSOL" as read back

  // Record k (1..37) of "PATHSOL".
  const std::string& solpath(int k) const noexcept { return SOLPATH[static_cast<std::size_t>(k - 1)]; }

  // ---- Model sizes ------------------------------------------------------
  int NF = 0;    // number of frame members
  int NDOF = 0;  // 3 NF + 3 NS: degrees of freedom before condensation
  int NTT = 0;   // 3 NS: floor degrees of freedom
  int NOO = 0;   // NDOF - NTT: member-node degrees of freedom

  // ---- Per floor, I = 1..NS ---------------------------------------------
  table1<double> SLABW;     // slab thickness
  table1<double> AREA;      // signed area of the slab outline
  table1<double> XC, YC;    // centroid of the slab outline
  table1<double> IXX, IYY;  // second moments about the centroidal axes
  table1<double> NFL;       // members whose end 1 is on the floor, as a double
  table1<int> FLOORNODE;    // master node of the floor
  double EMOD = 0.0;        // elastic modulus of the last floor file read

  // ---- Model matrices, node order ---------------------------------------
  dmatrix STFMAT;   // NDOF x NDOF stiffness
  dmatrix XMMAT;    // NDOF x NDOF lumped mass (diagonal)
  dmatrix FRARRAY;  // NF x 16 member table, columns FR1..FR16

  // ---- Floors-first order and blocks ------------------------------------
  dmatrix STFTEMP, STFTEMP1;  // STFMAT with rows / rows and columns reordered
  dmatrix XMTEMP, XMTEMP1;    // XMMAT with rows / rows and columns reordered
  dmatrix KTT, KTO, KOT, KOO;  // blocks of STFTEMP1
  dmatrix MTT;                 // floor block of XMTEMP1
  dmatrix WOT;                 // NOO x NTT work matrix of the condensation
  dmatrix WTT;                 // NTT x NTT work matrix of the condensation

  // ---- Condensation (NTT x NTT each, allocated with the model) ----------
  dmatrix KC;  // condensed stiffness
  dmatrix MC;  // copy of MTT, replaced by its inverse
  dmatrix AM;  // MC KC
  dmatrix MD;  // diagonal mass picked from XMMAT

  // ---- Later phases -----------------------------------------------------
  // Condensation and time-history members not listed above go here.
};

}  // namespace kelmo

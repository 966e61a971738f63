// The I/O unit of every file the programs open, in one table. A unit is
// shown in failure reports ("unit=%d"), so each file keeps its number.
// Files that are never open at the same time may share a number; a file
// read and written under one number has one name.
#pragma once

namespace kelmo {

// ---- Run frame ---------------------------------------------------------------
inline constexpr int kUnitLog = 321;        // "KLCONTROL.LOG", opened for each entry
inline constexpr int kUnitInertiaLog = 14;  // "FADYSTF.LOG", appended by the inertia reduction

// ---- Path lists ----------------------------------------------------------------
inline constexpr int kUnitFG = 101;         // "$FG$"
inline constexpr int kUnitPathList = 104;   // "PATHNAME" and "PATHSOL", written and read back
inline constexpr int kUnitCurrentEQ = 105;  // "CurrentEQ"
inline constexpr int kUnitPathin2 = 107;    // "PATHIN2.TXT"

// ---- Model input -----------------------------------------------------------------
inline constexpr int kUnitFramecon = 102;        // "$FRAMECON$", member count
inline constexpr int kUnitKtotal = 103;          // "KTOTAL"
inline constexpr int kUnitFloorFile = 105;       // the floor files, one at a time
inline constexpr int kUnitFrout = 106;           // "$FROUT$"
inline constexpr int kUnitFramecofloor = 107;    // "$FRAMECOFLOOR$"
inline constexpr int kUnitFramedof = 108;        // "$FRAMEDOF$"
inline constexpr int kUnitShearArea = 112;       // "$SHEARAREA$"
inline constexpr int kUnitMat = 113;             // "$Mat$"
inline constexpr int kUnitFrameconCount = 1010;  // "$FRAMECON$", counting pass
inline constexpr int kUnitFrameconEnds = 1030;   // "$FRAMECON$", floors of the member ends

// ---- Condensation and its result files -------------------------------------------------
inline constexpr int kUnitXM = 110;           // "XM"
inline constexpr int kUnitKM = 120;           // "KM"
inline constexpr int kUnitXM1 = 140;          // "XM1"
inline constexpr int kUnitAFileWrite = 150;   // "$A$" as the condensation writes it
inline constexpr int kUnitKCond = 170;        // "K-COND"
inline constexpr int kUnitMCond = 180;        // "M-COND"
inline constexpr int kUnitNdof = 111;         // "NDOF", written by the analysis programs, read by damping
inline constexpr int kUnitExchange = 4;       // "$INV$", "$MATTOINV$", "$MATINV$" in turn

// ---- Eigen step ----------------------------------------------------------------------
inline constexpr int kUnitNdofEigen = 109;     // "NDOF" as the eigen step reads it
inline constexpr int kUnitPathsolEigen = 102;  // "PATHSOL" as the eigen step reads it
inline constexpr int kUnitAFile = 101;         // "$A$", opened and left open by the eigen step
inline constexpr int kUnitMode = 103;          // "Mode"

// ---- Time history --------------------------------------------------------------------
inline constexpr int kUnitGroundRecord = 800;        // the ground record "TH-DAT_..."
inline constexpr int kUnitDampingParameters = 805;   // "DampingParameters"
inline constexpr int kUnitYHB = 810;                 // "Y-HB"
inline constexpr int kUnitFT = 820;                  // "FT"
inline constexpr int kUnitDisplacementHistory = 830; // "Y-HT1_..."
inline constexpr int kUnitFHT1 = 840;                // "F-HT1"

// ---- Damping matrix and its hand-off -----------------------------------------------------
inline constexpr int kUnitCmatrix = 151;        // "CMATRIX": written by damping, read by Kelmo2-2 and Kelmo3
inline constexpr int kUnitCmatrixResult = 152;  // the result-folder "CMATRIX" as Kelmo2-2 writes it
inline constexpr int kUnitCmatrix2 = 560;       // "CMATRIX2"
inline constexpr int kUnitControl = 149;        // "C" as Kelmo2-2 writes it
inline constexpr int kUnitDampingPathsol = 100;     // "PATHSOL" as damping reads it
inline constexpr int kUnitDampingControl = 101;     // "C" as damping reads it
inline constexpr int kUnitDampingMass = 121;        // the mass matrix file damping reads
inline constexpr int kUnitDampingStiffness = 131;   // the stiffness matrix file damping reads
inline constexpr int kUnitDampingMode = 141;        // "Mode" as damping reads it

}  // namespace kelmo

// Static condensation onto the floor degrees of freedom, with the matrix
// files of the result folder.
#pragma once

#include "runstate.h"
#include "units.h"

namespace kelmo {

// Writes "XM", "KM", "K-COND" and "M-COND" at order NDOF, forms
// KC = KTT - KTO KOO^-1 KOT and AM = MTT^-1 KC (both inverses through the
// outside program), rewrites "KM" with KC, "XM" with MD, writes "$A$" with
// AM and "NDOF" with N = NTT.
//   Reads     NS, NDOF, NTT, NOO, SOLPATH (records 2 to 5, 36, 37),
//             STFMAT, XMMAT, FFSOURCE, KTT, KTO, KOT, KOO, MTT, WOT, WTT.
//   Writes    KC, MC (MTT^-1), AM, MD; KOO (its inverse), WOT, WTT on the way.
//   Releases  STFMAT once the files at order NDOF are written; KTT, KTO,
//             KOT, KOO, WOT, WTT once KC is formed.
//   Files     "XM" (110), "KM" (120, later 110), "XM1" (140, opened and
//             closed unwritten), "$A$" (150), "NDOF" (111, working folder),
//             all closed again; the exchange files of the outside program
//             (unit 4); "K-COND" (170) and "M-COND" (180) stay open to the
//             end of the run.
void condense(RunState& rs);

// The matrix files at order NDOF, for i = 1..NDOF: row i of the node-order
// lumped mass to "XM" (unit 110), then row i of STFMAT to "KM" (unit 120);
// then opens "K-COND" (170) and "M-COND" (180) and, for p = 1..NDOF, writes
// row p of the floors-first mass to "M-COND", then row p of the floors-first
// stiffness to "K-COND". Units 110 and 120 must be open. The rows are laid
// out block_rows at a time; the files do not depend on it.
//   Reads     NDOF, SOLPATH (records 36, 37), STFMAT, XMMAT, FFSOURCE.
void wrorder_ndof(const RunState& rs, int block_rows);

}  // namespace kelmo

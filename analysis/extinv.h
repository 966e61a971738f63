// Matrix inversion through the outside program "qel.exe": the matrix goes
// out in "$MATTOINV$", the inverse comes back in "$MATINV$", with "$INV$"
// naming both; all three in the working folder, on I/O unit 4 in turn.
#pragma once

#include "dmatrix.h"
#include "units.h"

namespace kelmo {

inline constexpr const char* kExchangeControl = "$INV$";
inline constexpr const char* kExchangeInput = "$MATTOINV$";
inline constexpr const char* kExchangeOutput = "$MATINV$";
// The command text that starts the outside program.
inline constexpr const char* kInversionCommand = "qel.exe ";

// Replaces the leading n x n block of `a` (at least n x n) by its inverse
// as computed by the outside program.
void extinv(dmatrix& a, int n);
// The same on an n x n matrix stored column by column with leading dimension lda.
void extinv(double* a, int n, int lda);

}  // namespace kelmo

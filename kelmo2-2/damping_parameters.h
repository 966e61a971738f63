// Kelmo2-2's read of the damping model and ratio from "DampingParameters",
// with the console lines and log entries around it that Kelmo3's
// time-history set-up also makes.
#pragma once

namespace kelmo {

struct RunState;

// The content of "DampingParameters".
struct DampingParameters {
  int damptype = 0;   // DAMPTYPE: the damping model
  double zeta = 0.0;  // ZETA: the damping ratio
};

// Console line and log entry "***********"; "DampingParameters" (the path
// of "PATHSOL" record 7) opened on unit 805; console line and log entry
// "CONDENSATION TEST" and a log entry holding 1; then DAMPTYPE and ZETA read
// with one statement and the unit closed. A missing file is created empty
// by the open and its read ends the run with the end-of-file report (exit
// status 127), after the console line and log entries; so does a ratio
// below zero, NaN or infinite, with a report naming the file and the value.
DampingParameters read_damping_parameters(const RunState& rs);

}  // namespace kelmo

// Fixtures of the model-building phase tests: small files written record by
// record, run states built directly in memory, and the committed example.
#pragma once

#include <string>
#include <vector>

#include "runstate.h"

namespace kelmo::test {

// Writes the lines as CR LF records.
void write_records(const std::string& name, const std::vector<std::string>& lines);
// The records of a file without their CR LF.
std::vector<std::string> file_records(const std::string& name);
// s padded with blanks to n characters.
std::string pad(std::string s, std::size_t n);
// An integer as a list-directed record lays it out: right-adjusted in 12.
std::string int_item(int v);

// A model of two floors (groups "F1" and "F2", one floor each) and two
// members, written to the current folder: the worked geometry of the floor
// stiffness, KTOTAL of order 12 with entry (i, j) = 100 i + j, slab
// rectangles 4 x 3 (floor 1) and 2 x 2 (floor 2), moduli 7 and 9.
// Tests change single files after writing it.
void write_two_floor_model();

// The folder of the committed example model.
std::string examples_dir();
// Copies the committed example model into the current folder.
void copy_example();

// The values of "KTOTAL" in the current folder: the order, then the matrix
// row by row.
std::vector<double> ktotal_values();
// A generated "KTOTAL" holds the whole stiffness of the frame, floor rows
// included: after the floor assembly STFMAT must equal it.
void expect_frame_stiffness(const RunState& rs, const std::vector<double>& stored);
// KC = KTT - KTO KOO^-1 KOT is symmetric positive definite and MTT diagonal
// and positive, so the condensed system has real positive eigenvalues.
void expect_condensed_spd(const RunState& rs);

}  // namespace kelmo::test

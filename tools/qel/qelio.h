// The text side of qel: the control file "$INV$", the free-format input
// matrix and the inverse written one value per record. Every failure writes
// one line on standard error and ends the program with the status given.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

// Exit statuses of the program.
inline constexpr int kExitSingular = 1;
inline constexpr int kExitInput = 2;
inline constexpr int kExitOutput = 3;

inline constexpr const char* kControlName = "$INV$";

// "qel: " and the message on standard error, then the process ends at once
// with `status`.
[[noreturn]] void fail(int status, const std::string& message);

// The input and output names from the first two records of "$INV$", each
// without its leading and trailing blanks (and without quotes around it).
void read_control(std::string& input, std::string& output);

// Reads a whole token as a real: what std::from_chars takes, a leading plus
// sign, and the exponents written with D or d or with only their sign after
// the digits (0.1000000+101). False when the token is not such a number or
// lies outside the range of a double.
bool parse_real(std::string_view token, double& v) noexcept;

// The order n and the n x n values of the input file as they lie in it.
// Values are separated by blanks, tabs, line ends and commas; blank records
// are passed over, values after the n x n-th are ignored.
std::unique_ptr<double[]> read_matrix(const std::string& name, int& n);

// Writes count values, one per record, 17 significant digits, CR LF, to a
// temporary file beside `name` that takes the name once it is complete; a
// failure removes it and leaves `name` as it was, and so does the end of the
// run that started qel (KELMO_CALLER) before the rename.
void write_values(const std::string& name, const double* v, std::size_t count);

}  // namespace qel

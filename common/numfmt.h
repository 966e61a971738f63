// Number layouts of the record layer and the fixed-form edit forms, and the
// number reader of `ldread`.
//
// Rounding: every layout rounds half away from zero on the exact value of
// the double. std::to_chars and printf round exact ties to even, so the
// formatters detect exact ties and handle them themselves.
#pragma once

#include <cstddef>

namespace kelmo::numfmt {

// The 25-character `ldwrite` layout of a double, written to out[0..25).
// Zero and 0.1 <= |v| < 1e16 (v rounded to 17 significant digits): fixed
// form with 16 significant digits right-adjusted in 20 characters and 5
// blanks behind; otherwise d.ddddddddddddddddE+ddd right-adjusted in 25.
// "Inf", "-Inf", "NaN" right-adjusted in 25.
inline constexpr int kListDoubleWidth = 25;
void list_double(double v, char* out) noexcept;

// The Ew.d edit form of v in out[0..w): [-]0.ddddE+dd, or [-]0.dddd+ddd for
// three-digit exponents; leading zero dropped when that makes it fit, else
// w asterisks. Needs 1 <= d and w >= 1.
void edit_e(double v, int w, int d, char* out) noexcept;
// The Fw.d edit form of v in out[0..w): [-]iii.dddd with the same overflow rules.
void edit_f(double v, int w, int d, char* out) noexcept;
// The Iw edit form of v in out[0..w): right-adjusted digits, w asterisks when too long.
void edit_i(long long v, int w, char* out) noexcept;

// Outcome of reading a number token.
enum class ParseResult {
  ok,
  lexical,     // the token cannot begin a number (report 225)
  conversion,  // a number followed by a character that cannot continue it (report 231)
};

// Reads the whole token [first, last) as a real: optional sign, digits with
// an optional point (a number may begin with the point), an optional
// exponent with E, e, D or d or only the exponent's sign after the digits;
// "Inf", "Infinity" and "NaN" in any case. Correctly rounded.
ParseResult parse_real(const char* first, const char* last, double& out) noexcept;
// The common plain decimal at the start of [first, last): an optional minus
// sign, digits with an optional point, and an optional exponent written
// with E or e and digits. When the number has at most 19 digits (leading
// zeros included) forming an integer of at most 2^53 with a decimal
// exponent within 22 of it (or is zero), it is converted exactly here, the same value
// std::from_chars gives, and the end of the number is returned; for any
// other text (longer digit strings, larger exponents, other spellings)
// nullptr is returned and nothing is stored, so that the caller converts
// it in full.
const char* parse_plain(const char* first, const char* last, double& out) noexcept;
// The same for an integer target: a real with a fractional part is truncated
// toward zero; a value outside the 32-bit range is a conversion error.
ParseResult parse_int(const char* first, const char* last, int& out) noexcept;

}  // namespace kelmo::numfmt

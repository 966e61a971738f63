// Checks of model values that select array entries. Input that would make a
// phase read or write outside an array is refused with a message naming the
// file, the member or floor and the value (exit status 127).
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "records.h"

namespace kelmo {

// The integer that truncation toward zero makes of v, when v is a number and
// that integer lies in lo..hi; nothing otherwise. Needs 0 <= lo <= hi.
inline std::optional<int> truncated_in(double v, int lo, int hi) noexcept {
  // Every v in (-1, hi + 1) truncates to 0..hi; NaN fails both tests.
  if (!(v > -1.0 && v < static_cast<double>(hi) + 1.0)) return std::nullopt;
  const int t = static_cast<int>(v);
  if (t < lo) return std::nullopt;
  return t;
}

namespace detail {

inline void append_part(std::string& s, std::string_view t) { s.append(t); }
inline void append_part(std::string& s, const char* t) { s.append(t); }
inline void append_part(std::string& s, const std::string& t) { s.append(t); }
template <class T>
  requires std::is_arithmetic_v<T>
inline void append_part(std::string& s, T v) {
  char buf[32];
  std::to_chars_result r;
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) {
      s.append("NaN");
      return;
    }
    r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v);
  }
  s.append(buf, r.ptr);
}

}  // namespace detail

// Refuses the input: the parts (texts and numbers) joined into one message
// on standard error, then exit status 127.
template <class... Parts>
[[noreturn]] void refuse(const Parts&... parts) {
  std::string message;
  (detail::append_part(message, parts), ...);
  input_failure(message);
}

}  // namespace kelmo

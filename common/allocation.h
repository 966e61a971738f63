// Allocations whose size comes from the input go through one checked path:
// memory the machine cannot give ends the run with the allocation report
// (exit status 127), never with an uncaught exception or a signal.
//
// Usage:
//   auto buf = buffer_or_report<char>(n);                  // n chars, not initialised
//   assign_or_report(v, n, 0.0);                            // v.assign(n, 0.0)
//   allocate_or_report(bytes, [&] { s.assign(p, n); });     // any other growth
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace kelmo {

// Ends the run with the allocation report for a request of `bytes` bytes:
// "0: ALLOCATE: <bytes> bytes requested; not enough memory" on standard
// error, exit status 127.
[[noreturn]] void allocation_failure(unsigned long bytes);

// n entries of `each` bytes, as the report shows them.
constexpr unsigned long bytes_of(std::size_t n, std::size_t each) noexcept {
  return static_cast<unsigned long>(n * each);
}

// Runs grow(), an allocation of `bytes` bytes, and returns what it returns.
// When memory runs out (std::bad_alloc, or std::length_error for a count no
// container can hold) the run ends with the allocation report for `bytes`.
template <class Grow>
decltype(auto) allocate_or_report(unsigned long bytes, Grow&& grow) {
  try {
    return grow();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  allocation_failure(bytes);
}

// n values of T, not initialised: for buffers written before they are read.
template <class T>
std::unique_ptr<T[]> buffer_or_report(std::size_t n) {
  return allocate_or_report(bytes_of(n, sizeof(T)), [n] { return std::make_unique_for_overwrite<T[]>(n); });
}

// v.assign(n, value). `each` is the size of one entry as the report shows
// it (larger than sizeof(T) for entries that own storage of their own).
template <class T>
void assign_or_report(std::vector<T>& v, std::size_t n, const T& value, std::size_t each = sizeof(T)) {
  allocate_or_report(bytes_of(n, each), [&] { v.assign(n, value); });
}

}  // namespace kelmo

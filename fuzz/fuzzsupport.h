// Shared pieces of the fuzz targets: the failure reports of the record layer
// hand control back to the target instead of ending the process, a scratch
// working folder per fuzzing process, and the report of a finding.
//
// The libraries under test are compiled with KELMO_FUZZ_EXIT, which makes
// the record layer call kelmo_fuzz_exit() where it would end the run with
// status 127; this support file throws FuzzExit from there, and
// run_guarded() catches it. Nothing else is caught: std::bad_alloc escaping
// the code under test ends the target with std::terminate, which is what the
// program would do, and so it is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmo::fuzz {

// Thrown where the program would end with a failure report.
struct FuzzExit {
  int status;
};

// Once per process: floating-point control as at a program's start.
void init();

// The process's scratch folder, emptied, as the current folder for the
// lifetime of the object; the previous current folder comes back at its end,
// so that libFuzzer's own relative paths keep working.
class InScratch {
 public:
  InScratch();
  ~InScratch();
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  int previous_;
};

// Writes `bytes` to `name` in the current folder, creating it or cutting it.
void write_file(const std::string& name, std::string_view bytes);

// Closes every unit of the record layer without flushing: after a failure
// report the run is over and its buffered output is dropped.
void drop_units() noexcept;

// Runs body(); returns true when it ran to its end, false when a failure
// report ended it. Every unit is closed afterwards either way.
template <class Body>
bool run_guarded(Body&& body) {
  bool finished = false;
  try {
    body();
    finished = true;
  } catch (const FuzzExit&) {
  }
  drop_units();
  return finished;
}

// A broken property: the message on standard error (libFuzzer keeps it
// open), then a trap that libFuzzer reports with the input.
[[noreturn]] void finding(std::string_view what);

// The input split at its first LF: the head (without the LF) and the rest.
// Without an LF the head is empty and the rest is the whole input.
struct Split {
  std::string_view head;
  std::string_view rest;
};
Split split_head(const std::uint8_t* data, std::size_t size, std::size_t max_head);

}  // namespace kelmo::fuzz

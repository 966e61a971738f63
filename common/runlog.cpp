#include "runlog.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform.h"

namespace kelmo {

void run_start() noexcept {
  platform::fp_flush_denormals();
  platform::ignore_file_size_signal();
}

LogEntry::LogEntry(std::source_location at) : at_(at) { open_unit(Unit(kLogUnit, at_), kLogName, true); }

LogEntry::~LogEntry() { close_unit(Unit(kLogUnit, at_)); }

void newlog() {
  platform::delete_matching(kLogName);
  wrlog("KL STARTED");
}

void normal_end() {
  // The flags first: nothing after this point should count as the run's.
  const unsigned raised = platform::fp_raised_flags();
  close_all_units();
  if (std::getenv("NO_STOP_MESSAGE") == nullptr) {
    struct Flag {
      unsigned bit;
      const char* line;
    };
    static constexpr Flag kFlags[] = {
        {platform::fp_invalid, "Warning: ieee_invalid is signaling\n"},
        {platform::fp_denorm, "Warning: ieee_denorm is signaling\n"},
        {platform::fp_divide_by_zero, "Warning: ieee_divide_by_zero is signaling\n"},
        {platform::fp_overflow, "Warning: ieee_overflow is signaling\n"},
        {platform::fp_underflow, "Warning: ieee_underflow is signaling\n"},
        {platform::fp_inexact, "Warning: ieee_inexact is signaling\n"},
    };
    std::string text;
    for (const Flag& f : kFlags)
      if (raised & f.bit) text += f.line;
    text += "STOP: normal end of run\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(2, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  std::exit(0);
}

}  // namespace kelmo

/*
 * Implements the run frame: start-up settings, holding the working folder, the per-entry log and
 * the normal end. take_working_folder holds "." and refuses the run when that folder is in use or
 * cannot be held; only after that does it remove the outside programs' temporaries. Each LogEntry
 * opens the log for appending and closes it when destroyed. normal_end reads the exception flags
 * before anything else runs, then closes every unit, then ends the process with any warning lines.
 */
#include "runlog.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform.h"

namespace kelmo {

void run_start() noexcept {
  platform::fp_flush_denormals();
  platform::ignore_file_size_signal();
}

void run_start(int argc, std::string_view program) {
  // Refusing here, before run_start, means a bad command line ends the run before any setting or
  // file changes.
  platform::refuse_arguments(argc, program);
  run_start();
}

platform::FolderHold take_working_folder() {
  platform::FolderHold hold = platform::hold_folder(".");
  // Only these two states refuse the run; any other state passes.
  if (hold.state() == platform::FolderHold::State::in_use ||
      hold.state() == platform::FolderHold::State::unholdable) {
    std::array<char, 4096> cwd;
    // When getcwd fails, the refusal names the folder ".".
    const char* name = ::getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.data() : ".";
    refuse_folder(name, "working", hold);
  }
  remove_outside_temporaries();
  return hold;
}

std::string damping_temporary(std::string_view name) {
  std::string temp = ".";
  // For name "CMATRIX" and process 4711 this gives ".CMATRIX.damping-4711", which the pattern
  // ".CMATRIX.damping-*" in kOutsideTemporaries matches.
  temp.append(name).append(".damping-").append(std::to_string(::getpid()));
  return temp;
}

void remove_outside_temporaries() {
  for (std::string_view pattern : kOutsideTemporaries) platform::remove_left_files(pattern);
}

void refuse_folder(std::string_view folder, std::string_view role, const platform::FolderHold& hold) {
  std::string message(folder);
  message.append(": the ").append(role).append(" folder ");
  if (hold.state() == platform::FolderHold::State::unholdable) {
    message.append("cannot be held for this run (").append(std::strerror(hold.error())).append(")");
    // Holding a folder means opening it for reading.
    if (hold.error() == EACCES) message.append("; holding it takes permission to read it (chmod u+r)");
  } else {
    message.append("is in use by another run");
    if (hold.holder() > 0) message.append(" (process ").append(std::to_string(hold.holder())).append(")");
  }
  message.append("; one folder serves one run at a time");
  input_failure(message);
}

// Append mode makes each entry add to the log. Keeping at_ lets a failure report name the caller's
// statement.
LogEntry::LogEntry(std::source_location at) : at_(at) { open_unit(Unit(kUnitLog, at_), kLogName, true); }

LogEntry::~LogEntry() { close_unit(Unit(kUnitLog, at_)); }

void newlog() {
  // The old log is deleted before the first entry, so "KL STARTED" opens a new file.
  platform::delete_matching(kLogName);
  wrlog("KL STARTED");
}

void normal_end() {
  // The flags first: nothing after this point should count as the run's.
  const unsigned raised = platform::fp_raised_flags();
  close_all_units();
  std::string_view lines;
  std::array<char, 512> text;
  if (std::getenv("NO_STOP_MESSAGE") == nullptr) {
    struct Flag {
      unsigned bit;
      std::string_view line;
    };
    static constexpr Flag kFlags[] = {
        {platform::fp_invalid, "Warning: ieee_invalid is signaling\n"},
        {platform::fp_denorm, "Warning: ieee_denorm is signaling\n"},
        {platform::fp_divide_by_zero, "Warning: ieee_divide_by_zero is signaling\n"},
        {platform::fp_overflow, "Warning: ieee_overflow is signaling\n"},
        {platform::fp_underflow, "Warning: ieee_underflow is signaling\n"},
        {platform::fp_inexact, "Warning: ieee_inexact is signaling\n"},
    };
    constexpr std::string_view kStop = "STOP: normal end of run\n";
    // The six warning lines and the stop line add up to well under 512 bytes, so add never
    // overruns text.
    std::size_t len = 0;
    auto add = [&](std::string_view t) {
      std::memcpy(text.data() + len, t.data(), t.size());
      len += t.size();
    };
    for (const Flag& f : kFlags)
      if (raised & f.bit) add(f.line);
    add(kStop);
    lines = std::string_view(text.data(), len);
  }
  platform::end_process(0, lines);
}

}  // namespace kelmo

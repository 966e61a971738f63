// The run frame: process start, console lines, the progress log
// "KLCONTROL.LOG" and the normal end of a run.
#pragma once

#include <source_location>
#include <string_view>

#include "platform.h"
#include "records.h"
#include "units.h"

namespace kelmo {

inline constexpr const char* kLogName = "KLCONTROL.LOG";

// Process start: denormal inputs and results flushed to zero for the whole
// run, floating-point exception flags cleared, and a write past the file-size
// limit made a reported write error instead of a silent kill.
void run_start() noexcept;

// The start of a program's main: refuses any command-line argument (argc > 1)
// with the usage line of `program` on standard error and exit status 2,
// before the run has created or deleted a file (platform::refuse_arguments),
// then run_start().
void run_start(int argc, std::string_view program);

// The working folder held for the whole run (kept by the caller until the
// process ends), then what killed earlier runs left there removed: the
// outside programs' temporaries (kOutsideTemporaries). A working folder that
// another run holds, or that cannot be held, ends this run at once, before
// any file is touched, with status 127 and the refusal of refuse_folder.
// Called after run_start, before newlog.
[[nodiscard]] platform::FolderHold take_working_folder();

// A folder of this run that another run holds, or that cannot be held: the
// one-line refusal (its wording at the end of this header), status 127.
// `role` is "working" or "result".
[[noreturn]] void refuse_folder(std::string_view folder, std::string_view role, const platform::FolderHold& hold);

// Removes the outside programs' temporaries (kOutsideTemporaries) from the
// working folder, whatever program left them.
void remove_outside_temporaries();

// One console line: an ldwrite statement on standard output.
template <class... Items>
void console(const Items&... items) {
  ldwrite(Unit(CONSOLE), items...);
}

// One log entry of one or more statements: opens the log for appending on
// unit 321 at construction, one ldwrite statement per line(), closes at the
// end of the entry.
class LogEntry {
 public:
  explicit LogEntry(std::source_location at = std::source_location::current());
  ~LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;
  template <class... Items>
  LogEntry& line(const Items&... items) {
    ldwrite(Unit(kUnitLog, at_), items...);
    return *this;
  }

 private:
  std::source_location at_;
};

// A log entry of one statement.
template <class... Items>
void wrlog(const Items&... items) {
  LogEntry(std::source_location::current()).line(items...);
}

// The same items as a console line and then as one log entry.
template <class... Items>
void console_and_log(const Items&... items) {
  console(items...);
  wrlog(items...);
}

// Deletes "KLCONTROL.LOG" (read-only, hidden and system files are passed
// over) and makes the first entry, "KL STARTED".
void newlog();

// The normal end: one "Warning: ieee_... is signaling" line per exception
// flag raised during the run and a stop notice on standard error (neither
// when NO_STOP_MESSAGE is set), every open unit closed, exit status 0.
[[noreturn]] void normal_end();

// ---- Folders and the outside programs' temporaries --------------------------
// refuse_folder's line, for a folder in use:
//   "<folder>: the <role> folder is in use by another run (process <pid>);
//    one folder serves one run at a time" (without the process when it
//    cannot be known);
// and for a folder that cannot be held:
//   "<folder>: the <role> folder cannot be held for this run (<reason>);
//    one folder serves one run at a time", where a folder without read
//    permission adds "; holding it takes permission to read it (chmod u+r)"
//    to the reason.

// The temporaries that the outside programs write in the working folder
// before they rename them to their outputs: the inversion program's
// ".$MATINV$.qel-<pid>" and the damping program's ".CMATRIX.damping-<pid>"
// and ".CMATRIX2.damping-<pid>". A killed program leaves one behind, and so
// does one whose run ended before it was done.
inline constexpr std::string_view kOutsideTemporaries[] = {".$MATINV$.qel-*", ".CMATRIX.damping-*",
                                                           ".CMATRIX2.damping-*"};
// The name under which the damping program writes `name` ("CMATRIX",
// "CMATRIX2") before it renames it: ".<name>.damping-<its process id>".
std::string damping_temporary(std::string_view name);

}  // namespace kelmo

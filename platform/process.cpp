// The start and the end of the process: what every program sets before its
// first file, and the one way out for failure reports and the end-of-run lines.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform.h"

#ifdef KELMO_FUZZ_EXIT
// Fuzz builds only (compile definition KELMO_FUZZ_EXIT): the fuzz target
// defines this to take control back after a failure report, so that one bad
// input does not end the fuzzing process. Other builds never declare it.
[[noreturn]] void kelmo_fuzz_exit(int status);
#endif

namespace kelmo::platform {

namespace {

// Writes all of `text` on standard error; a write that fails for another
// reason than a signal ends the attempt (there is nowhere left to report it).
void write_stderr(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void refuse_arguments(int argc, std::string_view program) {
  if (argc <= 1) return;
  std::string line = "usage: ";
  line += program;
  line += " (no arguments: it runs in the current folder, the working folder)\n";
  end_process(2, line);
}

void ignore_file_size_signal() noexcept { std::signal(SIGXFSZ, SIG_IGN); }

void end_process(int status, std::string_view text) {
  write_stderr(text);
  if (status == 0) std::exit(0);
#ifdef KELMO_FUZZ_EXIT
  ::kelmo_fuzz_exit(status);
#endif
  _exit(status);
}

}  // namespace kelmo::platform

#include "outside.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inputcheck.h"
#include "platform.h"
#include "records.h"
#include "runlog.h"

namespace kelmo {

void remove_left_over(const char* name, std::string_view what, std::string_view program) {
  if (std::remove(name) == 0 || errno == ENOENT) return;
  const int err = errno;
  refuse(name, ": cannot remove the ", what, " (", std::strerror(err), "); the ", program, " was not started");
}

void run_outside_program(std::string_view command_text, std::string_view output) {
  const int status = platform::run_command(command_text);
  // However the program ended, what it may have left is removed: the run
  // holds the working folder, so every such temporary is its own.
  remove_outside_temporaries();
  if (status != 0)
    refuse("command \"", trim(command_text), "\" ended with status ", status, "; \"", output,
           "\" is not taken");
}

}  // namespace kelmo

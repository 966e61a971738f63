// Outside programs started through the command processor (the inversion
// program and the damping program): the output of an earlier run removed
// before the start, and a program that fails ending the run.
#pragma once

#include <string_view>

namespace kelmo {

// Removes `name`, the file that `program` is about to write, so that a file
// left by an earlier run can never be taken for the new output. A missing
// file is fine. One that is there and cannot be removed ends the run with
// status 127 and one line naming it: "<name>: cannot remove the <what>
// (<reason>); the <program> was not started".
void remove_left_over(const char* name, std::string_view what, std::string_view program);

// Runs `command_text` through the command processor and waits for it, then
// removes the outside programs' temporaries (kOutsideTemporaries) from the
// working folder, however the program ended. Any
// status but 0 (a program that fails, is killed, or cannot be found or
// started) ends the run with status 127 and one line naming the command and
// its status, and saying that `output` is not taken.
void run_outside_program(std::string_view command_text, std::string_view output);

}  // namespace kelmo

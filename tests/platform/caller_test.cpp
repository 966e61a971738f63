// A program started by a run: whether that run, named by KELMO_CALLER, is
// still there.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

using kelmo::platform::caller_entry;
using kelmo::platform::caller_has_ended;
using kelmo::platform::caller_process;
using kelmo::platform::kCallerVariable;

// KELMO_CALLER set to `value` for one test, removed afterwards.
class CallerNamed {
 public:
  explicit CallerNamed(const std::string& value) { ::setenv(kCallerVariable, value.c_str(), 1); }
  ~CallerNamed() { ::unsetenv(kCallerVariable); }
};

// This process's "<pid> <start>", as run_command names it to its programs.
std::string own_name() {
  const std::string entry = caller_entry();
  return entry.substr(entry.find('=') + 1);
}

TEST(Caller, EntryNamesThisProcessAndItsStart) {
  const std::string name = own_name();
  const std::size_t blank = name.find(' ');
  ASSERT_NE(blank, std::string::npos) << name;
  EXPECT_EQ(name.substr(0, blank), std::to_string(::getpid()));
  EXPECT_NE(std::stoull(name.substr(blank + 1)), 0u) << name;
  EXPECT_EQ(caller_entry().rfind(std::string(kCallerVariable) + "=", 0), 0u);
}

TEST(Caller, NoneNamedOrUnusableNameIsNotAnEnd) {
  ::unsetenv(kCallerVariable);
  EXPECT_FALSE(caller_has_ended());
  EXPECT_EQ(caller_process(), -1);
  for (const char* value : {"", "12", "x 1", "12 x", "-5 1", "0 1", "12 1 extra"}) {
    SCOPED_TRACE(value);
    CallerNamed named(value);
    EXPECT_FALSE(caller_has_ended());
  }
}

TEST(Caller, LiveCallerHasNotEnded) {
  const std::string name = own_name();
  const std::string pid = name.substr(0, name.find(' '));
  for (const std::string& value : {name, pid + " 0"}) {  // 0: start not known
    SCOPED_TRACE(value);
    CallerNamed named(value);
    EXPECT_FALSE(caller_has_ended());
    EXPECT_EQ(caller_process(), static_cast<long>(::getpid()));
  }
}

// The id now names a process started at another time: the caller is gone.
TEST(Caller, ReusedIdIsAnEnd) {
  const std::string name = own_name();
  const unsigned long long start = std::stoull(name.substr(name.find(' ') + 1));
  CallerNamed named(std::to_string(::getpid()) + " " + std::to_string(start + 1));
  EXPECT_TRUE(caller_has_ended());
}

// A caller that has ended but is not yet reaped (a zombie) holds nothing
// any more; one that is reaped is gone.
TEST(Caller, ZombieAndReapedCallersHaveEnded) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Wait until it has ended without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  {
    CallerNamed named(std::to_string(child) + " 0");
    EXPECT_TRUE(caller_has_ended());
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  CallerNamed named(std::to_string(child) + " 0");
  EXPECT_TRUE(caller_has_ended());
}

}  // namespace

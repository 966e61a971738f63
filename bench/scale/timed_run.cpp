// Runs a program as a child process and appends one line about it to a log:
//
//   timed_run LOG NAME PROGRAM [ARGUMENTS...]
//
// The line is "NAME wall_ns user_us sys_us maxrss_kb start_ns end_ns status":
// wall-clock time from just before the fork to the return of wait4, the
// user and system time and the peak resident set size that wait4 reports
// (they take in the descendants the child waited for, such as the outside
// programs it starts), and the start and end on the monotonic clock
// (CLOCK_MONOTONIC, which is std::chrono::steady_clock here), so that a
// child that logs its own moments on that clock can place them in the run.
// The child gets the start as KELMO_SCALE_START in its environment. The
// standard handles and the folder are the child's own; the exit status is
// the child's (128 + the signal when a signal ended it, 127 when it could
// not be started).
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

long long monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long micros(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: timed_run LOG NAME PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  const char* log = argv[1];
  const char* name = argv[2];
  const long long start = monotonic_ns();
  const std::string start_text = std::to_string(start);
  setenv("KELMO_SCALE_START", start_text.c_str(), 1);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("timed_run: fork");
    return 127;
  }
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "timed_run: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage use{};
  while (wait4(pid, &status, 0, &use) < 0) {
    if (errno != EINTR) {
      std::perror("timed_run: wait4");
      return 127;
    }
  }
  const long long end = monotonic_ns();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s %lld %lld %lld %ld %lld %lld %d\n", name, end - start, micros(use.ru_utime),
                 micros(use.ru_stime), use.ru_maxrss, start, end, code);
    std::fclose(f);
  } else {
    std::perror(log);
  }
  return code;
}

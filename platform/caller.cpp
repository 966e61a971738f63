// A run and the programs it starts: the environment entry that names the
// run, and the checks by which a started program learns that its run has
// ended.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform.h"

namespace kelmo::platform {

namespace {

// The state letter and start time of a process, from /proc/<pid>/stat:
// "4242 (kelmo3) S 4200 ... <start>", the start being field 22, counted
// in clock ticks since boot. The name in parentheses may hold blanks and
// parentheses itself, so the fields are counted from the last ')'.
struct ProcessStat {
  char state = '?';
  unsigned long long start = 0;
};

bool read_process_stat(long pid, ProcessStat& out) noexcept {
  char path[48];
  char* const path_end = path + sizeof path - 1;
  const std::string_view prefix = "/proc/";
  char* p = std::copy(prefix.begin(), prefix.end(), path);
  p = std::to_chars(p, path_end, pid).ptr;
  const std::string_view suffix = "/stat";
  p = std::copy(suffix.begin(), suffix.end(), p);
  *p = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view stat(text, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  // Fields 3 (state) to 22 (start) follow the name, one blank before each.
  std::string_view rest = stat.substr(close + 1);
  constexpr int kStateField = 3;
  constexpr int kStartField = 22;
  for (int field = kStateField; field <= kStartField; ++field) {
    if (rest.size() < 2 || rest[0] != ' ') return false;
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view value = rest.substr(0, end);
    if (field == kStateField) out.state = value.empty() ? '?' : value[0];
    if (field == kStartField &&
        std::from_chars(value.data(), value.data() + value.size(), out.start).ec != std::errc())
      return false;
    rest.remove_prefix(end);
  }
  return true;
}

// The run named by KELMO_CALLER: its process id and start time.
struct Caller {
  long pid = -1;
  unsigned long long start = 0;
};

bool named_caller(Caller& c) noexcept {
  const char* value = std::getenv(kCallerVariable);
  if (value == nullptr) return false;
  const std::string_view text(value);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  if (std::from_chars(text.data(), text.data() + blank, c.pid).ec != std::errc() || c.pid <= 0) return false;
  const auto r = std::from_chars(text.data() + blank + 1, end, c.start);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

std::string caller_entry() {
  const long pid = static_cast<long>(::getpid());
  ProcessStat self;
  const unsigned long long start = read_process_stat(pid, self) ? self.start : 0;
  std::string entry(kCallerVariable);
  entry.append("=").append(std::to_string(pid)).append(" ").append(std::to_string(start));
  return entry;
}

void outlive_caller() noexcept {
  Caller c;
  if (named_caller(c)) (void)::prctl(PR_SET_PDEATHSIG, 0);
}

bool caller_has_ended() noexcept {
  Caller c;
  if (!named_caller(c)) return false;
  ProcessStat st;
  if (read_process_stat(c.pid, st))
    return st.state == 'Z' || st.state == 'X' || (c.start != 0 && st.start != c.start);
  // No /proc entry to read (the process is gone, or /proc is not there or
  // hides other users' processes): the process table answers.
  return ::kill(static_cast<pid_t>(c.pid), 0) != 0 && errno == ESRCH;
}

long caller_process() noexcept {
  Caller c;
  return named_caller(c) ? c.pid : -1;
}

}  // namespace kelmo::platform

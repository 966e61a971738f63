/*
 * Helpers shared by the tests. ScratchDir moves the process into a fresh temporary folder and
 * removes it afterwards, and the file helpers read, write and split whole files. run_child and
 * run_program both go through spawn, which forks, sends the child's standard output and error into
 * two pipes that drain empties, and turns the wait status into a number with decode. shown and
 * shown_rows parse printed numbers into a value plus the half unit used for tolerant comparisons.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelmo::test {

namespace fs = std::filesystem;

// The old folder is saved first so the destructor can return to it; mkdtemp rewrites the XXXXXX
// inside tmpl's own buffer, which then holds the created name.
ScratchDir::ScratchDir() {
  previous_ = fs::current_path().string();
  std::string tmpl = (fs::temp_directory_path() / "kelmo-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  // Files made read-only by a test must not stop the clean-up.
  for (auto& e : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

void write_file(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

// For content a, LF, b, LF the result is {a, b}, with no empty record after the last LF; two LFs
// in a row give an empty record; empty content gives no records.
std::vector<std::string> records(const std::string& content) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t nl = content.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(content.substr(start));
      break;
    }
    out.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

namespace {

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so that a closed writer is still read; the read then
      // returns 0 or an error, which closes that side and lowers open_count.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

int decode(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child killed by signal 9 gives 137; any other state gives -1.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

ChildResult spawn(const std::function<void()>& in_child) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  // Flushing before fork keeps the parent's buffered output from being written a second time by
  // the child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    in_child();
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors in the child; stdio was flushed just
    // before, so the captured output is complete.
    _exit(0);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult r;
  drain(out_pipe[0], err_pipe[0], r.out, r.err);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = decode(ws);
  return r;
}

}  // namespace

ChildResult run_child(const std::function<void()>& body) {
  return spawn([&] {
    try {
      body();
    } catch (...) {
      // An exception escaping body ends the child with status 250.
      _exit(250);
    }
  });
}

ChildResult run_program(const std::string& path, const std::vector<std::string>& args,
                        const std::string& cwd, const std::vector<std::string>& env) {
  return spawn([&] {
    // Child failures are told apart by status: 251 when chdir fails, 252 when execv returns;
    // standard input comes from /dev/null.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(251);
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(252);
  });
}

std::string bin_dir() {
  if (const char* b = std::getenv("KELMO_BIN")) return b;
  char self[PATH_MAX];
  // readlink does not end the name with a NUL, so one byte is kept back for it; the result is the
  // parent of the test binary's folder, plus bin.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    return (fs::path(self).parent_path().parent_path() / "bin").string();
  }
  return "build/bin";
}

std::string source_dir() { return KELMO_SOURCE_DIR; }

Shown shown(const std::string& text) {
  std::string mantissa = text;
  std::string exponent;
  const std::size_t e = text.find('E');
  const std::size_t sign = text.find_first_of("+-", 1);
  if (e != std::string::npos) {
    mantissa = text.substr(0, e);
    exponent = text.substr(e + 1);
  } else if (sign != std::string::npos) {
    mantissa = text.substr(0, sign);
    exponent = text.substr(sign);
  }
  const int x = exponent.empty() ? 0 : std::atoi(exponent.c_str());
  const std::size_t point = mantissa.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  Shown s;
  s.value = std::strtod((mantissa + "E" + std::to_string(x)).c_str(), nullptr);
  s.half_unit = s.value == 0.0 && !exponent.empty() ? 0.0 : 0.5 * std::pow(10.0, x - decimals);
  return s;
}

std::vector<std::vector<Shown>> shown_rows(const std::string& path, std::size_t per_row) {
  std::vector<std::vector<Shown>> rows;
  std::vector<Shown> row;
  for (std::string rec : records(read_file(path))) {
    if (!rec.empty() && rec.back() == '\r') rec.pop_back();
    // With per_row 0 each non-blank record is a row of its own; otherwise values collect across
    // records until exactly per_row are held, and the values of an unfinished last row are not
    // returned.
    if (per_row == 0) row.clear();
    std::size_t b = 0;
    while ((b = rec.find_first_not_of(' ', b)) != std::string::npos) {
      const std::size_t end = rec.find(' ', b);
      row.push_back(shown(rec.substr(b, end - b)));
      b = end;
    }
    if (!row.empty() && (per_row == 0 || row.size() == per_row)) {
      rows.push_back(std::move(row));
      row.clear();
    }
  }
  return rows;
}

}  // namespace kelmo::test

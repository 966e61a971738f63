// A preloaded library (LD_PRELOAD) that makes the writes or the close of
// one file fail, as a full disk or a failing file server would:
//
//   KELMO_FAULT_FILE   a pattern (fnmatch) for the file's absolute path,
//                      e.g. "*/results/K-COND"
//   KELMO_FAULT_AT     with a byte offset: write() of the file stores the
//                      bytes before that offset and then fails with ENOSPC,
//                      so the file ends cut where the disk ran full
//   KELMO_FAULT_CLOSE  set (to anything): close() of the file closes it and
//                      then reports EIO
//   KELMO_FAULT_KILL   set (to anything), with KELMO_FAULT_AT: in place of
//                      the ENOSPC, the process stores the bytes before the
//                      offset and is then killed by SIGKILL, as by the
//                      out-of-memory killer or a user's kill -9
//
// Every other file, and every file of a process whose environment does not
// name one, is written and closed as usual. The path is looked up at each
// call (/proc/self/fd), so a descriptor reused for another file is judged
// by that file.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using write_fn = ssize_t (*)(int, const void*, size_t);
using close_fn = int (*)(int);

// Whether descriptor fd is open on a file that the pattern names.
bool faulty(int fd) {
  const char* pattern = std::getenv("KELMO_FAULT_FILE");
  if (pattern == nullptr || *pattern == '\0') return false;
  char link[64];
  char path[4096];
  const int saved = errno;
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  errno = saved;
  if (n <= 0) return false;
  path[n] = '\0';
  return ::fnmatch(pattern, path, 0) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  static const auto real = reinterpret_cast<write_fn>(::dlsym(RTLD_NEXT, "write"));
  const char* at = std::getenv("KELMO_FAULT_AT");
  if (at != nullptr && count > 0 && faulty(fd)) {
    const off_t limit = static_cast<off_t>(std::strtoll(at, nullptr, 10));
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here >= 0 && here + static_cast<off_t>(count) > limit) {
      if (std::getenv("KELMO_FAULT_KILL") != nullptr) {
        if (here < limit) real(fd, buf, static_cast<size_t>(limit - here));
        ::raise(SIGKILL);
      }
      if (here >= limit) {
        errno = ENOSPC;
        return -1;
      }
      // What still fits is written; the next write meets the full disk.
      count = static_cast<size_t>(limit - here);
    }
  }
  return real(fd, buf, count);
}

extern "C" int close(int fd) {
  static const auto real = reinterpret_cast<close_fn>(::dlsym(RTLD_NEXT, "close"));
  const bool fail = std::getenv("KELMO_FAULT_CLOSE") != nullptr && faulty(fd);
  const int rc = real(fd);
  if (fail && rc == 0) {
    errno = EIO;
    return -1;
  }
  return rc;
}

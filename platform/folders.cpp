// Folders held for a run: an exclusive advisory lock on a descriptor of the
// folder, and the holder's process id from the system's lock table.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform.h"

namespace kelmo::platform {

namespace {

// The process that holds an flock on the file (dev, ino), from /proc/locks,
// whose lines read "1: FLOCK  ADVISORY  WRITE 1234 08:01:131090 0 EOF"
// (major and minor in hexadecimal); -1 when no such entry is found.
long flock_holder(dev_t dev, ino_t ino) noexcept {
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (f == nullptr) return -1;
  long found = -1;
  char line[256];
  while (found < 0 && std::fgets(line, sizeof line, f) != nullptr) {
    char kind[16];
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long inode = 0;
    // Waiting entries read "1: -> FLOCK ..." and so never match.
    if (std::sscanf(line, "%*s %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &inode) != 5) continue;
    if (std::strcmp(kind, "FLOCK") == 0 && maj == major(dev) && min == minor(dev) && inode == ino && pid > 0)
      found = pid;
  }
  std::fclose(f);
  return found;
}

}  // namespace

FolderHold::~FolderHold() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHold::FolderHold(FolderHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_), holder_(other.holder_), error_(other.error_) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = other.state_;
    holder_ = other.holder_;
    error_ = other.error_;
  }
  return *this;
}

FolderHold hold_folder(const char* path, bool current_is_held) {
  FolderHold hold;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // No folder there: nothing to hold, and the run's first open in it
    // reports the missing folder. A folder that is there but cannot be
    // opened for reading (mode 0300) cannot be locked either.
    if (errno != ENOENT && errno != ENOTDIR) {
      hold.state_ = FolderHold::State::unholdable;
      hold.error_ = errno;
    }
    return hold;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    hold.state_ = FolderHold::State::unholdable;
    hold.error_ = errno;
    ::close(fd);
    return hold;
  }
  struct stat current {};
  if (current_is_held && ::stat(".", &current) == 0 && current.st_dev == st.st_dev && current.st_ino == st.st_ino) {
    ::close(fd);
    hold.state_ = FolderHold::State::held;
    return hold;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    hold.state_ = FolderHold::State::in_use;
    hold.holder_ = flock_holder(st.st_dev, st.st_ino);
    return hold;
  }
  if (r != 0 && errno != ENOLCK) {
    hold.state_ = FolderHold::State::unholdable;
    hold.error_ = errno;
    ::close(fd);
    return hold;
  }
  // Held; or, on a file system without such locks (ENOLCK), unheld: the
  // run goes on as it would without the lock.
  hold.fd_ = fd;
  hold.state_ = FolderHold::State::held;
  return hold;
}

}  // namespace kelmo::platform

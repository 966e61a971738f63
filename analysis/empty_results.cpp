// Results emptied as soon as their paths are known: a run that ends before
// it has rewritten a result leaves that result empty, never as an earlier
// run wrote it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "phases.h"
#include "records.h"
#include "thist.h"

namespace kelmo {

namespace {

// The "PATHSOL" record of "XM1", which the condensation only opens.
constexpr int kPathXM1 = 4;

struct FileId {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The file that `name` (outer blanks removed) opens, links followed; not
// known when there is none.
FileId file_id(std::string_view name) {
  const std::string path(trim(name));
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

// Empties the regular file at `name` (outer blanks removed), unless it is
// one of `kept`. Passes over anything else without a word.
void empty_file(std::string_view name, const std::array<FileId, 4>& kept) {
  const std::string path(trim(name));
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  for (const FileId& k : kept)
    if (k.known && k.dev == st.st_dev && k.ino == st.st_ino) return;
  // Not through a link, and not blocking on a FIFO put at the name since
  // the look above; the file must still be the one looked at.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev &&
      opened.st_ino == st.st_ino)
    (void)::ftruncate(fd, 0);
  ::close(fd);
}

}  // namespace

void empty_results(const RunState& rs, std::span<const int> records) {
  const std::array<FileId, 4> kept = {file_id(rs.solpath(kPathXM1)), file_id(rs.solpath(kPathGroundRecord)),
                                      file_id(rs.solpath(kPathDampingParameters)),
                                      file_id(solname(rs.SOLDIR, "CMATRIX"))};
  for (int k : records)
    if (k >= 1 && k <= static_cast<int>(rs.SOLPATH.size())) empty_file(rs.solpath(k), kept);
}

}  // namespace kelmo

// Helpers shared by the test suites: scratch folders, whole-file reads, and
// running code or programs as child processes to observe exit statuses and
// the failure reports on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kelmo::test {

// A fresh empty folder that becomes the current folder for the lifetime of
// the object; the previous current folder is restored and the folder removed
// at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// The whole content of a file ("" when missing) / whether it exists.
std::string read_file(const std::string& name);
bool file_exists(const std::string& name);
void write_file(const std::string& name, const std::string& content);
// The records of a file split at LF (a CR before the LF is kept).
std::vector<std::string> records(const std::string& content);

struct ChildResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs `body` in a forked child (stdout and stderr captured); a body that
// returns ends the child with status 0.
ChildResult run_child(const std::function<void()>& body);

// Runs a program with arguments in folder `cwd` (current folder when empty),
// the environment changed by `env` entries "NAME=value" (set) or "NAME"
// (unset).
ChildResult run_program(const std::string& path, const std::vector<std::string>& args,
                        const std::string& cwd = "", const std::vector<std::string>& env = {});

// A value as a result file shows it, with half a unit of its last digit:
// the most by which it may differ from the value it was rounded from. Takes
// the fixed forms (E: 0.dddE+xx, or 0.ddd-xxx with a three-digit exponent;
// F) and list-written values. An E form of zero is an exact zero.
struct Shown {
  double value = 0.0;
  double half_unit = 0.0;
};
Shown shown(const std::string& text);

// The rows of a result file, one record each, values separated by blanks,
// CR LF line ends; blank records are passed over. With per_row > 0 the
// values of consecutive records are gathered into rows of that many (a
// list-written row spans records).
std::vector<std::vector<Shown>> shown_rows(const std::string& path, std::size_t per_row = 0);

// Folder of the built programs (build/bin), from KELMO_BIN or next to the test binary.
std::string bin_dir();
// Root of the source tree.
std::string source_dir();

}  // namespace kelmo::test

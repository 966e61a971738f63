// The platform layer: the command processor, file-name services, the
// floating-point control and the end of the process that the programs
// expect of their host.
#pragma once

#include <cfenv>
#include <string>
#include <string_view>

namespace kelmo::platform {

// Runs a command text such as "qel.exe " and waits for it without limit;
// returns its exit status, or 128 plus the signal number when a signal ended
// it. The callers treat any status but 0 as a failure of the program.
// When COMSPEC is set, it is started with "/c" and the command text. When it
// is unset, or cannot be started (missing, no access), the layer acts as the
// command processor itself: the first word names the program, looked for in
// the current folder and then along PATH, case-insensitively, where a name
// ending in ".exe" also matches the file without it and a name without an
// extension also matches name.exe; the rest of the text becomes its
// arguments. It runs in the same folder, environment and standard handles.
// When nothing is found, standard error gets the line "command not found:
// NAME", then the names tried, each folder searched and how to make the
// program found, and the status is 127. When COMSPEC names a Unix shell
// (by its name or through a symbolic link), which takes "/c" as a script
// name and so never runs the command, and it ends with a non-zero status,
// two lines after its own output say so and suggest unsetting COMSPEC.
int run_command(std::string_view command_text);

// Deletes every file in the current folder whose name matches `name`
// (case-insensitively), passing over read-only files and folders. Returns
// the number deleted.
int delete_matching(std::string_view name);

// A path split into its parts; nothing is cut.
struct PathParts {
  std::string drive;  // "X:" when the path begins with a drive letter, else empty
  std::string dir;    // folder with its trailing separator, possibly empty
  std::string name;   // file name without extension
  std::string ext;    // extension with its leading point, possibly empty
};
PathParts split_path(std::string_view path);

// Removes every entry of the current folder whose whole name matches
// `pattern` exactly ('*' stands for any run of characters), hidden names
// included, when it is a regular file or a symbolic link: a link is removed
// itself, never followed, and folders are passed over. An entry that cannot
// be removed stays without a report. Returns the number removed.
int remove_left_files(std::string_view pattern);
// Removes `path` when it is a regular file or a symbolic link (the link
// itself); anything else, or nothing, stays. Whether it was removed.
bool remove_left_file(const char* path);

// ---- Folders held for a run ---------------------------------------------------
// A run holds its folders with an advisory lock (flock, exclusive, not
// waiting) on a descriptor of the folder itself: no file is made, and the
// system releases the lock when the process ends, however it ends. The
// descriptor is closed in the programs the run starts, so they hold nothing.
class FolderHold {
 public:
  enum class State {
    held,     // held by this object, or the current folder (see hold_folder)
    missing,  // the folder cannot be opened: nothing is held
    in_use,   // held by another process (or another hold of this one)
  };
  FolderHold() = default;
  ~FolderHold();
  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&& other) noexcept;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

  State state() const noexcept { return state_; }
  // The process id of the holder when the folder is in use and the id can
  // be found in the system's lock table (/proc/locks); -1 otherwise.
  long holder() const noexcept { return holder_; }

 private:
  friend FolderHold hold_folder(const char* path, bool current_is_held);
  int fd_ = -1;
  State state_ = State::missing;
  long holder_ = -1;
};
// Holds the folder `path` ("." for the current folder). With
// `current_is_held`, a path that names the current folder itself (same
// device and inode) is reported held without a second lock: the caller
// holds the current folder already. A file system that offers no such lock
// lets the run go on unheld (state held, nothing locked).
FolderHold hold_folder(const char* path, bool current_is_held = false);

// ---- Process start ---------------------------------------------------------
// The programs take no command-line arguments: they run in the current
// folder, the working folder. Given any argument (argc > 1), writes the one
// line "usage: <program> (no arguments: it runs in the current folder, the
// working folder)" on standard error and ends the process with status 2, so
// that a call such as "kelmo3 --help" neither starts a run nor leaves a file
// behind. Called first thing in main, before any file is touched.
void refuse_arguments(int argc, std::string_view program);

// Ignores the signal that a write past the file-size limit raises, so that
// the write fails with EFBIG ("File too large") and the program reports it
// like any other write error instead of being killed without a word.
void ignore_file_size_signal() noexcept;

// ---- Ending the process ---------------------------------------------------
// Writes `text` on standard error, then ends the process with `status`.
// Status 0 is the normal end: the process leaves through exit(), so exit
// handlers run. Any other status ends it at once: open files are neither
// flushed nor closed, so output still held in their buffers is lost. Every
// failure report of the programs and the end-of-run lines leave through here.
[[noreturn]] void end_process(int status, std::string_view text);

// ---- Floating-point control -------------------------------------------------
enum FpFlag : unsigned {
  fp_invalid = 1u << 0,
  fp_denorm = 1u << 1,
  fp_divide_by_zero = 1u << 2,
  fp_overflow = 1u << 3,
  fp_underflow = 1u << 4,
  fp_inexact = 1u << 5,
};
// Flush denormal inputs and results to zero; clear the sticky flags.
void fp_flush_denormals() noexcept;
// The sticky exception flags raised so far, as FpFlag bits.
unsigned fp_raised_flags() noexcept;

// The exception flags a thread raised, as handed back to another thread.
struct FpRaised {
  int standard = 0;  // FE_* flags raised
  std::fexcept_t saved{};
  bool denormal = false;  // the denormal-operand flag
};

// The floating-point state handed between threads: worker threads compute
// under the control of the thread that made this object (denormals flushed
// and read as zero), and the flags they raise are raised in that thread
// afterwards, as if it had done their work itself.
class FpHandoff {
 public:
  // Captures the calling thread's control.
  FpHandoff() noexcept;
  // Worker side: the captured control, with no flag raised yet.
  void enter() const noexcept;
  // Worker side: the flags raised since enter().
  static FpRaised raised() noexcept;
  // Owner side: raises what a worker raised (no trap is enabled in a run).
  static void merge(const FpRaised& r) noexcept;

 private:
  std::fenv_t env_;
};

}  // namespace kelmo::platform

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
// arguments. It runs in the same folder, environment and standard handles,
// with KELMO_CALLER added, and ends when the caller ends first (see
// "Programs started by a run" below).
// When nothing is found, standard error gets the line "command not found:
// NAME", then the names tried, each folder searched and how to make the
// program found, and the status is 127. When COMSPEC names a Unix shell
// (by its name or through a symbolic link), which takes "/c" as a script
// name and so never runs the command, and it ends with a non-zero status,
// two lines after its own output say so and suggest unsetting COMSPEC.
int run_command(std::string_view command_text);

// ---- Programs started by a run ----------------------------------------------
// run_command names the run to the program it starts: the environment
// variable KELMO_CALLER holds the caller's process id and start time
// ("4242 123456", the start in clock ticks since boot as /proc/<pid>/stat
// gives it, 0 when it cannot be read), so that the program can tell whether
// the run that started it is still there, however many command processors
// stand between them. The process that run_command starts itself (the
// program, or the command processor of COMSPEC) is ended with SIGKILL when
// the caller ends first, so that an outside program that knows nothing of
// this does not outlive its run.
inline constexpr const char* kCallerVariable = "KELMO_CALLER";
// The environment entry "KELMO_CALLER=<pid> <start>" that names this
// process to the programs it starts.
std::string caller_entry();
// For a program that a run starts and that publishes files (qel, damping):
// called before it makes its first output file. From then on the end of the
// run no longer ends this process: it finishes its files and checks
// caller_has_ended() before it publishes them, so that it leaves no
// half-written temporary behind. Does nothing in a program no run started.
void outlive_caller() noexcept;
// Whether the run named by KELMO_CALLER has ended: its process is gone, is
// a zombie, or its id now names a process started at another time. False
// when no run is named (a program started by hand) or the name is unusable.
bool caller_has_ended() noexcept;
// The process id of the run named by KELMO_CALLER; -1 when none is named.
long caller_process() noexcept;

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
// The descriptor is opened for reading: Linux offers no lock on a folder
// that the process may not read (flock and fcntl locks both refuse the
// descriptor that is all such a folder gives), so a folder of mode 0300
// cannot be held, and the caller refuses the run.
class FolderHold {
 public:
  enum class State {
    held,        // held by this object, or the current folder (see hold_folder)
    missing,     // no folder at the path (ENOENT, ENOTDIR): nothing is held
    in_use,      // held by another process (or another hold of this one)
    unholdable,  // there, but not to be held (no read permission, ...): see error()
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
  // Why a folder that is there cannot be held (an errno value, EACCES for a
  // folder without read permission); 0 in the other states.
  int error() const noexcept { return error_; }

 private:
  friend FolderHold hold_folder(const char* path, bool current_is_held);
  int fd_ = -1;
  State state_ = State::missing;
  long holder_ = -1;
  int error_ = 0;
};
// Holds the folder `path` ("." for the current folder). With
// `current_is_held`, a path that names the current folder itself (same
// device and inode) is reported held without a second lock: the caller
// holds the current folder already. A file system that offers no such lock
// (ENOLCK) lets the run go on unheld (state held, nothing locked); any other
// reason that keeps the folder from being held is state unholdable.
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

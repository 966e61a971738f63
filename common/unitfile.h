// Internal to the record layer: the state kept per open unit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace kelmo::detail {

struct UnitFile {
  int no = 0;
  int fd = -1;
  std::string name;  // the name as opened, used in failure reports
  bool console = false;
  bool appending = false;  // opened for appending
  bool readonly = false;
  int denied = 0;          // readonly: why the open for writing failed (errno), the error a write reports
  bool truncated = false;  // the first write has cut the file off
  bool writing = false;    // the last statement wrote (output may be buffered)
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size_at_open = 0;  // bytes the file held when it was opened
  long records = 0;  // records transferred so far
  bool in_record = false;  // a read record is current (failures name it, not the next)
  bool finite_only = false;  // values read must be finite (open_outside_matrix)
  bool replacement = false;  // the temporary file of a pending replacement: synced at close

  // Output buffer: out[0..out_len) waits for write(2), which a file's
  // statements make once a record end leaves kFlushAt bytes or more held.
  static constexpr std::size_t kFlushAt = std::size_t{1} << 18;
  std::unique_ptr<char[]> out;
  std::size_t out_cap = 0;
  std::size_t out_len = 0;

  // Input buffer: in[in_pos..in_end) is read ahead; [rec_b, rec_e) is the
  // current record, valid until the next record is fetched.
  std::unique_ptr<char[]> in;
  std::size_t in_cap = 0;
  std::size_t in_pos = 0;
  std::size_t in_end = 0;
  bool in_eof = false;
  const char* rec_b = nullptr;
  const char* rec_e = nullptr;

  long current_record() const noexcept;
  void reset_for_open(int unit) noexcept;
  void release_after_close() noexcept;
  static constexpr std::size_t kKeptInputBuffer = std::size_t{1} << 20;

  // Room for n more output bytes, for text laid out in place; the caller
  // writes them and adds n to out_len. When they do not fit, what the buffer
  // holds is written out first (and the buffer grows for a longer text).
  char* reserve(std::size_t n, const Unit& u, std::string_view kind) {
    if (n <= out_cap - out_len) [[likely]]
      return out.get() + out_len;
    return reserve_slow(n, u, kind) + out_len;
  }
  char* reserve_slow(std::size_t n, const Unit& u, std::string_view kind);
  // Appends n bytes of text to the output, flushing first as reserve() does.
  void append(const char* text, std::size_t n, const Unit& u, std::string_view kind) {
    char* p = reserve(n, u, kind);
    // An empty text may come with no storage at all.
    if (n != 0) std::memcpy(p, text, n);
    out_len += n;
  }
  void append(std::string_view text, const Unit& u, std::string_view kind) {
    append(text.data(), text.size(), u, kind);
  }
  void begin_write(const Unit& u, std::string_view kind);
  void end_record(const Unit& u, std::string_view kind);
  void end_statement(const Unit& u, std::string_view kind);
  void flush(const Unit& u, std::string_view kind);
  int flush_out() noexcept;  // returns an errno, 0 on success

  // Fetches the next input record; false at end of file.
  bool next_record(const Unit& u, std::string_view kind);
  void refill(const Unit& u, std::string_view kind);
};

// A result being written under a temporary name, to be renamed over its
// own name at the end of a run that succeeded.
struct Replacement {
  std::string name;  // the result's name
  std::string temp;  // the temporary file beside it
  Unit unit;         // the statement that opened it, named by a failed rename
};

class UnitTable {
 public:
  UnitFile* find(int no) noexcept;
  UnitFile& install(int no);
  void remove(int no) noexcept;
  // Whether an open unit other than the console is connected to the file.
  bool connected(dev_t dev, ino_t ino) const noexcept;
  int size() const noexcept { return static_cast<int>(slots_.size()); }
  void flush_console() noexcept;

  // The temporary file `temp` that replaces `name`, pending from now on
  // (one per name: a second open of the same result writes the temporary
  // of the first).
  const std::string& add_replacement(std::string name, std::string_view temp, const Unit& u);
  // Renames every pending temporary over its result, in the order they were
  // opened; a rename that fails ends the run with the host-error report.
  void commit_replacements();
  // Removes every pending temporary (a failed run); allocates nothing.
  void drop_replacements() noexcept;

 private:
  std::vector<std::unique_ptr<UnitFile>> slots_;
  std::vector<Replacement> replacements_;
};

UnitTable& units();
// The open unit u (unit 6 and units never opened are connected on first use).
UnitFile& unit_for(const Unit& u);

[[noreturn]] void io_failure_named(int code, std::string_view kind, const Unit& u, std::string_view name);
[[noreturn]] void host_failure_named(int err, std::string_view kind, const Unit& u, std::string_view name,
                                     bool opening);

}  // namespace kelmo::detail

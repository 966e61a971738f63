// The record layer: units, buffered sequential files, `ldwrite`, `ldread`,
// `rdpath`, whole-record writes and the failure reports.
//
// Files end their records with CR LF; standard output (unit 6) with LF.
// Input records end at LF or CR LF; a CR not followed by LF is an ordinary
// character, and a last line without LF is a record when it is not empty.

#include "records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "allocation.h"
#include "numfmt.h"
#include "platform.h"
#include "unitfile.h"

namespace kelmo {

std::string_view trim(std::string_view s) noexcept {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

namespace detail {

// ---- The unit table ------------------------------------------------------
// The process's open units, indexed by unit number. The record layer is the
// process's I/O runtime: one table for the whole run.
UnitTable& units() {
  static UnitTable table;
  return table;
}

UnitFile* UnitTable::find(int no) noexcept {
  if (no < 0 || static_cast<std::size_t>(no) >= slots_.size()) return nullptr;
  UnitFile* f = slots_[static_cast<std::size_t>(no)].get();
  return f != nullptr && f->fd >= 0 ? f : nullptr;
}

// A closed unit keeps its object and buffers, so that opening the same unit
// again (the progress log is opened and closed for every entry) allocates
// nothing.
UnitFile& UnitTable::install(int no) {
  if (no < 0) no = 0;
  const auto index = static_cast<std::size_t>(no);
  if (index >= slots_.size())
    allocate_or_report(bytes_of(index + 1, sizeof(slots_[0])), [&] { slots_.resize(index + 1); });
  auto& slot = slots_[index];
  if (!slot) slot = allocate_or_report(sizeof(UnitFile), [] { return std::make_unique<UnitFile>(); });
  slot->reset_for_open(no);
  return *slot;
}

bool UnitTable::connected(dev_t dev, ino_t ino) const noexcept {
  for (const auto& f : slots_)
    if (f && f->fd >= 0 && !f->console && f->dev == dev && f->ino == ino) return true;
  return false;
}

void UnitTable::remove(int no) noexcept {
  if (no < 0 || static_cast<std::size_t>(no) >= slots_.size()) return;
  if (UnitFile* f = slots_[static_cast<std::size_t>(no)].get()) f->release_after_close();
}

const std::string& UnitTable::add_replacement(std::string name, std::string_view temp, const Unit& u) {
  for (Replacement& r : replacements_) {
    if (r.name == name) {
      r.unit = u;
      return r.temp;
    }
  }
  allocate_or_report(bytes_of(name.size() + temp.size(), 1) + sizeof(Replacement), [&] {
    replacements_.push_back(Replacement{std::move(name), std::string(temp), u});
  });
  return replacements_.back().temp;
}

void UnitTable::drop_replacements() noexcept {
  for (const Replacement& r : replacements_) (void)::unlink(r.temp.c_str());
  replacements_.clear();
}

void UnitFile::reset_for_open(int unit) noexcept {
  no = unit;
  fd = -1;
  console = appending = readonly = truncated = writing = false;
  denied = 0;
  dev = 0;
  ino = 0;
  size_at_open = 0;
  records = 0;
  in_record = false;
  finite_only = replacement = false;
  out_len = 0;
  in_pos = in_end = 0;
  in_eof = false;
  rec_b = rec_e = nullptr;
}

void UnitFile::release_after_close() noexcept {
  fd = -1;
  // A read buffer that grew for long records is not kept.
  if (in_cap > kKeptInputBuffer) {
    in.reset();
    in_cap = 0;
  }
}

// ---- Failure reports -----------------------------------------------------

namespace {

// A report assembled without allocating: it may be memory that ran out.
// The names and messages it shows are far shorter than its room; text past
// the room would be dropped.
class Report {
 public:
  Report& operator<<(std::string_view t) noexcept {
    const std::size_t n = std::min(t.size(), text_.size() - len_);
    if (n != 0) std::memcpy(text_.data() + len_, t.data(), n);
    len_ += n;
    return *this;
  }
  Report& operator<<(long v) noexcept {
    char b[24];
    const int n = std::snprintf(b, sizeof b, "%ld", v);
    return *this << std::string_view(b, static_cast<std::size_t>(n));
  }
  std::string_view text() const noexcept { return {text_.data(), len_}; }

 private:
  std::array<char, 16384> text_;
  std::size_t len_ = 0;
};

constexpr std::string_view kEol = "\r\n";

// The source name shown for a statement: its folder and file name.
std::string_view source_name(const char* file) {
  std::string_view f(file);
  std::size_t last = f.rfind('/');
  if (last == std::string_view::npos || last == 0) return f;
  std::size_t prev = f.rfind('/', last - 1);
  return prev == std::string_view::npos ? f : f.substr(prev + 1);
}

// The file is named as it is opened: without the blanks around a name
// that comes from a fixed-length path field.
void file_and_source_lines(Report& r, const Unit& u, const UnitFile* f, std::string_view given_name) {
  if (f != nullptr) {
    r << " File name = " << f->name << "    formatted, " << "sequential access  " << " record = "
      << f->current_record() << kEol;
  } else {
    r << " File name = " << trim(given_name) << kEol;
  }
  r << " In source file " << source_name(u.at.file_name()) << "," << " at line number "
    << static_cast<long>(u.at.line()) << kEol;
}

// After a report of a file that could not be opened because something on
// its path is missing: when that is the file's folder, one more line says
// so, " The folder <folder> does not exist." (or " <folder> is not a
// folder." when a file stands there).
void missing_folder_line(Report& r, std::string_view name) {
  const std::size_t last = name.find_last_of('/');
  if (last == std::string_view::npos) return;  // the working folder
  std::string_view folder = name.substr(0, last);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return;  // the root folder
  std::array<char, 4096> path;
  if (folder.size() >= path.size()) return;
  std::memcpy(path.data(), folder.data(), folder.size());
  path[folder.size()] = '\0';
  struct stat st {};
  if (::stat(path.data(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) r << " " << folder << " is not a folder." << kEol;
  } else if (errno == ENOENT || errno == ENOTDIR) {
    r << " The folder " << folder << " does not exist." << kEol;
  }
}

// Every report of the record layer and of allocation ends the run here.
// A failed run replaces no result: the temporaries of pending replacements
// are removed, and the earlier files stay as they were.
[[noreturn]] void end_with_report(std::string_view text) {
  // Standard output may hold console lines of this run: they come first.
  units().flush_console();
  units().drop_replacements();
  platform::end_process(127, text);
}

std::string_view message_of(int code) {
  switch (code) {
    case kErrAlreadyConnected: return "file is already connected to another unit";
    case kErrInvalidName: return "invalid file name";
    case kErrEndOfFile: return "attempt to read past end of file";
    case kErrLexical: return "lexical error-- unknown token type";
    case kErrConversion: return "error on data conversion";
    default: return "i/o error";
  }
}

}  // namespace

[[noreturn]] void io_failure_named(int code, std::string_view kind, const Unit& u, std::string_view name) {
  Report r;
  r << "FIO-F-" << static_cast<long>(code) << "/" << kind << "/unit=" << static_cast<long>(u.no) << "/"
    << message_of(code) << "." << kEol;
  file_and_source_lines(r, u, units().find(u.no), name);
  end_with_report(r.text());
}

[[noreturn]] void host_failure_named(int err, std::string_view kind, const Unit& u, std::string_view name,
                                     bool opening) {
  Report r;
  r << "FIO/stdio: " << std::strerror(err) << kEol;
  r << "FIO-F-/" << kind << "/unit=" << static_cast<long>(u.no) << "/"
    << "error code returned by host stdio - " << static_cast<long>(err) << "." << kEol;
  file_and_source_lines(r, u, opening ? nullptr : units().find(u.no), name);
  if (opening && (err == ENOENT || err == ENOTDIR)) missing_folder_line(r, trim(name));
  end_with_report(r.text());
}

// ---- Buffered files --------------------------------------------------------

namespace {
constexpr std::size_t kOutFlushAt = UnitFile::kFlushAt;  // bytes held before a write(2)
constexpr std::size_t kInChunk = 1 << 18;     // bytes asked of one read(2)

void write_all(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}
}  // namespace

long UnitFile::current_record() const noexcept { return in_record ? records : records + 1; }

int UnitFile::flush_out() noexcept {
  int err = 0;
  if (out_len > 0) {
    write_all(fd, out.get(), out_len, err);
    out_len = 0;
  }
  return err;
}

void UnitFile::flush(const Unit& u, std::string_view kind) {
  if (int err = flush_out(); err != 0) host_failure_named(err, kind, u, name, false);
}

char* UnitFile::reserve_slow(std::size_t n, const Unit& u, std::string_view kind) {
  flush(u, kind);
  if (n > out_cap) {
    std::size_t cap = std::max(n, kOutFlushAt);
    out.reset();
    out = buffer_or_report<char>(cap);
    out_cap = cap;
  }
  return out.get();
}

void UnitFile::begin_write(const Unit& u, std::string_view kind) {
  if (writing) return;
  // A file opened for reading only because it may not be written: the
  // write fails with the reason the open for writing was refused.
  if (readonly) host_failure_named(denied != 0 ? denied : EBADF, kind, u, name, false);
  // Switching from reading to writing: the file position goes back to the
  // end of the last record read, and the read-ahead is dropped.
  if (in_end > in_pos) {
    off_t back = static_cast<off_t>(in_end - in_pos);
    if (::lseek(fd, -back, SEEK_CUR) < 0) host_failure_named(errno, kind, u, name, false);
  }
  in_pos = in_end = 0;
  in_eof = false;
  in_record = false;
  // The first write after an open without append cuts the file off at the
  // current position, so what was there before does not survive behind it.
  // A file that holds nothing behind the position needs no cut (and a cut
  // of a new empty file would only make its close wait for the disk).
  if (!truncated && !appending && !console) {
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0) host_failure_named(errno, kind, u, name, false);
    if (here < size_at_open && ::ftruncate(fd, here) != 0) host_failure_named(errno, kind, u, name, false);
    truncated = true;
  }
  if (!out) {
    const std::size_t cap = console ? 4096 : kOutFlushAt;
    out = buffer_or_report<char>(cap);
    out_cap = cap;
  }
  writing = true;
}

void UnitFile::end_record(const Unit& u, std::string_view kind) {
  if (console)
    append("\n", 1, u, kind);
  else
    append("\r\n", 2, u, kind);
  ++records;
  if (out_len >= kOutFlushAt) flush(u, kind);
}

void UnitFile::end_statement(const Unit& u, std::string_view kind) {
  // Console lines reach the screen statement by statement, so that they keep
  // their order with the lines of programs this one starts.
  if (console) flush(u, kind);
}

bool UnitFile::next_record(const Unit& u, std::string_view kind) {
  if (writing) {
    flush(u, kind);
    writing = false;
  }
  for (;;) {
    const char* base = in.get();
    if (in_pos < in_end) {
      const char* start = base + in_pos;
      const void* nl = std::memchr(start, '\n', in_end - in_pos);
      if (nl != nullptr) {
        const char* e = static_cast<const char*>(nl);
        in_pos = static_cast<std::size_t>(e - base) + 1;
        if (e > start && e[-1] == '\r') --e;
        rec_b = start;
        rec_e = e;
        ++records;
        in_record = true;
        return true;
      }
      if (in_eof) {
        // A last line without a line end is a record.
        rec_b = start;
        rec_e = base + in_end;
        in_pos = in_end;
        ++records;
        in_record = true;
        return true;
      }
    } else if (in_eof) {
      in_record = false;
      return false;
    }
    refill(u, kind);
  }
}

void UnitFile::refill(const Unit& u, std::string_view kind) {
  // Keep the incomplete record at the front and read behind it; grow the
  // buffer when a single record fills it.
  std::size_t keep = in_end - in_pos;
  if (!in) {
    in = buffer_or_report<char>(kInChunk);
    in_cap = kInChunk;
  } else if (keep > 0 && in_pos > 0) {
    std::memmove(in.get(), in.get() + in_pos, keep);
  }
  in_pos = 0;
  in_end = keep;
  if (in_cap - in_end < kInChunk / 2) {
    std::size_t cap = in_cap * 2;
    auto bigger = buffer_or_report<char>(cap);
    std::memcpy(bigger.get(), in.get(), in_end);
    in = std::move(bigger);
    in_cap = cap;
  }
  for (;;) {
    ssize_t n = ::read(fd, in.get() + in_end, in_cap - in_end);
    if (n < 0) {
      if (errno == EINTR) continue;
      host_failure_named(errno, kind, u, name, false);
    }
    if (n == 0) in_eof = true;
    in_end += static_cast<std::size_t>(n);
    return;
  }
}

void UnitTable::flush_console() noexcept {
  if (UnitFile* c = find(CONSOLE); c != nullptr) (void)c->flush_out();
}

UnitFile& unit_for(const Unit& u) {
  if (UnitFile* f = units().find(u.no)) return *f;
  if (u.no == CONSOLE) {
    UnitFile& c = units().install(CONSOLE);
    c.fd = 1;
    c.console = true;
    c.name = "stdout";
    return c;
  }
  // A unit used before any open is connected to "fort.<unit>".
  char name[24];
  const int n = std::snprintf(name, sizeof name, "fort.%d", u.no);
  open_unit(u, std::string_view(name, static_cast<std::size_t>(n)), false);
  return *units().find(u.no);
}

}  // namespace detail

using detail::UnitFile;
using detail::units;

// ---- Opening and closing -----------------------------------------------------

namespace {

enum class OpenMode {
  keep,     // an existing file as it is; the first write cuts it off
  append,   // writes go to the end
  emptied,  // emptied at once
  created,  // made new here: fails when anything stands at the name
};

UnitFile& open_file(Unit u, std::string_view given, OpenMode mode) {
  constexpr std::string_view kind = "OPEN";
  const bool append = mode == OpenMode::append;
  const bool emptied = mode == OpenMode::emptied;
  std::string_view name = trim(given);
  if (name.empty()) detail::io_failure_named(kErrInvalidName, kind, u, given);
  std::string path = allocate_or_report(name.size() + 1, [name] { return std::string(name); });

  // Open first (creating a missing file), then identify the file: a file
  // connected to another unit already existed, so the creation cannot have
  // made it.
  const bool created = mode == OpenMode::created;
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0) | (created ? O_EXCL | O_NOFOLLOW : 0);
  int denied = 0;
  int fd = ::open(path.c_str(), flags, 0666);
  // A file that cannot be written is opened for reading, and a write to it
  // fails later with the reason; one that is to be emptied or made must be
  // writable now.
  if (fd < 0 && !emptied && !created && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    denied = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) errno = denied;
  }
  const bool readonly = denied != 0;
  if (fd < 0) detail::host_failure_named(errno, kind, u, given, true);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    detail::host_failure_named(err, kind, u, given, true);
  }
  auto same_file = [&](const UnitFile* f) {
    return f != nullptr && !f->console && f->dev == st.st_dev && f->ino == st.st_ino;
  };
  bool own_output_flushed = false;  // the size seen above may be out of date
  if (UnitFile* own = units().find(u.no)) {
    if (same_file(own)) {
      if (!emptied) {
        // Opening a unit again on its own file keeps the connection.
        ::close(fd);
        own->appending = append;
        return *own;
      }
      own_output_flushed = true;
    }
    close_unit(u);
  }
  if (units().connected(st.st_dev, st.st_ino)) {
    ::close(fd);
    detail::io_failure_named(kErrAlreadyConnected, kind, u, given);
  }
  if (emptied && (st.st_size > 0 || own_output_flushed) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    detail::host_failure_named(err, kind, u, given, true);
  }

  UnitFile& f = units().install(u.no);
  f.fd = fd;
  f.name = std::move(path);
  f.appending = append;
  f.readonly = readonly;
  f.denied = denied;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size_at_open = emptied ? 0 : st.st_size;
  return f;
}

}  // namespace

void open_unit(Unit u, std::string_view given, bool append) {
  open_file(u, given, append ? OpenMode::append : OpenMode::keep);
}

void open_emptied(Unit u, std::string_view given) { open_file(u, given, OpenMode::emptied); }

// The temporary is the name followed by kReplacementSuffix; the name is
// checked where the temporary is opened.
void open_replacement(Unit u, std::string_view given) {
  const std::string_view name = trim(given);
  const std::string temp =
      allocate_or_report(name.size() + kReplacementSuffix.size(), [name] {
        std::string t(name);
        t += kReplacementSuffix;
        return t;
      });
  open_replacement(u, given, temp);
}

void open_replacement(Unit u, std::string_view given, std::string_view temp_name) {
  const std::string_view name = trim(given);
  if (name.empty()) detail::io_failure_named(kErrInvalidName, "OPEN", u, given);
  // Pending before the open: whatever the open leaves is removed by a failure.
  const std::string& temp = units().add_replacement(std::string(name), temp_name, u);
  // Whatever stands at the temporary name is removed first, a link itself
  // and never its target (a folder there fails here); the temporary is then
  // made new, so the matrix is never written through a link into another
  // file.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) detail::host_failure_named(errno, "OPEN", u, temp, true);
  open_file(u, temp, OpenMode::created).replacement = true;
}

void open_outside_matrix(Unit u, std::string_view given) {
  open_file(u, given, OpenMode::keep).finite_only = true;
}

void close_unit(Unit u) {
  constexpr std::string_view kind = "CLOSE";
  UnitFile* f = units().find(u.no);
  if (f == nullptr) return;
  f->flush(u, kind);
  if (f->console) return;
  // The temporary of a replacement is on disk before it can take the
  // result's name.
  if (f->replacement && ::fsync(f->fd) != 0) detail::host_failure_named(errno, kind, u, f->name, false);
  // A close can report a write that the system held back (a quota, a full
  // disk behind a network file system): the file is then not complete. The
  // descriptor is released either way, also after EINTR.
  if (::close(f->fd) != 0 && errno != EINTR) detail::host_failure_named(errno, kind, u, f->name, false);
  units().remove(u.no);
}

void close_all_units() {
  detail::UnitTable& table = units();
  for (int no = 0; no < table.size(); ++no)
    if (table.find(no) != nullptr) close_unit(Unit(no));
  table.commit_replacements();
}

void detail::UnitTable::commit_replacements() {
  for (const Replacement& r : replacements_)
    if (std::rename(r.temp.c_str(), r.name.c_str()) != 0)
      host_failure_named(errno, "CLOSE", r.unit, r.name, true);
  replacements_.clear();
}

bool unit_is_open(int no) noexcept { return no == CONSOLE || units().find(no) != nullptr; }

[[noreturn]] void io_failure(int code, std::string_view kind, const Unit& u) {
  detail::io_failure_named(code, kind, u, "");
}

[[noreturn]] void host_failure(int err, std::string_view kind, const Unit& u) {
  detail::host_failure_named(err, kind, u, "", units().find(u.no) == nullptr);
}

[[noreturn]] void input_failure(std::string_view message) {
  detail::Report r;
  r << message;
  if (message.empty() || message.back() != '\n') r << "\n";
  detail::end_with_report(r.text());
}

[[noreturn]] void allocation_failure(unsigned long bytes) {
  // The process number within the run (always 0), then the request.
  char line[96];
  const int n = std::snprintf(line, sizeof line, "0: ALLOCATE: %lu bytes requested; not enough memory\n", bytes);
  detail::end_with_report(std::string_view(line, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// ---- ldwrite -------------------------------------------------------------------
//
// Items are laid out as pieces. A record begins with one blank; a piece that
// would pass column 79 goes to a new record, except that the first piece of
// a record is always written there whatever its length. A separator blank
// precedes every item but the first, except between two texts; a complex
// item is preceded by one more blank.

namespace detail {

namespace {
constexpr std::size_t kRecordColumns = 79;
}

ListWriter::ListWriter(const Unit& u) : file_(&unit_for(u)), unit_(&u) { file_->begin_write(u, kListWrite); }

void ListWriter::piece(const char* text, std::size_t n) {
  const bool new_record = len_ == 0 || len_ + n > kRecordColumns;
  if (new_record) {
    // A record begins with one blank, then its first piece whatever its length.
    if (len_ > 0) file_->end_record(*unit_, kListWrite);
    file_->append(" ", 1, *unit_, kListWrite);
    len_ = 1;
  }
  file_->append(text, n, *unit_, kListWrite);
  len_ += n;
}

void ListWriter::separator(bool text_item, bool complex_item) {
  if (len_ == 0) return;
  if (complex_item) piece(" ", 1);
  if (!(text_item && last_text_)) piece(" ", 1);
}

// A separator blank and an item of n characters that both fit the record
// being assembled: one append instead of two pieces (the same record as
// separator() and piece() would make).
bool ListWriter::append_fitting(const char* with_blank, std::size_t n) {
  if (len_ == 0 || len_ + n > kRecordColumns) return false;
  file_->append(with_blank, n, *unit_, kListWrite);
  len_ += n;
  return true;
}

void ListWriter::item(int v) {
  char buf[13];
  buf[0] = ' ';
  numfmt::edit_i(v, 12, buf + 1);
  if (!append_fitting(buf, sizeof buf)) {
    separator(false, false);
    piece(buf + 1, 12);
  }
  last_text_ = false;
}

void ListWriter::item(double v) {
  char buf[1 + numfmt::kListDoubleWidth];
  buf[0] = ' ';
  numfmt::list_double(v, buf + 1);
  if (!append_fitting(buf, sizeof buf)) {
    separator(false, false);
    piece(buf + 1, numfmt::kListDoubleWidth);
  }
  last_text_ = false;
}

namespace {
// A double's list layout with its blanks removed.
std::size_t compact_double(double v, char* out) {
  char buf[numfmt::kListDoubleWidth];
  numfmt::list_double(v, buf);
  std::size_t n = 0;
  for (char c : buf)
    if (c != ' ') out[n++] = c;
  return n;
}
}  // namespace

void ListWriter::item(std::complex<double> v) {
  separator(false, true);
  char buf[2 * numfmt::kListDoubleWidth + 3];
  std::size_t n = 0;
  buf[n++] = '(';
  n += compact_double(v.real(), buf + n);
  buf[n++] = ',';
  n += compact_double(v.imag(), buf + n);
  buf[n++] = ')';
  piece(buf, n);
  last_text_ = false;
}

void ListWriter::item(std::string_view text) {
  separator(true, false);
  piece(text.data(), text.size());
  last_text_ = true;
}

void ListWriter::finish() {
  if (len_ == 0) file_->append(" ", 1, *unit_, kListWrite);
  file_->end_record(*unit_, kListWrite);
  file_->end_statement(*unit_, kListWrite);
}

// ---- ldread ---------------------------------------------------------------------

namespace {

// Character classes of the reader: bit 1 blank or tab, bit 2 a character
// that ends a token (blank, tab, comma, slash).
constexpr unsigned char kBlank = 1, kEndsToken = 2;
constexpr auto kClass = [] {
  std::array<unsigned char, 256> t{};
  t[static_cast<unsigned char>(' ')] = kBlank | kEndsToken;
  t[static_cast<unsigned char>('\t')] = kBlank | kEndsToken;
  t[static_cast<unsigned char>(',')] = kEndsToken;
  t[static_cast<unsigned char>('/')] = kEndsToken;
  return t;
}();
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return kClass[static_cast<unsigned char>(c)] & kBlank; }
inline bool ends_token(char c) { return kClass[static_cast<unsigned char>(c)] & kEndsToken; }

// The first character at or after p that is not a blank or tab. Runs of
// blanks are long in list-written files (a double takes 25 characters), so
// they are passed over eight at a time.
inline const char* skip_blanks(const char* p, const char* e) {
  constexpr std::uint64_t kEightBlanks = 0x2020202020202020ULL;
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Zero bytes for the blanks; the first other character ends the run
    // (bytes lie in memory order from the lowest).
    const std::uint64_t other = w ^ kEightBlanks;
    if (other != 0) {
      p += std::countr_zero(other) / 8;
      break;
    }
    p += 8;
  }
  while (p < e && is_blank(*p)) ++p;
  return p;
}

// The common case of a value: a number that std::from_chars takes whole, up
// to a separator or the end of the record (p < e). On success v and p move
// past it; anything else (a plus sign, D or letterless exponents, Inf and
// NaN spellings, repeats, errors) returns false and leaves both alone for
// the full token rules.
template <class T>
bool plain_number(const char*& p, const char* e, T& v) {
  if (!(is_digit(*p) || *p == '-' || (std::is_floating_point_v<T> && *p == '.'))) return false;
  if constexpr (std::is_floating_point_v<T>) {
    // Most numbers in the files are short or zero: converted exactly
    // without the library's general path.
    double x;
    if (const char* q = numfmt::parse_plain(p, e, x); q != nullptr && (q == e || ends_token(*q))) {
      v = x;
      p = q;
      return true;
    }
  }
  T x;
  auto r = std::from_chars(p, e, x);
  if (r.ec != std::errc() || (r.ptr != e && !ends_token(*r.ptr))) return false;
  v = x;
  p = r.ptr;
  return true;
}

}  // namespace

ListReader::ListReader(const Unit& u) : file_(&unit_for(u)), unit_(&u) {
  // Every statement begins with a record of its own.
  next_record_or_fail();
}

ListReader::ListReader(const Unit& u, UnitFile& file, bool record_fetched) : file_(&file), unit_(&u) {
  if (!record_fetched) {
    next_record_or_fail();
    return;
  }
  pos_ = file_->rec_b;
  end_ = file_->rec_e;
}

void ListReader::next_record_or_fail() {
  // Leaving the first record that gave a value: what it gave is all it held.
  if (taken_ > 0 && first_record_ == 0) {
    first_record_ = file_->records;
    first_values_ = taken_;
  }
  if (!file_->next_record(*unit_, kListRead)) io_failure(kErrEndOfFile, kListRead, *unit_);
  pos_ = file_->rec_b;
  end_ = file_->rec_e;
  comma_null_ = true;
}

// Passes over blanks and blank records up to the next character that is
// not a blank (it may be a separator).
void ListReader::skip_to_value() {
  for (;;) {
    pos_ = skip_blanks(pos_, end_);
    if (pos_ != end_) return;
    next_record_or_fail();
  }
}

// Where every target starts: positions at the next value, passes over
// separators and blank records, and recognises nulls, repeats and the slash.
ListReader::Next ListReader::next_value() {
  if (ended_) return Next::slash;
  if (repeat_left_ > 0) {
    --repeat_left_;
    return repeat_null_ ? Next::null : Next::repeated;
  }
  for (;;) {
    pos_ = skip_blanks(pos_, end_);
    if (pos_ == end_) {
      next_record_or_fail();
      continue;
    }
    char c = *pos_;
    if (c == ',') {
      if (comma_null_) {
        // A comma where a value is expected: a null. The comma itself stays
        // to separate the null from what follows.
        comma_null_ = false;
        return Next::null;
      }
      ++pos_;
      comma_null_ = true;
      continue;
    }
    if (c == '/') {
      ended_ = true;
      return Next::slash;
    }
    comma_null_ = false;
    // A repeat r*c or r*: unsigned digits directly followed by an asterisk.
    const char* p = pos_;
    while (p < end_ && *p >= '0' && *p <= '9') ++p;
    if (p > pos_ && p < end_ && *p == '*') {
      long r = 0;
      for (const char* q = pos_; q < p && r <= 1000000000L; ++q) r = r * 10 + (*q - '0');
      if (r <= 0) io_failure(kErrLexical, kListRead, *unit_);
      pos_ = p + 1;
      if (pos_ == end_ || ends_token(*pos_)) {
        repeat_null_ = true;
        repeat_left_ = static_cast<int>(std::min(r, 2147483647L)) - 1;
        return Next::null;
      }
      repeat_null_ = false;
      const char* e = token_end(pos_);
      repeat_token_ = std::string_view(pos_, static_cast<std::size_t>(e - pos_));
      pos_ = e;
      repeat_left_ = static_cast<int>(std::min(r, 2147483647L)) - 1;
      return Next::repeated;
    }
    return Next::value;
  }
}

const char* ListReader::token_end(const char* p) const {
  if (p < end_ && (*p == '\'' || *p == '"')) {
    char q = *p++;
    while (p < end_) {
      if (*p == q) {
        if (p + 1 < end_ && p[1] == q) {
          p += 2;
          continue;
        }
        return p + 1;
      }
      ++p;
    }
    return p;
  }
  if (p < end_ && *p == '(') {
    const void* close = std::memchr(p, ')', static_cast<std::size_t>(end_ - p));
    return close != nullptr ? static_cast<const char*>(close) + 1 : end_;
  }
  while (p < end_ && !ends_token(*p)) ++p;
  return p;
}

// The token of the current value: the repeated one, or the next one in the
// record (the position moves past it).
std::string_view ListReader::take_token(Next n) {
  if (n == Next::repeated) return repeat_token_;
  const char* b = pos_;
  const char* e = token_end(b);
  pos_ = e;
  return {b, static_cast<std::size_t>(e - b)};
}

namespace {
[[noreturn]] void parse_failure(numfmt::ParseResult r, const Unit& u) {
  io_failure(r == numfmt::ParseResult::lexical ? kErrLexical : kErrConversion, kListRead, u);
}
}  // namespace

// A value just taken from the current record of f, on a unit whose values
// must be finite (open_outside_matrix).
[[noreturn]] void non_finite_failure(const UnitFile& f, double v) {
  Report r;
  r << f.name << ": record " << f.records << " holds a value that is not finite ("
    << (std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf") << ")\n";
  end_with_report(r.text());
}

inline void check_finite(const UnitFile& f, double v) {
  if (!std::isfinite(v) && f.finite_only) [[unlikely]]
    non_finite_failure(f, v);
}

// Integer and real targets: the plain-number fast path when no repeat or
// slash is pending, else the full token rules with the target's conversion.
template <class T>
bool ListReader::number_target(T& v) {
  if (!ended_ && repeat_left_ == 0) {
    skip_to_value();
    if (plain_number(pos_, end_, v)) {
      comma_null_ = false;
      took_value();
      if constexpr (std::is_floating_point_v<T>) check_finite(*file_, v);
      return true;
    }
  }
  Next n = next_value();
  if (n == Next::slash) return false;
  took_value();
  if (n == Next::null) return true;
  std::string_view t = take_token(n);
  numfmt::ParseResult r;
  if constexpr (std::is_same_v<T, int>)
    r = numfmt::parse_int(t.data(), t.data() + t.size(), v);
  else
    r = numfmt::parse_real(t.data(), t.data() + t.size(), v);
  if (r != numfmt::ParseResult::ok) parse_failure(r, *unit_);
  if constexpr (std::is_floating_point_v<T>) check_finite(*file_, v);
  return true;
}

bool ListReader::target(int& v) { return number_target(v); }
bool ListReader::target(double& v) { return number_target(v); }

bool ListReader::target(std::complex<double>& v) {
  Next n = next_value();
  if (n == Next::slash) return false;
  took_value();
  if (n == Next::null) return true;
  std::string_view t = take_token(n);
  // (re, im) with optional blanks around either part.
  if (t.size() < 2 || t.front() != '(') io_failure(kErrLexical, kListRead, *unit_);
  if (t.back() != ')') io_failure(kErrConversion, kListRead, *unit_);
  std::string_view inner = t.substr(1, t.size() - 2);
  std::size_t comma = inner.find(',');
  if (comma == std::string_view::npos) io_failure(kErrConversion, kListRead, *unit_);
  auto part = [&](std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    double x = 0;
    if (auto r = numfmt::parse_real(s.data() + b, s.data() + e, x); r != numfmt::ParseResult::ok)
      parse_failure(r, *unit_);
    return x;
  };
  double re = part(inner.substr(0, comma));
  double im = part(inner.substr(comma + 1));
  v = {re, im};
  return true;
}

bool ListReader::target(std::string& text) {
  Next n = next_value();
  if (n == Next::slash) return false;
  took_value();
  if (n == Next::null) return true;
  std::string_view t = take_token(n);
  std::string value;
  if (!t.empty() && (t.front() == '\'' || t.front() == '"')) {
    char q = t.front();
    // The unquoted text is never longer than the token: one allocation.
    allocate_or_report(t.size(), [&] { value.reserve(t.size()); });
    std::size_t i = 1;
    while (i < t.size()) {
      if (t[i] == q) {
        if (i + 1 < t.size() && t[i + 1] == q) {
          value.push_back(q);
          i += 2;
          continue;
        }
        break;
      }
      value.push_back(t[i++]);
    }
    t = value;
  }
  std::size_t len = text.size();
  std::size_t k = std::min(len, t.size());
  std::memcpy(text.data(), t.data(), k);
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(k), text.end(), ' ');
  return true;
}

// The values of the current record after the position, counted by the
// rules of next_value without moving: the copies of a repeat still to hand
// out, then each null, value and repeat up to the record's end or a slash.
long ListReader::values_left_in_record() const noexcept {
  if (ended_) return 0;
  long n = repeat_left_;
  const char* p = pos_;
  bool comma_null = comma_null_;
  for (;;) {
    p = skip_blanks(p, end_);
    if (p == end_ || *p == '/') return n;
    if (*p == ',') {
      if (comma_null) {
        ++n;
      } else {
        ++p;
      }
      comma_null = !comma_null;
      continue;
    }
    comma_null = false;
    const char* q = p;
    long r = 0;
    while (q < end_ && is_digit(*q)) {
      if (r <= 1000000000L) r = r * 10 + (*q - '0');
      ++q;
    }
    if (q > p && q < end_ && *q == '*') {
      // A repeat of nothing (r*) or of the token after the asterisk.
      n += std::min(r, 2147483647L);
      p = q + 1;
      if (p != end_ && !ends_token(*p)) p = token_end(p);
      continue;
    }
    p = token_end(p);
    ++n;
  }
}

long ListReader::first_value_record() const noexcept { return first_record_ != 0 ? first_record_ : file_->records; }

long ListReader::values_in_first_value_record() const noexcept {
  if (first_record_ != 0) return first_values_;
  return taken_ > 0 ? taken_ + values_left_in_record() : 0;
}

void ListReader::finish() {
  // The rest of the last record is dropped: the next statement starts at a
  // new record.
}

}  // namespace detail

namespace {

// The records of one value each that lie whole in the read buffer, taken
// in place: a record of optional blanks, a plain number (see
// plain_number), optional blanks and the line end is one statement's value,
// as the full statement would read it. Stops at the first record of any
// other kind, at one not yet whole in the buffer, or at one whose value is
// not finite (left to the statement, which checks it on some units), and
// returns how many values it took.
//
// Both conversions round correctly, and every number the exact one takes
// the library's takes too, with the same characters: the value does not
// depend on which is tried first. After a long number that only the
// library's took (the 17 significant digits and the exponent of the
// outside program's files), the numbers that follow are given to the
// library's first, until a short one comes.
std::size_t ldread_buffered(UnitFile& f, std::span<double> values) {
  if (f.writing || f.in_pos >= f.in_end) return 0;
  // A number of this many characters or more is a long one.
  constexpr std::ptrdiff_t kLongNumber = 20;
  const char* const base = f.in.get();
  const char* const end = base + f.in_end;
  const char* rec = base + f.in_pos;
  bool library_first = false;
  std::size_t i = 0;
  for (; i < values.size(); ++i) {
    const char* p = detail::skip_blanks(rec, end);
    if (p == end || !(detail::is_digit(*p) || *p == '-' || *p == '.')) break;
    double v;
    const char* t = library_first ? nullptr : numfmt::parse_plain(p, end, v);
    if (t == nullptr) {
      // Other plain numbers (17 significant digits, large exponents): the
      // library's conversion, as plain_number makes it.
      const auto r = std::from_chars(p, end, v);
      if (r.ec != std::errc()) break;
      t = r.ptr;
      library_first = t - p >= kLongNumber;
    }
    if (!std::isfinite(v)) break;
    t = detail::skip_blanks(t, end);
    const char* rec_end = t;  // before the CR of CR LF
    if (t < end && *t == '\n') {
    } else if (end - t >= 2 && t[0] == '\r' && t[1] == '\n') {
      ++t;
    } else {
      break;
    }
    values[i] = v;
    f.rec_b = rec;
    f.rec_e = rec_end;
    ++f.records;
    f.in_record = true;
    rec = t + 1;
    f.in_pos = static_cast<std::size_t>(rec - base);
  }
  return i;
}

}  // namespace

void ldread_each(const Unit& u, std::span<double> values) {
  UnitFile& f = detail::unit_for(u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    i += ldread_buffered(f, values.subspan(i));
    if (i == values.size()) break;
    double& v = values[i];
    if (!f.next_record(u, kListRead)) io_failure(kErrEndOfFile, kListRead, u);
    // A record that starts with a plain number: the statement takes it and
    // drops the rest of the record.
    const char* p = detail::skip_blanks(f.rec_b, f.rec_e);
    if (p < f.rec_e && detail::plain_number(p, f.rec_e, v)) {
      detail::check_finite(f, v);
      continue;
    }
    // Anything else (blank records, nulls, repeats, other spellings, errors)
    // is a full statement starting on this record.
    detail::ListReader statement(u, f, true);
    statement.target(v);
    statement.finish();
  }
}

void expect_end_of_matrix(Unit u, int n) {
  UnitFile& f = detail::unit_for(u);
  while (f.next_record(u, kListRead)) {
    if (detail::skip_blanks(f.rec_b, f.rec_e) == f.rec_e) continue;
    detail::Report r;
    r << f.name << ": holds more values than the order " << static_cast<long>(n) << " it was read for (record "
      << f.records << " is not blank)\n";
    detail::end_with_report(r.text());
  }
}

// ---- rdpath and whole-record writes ---------------------------------------------

void rdpath(Unit u, std::string& field, int n) {
  UnitFile& f = detail::unit_for(u);
  if (!f.next_record(u, kFormattedRead)) io_failure(kErrEndOfFile, kFormattedRead, u);
  std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::size_t have = std::min(len, static_cast<std::size_t>(f.rec_e - f.rec_b));
  allocate_or_report(len, [&] {
    field.assign(f.rec_b, have);
    field.resize(len, ' ');
  });
}

void wrtext(Unit u, std::string_view text) {
  UnitFile& f = detail::unit_for(u);
  f.begin_write(u, kFormattedWrite);
  f.append(text, u, kFormattedWrite);
  f.end_record(u, kFormattedWrite);
  f.end_statement(u, kFormattedWrite);
}

}  // namespace kelmo

#include "qelio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "platform.h"

namespace qel {

namespace {

// Size of the read and write buffers.
constexpr std::size_t kBufferSize = std::size_t{1} << 22;
// Longest text of one written value: sign, 17 digits, point, exponent.
constexpr std::size_t kMaxValueText = 32;

std::string errno_text(int err) { return std::generic_category().message(err); }

// Closes a C stream at the end of its scope.
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr bool is_separator(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

std::string_view trim_blanks(std::string_view s) noexcept {
  constexpr std::string_view blanks = " \t\r";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A file name from a record of "$INV$": the record without its leading and
// trailing blanks, and without quotes around it when it is quoted.
std::string name_from_record(std::string_view rec) {
  rec = trim_blanks(rec);
  if (rec.size() >= 2 && (rec.front() == '\'' || rec.front() == '"') && rec.back() == rec.front())
    rec = trim_blanks(rec.substr(1, rec.size() - 2));
  return std::string(rec);
}

// The values of a free-format text file, one token at a time, read through a
// large buffer. Tokens are separated by blanks, tabs, line ends and commas.
class TokenReader {
 public:
  explicit TokenReader(const std::string& name)
      : name_(name), file_(std::fopen(name.c_str(), "rb")),
        buf_(std::make_unique_for_overwrite<char[]>(kBufferSize)), pos_(buf_.get()),
        end_(buf_.get()) {
    if (!file_) fail(kExitInput, "cannot open " + name + ": " + errno_text(errno));
  }

  // The next token; false at the end of the file.
  bool next(std::string_view& token) {
    for (;;) {
      while (pos_ < end_ && is_separator(*pos_)) ++pos_;
      if (pos_ == end_) {
        if (!refill()) return false;
        continue;
      }
      char* q = pos_;
      while (q < end_ && !is_separator(*q)) ++q;
      if (q == end_ && !eof_) {
        // The token may go on past the buffer: keep it and read more.
        if (pos_ == buf_.get() && end_ == buf_.get() + kBufferSize)
          fail(kExitInput, name_ + " holds a token longer than " + std::to_string(kBufferSize) +
                               " characters");
        refill();
        continue;
      }
      token = std::string_view(pos_, static_cast<std::size_t>(q - pos_));
      pos_ = q;
      return true;
    }
  }

  const std::string& name() const noexcept { return name_; }

 private:
  // Moves the unread rest to the front of the buffer and reads more after it.
  bool refill() {
    if (eof_) return false;
    const std::size_t keep = static_cast<std::size_t>(end_ - pos_);
    std::memmove(buf_.get(), pos_, keep);
    pos_ = buf_.get();
    end_ = pos_ + keep;
    const std::size_t got = std::fread(end_, 1, kBufferSize - keep, file_.get());
    if (got < kBufferSize - keep) {
      if (std::ferror(file_.get())) fail(kExitInput, "cannot read " + name_ + ": " + errno_text(errno));
      eof_ = true;
    }
    end_ += got;
    return got > 0;
  }

  std::string name_;
  FilePtr file_;
  std::unique_ptr<char[]> buf_;
  char* pos_;
  char* end_;
  bool eof_ = false;
};

// The temporary name under which the output is written: in the output's
// folder, hidden, and marked with the process number, ".$MATINV$.qel-1234"
// for "$MATINV$".
std::string temporary_name(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + "." + name.substr(base) + ".qel-" + std::to_string(::getpid());
}

bool parse_order(std::string_view tok, int& n) noexcept {
  const char* first = tok.data();
  const char* last = first + tok.size();
  if (first < last && *first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, n);
  return ec == std::errc{} && p == last;
}

}  // namespace

// The message goes out in one write and the process ends at once, without
// exit handlers: a threaded BLAS joins its workers in such a handler, and a
// worker stuck for memory would then keep the failing program from ever
// ending. Nothing is left to flush: an output file that fails is abandoned.
void fail(int status, const std::string& message) {
  const std::string line = "qel: " + message + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t w = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::_exit(status);
}

// Reads the input and output names from the first two records of "$INV$".
void read_control(std::string& input, std::string& output) {
  FilePtr f(std::fopen(kControlName, "rb"));
  if (!f) fail(kExitInput, std::string("cannot open ") + kControlName + ": " + errno_text(errno));
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, got);
  std::string_view rest(text);
  std::string names[2];
  for (auto& name : names) {
    if (rest.empty()) fail(kExitInput, std::string(kControlName) + " holds fewer than two records");
    const auto eol = rest.find('\n');
    name = name_from_record(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
  }
  if (names[0].empty() || names[1].empty())
    fail(kExitInput, std::string(kControlName) + " names no input or no output file");
  input = std::move(names[0]);
  output = std::move(names[1]);
}

// Reads a whole token as a real: what std::from_chars takes, a leading plus
// sign, and the exponent forms with D or d and with only the exponent's sign
// after the digits (0.1000000+101).
bool parse_real(std::string_view tok, double& v) noexcept {
  const char* first = tok.data();
  const char* last = first + tok.size();
  if (first < last && *first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, v);
  if (ec == std::errc{} && p == last) return true;
  if (ec == std::errc::result_out_of_range) return false;
  // Rare forms: rewrite the exponent with an E and read again.
  if (ec != std::errc{} || (*p != 'D' && *p != 'd' && *p != '+' && *p != '-')) return false;
  char text[128];
  const std::size_t head = static_cast<std::size_t>(p - first);
  const std::size_t tail = static_cast<std::size_t>(last - p);
  if (head + tail + 1 >= sizeof text) return false;
  std::memcpy(text, first, head);
  std::size_t len = head;
  text[len++] = 'e';
  if (*p == 'D' || *p == 'd') {
    std::memcpy(text + len, p + 1, tail - 1);
    len += tail - 1;
  } else {
    std::memcpy(text + len, p, tail);
    len += tail;
  }
  auto [q, ec2] = std::from_chars(text, text + len, v);
  return ec2 == std::errc{} && q == text + len;
}

// The order and the n x n values of the input, as they lie in the file.
std::unique_ptr<double[]> read_matrix(const std::string& name, int& n) {
  TokenReader in(name);
  std::string_view tok;
  if (!in.next(tok)) fail(kExitInput, in.name() + " is empty: no order");
  if (!parse_order(tok, n) || n < 0)
    fail(kExitInput, in.name() + ": the order \"" + std::string(tok) + "\" is not a count");
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::unique_ptr<double[]> a;
  try {
    a = std::make_unique_for_overwrite<double[]>(count);
  } catch (const std::bad_alloc&) {
    fail(kExitInput, "no memory for a matrix of order " + std::to_string(n));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!in.next(tok))
      fail(kExitInput, in.name() + " ends after " + std::to_string(i) + " of " +
                           std::to_string(count) + " values");
    if (!parse_real(tok, a[i]))
      fail(kExitInput, in.name() + ": value " + std::to_string(i + 1) + " \"" + std::string(tok) +
                           "\" is not a number");
    if (!std::isfinite(a[i]))
      fail(kExitInput, in.name() + ": value " + std::to_string(i + 1) + " is not finite");
  }
  return a;
}

// Writes the values one per record, 17 significant digits, CR LF, under a
// temporary name beside the output, and gives the file the output's name
// only once it is whole and closed. A write that fails (full disk, file-size
// limit, no memory) removes the temporary file before the program ends, so
// the output keeps what an earlier run left there, or stays missing. The
// data are not synced to the disk: that would cost the waiting caller a
// flush of every exchange, and the rename alone already keeps a cut file
// from ever carrying the output's name.
//
// Started by a run that has ended meanwhile (killed), qel publishes nothing:
// the temporary is removed in place of the rename, and qel ends with
// kExitOutput. The run is looked for once the temporary is whole, just
// before the rename. A run that starts in the folder after the caller's end
// removes every temporary of the outside programs first, so a rename that
// comes later than that finds no file to rename.
void write_values(const std::string& name, const double* v, std::size_t count) {
  // All memory is taken before the temporary file exists.
  const auto buf = std::make_unique_for_overwrite<char[]>(kBufferSize);
  const std::string temp = temporary_name(name);
  // From here on the end of the caller no longer kills qel, which would
  // leave the temporary behind: qel looks for its caller before the rename.
  kelmo::platform::outlive_caller();
  // Removes the temporary file, then reports; the report may need memory.
  auto abandon = [&](const char* what, int err) {
    ::unlink(temp.c_str());
    fail(kExitOutput, std::string(what) + " " + name + ": " + errno_text(err));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run of this process number that was killed: nobody else
    // writes under this name.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) fail(kExitOutput, "cannot open " + name + ": cannot create " + temp + ": " + errno_text(errno));
  char* const limit = buf.get() + kBufferSize - kMaxValueText - 2;
  char* p = buf.get();
  auto flush = [&] {
    const char* q = buf.get();
    while (q < p) {
      const ssize_t w = ::write(fd, q, static_cast<std::size_t>(p - q));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) abandon("cannot write", errno);
      if (w == 0) abandon("cannot write", EIO);
      q += w;
    }
    p = buf.get();
  };
  for (std::size_t i = 0; i < count; ++i) {
    p = std::to_chars(p, p + kMaxValueText, v[i], std::chars_format::scientific, 16).ptr;
    *p++ = '\r';
    *p++ = '\n';
    if (p >= limit) flush();
  }
  flush();
  if (::close(fd) != 0) abandon("cannot write", errno);
  if (kelmo::platform::caller_has_ended()) {
    ::unlink(temp.c_str());
    fail(kExitOutput, "the run that started qel (process " + std::to_string(kelmo::platform::caller_process()) +
                          ") has ended; " + name + " is not written");
  }
  if (std::rename(temp.c_str(), name.c_str()) != 0) abandon("cannot replace", errno);
}

}  // namespace qel

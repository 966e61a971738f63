// The record layer: sequential text files on numbered units, the free-format
// record writer `ldwrite`, the free-format reader `ldread`, the whole-record
// reader `rdpath`, and the failure reports that end a run with status 127.
//
// Usage:
//   open_unit(110, path);                 // create when missing, no truncation yet
//   ldwrite(110, "NDOF", ndof, 2.5);      // one statement, one or more records
//   ldread(10, ns, nf, dt);               // one statement, across records
//   close_unit(110);
//
// A unit number converts to `Unit`, which also records the statement's place
// in the source; that place is the third line of a failure report.
#pragma once

#include <complex>
#include <cstddef>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelmo {

// Length of every name, path and text field.
inline constexpr int LPATH = 1000;
// Standard output: always open, never opened or closed by name.
inline constexpr int CONSOLE = 6;

// A unit number and the statement that names it.
struct Unit {
  int no;
  std::source_location at;
  Unit(int n, std::source_location where = std::source_location::current()) noexcept
      : no(n), at(where) {}
};

// A row of a column-major matrix seen with a stride: n values p[0], p[stride], ...
struct Strided {
  double* p;
  int n;
  std::ptrdiff_t stride;
};
struct ConstStrided {
  const double* p;
  int n;
  std::ptrdiff_t stride;
};

// A text field of `n` blanks (an LPATH field by default).
inline std::string blank_field(int n = LPATH) { return std::string(static_cast<std::size_t>(n), ' '); }
// `s` without leading and trailing blanks.
std::string_view trim(std::string_view s) noexcept;

// ---- Opening and closing ------------------------------------------------
// Opens `name` (leading and trailing blanks removed) on unit u: an existing
// file is opened without truncation (read-only when it cannot be written), a
// missing one is created empty. Without append the first write cuts the file
// off at the current position; with append writes go to its end. A unit that
// is already open is closed first. Failures: 207, 211, host errors.
void open_unit(Unit u, std::string_view name, bool append = false);
// Opens `name` on unit u like open_unit without append, and empties the
// file at once: a result that a run rewrites whole never shows an earlier
// run's content, even when the run ends before its first write. A file
// that cannot be written fails here (host error) instead of at that write.
void open_emptied(Unit u, std::string_view name);
// Ends any record being written, flushes and releases the unit; a flush or
// a close that fails ends the run with the host-error report. Closing a
// unit that is not open does nothing.
void close_unit(Unit u);
// Closes and flushes every open unit, then puts the pending replacements in
// place (see open_replacement): the end of a run that succeeded.
void close_all_units();
// Whether unit `no` is open (unit 6 always is).
bool unit_is_open(int no) noexcept;

// ---- Results replaced whole -----------------------------------------------
// A result that a later program reads must be either the earlier file, byte
// for byte, or the complete new one. It is written under a temporary name
// beside it and renamed over it only at the end of a run in which every
// other unit has been flushed and closed without error:
//   open_replacement(152, path);  // "<path>.tmp", new and empty, on unit 152
//   wrmatl(152, ...);
//   close_unit(152);              // written, synced and closed; still pending
//   ...
//   close_all_units();            // every unit closed, then "<path>.tmp"
//                                 // renamed over path
// Every failure report of this layer (and every refusal and allocation
// report) removes the pending temporary files before the process ends, so
// a failed run leaves the earlier file as it was and no temporary behind.
// Whatever stands at "<path>.tmp" when it is opened is removed first (a
// link itself, never its target; a folder there is a host error), and the
// temporary is made new and exclusively, so a result is never written into
// another file through a link.
// Reports about the unit name the temporary file, as opened.
inline constexpr std::string_view kReplacementSuffix = ".tmp";
void open_replacement(Unit u, std::string_view name);
// The same with the temporary named `temp` (a name of its own for each
// process, where two processes may write the same result at once).
void open_replacement(Unit u, std::string_view name, std::string_view temp);

// ---- Matrices written by other programs -----------------------------------
// A matrix that an outside program leaves ("$MATINV$", "CMATRIX") is read
// with the usual statements, but is refused when it does not hold what its
// reader asked for:
//   open_outside_matrix(4, "$MATINV$");  // open_unit, values checked
//   ldread_each(4, a, lda, n, n);        // any read statements
//   expect_end_of_matrix(4, n);          // then only blank records
//   close_unit(4);
// Opens `name` like open_unit. Every double that a read statement takes
// from the unit must be finite: a NaN or an infinity ends the run (status
// 127) with "<name>: record <r> holds a value that is not finite (NaN)",
// "(Inf)" or "(-Inf)", naming the file as opened and its record.
void open_outside_matrix(Unit u, std::string_view name);
// After a matrix of order n has been read from unit u: the records after
// the last one read must be blank (blanks and tabs only) to the end of the
// file. The first that is not ends the run (status 127) with "<name>:
// holds more values than the order <n> it was read for (record <r> is not
// blank)".
void expect_end_of_matrix(Unit u, int n);

namespace detail {

// The state of one open unit (unitfile.h).
struct UnitFile;

// Lays out one `ldwrite` statement on a unit (see the layout rules in
// records.cpp). Items are appended in order; finish() ends the last record.
class ListWriter {
 public:
  explicit ListWriter(const Unit& u);
  ListWriter(const ListWriter&) = delete;
  ListWriter& operator=(const ListWriter&) = delete;

  void item(int v);
  void item(double v);
  void item(std::complex<double> v);
  void item(std::string_view text);
  void item(std::span<const double> row) {
    for (double v : row) item(v);
  }
  void item(ConstStrided row) {
    for (int i = 0; i < row.n; ++i) item(row.p[i * row.stride]);
  }
  void item(std::span<const std::string> texts) {
    for (const auto& t : texts) item(std::string_view(t));
  }
  void finish();

 private:
  void piece(const char* text, std::size_t n);
  void separator(bool text_item, bool complex_item);
  bool append_fitting(const char* with_blank, std::size_t n);
  UnitFile* file_;
  const Unit* unit_;
  std::size_t len_ = 0;  // L: length of the record being assembled
  bool last_text_ = false;
};

// Reads one `ldread` statement. Each target() call fills one target; it
// returns false once a slash has ended the statement (that target and all
// later ones keep their values). finish() drops the rest of the last record.
class ListReader {
 public:
  explicit ListReader(const Unit& u);
  // A statement on a unit already looked up (`file` is the open unit u),
  // starting on its current record when `record_fetched`.
  ListReader(const Unit& u, UnitFile& file, bool record_fetched);
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  bool target(int& v);
  bool target(double& v);
  bool target(std::complex<double>& v);
  // The string's size is the field's length; the value is stored
  // left-adjusted and padded with blanks, or cut to that length.
  bool target(std::string& text);
  bool target(std::span<double> values) {
    for (double& v : values)
      if (!target(v)) return false;
    return true;
  }
  bool target(std::span<int> values) {
    for (int& v : values)
      if (!target(v)) return false;
    return true;
  }
  bool target(Strided row) {
    for (int i = 0; i < row.n; ++i)
      if (!target(row.p[i * row.stride])) return false;
    return true;
  }
  void finish();

  // The first record of the statement that holds a value, and how many
  // values it holds: those the statement took from it, and, while it is
  // still the current record, those it holds after the last one taken (a
  // null counts one, a repeat r*c or r* counts r; a slash ends the count).
  // Nothing is converted or moved. Before the first value: the current
  // record, and 0 values.
  long first_value_record() const noexcept;
  long values_in_first_value_record() const noexcept;

 private:
  enum class Next { value, repeated, null, slash };
  void took_value() noexcept { ++taken_; }
  long values_left_in_record() const noexcept;
  Next next_value();
  void next_record_or_fail();
  void skip_to_value();
  template <class T>
  bool number_target(T& v);
  const char* token_end(const char* p) const;
  std::string_view take_token(Next n);

  UnitFile* file_;
  const Unit* unit_;
  const char* pos_ = nullptr;  // position in the current record
  const char* end_ = nullptr;  // end of the current record
  bool comma_null_ = true;     // a comma met now makes a null
  int repeat_left_ = 0;        // copies of a repeated value (or nulls) still to hand out
  bool repeat_null_ = false;   // the repeat stands for nulls
  bool ended_ = false;         // a slash ended the statement
  // The repeated value's text, converted per target. It lies in the current
  // record, which stays in place while copies are handed out.
  std::string_view repeat_token_;
  long taken_ = 0;         // values taken so far
  long first_record_ = 0;  // record of the first value, once a later record is fetched
  long first_values_ = 0;  // values taken from it, once a later record is fetched
};

template <class T>
inline void put(ListWriter& w, const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    w.item(std::string_view(v));
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    w.item(std::span<const std::string>(v));
  else if constexpr (std::is_integral_v<T>)
    w.item(static_cast<int>(v));
  else
    w.item(v);
}

}  // namespace detail

// ---- Statements ---------------------------------------------------------
// One write statement: begins a new record, lays the items out in order
// (int, double, std::complex<double>, text, spans of doubles or texts,
// ConstStrided rows) and ends the last record. Zero items write one blank.
template <class... Items>
void ldwrite(const Unit& u, const Items&... items) {
  detail::ListWriter w(u);
  (detail::put(w, items), ...);
  w.finish();
}

// One read statement: starts at the next record and fills the targets in
// order (int&, double&, std::complex<double>&, std::string& text fields,
// spans, Strided rows), taking values across as many records as needed.
template <class... Targets>
void ldread(const Unit& u, Targets&&... targets) {
  detail::ListReader r(u);
  (void)(r.target(targets) && ...);
  r.finish();
}

// A read statement's first record that holds a value, and the number of
// values that record holds (ListReader::values_in_first_value_record).
struct FirstRecord {
  long record = 0;
  long values = 0;
};

// One read statement like ldread that also tells how many values the first
// record it takes a value from holds: a caller that wants one record per
// statement learns whether the values it read stood on one record and how
// many that record held, without reading further.
template <class... Targets>
FirstRecord ldread_first_record(const Unit& u, Targets&&... targets) {
  detail::ListReader r(u);
  (void)(r.target(targets) && ...);
  const FirstRecord first{r.first_value_record(), r.values_in_first_value_record()};
  r.finish();
  return first;
}

// values.size() read statements of one double target each: values[k] is
// the first value of its statement's records (the rest of each statement's
// last record is dropped). The same as a loop of ldread(u, values[k]), with
// the unit looked up once.
void ldread_each(const Unit& u, std::span<double> values);

// Reads the next record whole into `field`, resized to n characters: the
// first n characters unchanged, padded with blanks. End of file: 217.
void rdpath(Unit u, std::string& field, int n = LPATH);

// Writes `text` unchanged as one record with no leading blank.
void wrtext(Unit u, std::string_view text);

// ---- Failure reports ----------------------------------------------------
// The codes this layer reports.
inline constexpr int kErrAlreadyConnected = 207;
inline constexpr int kErrInvalidName = 211;
inline constexpr int kErrEndOfFile = 217;
inline constexpr int kErrLexical = 225;
inline constexpr int kErrConversion = 231;

// Statement kinds shown in the first line of a report.
inline constexpr std::string_view kListRead = "list-directed read";
inline constexpr std::string_view kListWrite = "list-directed write";
inline constexpr std::string_view kFormattedRead = "formatted read";
inline constexpr std::string_view kFormattedWrite = "formatted write";

// Writes the three-line report of a layer failure on standard error and
// ends the process with status 127. The unit's file name and record number
// are shown when it is open.
[[noreturn]] void io_failure(int code, std::string_view kind, const Unit& u);
// Report of an error returned by the host file library (errno `err`).
[[noreturn]] void host_failure(int err, std::string_view kind, const Unit& u);
// A refused input: `message` on standard error, then exit status 127.
[[noreturn]] void input_failure(std::string_view message);

}  // namespace kelmo

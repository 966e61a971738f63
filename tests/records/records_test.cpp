// The record layer: record layout of ldwrite, the rules of ldread and
// rdpath, the open/truncate/append rules and the failure reports.
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "records.h"
#include "testsupport.h"

namespace kelmo {
namespace {

using test::read_file;
using test::records;
using test::run_child;
using test::ScratchDir;
using test::write_file;

// Record lengths of a file written with CR LF line ends.
std::vector<std::size_t> lengths(const std::string& content) {
  // Splits the content into records. Each record keeps its CR, which is checked and then left out
  // of the length, so 79 means 79 characters before CR LF.
  std::vector<std::size_t> out;
  for (const auto& r : records(content)) {
    EXPECT_TRUE(!r.empty() && r.back() == '\r') << "record without CR LF: " << r;
    out.push_back(r.size() - 1);
  }
  return out;
}

// Runs body with unit 20 connected to "OUT", closes the unit so the buffer reaches the file, and
// returns the file's bytes; body must write to unit 20.
template <class F>
std::string written(F&& body) {
  open_unit(20, "OUT");
  body();
  close_unit(20);
  return read_file("OUT");
}

// Seven doubles fill two records of 79 characters and leave 26 for the third; thirteen integers
// give 79, 79 and 13. The record never goes past column 79 once a value would not fit.
TEST(Ldwrite, RecordBreaksAtColumn79) {
  ScratchDir dir;
  auto seven = written([] { ldwrite(20, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0); });
  EXPECT_EQ(lengths(seven), (std::vector<std::size_t>{79, 79, 26}));
  // Each full record ends with the separator blank that did not fit the next value.
  EXPECT_EQ(records(seven)[0].substr(73), std::string(6, ' ') + "\r");

  auto thirteen = written([] { ldwrite(20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13); });
  EXPECT_EQ(lengths(thirteen), (std::vector<std::size_t>{79, 79, 13}));
}

// Adjacent texts are written with no separator ("AB" and "CD" become "ABCD"), while a number after
// a text still gets its blank and field width.
TEST(Ldwrite, MixedItemsAndAdjacentTexts) {
  ScratchDir dir;
  auto s = written([] { ldwrite(20, "NDOF", 42, "AB", "CD", -2.5); });
  EXPECT_EQ(s, " NDOF           42 ABCD   -2.500000000000000     \r\n");
  EXPECT_EQ(lengths(s), (std::vector<std::size_t>{49}));
}

// A text longer than the record limit gets a record of its own: a leading blank plus the 1000
// characters gives 1001. Three such fields give three records, and a statement with no items, or
// only an empty text, still writes one record holding a single blank.
TEST(Ldwrite, LongTextsAndEmptyStatements) {
  ScratchDir dir;
  std::string field(1000, 'x');
  auto one = written([&] { ldwrite(20, field); });
  EXPECT_EQ(lengths(one), (std::vector<std::size_t>{1001}));

  std::vector<std::string> three(3, blank_field());
  auto arr = written([&] { ldwrite(20, three); });
  EXPECT_EQ(lengths(arr), (std::vector<std::size_t>{1001, 1001, 1001}));

  EXPECT_EQ(written([] { ldwrite(20); }), " \r\n");
  EXPECT_EQ(written([] { ldwrite(20, ""); }), " \r\n");
}

// A complex value after a text is written in parentheses, with both parts at full precision and no
// blank between them.
TEST(Ldwrite, ComplexAfterText) {
  ScratchDir dir;
  auto s = written([] { ldwrite(20, "U(", std::complex<double>(0.123, 0.0)); });
  EXPECT_EQ(s, " U(  (0.1230000000000000,0.000000000000000)\r\n");
}

// The console gets LF alone, not CR LF; this is checked on the child's standard output, so no
// scratch folder is needed.
TEST(Ldwrite, ConsoleUsesLineFeed) {
  auto r = run_child([] { ldwrite(CONSOLE, "CONDENSATION TEST"); });
  EXPECT_EQ(r.out, " CONDENSATION TEST\n");
}

// ---- ldread -------------------------------------------------------------------

struct ReadCase {
  const char* name;
  const char* content;
  std::vector<double> start;
  std::vector<double> expect;
};

// The start values are what a null or a slash must leave untouched: in "comma null" the second
// target keeps -1. In "repeat nulls", 2* sets nothing, so the first two targets stay -1 and -2 and
// the third gets 5.
TEST(Ldread, SeparatorsNullsRepeatsSlash) {
  const ReadCase cases[] = {
      {"comma null", "1.5, , 3\r\n", {0, -1}, {1.5, -1}},
      {"repeat value", "3*7\r\n", {0, 0, 0}, {7, 7, 7}},
      {"repeat nulls", "2* 5\r\n", {-1, -2, 0}, {-1, -2, 5}},
      {"slash", "1 2 / 9\r\n", {0, 0, -3}, {1, 2, -3}},
      {"blank records passed over", "\r\n   \r\n\t\r\n42\r\n", {0}, {42}},
      {"across records", "1\r\n2\r\n3 4\r\n", {0, 0, 0}, {1, 2, 3}},
      {"comma at record start", "1\r\n,2\r\n", {0, -1}, {1, -1}},
      {"commas in a row", "1,,,2\r\n", {0, -1, -1, 0}, {1, -1, -1, 2}},
      {"exponent letters", "1D2 1d-2 2E1 .5e1 0.1000000+101 -0.25-02\r\n", {0, 0, 0, 0, 0, 0},
       {100, 0.01, 20, 5, 1e100, -0.25e-2}},
      {"tabs and LF only", "1\t2\n3\n", {0, 0, 0}, {1, 2, 3}},
  };
  // Each case runs in a child with its own scratch folder. The child's exit status is the 1-based
  // position of the first value that differs, so a failure names the value and 0 means all
  // matched.
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file("IN", c.content);
    auto r = run_child([&] {
      open_unit(10, "IN");
      std::vector<double> v = c.start;
      ldread(10, std::span<double>(v));
      for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != c.expect[i]) _exit(static_cast<int>(i + 1));
    });
    EXPECT_EQ(r.status, 0) << c.name << ": value " << r.status << " differs";
  }
}

// The first statement takes 1 and 2 and drops the 3 with the rest of record 1, so the next
// statement starts at record 2 and reads 4.
TEST(Ldread, StatementDropsRestOfItsLastRecord) {
  ScratchDir dir;
  write_file("IN", "1 2 3\r\n4\r\n");
  open_unit(10, "IN");
  int a = 0, b = 0, c = 0;
  ldread(10, a, b);
  ldread(10, c);
  close_unit(10);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 4);
}

// Integer targets truncate toward zero (2.7 gives 2, -3.9 gives -3). A text target of length 4
// takes the first 4 characters of "HEADER". A quoted text keeps its comma, a bare word ends at a
// comma, and both are padded with blanks to the field's length.
TEST(Ldread, IntegersTextsAndComplex) {
  ScratchDir dir;
  write_file("IN",
             "2.7 -3.9 7\r\n"
             "HEADER rest of the record\r\n"
             "'quoted, text' bare,word\r\n"
             "(1.5, -2) inf NaN\r\n");
  open_unit(10, "IN");
  int i = 0, j = 0, k = 0;
  ldread(10, i, j, k);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(j, -3);
  EXPECT_EQ(k, 7);
  std::string header(4, '?');
  ldread(10, header);
  EXPECT_EQ(header, "HEAD");
  std::string q = blank_field(20), w = blank_field(6);
  ldread(10, q, w);
  EXPECT_EQ(q, "quoted, text        ");
  EXPECT_EQ(w, "bare  ");
  std::complex<double> z;
  double inf = 0, nan = 0;
  ldread(10, z, inf, nan);
  EXPECT_EQ(z, std::complex<double>(1.5, -2));
  EXPECT_TRUE(std::isinf(inf) && inf > 0);
  EXPECT_TRUE(std::isnan(nan));
  close_unit(10);
}

// n values of "IN", every target first -1: once by ldread_each, once by a
// statement per value.
std::pair<std::vector<double>, std::vector<double>> read_each_and_one_by_one(std::size_t n) {
  // The unit is closed and opened again between the two passes, so that both passes start at the
  // first record.
  std::vector<double> each(n, -1.0), loop(n, -1.0);
  open_unit(10, "IN");
  ldread_each(10, each);
  close_unit(10);
  open_unit(10, "IN");
  for (double& v : loop) ldread(10, v);
  close_unit(10);
  return {each, loop};
}

// Values 1.5 (rest "9 9" dropped), blank record skipped, -2, null keeps -1, 3*4 gives 4 with its
// repeats dropped with the rest of the record, 100, 0.5, 0.025, 8 from a last record without line
// end. Asking for 9 values runs past the end, and the report must match the full reader's.
TEST(Ldread, EachValueAStatementLikeALoopOfStatements) {
  ScratchDir dir;
  // Plain numbers with rests, blank records, a null, a repeat and spellings
  // that only the full reader takes.
  write_file("IN", "1.5 9 9\r\n\r\n  -2\r\n,7\r\n3*4\r\n1D2\r\n+.5\r\n0.25-01\r\n8");
  const auto [each, loop] = read_each_and_one_by_one(8);
  EXPECT_EQ(each, loop);
  EXPECT_EQ(each, (std::vector<double>{1.5, -2, -1, 4, 100, 0.5, 0.025, 8}));
  auto r = run_child([] {
    open_unit(10, "IN");
    std::vector<double> v(9);
    ldread_each(10, v);
  });
  EXPECT_EQ(records(r.err)[0], "FIO-F-217/list-directed read/unit=10/attempt to read past end of file.\r");
}

// Forty thousand records in a cycle of nine spellings. " 7 8" yields 7 and drops 8, " ," leaves
// -1, and the default case adds a blank record before its 3, so the record count differs from the
// value count.
TEST(Ldread, EachValueAcrossBufferRefills) {
  ScratchDir dir;
  // Many one-value records, so that records straddle the reader's refills:
  // the list layout's zeros and 16-digit values, 17-digit values with an
  // exponent, LF-only line ends, tabs, and every so often a record that
  // only the full statement takes (a rest, a null, a D exponent).
  std::string text;
  std::vector<double> expect;
  for (int i = 0; i < 40000; ++i) {
    switch (i % 9) {
      case 0: text += "    0.000000000000000     \r\n"; expect.push_back(0.0); break;
      case 1: text += "   -2517.544135695630     \r\n"; expect.push_back(-2517.54413569563); break;
      case 2: text += "  1.2345678901234567E-009\r\n"; expect.push_back(1.2345678901234567e-9); break;
      case 3: text += " 42\n"; expect.push_back(42); break;
      case 4: text += "\t-0.5\t \r\n"; expect.push_back(-0.5); break;
      case 5: text += " 7 8\r\n"; expect.push_back(7); break;
      case 6: text += " ,\r\n"; expect.push_back(-1); break;  // a null: the target keeps its value
      case 7: text += " 1D2\r\n"; expect.push_back(100); break;
      default: text += "\r\n 3\r\n"; expect.push_back(3); break;  // a blank record first
    }
  }
  text += " 99\r\n";
  write_file("IN", text);
  std::vector<double> each(expect.size(), -1.0);
  open_unit(10, "IN");
  ldread_each(10, each);
  double next = 0;
  // After reading all values, the unit must stand at the next record, so this statement reads 99;
  // ldread_each must not read ahead past its last record.
  ldread(10, next);  // the statement after them starts at the following record
  close_unit(10);
  EXPECT_EQ(each, expect);
  EXPECT_EQ(next, 99);
  // Every record was counted: a read past the end names the record after
  // the last.
  const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  auto r = run_child([&] {
    open_unit(10, "IN");
    std::vector<double> v(expect.size() + 2);
    ldread_each(10, v);
  });
  ASSERT_GE(records(r.err).size(), 2u);
  EXPECT_NE(records(r.err)[1].find(" record = " + std::to_string(lines + 1)), std::string::npos) << records(r.err)[1];
}

// Values are compared with memcmp, so a sign of zero or a last-bit difference in rounding shows up
// where == would hide it. Value 3 of the text is "-0.0", value 6 is "5." and value 9 is "-.5".
TEST(Ldread, EachValueAfterLongNumbersLikeALoopOfStatements) {
  ScratchDir dir;
  // Runs of the outside program's long numbers (17 significant digits and an
  // exponent), each run followed by one of the short spellings, a long
  // number without an exponent or a small one: every value has the
  // bits a statement of its own gives it.
  const char* const shorts[] = {"-0.0", "5.", "-.5", "1e5", "-7", "0.1", "9007199254740993",
                                "123456789012345678901234", "2.5E-300", " 0.000000000000000     "};
  std::string text;
  for (const char* s : shorts)
    text += std::string(" 2.2495044206572869e-02\r\n-6.0578356856375092e-21\r\n") + s + "\r\n";
  write_file("IN", text);
  const std::size_t n = 3 * std::size(shorts);
  const auto [each, loop] = read_each_and_one_by_one(n);
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(std::memcmp(&each[i], &loop[i], sizeof(double)), 0)
        << "value " << i + 1 << ": " << each[i] << " against " << loop[i];
  EXPECT_TRUE(std::signbit(each[2]) && each[2] == 0.0);
  EXPECT_EQ(each[5], 5.0);
  EXPECT_EQ(each[8], -0.5);
}

// A statement with no targets still consumes one record, so v is read from the record after "skip
// me".
TEST(Ldread, StatementWithoutTargetsConsumesOneRecord) {
  ScratchDir dir;
  write_file("IN", "skip me\r\n5\r\n");
  open_unit(10, "IN");
  int v = 0;
  ldread(10);
  ldread(10, v);
  EXPECT_EQ(v, 5);
  close_unit(10);
}

// rdpath returns whole records in a 1000-character field. A blank record gives a blank field, a
// short record is padded with blanks, and a longer record is cut after character 1000, keeping the
// 'z' at index 999. A last record without a line end is still read.
TEST(Rdpath, WholeRecords) {
  ScratchDir dir;
  std::string long_record(1200, 'a');
  long_record[999] = 'z';
  write_file("IN", "\r\n  a, b / c  \r\n" + long_record + "\r\nlast without line end");
  open_unit(10, "IN");
  std::string f;
  rdpath(10, f);
  EXPECT_EQ(f, blank_field());
  rdpath(10, f);
  EXPECT_EQ(f.substr(0, 14), "  a, b / c    ");
  EXPECT_EQ(f.size(), 1000u);
  rdpath(10, f);
  EXPECT_EQ(f, long_record.substr(0, 1000));
  rdpath(10, f);
  EXPECT_EQ(trim(f), "last without line end");
  close_unit(10);
}

// Only CR LF and LF end a record; a lone CR is data, and the 4-character field is padded with a
// blank.
TEST(Records, CarriageReturnAloneIsAnOrdinaryCharacter) {
  ScratchDir dir;
  write_file("IN", "a\rb\r\n");
  open_unit(10, "IN");
  std::string f;
  rdpath(10, f, 4);
  EXPECT_EQ(f, "a\rb ");
  close_unit(10);
}

// ---- Opening rules --------------------------------------------------------------

TEST(Open, MissingFileIsCreatedAndKeptEmpty) {
  // The blanks around the name are dropped, and opening a missing file creates it even when
  // nothing is written.
  ScratchDir dir;
  open_unit(30, "  NEW FILE  ");
  close_unit(30);
  EXPECT_TRUE(test::file_exists("NEW FILE"));
  EXPECT_EQ(read_file("NEW FILE"), "");
}

// Opening and closing leaves the old content; the first write truncates the file, so only the new
// record remains.
TEST(Open, TruncationOnlyAtFirstWrite) {
  ScratchDir dir;
  write_file("F", "old 1\r\nold 2\r\nold 3\r\n");
  open_unit(30, "F");
  close_unit(30);
  EXPECT_EQ(read_file("F"), "old 1\r\nold 2\r\nold 3\r\n");
  open_unit(30, "F");
  ldwrite(30, 7);
  close_unit(30);
  EXPECT_EQ(read_file("F"), "            7\r\n");
}

TEST(Open, AppendGoesToTheEnd) {
  ScratchDir dir;
  write_file("F", " first\r\n");
  // With the append flag set, writing starts after the existing records instead of truncating the
  // file.
  open_unit(30, "F", true);
  ldwrite(30, "second");
  close_unit(30);
  EXPECT_EQ(read_file("F"), " first\r\n second\r\n");
}

// Root ignores file permissions: the read-only cases run as an ordinary user.
void drop_root() {
  // The group is changed before the user, since after setuid the process could no longer change
  // its group. Exit 240 stops the case from going on as root, which file permissions would not
  // bind.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(240);
}

TEST(Open, ReadOnlyFileCanBeRead) {
  ScratchDir dir;
  // The scratch folder is opened to every user so that the child can still use it after dropping
  // root.
  chmod(".", 0777);
  write_file("RO", "12\r\n");
  chmod("RO", 0444);
  auto r = run_child([] {
    drop_root();
    open_unit(30, "RO");
    int v = 0;
    ldread(30, v);
    close_unit(30);
    _exit(v == 12 ? 0 : 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Failure reports --------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* content;  // content of "IN", nullptr: missing
  std::function<void()> body;
  std::string first_line;
  std::string second_line_start;
};

// Each case runs in a child that must end with status 127 and at least three report lines. The
// third check looks for this source file's name, so the report names the caller's source location.
TEST(Failure, ReportsAndExitStatus) {
  const FailureCase cases[] = {
      {"end of file on a missing input", nullptr,
       [] {
         open_unit(10, "IN");
         int v;
         ldread(10, v);
       },
       "FIO-F-217/list-directed read/unit=10/attempt to read past end of file.\r",
       " File name = IN    formatted, sequential access   record = 1\r"},
      {"lexical", "1 abc\r\n",
       [] {
         open_unit(10, "IN");
         double a, b;
         ldread(10, a, b);
       },
       "FIO-F-225/list-directed read/unit=10/lexical error-- unknown token type.\r",
       " File name = IN    formatted, sequential access   record = 1\r"},
      {"asterisks", "\r\n****\r\n",
       [] {
         open_unit(10, "IN");
         double a;
         ldread(10, a);
       },
       "FIO-F-225/list-directed read/unit=10/lexical error-- unknown token type.\r",
       " File name = IN    formatted, sequential access   record = 2\r"},
      {"conversion", "1.5x\r\n",
       [] {
         open_unit(10, "IN");
         double a;
         ldread(10, a);
       },
       "FIO-F-231/list-directed read/unit=10/error on data conversion.\r",
       " File name = IN    formatted, sequential access   record = 1\r"},
      {"rdpath at end of file", "one\r\n",
       [] {
         open_unit(12, "IN");
         std::string f;
         rdpath(12, f);
         rdpath(12, f);
       },
       "FIO-F-217/formatted read/unit=12/attempt to read past end of file.\r",
       " File name = IN    formatted, sequential access   record = 2\r"},
      {"already connected", "x\r\n",
       [] {
         open_unit(10, "IN");
         open_unit(11, " IN");
       },
       "FIO-F-207/OPEN/unit=11/file is already connected to another unit.\r", " File name = IN\r"},
      {"blank name", nullptr, [] { open_unit(10, "   "); },
       "FIO-F-211/OPEN/unit=10/invalid file name.\r", " File name = \r"},
      {"missing folder", nullptr, [] { open_unit(13, "no/such/folder/F"); },
       "FIO/stdio: No such file or directory\r", "FIO-F-/OPEN/unit=13/error code returned by host stdio - 2.\r"},
  };
  // A fresh scratch folder per case keeps one case's "IN" from leaking into the next; a null
  // content leaves "IN" missing.
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.content != nullptr) write_file("IN", c.content);
    auto r = run_child(c.body);
    EXPECT_EQ(r.status, 127) << c.name;
    auto lines = records(r.err);
    ASSERT_GE(lines.size(), 3u) << c.name << ": " << r.err;
    EXPECT_EQ(lines[0], c.first_line) << c.name;
    EXPECT_EQ(lines[1], c.second_line_start) << c.name;
    EXPECT_NE(r.err.find("records_test.cpp, at line number"), std::string::npos) << c.name << ": " << r.err;
  }
}

// A file that may not be written is opened for reading; the write then
// fails with the reason the open for writing was refused, naming the file.
TEST(Failure, WriteToReadOnlyFileIsAHostError) {
  ScratchDir dir;
  // The folder stays writable so that only the file's own mode refuses the open for writing.
  chmod(".", 0777);
  write_file("RO", "old\r\n");
  chmod("RO", 0444);
  auto r = run_child([] {
    drop_root();
    open_unit(30, "  RO  ");
    ldwrite(30, 1);
  });
  EXPECT_EQ(r.status, 127);
  const auto lines = records(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "FIO/stdio: Permission denied\r");
  EXPECT_EQ(lines[1], "FIO-F-/list-directed write/unit=30/error code returned by host stdio - 13.\r");
  EXPECT_EQ(lines[2], " File name = RO    formatted, sequential access   record = 1\r");
  // The failed write must leave the file's old content in place.
  EXPECT_EQ(read_file("RO"), "old\r\n");
}

// A name from a path field is reported without the blanks that pad the
// field, and a file whose folder is missing says so after the report.
TEST(Failure, OpenInAMissingFolderNamesTheFolder) {
  struct Case {
    const char* name;
    std::string given;
    std::string file_line;
    std::string folder_line;  // "" for none
  };
  // The name is padded with blanks to the full LPATH width of a path field, and the report must
  // show it without the padding.
  std::string field = " nosuch/XM";
  field.resize(LPATH, ' ');
  const Case cases[] = {
      {"path field", field, " File name = nosuch/XM\r", " The folder nosuch does not exist.\r"},
      {"folder in a missing folder", "a/b//F", " File name = a/b//F\r", " The folder a/b does not exist.\r"},
      {"a file in place of the folder", "plain/F", " File name = plain/F\r", " plain is not a folder.\r"},
      {"a folder in place of the file", "sub", " File name = sub\r", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // Each case gets a plain file "plain" and a folder "sub", so that a file stands where a folder
    // is named and a folder where a file is named.
    write_file("plain", "");
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    auto r = run_child([&] { open_unit(13, c.given); });
    EXPECT_EQ(r.status, 127) << c.name;
    const auto lines = records(r.err);
    ASSERT_GE(lines.size(), 4u) << c.name << ": " << r.err;
    EXPECT_EQ(lines[2], c.file_line) << c.name;
    EXPECT_EQ(lines.size() > 4 ? lines[4] : std::string(), c.folder_line) << c.name;
    EXPECT_LE(lines.size(), 5u) << c.name;
  }
}

// A run ended by a failed read does not flush other units: the record written to "BUFFERED" is
// still in its buffer, so the file stays empty.
TEST(Failure, OtherFilesAreNotFlushed) {
  ScratchDir dir;
  auto r = run_child([] {
    open_unit(40, "BUFFERED");
    ldwrite(40, "held in the buffer");
    open_unit(10, "IN");
    int v;
    ldread(10, v);
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(read_file("BUFFERED"), "");
}

}  // namespace
}  // namespace kelmo

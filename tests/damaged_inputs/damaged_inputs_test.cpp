// Every input file of every program damaged the ways users damage them:
// missing, empty, cut in the middle of a record, a letter inside a number,
// asterisks from an overflowing field, CR-only line ends, a huge or a
// negative count, NaN and Inf values. Each damaged run must end with status
// 0 or 127, never a signal or a hang, with the expected first line on
// standard error, and must not leave an output file that it had not yet
// written looking like the complete file of a good run.
//
// The model comes from bin/mkmodel; Kelmo3 and damping start from what a
// Kelmo2-2 run leaves. Cases of a program that is not built are skipped.
// Programs run with their address space limited (4 GiB), so that a count
// asking for more memory than that meets an allocation that fails, as on a
// machine without the memory; AddressSanitizer builds cannot run so limited
// and skip the cases that need it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kelmo::test::bin_dir;
using kelmo::test::read_file;
using kelmo::test::write_file;

constexpr int kTimeLimitSeconds = 30;
constexpr rlim_t kAddressSpace = rlim_t{4} << 30;

// ---- Running a program ------------------------------------------------------

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string err;
  std::string first_line() const {
    std::string l = err.substr(0, err.find('\n'));
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l;
  }
};

// Runs `program` in `dir` with the programs' folder first on PATH (the
// command layer finds "qel.exe" and "DAMPING" there), standard output
// dropped, standard error kept, the address space limited when asked, and
// the whole process group killed after the time limit.
Outcome run_program(const std::string& program, const std::string& dir, bool limit_memory) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  const std::string path = bin_dir() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(251);
    int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    setenv("PATH", path.c_str(), 1);
    setenv("NO_STOP_MESSAGE", "1", 1);
    unsetenv("COMSPEC");
    if (limit_memory) {
      rlimit r{kAddressSpace, kAddressSpace};
      setrlimit(RLIMIT_AS, &r);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(252);
  }
  ::close(err_pipe[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      o.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    pollfd p{err_pipe[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    if (o.err.size() < (1u << 20)) o.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);  // nothing of the run may outlive it
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
  return o;
}

// Whether the program was built with AddressSanitizer, which reserves more
// address space than any limit allows.
bool sanitized(const std::string& program) {
  return read_file(program).find("__asan_init") != std::string::npos;
}

// ---- Folders ---------------------------------------------------------------------

std::string make_temp_dir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("kelmo-damaged-" + tag + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// A scratch folder of one case, removed however the case ends.
struct CaseDir {
  std::string path;
  explicit CaseDir(const std::string& tag) : path(make_temp_dir(tag)) {}
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;
  ~CaseDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

void copy_tree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Every regular file under `dir`, by relative path, with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
  return out;
}

// ---- The programs and their starting folders -----------------------------------

enum class Program { kelmo3, kelmo22, kelmo21, damping };

const char* name_of(Program p) {
  switch (p) {
    case Program::kelmo3: return "kelmo3";
    case Program::kelmo22: return "kelmo2-2";
    case Program::kelmo21: return "kelmo2-1";
    case Program::damping: return "damping";
  }
  return "";
}

std::string program_path(Program p) { return bin_dir() + "/" + name_of(p); }
bool built(Program p) { return fs::exists(program_path(p)); }

// The starting folder of each program's runs and what its good run writes.
struct Base {
  std::string dir;                              // empty when it cannot be made
  std::string why_not;                          // why, then
  std::map<std::string, std::string> written;  // outputs of the good run
};

// The folders that the runs start from, each prepared on first use (ctest
// runs every case in a process of its own), and the good runs. Removed at
// the end of the process.
class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  Fixtures(const Fixtures&) = delete;
  Fixtures& operator=(const Fixtures&) = delete;
  ~Fixtures() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // Kelmo2-2 and Kelmo2-1 start from the model; Kelmo3 from the model and
  // the damping matrix of a Kelmo2-2 run; damping from the folder that a
  // Kelmo2-2 run leaves, without damping's own outputs.
  const Base& base(Program p) {
    auto done = bases_.find(p);
    if (done != bases_.end()) return done->second;
    Base b;
    const std::string dir = root_ + "/" + name_of(p);
    if (!built(p)) {
      b.why_not = std::string(name_of(p)) + " is not built";
    } else if (!model().empty()) {
      b.why_not = model_problem_;
    } else if (p == Program::kelmo22 || p == Program::kelmo21) {
      copy_tree(model_dir(), dir);
      b.dir = dir;
    } else if (!after_kelmo22().empty()) {
      b.why_not = k22_problem_;
    } else if (p == Program::kelmo3) {
      copy_tree(model_dir(), dir);
      fs::copy_file(k22_dir(), dir + "/results/CMATRIX");
      b.dir = dir;
    } else {
      copy_tree(root_ + "/after-kelmo2-2", dir);
      fs::remove(dir + "/CMATRIX");
      fs::remove(dir + "/CMATRIX2");
      b.dir = dir;
    }
    if (!b.dir.empty()) good_run(p, b);
    return bases_[p] = b;
  }

 private:
  Fixtures() : root_(make_temp_dir("base")) {}

  std::string model_dir() const { return root_ + "/model"; }
  std::string k22_dir() const { return root_ + "/after-kelmo2-2/results/CMATRIX"; }

  // The small model: two floor groups of one floor each on two columns.
  // Returns why it could not be made ("" when it is there).
  const std::string& model() {
    if (model_made_) return model_problem_;
    model_made_ = true;
    const std::string mkmodel = bin_dir() + "/mkmodel";
    if (!fs::exists(mkmodel)) {
      model_problem_ = "bin/mkmodel is not built";
    } else {
      const std::string cmd = "'" + mkmodel + "' --floors 2 --groups 2 --grid 2x1 --nt 20 --out '" +
                              model_dir() + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) model_problem_ = "bin/mkmodel failed";
    }
    return model_problem_;
  }

  // The model after a good Kelmo2-2 run ("" when it is there).
  const std::string& after_kelmo22() {
    if (k22_made_) return k22_problem_;
    k22_made_ = true;
    if (!built(Program::kelmo22)) {
      k22_problem_ = "kelmo2-2 is not built; it prepares the damping matrix";
      return k22_problem_;
    }
    const std::string dir = root_ + "/after-kelmo2-2";
    copy_tree(model_dir(), dir);
    const Outcome o = run_program(program_path(Program::kelmo22), dir, false);
    if (o.status != 0) k22_problem_ = "the good Kelmo2-2 run failed: " + o.first_line();
    return k22_problem_;
  }

  // The good run in a copy: its outputs are the files it adds or changes.
  void good_run(Program p, Base& b) {
    const std::string dir = root_ + "/good-" + name_of(p);
    copy_tree(b.dir, dir);
    const auto before = snapshot(dir);
    const Outcome o = run_program(program_path(p), dir, false);
    if (o.status != 0) {
      b.why_not = std::string("the good ") + name_of(p) + " run failed: " + o.first_line();
      b.dir.clear();
      return;
    }
    for (const auto& [name, content] : snapshot(dir)) {
      auto was = before.find(name);
      if (!content.empty() && (was == before.end() || was->second != content)) b.written[name] = content;
    }
  }

  std::string root_;
  bool model_made_ = false;
  std::string model_problem_;
  bool k22_made_ = false;
  std::string k22_problem_;
  std::map<Program, Base> bases_;
};

// ---- Damage ------------------------------------------------------------------------

enum class Damage { missing, empty, truncated, letter, asterisks, cr_only, huge, negative, nan, inf };

const char* name_of(Damage d) {
  switch (d) {
    case Damage::missing: return "missing";
    case Damage::empty: return "empty";
    case Damage::truncated: return "truncated";
    case Damage::letter: return "letter";
    case Damage::asterisks: return "asterisks";
    case Damage::cr_only: return "cr_only";
    case Damage::huge: return "huge";
    case Damage::negative: return "negative";
    case Damage::nan: return "nan";
    case Damage::inf: return "inf";
  }
  return "";
}

// A value in a file: record r (from 1), token t of it (from 1); tokens are
// separated by blanks and commas.
struct Spot {
  int record = 0;
  int token = 0;
};

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::optional<Token> token_at(const std::string& s, Spot spot) {
  std::size_t pos = 0;
  for (int r = 1; r < spot.record; ++r) {
    pos = s.find('\n', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  const std::size_t eol = std::min(s.find('\n', pos), s.size());
  auto blank = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; };
  int t = 0;
  while (pos < eol) {
    while (pos < eol && blank(s[pos])) ++pos;
    if (pos == eol) break;
    std::size_t end = pos;
    while (end < eol && !blank(s[end])) ++end;
    if (++t == spot.token) return Token{pos, end};
    pos = end;
  }
  return std::nullopt;
}

// The first token of the file that is a number.
std::optional<Token> first_number(const std::string& s) {
  static const std::regex number(R"([+-]?(\d+\.?\d*|\.\d+)([EeDd]?[+-]\d+)?)");
  std::size_t pos = 0;
  auto blank = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; };
  while (pos < s.size()) {
    while (pos < s.size() && blank(s[pos])) ++pos;
    std::size_t end = pos;
    while (end < s.size() && !blank(s[end])) ++end;
    if (end > pos && std::regex_match(s.begin() + static_cast<std::ptrdiff_t>(pos),
                                      s.begin() + static_cast<std::ptrdiff_t>(end), number))
      return Token{pos, end};
    pos = end;
  }
  return std::nullopt;
}

std::string replaced(const std::string& s, Token t, const std::string& with) {
  return s.substr(0, t.begin) + with + s.substr(t.end);
}

// Applies the damage to `file`; false when it does not apply to the file.
bool damage(const std::string& file, Damage d, Spot count_spot, const std::string& huge_value) {
  if (d == Damage::missing) return fs::remove(file);
  const std::string s = read_file(file);
  std::string out;
  switch (d) {
    case Damage::empty: break;
    case Damage::truncated: {
      // Inside a record: not at its start and not at its end.
      std::size_t cut = s.size() / 2;
      while (cut < s.size() && (s[cut] == '\r' || s[cut] == '\n' || s[cut - 1] == '\n')) ++cut;
      if (cut >= s.size()) return false;
      out = s.substr(0, cut);
      break;
    }
    case Damage::letter:
    case Damage::asterisks:
    case Damage::nan:
    case Damage::inf: {
      const auto t = first_number(s);
      if (!t) return false;
      const std::string tok = s.substr(t->begin, t->end - t->begin);
      if (d == Damage::letter) {
        const std::size_t digit = tok.find_first_of("0123456789");
        out = replaced(s, *t, tok.substr(0, digit + 1) + "x" + tok.substr(digit + 1));
      } else if (d == Damage::asterisks) {
        out = replaced(s, *t, std::string(tok.size(), '*'));
      } else {
        out = replaced(s, *t, d == Damage::nan ? "NaN" : "Inf");
      }
      break;
    }
    case Damage::cr_only:
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out.push_back(s[i] == '\n' ? '\r' : s[i]);
      }
      break;
    case Damage::huge:
    case Damage::negative: {
      const auto t = token_at(s, count_spot);
      if (count_spot.record == 0 || !t) return false;
      out = replaced(s, *t, d == Damage::huge ? huge_value : "-1");
      break;
    }
    case Damage::missing: break;
  }
  write_file(file, out);
  return true;
}

// ---- The cases ------------------------------------------------------------------------

// Expected first line of standard error.
enum class Match {
  exact,    // the whole line
  prefix,   // the line begins with the text
  report,   // any failure report of the record layer ("FIO-F-...")
  nothing,  // standard error empty (the normal end, NO_STOP_MESSAGE set)
};

struct Case {
  Case(Program p, std::string f, Damage d, int st, Match m, std::string l)
      : program(p), file(std::move(f)), damage(d), status(st), match(m), line(std::move(l)) {}
  Program program;
  std::string file;  // relative to the working folder
  Damage damage;
  int status;  // 0 or 127
  Match match;
  std::string line;
  Spot count{};               // the count that huge and negative change
  bool needs_limit = false;  // the outcome relies on the address-space limit
  std::string huge_value = "2000000000";
  std::vector<std::string> not_complete;  // outputs the run fails before writing
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << name_of(c.program) << " " << c.file << " " << name_of(c.damage);
}

// ---- Expected lines --------------------------------------------------------------------

std::string eof(int unit, bool list = true) {
  return std::string("FIO-F-217/") + (list ? "list-directed read" : "formatted read") + "/unit=" +
         std::to_string(unit) + "/attempt to read past end of file.";
}
std::string conversion(int unit) {
  return "FIO-F-231/list-directed read/unit=" + std::to_string(unit) + "/error on data conversion.";
}
std::string lexical(int unit) {
  return "FIO-F-225/list-directed read/unit=" + std::to_string(unit) + "/lexical error-- unknown token type.";
}
const std::string kAllocate = "0: ALLOCATE: ";

// Outputs, by the phase after which they are written.
const std::vector<std::string> kMatrixFiles = {"results/XM", "results/KM", "results/$A$", "NDOF"};
const std::vector<std::string> kHistories = {"results/FT", "results/Y-HT1_EQ1", "results/F-HT1"};
const std::vector<std::string> kHandOff = {"C", "CMATRIX", "CMATRIX2"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Outputs that a failure while reading the model (or the path lists) leaves
// unwritten, per program.
std::vector<std::string> after_model(Program p) {
  switch (p) {
    case Program::kelmo3: return join({kMatrixFiles, {"results/Mode"}, kHistories});
    case Program::kelmo22: return join({kMatrixFiles, {"results/Mode", "results/CMATRIX"}, kHandOff});
    case Program::kelmo21: return join({kMatrixFiles, kHistories});
    case Program::damping: return {"CMATRIX", "CMATRIX2"};
  }
  return {};
}

// One input file of the model with its unit and count: the cases of every
// damage for every program that reads it.
struct ModelFile {
  std::string file;
  int unit;
  bool list;                  // read with ldread (else rdpath)
  bool numbers;               // holds numbers that are read
  Spot count;                 // a count in it, if any
  std::string huge_line;      // first line for the huge count
  Match huge_match;
  std::string negative_line;  // first line for the negative count
  Match negative_match;
  bool huge_needs_limit;
  int truncated_unit;  // where a cut file runs out
  // The beginning of the first line when a cut record is refused before
  // the file runs out.
  std::string truncated_refusal = {};
};

std::vector<Case> model_cases(Program p) {
  const std::string floor = "floors/TYPE1.in";
  const std::vector<ModelFile> files = {
      // NGRP (record 2) and GRPCNT of the first group (record 4, value 3).
      {"$FG$", 101, true, true, {2, 1}, kAllocate, Match::prefix, "$FG$:", Match::prefix, true, 101},
      {"PATHIN2.TXT", 107, false, false, {}, "", Match::exact, "", Match::exact, false, 107},
      // NF; a member record cut short is refused in the first counting pass.
      {"$FRAMECON$", 102, true, true, {1, 1}, kAllocate, Match::prefix, "$FRAMECON$:", Match::prefix, false, 1010,
       "$FRAMECON$: record "},
      {"KTOTAL", 103, true, true, {1, 1}, eof(103), Match::exact, "KTOTAL:", Match::prefix, false, 103},
      {"$FROUT$", 106, true, true, {}, "", Match::exact, "", Match::exact, false, 106},
      {"$FRAMECOFLOOR$", 107, true, true, {}, "", Match::exact, "", Match::exact, false, 107},
      {"$FRAMEDOF$", 108, true, true, {}, "", Match::exact, "", Match::exact, false, 108},
      {"$SHEARAREA$", 112, true, true, {}, "", Match::exact, "", Match::exact, false, 112},
      {"$Mat$", 113, true, true, {}, "", Match::exact, "", Match::exact, false, 113},
      // NP (record 7, value 1: the fourth value of record 4 went to record 5).
      {floor, 105, true, true, {7, 1}, kAllocate, Match::prefix, floor + " (floor 1):", Match::prefix, true, 105},
  };
  std::vector<Case> out;
  const auto unwritten = after_model(p);
  for (const ModelFile& f : files) {
    auto add = [&](Damage d, int status, Match m, std::string line) {
      Case c{p, f.file, d, status, m, std::move(line)};
      c.count = f.count;
      c.not_complete = unwritten;
      out.push_back(c);
      return &out.back();
    };
    add(Damage::missing, 127, Match::exact, eof(f.unit, f.list));
    add(Damage::empty, 127, Match::exact, eof(f.unit, f.list));
    if (f.numbers) {
      add(Damage::cr_only, 127, Match::report, "");
      if (f.truncated_refusal.empty())
        add(Damage::truncated, 127, Match::exact, eof(f.truncated_unit));
      else
        add(Damage::truncated, 127, Match::prefix, f.truncated_refusal);
      add(Damage::letter, 127, Match::exact, conversion(f.unit));
      add(Damage::asterisks, 127, Match::exact, lexical(f.unit));
    }
    if (f.count.record != 0) {
      add(Damage::huge, 127, f.huge_match, f.huge_line)->needs_limit = f.huge_needs_limit;
      add(Damage::negative, 127, f.negative_match, f.negative_line);
    }
  }
  // The first group's floor count.
  Case grpcnt{p, "$FG$", Damage::huge, 127, Match::prefix, kAllocate};
  grpcnt.count = {4, 3};
  grpcnt.needs_limit = true;
  grpcnt.not_complete = unwritten;
  out.push_back(grpcnt);
  Case fewer = grpcnt;
  fewer.damage = Damage::negative;
  fewer.needs_limit = false;
  fewer.line = "$FG$:";
  out.push_back(fewer);
  // NH, the hole count (record 8, value 3): more holes than vertices.
  Case holes{p, floor, Damage::huge, 127, Match::prefix, floor + " (floor 1):"};
  holes.count = {8, 3};
  holes.not_complete = unwritten;
  out.push_back(holes);
  Case negative_holes = holes;
  negative_holes.damage = Damage::negative;
  out.push_back(negative_holes);
  // "results/" followed by a CR names another result folder: the matrix
  // files go there, and the first result-folder input is missing there.
  {
    const bool kelmo21 = p == Program::kelmo21;
    Case c{p, "PATHIN2.TXT", Damage::cr_only, 127, Match::exact, kelmo21 ? eof(800) : eof(805)};
    c.not_complete = p == Program::kelmo22 ? join({kHandOff, {"results/CMATRIX"}}) : kHistories;
    out.push_back(c);
  }
  // An integer target cannot take NaN or Inf; the first value of "$FG$" is
  // a double that is not used.
  for (Damage d : {Damage::nan, Damage::inf}) {
    Case nf{p, "$FRAMECON$", d, 127, Match::exact, conversion(102)};
    nf.not_complete = unwritten;
    out.push_back(nf);
    out.push_back(Case{p, "$FG$", d, 0, Match::nothing, ""});
  }
  return out;
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (Program p : {Program::kelmo3, Program::kelmo22, Program::kelmo21}) {
    auto m = model_cases(p);
    out.insert(out.end(), m.begin(), m.end());
  }
  const auto k3 = after_model(Program::kelmo3);
  const auto k21 = after_model(Program::kelmo21);
  // The record name: without it there is no ground-record file to read.
  for (Program p : {Program::kelmo3, Program::kelmo21}) {
    const auto& unwritten = p == Program::kelmo3 ? k3 : k21;
    for (Damage d : {Damage::missing, Damage::empty}) {
      Case c{p, "CurrentEQ", d, 127, Match::exact, eof(105, false)};
      c.not_complete = unwritten;
      out.push_back(c);
    }
    // "EQ1" followed by a CR names another ground-record file, which is
    // missing: created empty, it ends the run at its first read.
    Case cr{p, "CurrentEQ", Damage::cr_only, 127, Match::exact, eof(800)};
    cr.not_complete = kHistories;
    out.push_back(cr);
  }
  // The ground record: NT and DT on record 1.
  for (Program p : {Program::kelmo3, Program::kelmo21}) {
    const std::string f = "results/TH-DAT_EQ1";
    auto add = [&](Damage d, int status, Match m, std::string line) {
      Case c{p, f, d, status, m, std::move(line)};
      c.count = {1, 1};
      c.not_complete = kHistories;
      out.push_back(c);
      return &out.back();
    };
    add(Damage::missing, 127, Match::exact, eof(800));
    add(Damage::empty, 127, Match::exact, eof(800));
    add(Damage::truncated, 127, Match::exact, eof(800));
    add(Damage::letter, 127, Match::exact, conversion(800));
    add(Damage::asterisks, 127, Match::exact, lexical(800));
    add(Damage::cr_only, 127, Match::report, "");
    add(Damage::huge, 127, Match::prefix, kAllocate)->needs_limit = true;
    add(Damage::negative, 127, Match::prefix, "Ground record");
    add(Damage::nan, 127, Match::exact, conversion(800));
    add(Damage::inf, 127, Match::exact, conversion(800));
  }
  // "DampingParameters": DAMPTYPE and ZETA, read by Kelmo3 (values unused)
  // and by Kelmo2-2, in the result folder.
  for (Program p : {Program::kelmo3, Program::kelmo22}) {
    const std::string f = "results/DampingParameters";
    const auto unwritten =
        p == Program::kelmo3 ? kHistories : join({kHandOff, std::vector<std::string>{"results/CMATRIX"}});
    auto add = [&](Damage d, int status, Match m, std::string line) {
      Case c{p, f, d, status, m, std::move(line)};
      c.not_complete = unwritten;
      out.push_back(c);
    };
    add(Damage::missing, 127, Match::exact, eof(805));
    add(Damage::empty, 127, Match::exact, eof(805));
    add(Damage::letter, 127, Match::exact, conversion(805));
    add(Damage::asterisks, 127, Match::exact, lexical(805));
    add(Damage::nan, 127, Match::exact, conversion(805));
    add(Damage::inf, 127, Match::exact, conversion(805));
  }
  // The damping matrix that Kelmo3 reads from the result folder.
  {
    const std::string f = "results/CMATRIX";
    const std::vector<std::string> unwritten = {"results/Y-HT1_EQ1", "results/F-HT1"};
    auto add = [&](Damage d, int status, Match m, std::string line) {
      Case c{Program::kelmo3, f, d, status, m, std::move(line)};
      c.not_complete = unwritten;
      out.push_back(c);
    };
    add(Damage::missing, 127, Match::exact, eof(151));
    add(Damage::empty, 127, Match::exact, eof(151));
    add(Damage::truncated, 127, Match::exact, eof(151));
    add(Damage::letter, 127, Match::exact, conversion(151));
    add(Damage::asterisks, 127, Match::exact, lexical(151));
    add(Damage::cr_only, 127, Match::report, "");
    // A NaN or Inf damping value is refused as it is read, with the file
    // and the record; no history is written.
    add(Damage::nan, 127, Match::exact, "results/CMATRIX: record 1 holds a value that is not finite (NaN)");
    add(Damage::inf, 127, Match::exact, "results/CMATRIX: record 1 holds a value that is not finite (Inf)");
  }
  // damping's inputs, as a Kelmo2-2 run leaves them.
  {
    const auto unwritten = after_model(Program::damping);
    auto add = [&](const std::string& f, Damage d, int status, Match m, std::string line, Spot count = {}) {
      Case c{Program::damping, f, d, status, m, std::move(line)};
      c.count = count;
      c.not_complete = unwritten;
      out.push_back(c);
      return &out.back();
    };
    for (Damage d : {Damage::missing, Damage::empty}) {
      add("PATHSOL", d, 127, Match::exact, eof(100, false));
      add("C", d, 127, Match::exact, eof(101));
      add("NDOF", d, 127, Match::exact, eof(111));
      add("results/XM", d, 127, Match::exact, eof(121));
      add("results/KM", d, 127, Match::exact, eof(131));
      add("results/Mode", d, 127, Match::exact, eof(141));
    }
    add("C", Damage::letter, 127, Match::exact, conversion(101));
    add("C", Damage::asterisks, 127, Match::exact, lexical(101));
    add("C", Damage::nan, 127, Match::exact, conversion(101));
    add("NDOF", Damage::letter, 127, Match::exact, conversion(111));
    add("NDOF", Damage::asterisks, 127, Match::exact, lexical(111));
    add("NDOF", Damage::inf, 127, Match::exact, conversion(111));
    add("NDOF", Damage::huge, 127, Match::prefix, kAllocate, {1, 1});
    // N = -1: nothing to read, and empty damping matrices.
    add("NDOF", Damage::negative, 0, Match::nothing, "", {1, 1});
    // The cut leaves the last value of "KM" without its digits.
    add("results/XM", Damage::truncated, 127, Match::exact, eof(121));
    add("results/KM", Damage::truncated, 127, Match::exact, lexical(131));
    // With N = 6 and the first mode set, only eigenvalue 1 is read.
    add("results/Mode", Damage::truncated, 0, Match::nothing, "");
    for (const auto& [f, unit] : std::vector<std::pair<std::string, int>>{
             {"results/XM", 121}, {"results/KM", 131}, {"results/Mode", 141}}) {
      add(f, Damage::letter, 127, Match::exact, conversion(unit));
      add(f, Damage::asterisks, 127, Match::exact, lexical(unit));
      add(f, Damage::cr_only, 127, Match::report, "");
    }
  }
  // NF larger than the address space allows: the allocation report with
  // the size of the first NDOF x NDOF matrix, 8 NDOF^2 bytes (NS = 2).
  for (Program p : {Program::kelmo3, Program::kelmo22, Program::kelmo21}) {
    Case c{p, "$FRAMECON$", Damage::huge, 127, Match::exact,
           "0: ALLOCATE: 720028800288 bytes requested; not enough memory"};
    c.count = {1, 1};
    c.huge_value = "100000";
    c.not_complete = after_model(p);
    out.push_back(c);
  }
  return out;
}


std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string n = std::string(name_of(info.param.program)) + "_" + info.param.file + "_" + name_of(info.param.damage);
  if (info.param.huge_value != "2000000000") n += "_" + info.param.huge_value;
  if (info.param.count.record != 0 && (info.param.damage == Damage::huge || info.param.damage == Damage::negative))
    n += "_at_" + std::to_string(info.param.count.record) + "_" + std::to_string(info.param.count.token);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n + "_" + std::to_string(info.index);
}

class DamagedInput : public testing::TestWithParam<Case> {};

TEST_P(DamagedInput, EndsWithReportNotSignal) {
  const Case& c = GetParam();
  const Base& base = Fixtures::get().base(c.program);
  if (base.dir.empty()) GTEST_SKIP() << base.why_not;
  const std::string program = program_path(c.program);
  const bool asan = sanitized(program);
  if (c.needs_limit && asan) GTEST_SKIP() << "needs an address-space limit, which a sanitized build cannot take";

  const CaseDir scratch(name_of(c.program));
  const std::string& dir = scratch.path;
  ASSERT_FALSE(dir.empty());
  copy_tree(base.dir, dir);
  ASSERT_TRUE(damage(dir + "/" + c.file, c.damage, c.count, c.huge_value)) << "the damage does not apply";
  const Outcome o = run_program(program, dir, !asan);

  EXPECT_FALSE(o.timed_out) << "no end within " << kTimeLimitSeconds << " s";
  EXPECT_TRUE(o.status == 0 || o.status == 127) << "status " << o.status << "; standard error:\n" << o.err;
  EXPECT_EQ(o.status, c.status) << "standard error:\n" << o.err;
  const std::string first = o.first_line();
  RecordProperty("exit_status", o.status);
  RecordProperty("first_line", first);
  switch (c.match) {
    case Match::exact: EXPECT_EQ(first, c.line); break;
    case Match::prefix: EXPECT_EQ(first.substr(0, c.line.size()), c.line) << "first line: " << first; break;
    case Match::report: EXPECT_EQ(first.substr(0, 6), "FIO-F-") << "first line: " << first; break;
    case Match::nothing: EXPECT_EQ(o.err, ""); break;
  }
  if (o.status != 0) {
    for (const std::string& out : c.not_complete) {
      auto good = base.written.find(out);
      if (good == base.written.end()) continue;  // not written by the good run
      const std::string path = dir + "/" + out;
      EXPECT_FALSE(fs::exists(path) && read_file(path) == good->second)
          << out << " is left as the complete file of a good run";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, DamagedInput, testing::ValuesIn(all_cases()), case_name);

// The good runs that the cases start from: each program that is built runs
// the undamaged model to its normal end.
TEST(DamagedInputBase, GoodRunsEndNormally) {
  for (Program p : {Program::kelmo3, Program::kelmo22, Program::kelmo21, Program::damping}) {
    const Base& b = Fixtures::get().base(p);
    if (!built(p)) continue;
    EXPECT_FALSE(b.dir.empty()) << name_of(p) << ": " << b.why_not;
  }
}

}  // namespace

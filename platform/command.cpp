// The command processor: runs a command text through COMSPEC, or, when that
// cannot be started, finds and starts the named program itself.
//
// The command text never reaches a shell: the programs pass fixed texts such
// as "qel.exe " and "DAMPING ", and nothing in the environment may turn them
// into a different command.
#include "platform.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kelmo::platform {

namespace {

constexpr int status_not_started = 127;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool ends_with_nocase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equal_nocase(s.substr(s.size() - tail.size()), tail);
}

// Splits the command text into words at blanks and tabs; a double-quoted
// stretch belongs to the word it stands in, without its quotes.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The file names a program name stands for, in order of preference: the
// name itself, then the name without ".exe" or, for a name without an
// extension, the name followed by ".exe".
std::vector<std::string> name_forms(const std::string& name) {
  std::vector<std::string> forms{name};
  if (ends_with_nocase(name, ".exe")) {
    if (name.size() > 4) forms.push_back(name.substr(0, name.size() - 4));
  } else if (name.find('.') == std::string::npos) {
    forms.push_back(name + ".exe");
  }
  return forms;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return "./" + name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool is_runnable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Looks in one folder for the best file matching any of the forms: earlier
// forms first, and within a form an exact spelling before other casings, then
// the name that sorts first, so the choice does not depend on folder order.
std::optional<std::string> find_in_folder(const std::string& dir,
                                          const std::vector<std::string>& forms) {
  // The exact spelling of the first form is by far the common case.
  if (std::string p = join_path(dir, forms.front()); is_runnable_file(p)) return p;

  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::size_t best_rank = 2 * forms.size();
  std::string best_name;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    for (std::size_t f = 0; f < forms.size(); ++f) {
      if (!equal_nocase(entry, forms[f])) continue;
      std::size_t rank = 2 * f + (entry == forms[f] ? 0 : 1);
      bool better = rank < best_rank || (rank == best_rank && entry < best_name);
      if (better && is_runnable_file(join_path(dir, std::string(entry)))) {
        best_rank = rank;
        best_name = entry;
      }
      break;
    }
  }
  ::closedir(d);
  if (best_rank == 2 * forms.size()) return std::nullopt;
  return join_path(dir, best_name);
}

// The folders a program name is looked for in, in order: a name with a
// folder part in that folder only; a bare name in the current folder, then
// in each folder of PATH (an empty PATH entry is the current folder).
struct SearchFolder {
  std::string dir;
  const char* why;  // where the folder comes from, for the not-found report
};

std::vector<SearchFolder> search_folders(const std::string& name) {
  if (auto slash = name.rfind('/'); slash != std::string::npos)
    return {{slash == 0 ? "/" : name.substr(0, slash), "the folder the name gives"}};
  std::vector<SearchFolder> folders{{".", "the working folder"}};
  const char* path_var = std::getenv("PATH");
  if (path_var == nullptr) return folders;
  std::string_view rest = path_var;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty())
      folders.push_back({".", "an empty entry of PATH: the working folder"});
    else
      folders.push_back({std::move(dir), "PATH"});
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::string file_part(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// Finds the program a name stands for in the folders of search_folders().
std::optional<std::string> find_program(const std::string& name) {
  const std::vector<std::string> forms = name_forms(file_part(name));
  for (const SearchFolder& f : search_folders(name))
    if (auto p = find_in_folder(f.dir, forms)) return p;
  return std::nullopt;
}

// The report of a program that was not found: the first line names it; the
// lines after it say which names were tried in which folders, and how to
// make the program found.
void report_not_found(const std::string& name) {
  std::string text = "command not found: " + name + "\n";
  if (name.empty()) {
    std::fputs(text.c_str(), stderr);
    return;
  }
  const std::vector<std::string> forms = name_forms(file_part(name));
  text += "  looked for an executable file named";
  for (std::size_t f = 0; f < forms.size(); ++f) text += (f == 0 ? " \"" : " or \"") + forms[f] + "\"";
  text += ", in any mix of upper and lower case, in these folders in order:\n";
  char cwd[4096];
  const std::string working = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
  for (const SearchFolder& f : search_folders(name))
    text += "    " + (f.dir == "." ? working : f.dir) + " (" + f.why + ")\n";
  if (name.find('/') == std::string::npos && std::getenv("PATH") == nullptr)
    text += "    (PATH is not set: no other folder was searched)\n";
  text += "  to make it found, copy the program into the working folder or add its folder to PATH, for instance\n"
          "  export PATH=\"/folder/of/the/programs:$PATH\" (build/bin after a build, PREFIX/bin after an install)\n";
  std::fputs(text.c_str(), stderr);
}

// Whether the command processor `path` is a Unix shell, by its own name or
// by the name of the file a symbolic link leads to. A shell takes "/c" as
// the name of a script to run, not as the switch that makes a command
// processor run the text that follows, so the command never runs.
bool is_unix_shell(const std::string& path) {
  static constexpr std::string_view kShells[] = {"sh",   "bash", "dash", "ash",  "ksh",   "mksh", "lksh", "oksh",
                                                 "zsh",  "yash", "posh", "csh",  "tcsh",  "fish", "rbash", "busybox"};
  auto named_shell = [](std::string name) {
    name = file_part(name);
    if (ends_with_nocase(name, ".exe")) name.resize(name.size() - 4);
    for (std::string_view shell : kShells)
      if (name == shell) return true;
    return false;
  };
  if (named_shell(path)) return true;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const bool shell = named_shell(real);
  std::free(real);
  return shell;
}

// The report of a COMSPEC processor that ended with a failure and evidently
// did not take "/c": it says so and how to do without it.
void report_comspec_without_slash_c(const std::string& processor, std::string_view command_text) {
  std::vector<std::string> words = split_words(command_text);
  const std::string program = words.empty() ? std::string() : words.front();
  std::fprintf(stderr,
               "COMSPEC names %s, which does not take \"/c\": a Unix shell reads \"/c\" as the name of a script, "
               "so \"%s\" did not run\n"
               "  run with COMSPEC unset (\"unset COMSPEC\" in the shell): the program then finds \"%s\" in the "
               "working folder and along PATH itself\n",
               processor.c_str(), program.c_str(), program.c_str());
}

int decode_wait_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return status_not_started;
}

struct SpawnResult {
  bool started = false;
  int status = 0;  // exit status when started, else the errno of the failed start
};

// This process's environment for a program it starts, with KELMO_CALLER
// naming this run (an entry of that name already there is replaced).
std::vector<std::string> started_environment() {
  std::vector<std::string> env;
  const std::string_view name = kCallerVariable;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') continue;
    env.emplace_back(entry);
  }
  env.push_back(caller_entry());
  return env;
}

// Starts `path` with `args` (args[0] included) in this process's folder,
// environment (with KELMO_CALLER added) and standard handles and waits for
// it without limit. The started process is ended (SIGKILL) when this one
// ends first. It is made with vfork, as posix_spawn would, so that a large
// caller is not copied; the child makes only system calls before its exec.
SpawnResult spawn_and_wait(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = started_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Whatever the program has written so far goes before the child's output.
  std::fflush(nullptr);
  const pid_t caller = ::getpid();
  // Set by the child when its exec fails; the child shares this memory.
  volatile int exec_error = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A caller that ended before the line above sends no signal.
    if (::getppid() != caller) ::_exit(status_not_started);
    ::execve(path.c_str(), argv.data(), envp.data());
    exec_error = errno;
    ::_exit(status_not_started);
  }
  if (pid < 0) return {false, errno};
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    // The child has run; only its status is lost (SIGCHLD ignored, for one).
    if (errno != EINTR) return {exec_error == 0, exec_error != 0 ? exec_error : status_not_started};
  }
  if (exec_error != 0) return {false, exec_error};
  return {true, decode_wait_status(wstatus)};
}

bool is_missing_or_denied(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES; }

// Acts as the command processor: the first word names the program, the
// remaining words are its arguments.
int run_directly(std::string_view command_text) {
  std::vector<std::string> words = split_words(command_text);
  if (words.empty()) return 0;  // an empty command does nothing
  std::optional<std::string> program;
  if (!words.front().empty()) program = find_program(words.front());
  if (!program) {
    report_not_found(words.front());
    return status_not_started;
  }
  words.front() = *program;
  SpawnResult r = spawn_and_wait(*program, words);
  if (!r.started) {
    std::fprintf(stderr, "cannot start %s: %s\n", program->c_str(), std::strerror(r.status));
    return status_not_started;
  }
  return r.status;
}

}  // namespace

int run_command(std::string_view command_text) {
  if (const char* comspec = std::getenv("COMSPEC"); comspec != nullptr && *comspec != '\0') {
    std::string processor = comspec;
    SpawnResult r = spawn_and_wait(processor, {processor, "/c", std::string(command_text)});
    if (r.started) {
      if (r.status != 0 && is_unix_shell(processor)) report_comspec_without_slash_c(processor, command_text);
      return r.status;
    }
    if (!is_missing_or_denied(r.status)) {
      std::fprintf(stderr, "cannot start %s: %s\n", processor.c_str(), std::strerror(r.status));
      return status_not_started;
    }
  }
  return run_directly(command_text);
}

}  // namespace kelmo::platform

#include "fuzzsupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"
#include "unitfile.h"

// Called by the record layer where a failure report ends the run.
[[noreturn]] void kelmo_fuzz_exit(int status) { throw kelmo::fuzz::FuzzExit{status}; }

// Sanitizer settings built into the targets: an allocation larger than
// 64 MiB fails the way an allocation the machine cannot satisfy does (null
// from malloc and calloc, std::bad_alloc from new), so counts that ask for
// too much memory take the program's own allocation report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace kelmo::fuzz {

namespace fs = std::filesystem;

namespace {

// The scratch folder of this process; removed at the process's end.
class Workdir {
 public:
  Workdir() {
    std::string tmpl = (fs::temp_directory_path() / "kelmo-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("kelmo fuzz: mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }
  ~Workdir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const Workdir& workdir() {
  static const Workdir dir;
  return dir;
}

}  // namespace

void init() {
  platform::fp_flush_denormals();
  (void)workdir();
}

InScratch::InScratch() : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(workdir().path(), ec)) fs::remove_all(e.path(), ec);
  if (::chdir(workdir().path().c_str()) != 0) {
    std::perror("kelmo fuzz: chdir");
    std::abort();
  }
}

InScratch::~InScratch() {
  if (previous_ >= 0) {
    if (::fchdir(previous_) != 0) std::perror("kelmo fuzz: fchdir");
    ::close(previous_);
  }
}

void write_file(const std::string& name, std::string_view bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;  // a name the folder cannot hold: the input then lacks this file
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void drop_units() noexcept {
  detail::UnitTable& table = detail::units();
  for (int no = 0; no < table.size(); ++no) {
    detail::UnitFile* f = table.find(no);
    if (f == nullptr) continue;
    if (!f->console) ::close(f->fd);
    table.remove(no);
  }
}

void finding(std::string_view what) {
  std::fprintf(stderr, "kelmo fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  __builtin_trap();
}

Split split_head(const std::uint8_t* data, std::size_t size, std::size_t max_head) {
  const char* p = reinterpret_cast<const char*>(data);
  std::string_view all(p, size);
  std::size_t nl = all.substr(0, max_head + 1).find('\n');
  if (nl == std::string_view::npos) return {{}, all};
  return {all.substr(0, nl), all.substr(nl + 1)};
}

}  // namespace kelmo::fuzz

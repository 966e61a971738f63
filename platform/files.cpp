// File-name services: deleting the files that match a name, removing what
// killed runs left, and splitting a path into drive, folder, name and
// extension.
#include "platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kelmo::platform {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Match of a whole name against a pattern in which '*' stands for any run
// of characters and '?' for any one character; letters compare without
// case when `nocase`.
bool matches(std::string_view pattern, std::string_view name, bool nocase) {
  auto same = [nocase](char a, char b) { return nocase ? lower_ascii(a) == lower_ascii(b) : a == b; };
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int delete_matching(std::string_view name) {
  DIR* d = ::opendir(".");
  if (d == nullptr) return 0;
  int deleted = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    // Hidden files (and the "." and ".." entries) are passed over.
    if (entry.empty() || entry.front() == '.') continue;
    if (!matches(name, entry, true)) continue;
    struct stat st {};
    if (::lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & S_IWUSR) == 0) continue;  // read-only
    // A file that cannot be deleted stays in place without a report.
    if (::unlink(e->d_name) == 0) ++deleted;
  }
  ::closedir(d);
  return deleted;
}

bool remove_left_file(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return false;
  return ::unlink(path) == 0;
}

int remove_left_files(std::string_view pattern) {
  DIR* d = ::opendir(".");
  if (d == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (matches(pattern, e->d_name, false) && remove_left_file(e->d_name)) ++removed;
  }
  ::closedir(d);
  return removed;
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  std::string_view rest = path;
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  std::size_t last_sep = std::string_view::npos;
  for (std::size_t i = rest.size(); i-- > 0;) {
    if (is_separator(rest[i])) {
      last_sep = i;
      break;
    }
  }
  if (last_sep != std::string_view::npos) {
    parts.dir = rest.substr(0, last_sep + 1);
    rest.remove_prefix(last_sep + 1);
  }
  std::size_t point = rest.rfind('.');
  if (point != std::string_view::npos) {
    parts.ext = rest.substr(point);
    rest = rest.substr(0, point);
  }
  parts.name = rest;
  return parts;
}

}  // namespace kelmo::platform

// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/hostlinks.h"

#include <sys/stat.h>

namespace {

// The length of `base` without its closing separators ("/" stays "/").
size_t BaseLength(const std::string& base) {
  size_t n = base.size();
  while (n > 1 && base[n - 1] == '/') --n;
  return n;
}

// lstat describes the link itself where stat would describe its target. A name that does not exist
// makes it fail and answers false, so paths still to be created pass.
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool HostPathIsBelow(const std::string& base, const std::string& path) {
  if (base.empty()) return false;
  const size_t n = BaseLength(base);
  if (path.compare(0, n, base, 0, n) != 0) return false;
  // "/" ends in its separator; any other base is followed by one.
  size_t at = base[n - 1] == '/' ? n : n + 1;
  // Stops a sibling that merely shares the prefix: for base "/mnt/a" n is 6, and "/mnt/ab" has 'b'
  // there. A path equal to such a base is refused too.
  if (at > n && (path.size() <= n || path[n] != '/')) return false;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    // Only a whole name counts, so "..a" passes.
    if (end - at == 2 && path.compare(at, 2, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

bool HostPathHasLink(const std::string& base, const std::string& path) {
  if (!HostPathIsBelow(base, path)) return true;
  const size_t n = BaseLength(base);
  // The search starts past the base, whose own names may be links. With base "/mnt" and path
  // "/mnt/x/y" the loop tests "/mnt/x" and the final return tests "/mnt/x/y".
  for (size_t at = path.find('/', n == 1 ? 1 : n + 1); at != std::string::npos;
       at = path.find('/', at + 1))
    if (IsLink(path.substr(0, at))) return true;
  return IsLink(path);
}

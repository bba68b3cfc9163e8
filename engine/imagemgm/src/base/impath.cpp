// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/impath.h"

#include <sys/stat.h>

#include <cstring>

#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

// Examines paths before they are followed: ProbePath looks up what a path leads to, IsConfinedName
// judges a name by its text alone, and ChainHolds compares a probed identity with the images
// already open. Both kinds of slash count as separators when a name is judged.
bool IsSep(char c) { return c == '/' || c == '\\'; }

constexpr uint32_t kMaxHostPath = 4096;

}  // namespace

bool IsHostPath(const char* path) { return path && !std::strstr(path, "://"); }

bool ProbePath(OMVL::IFileIo* io, const char* path, ImPathIdentity* id) {
  *id = ImPathIdentity{};
  if (!path) return false;
  if (!IsHostPath(path)) {
    int exists = 0;
    if (!io || io->Exists(path, &exists) != 0) return false;
    id->exists = id->regular = exists != 0;
    return true;
  }
  const uint32_t n = safe_strlen(path);
  // The loop below also copies the terminator, so the longest path that fits has 4095 characters.
  if (n == 0 || n >= kMaxHostPath) return false;
  char local[kMaxHostPath];
  for (uint32_t i = 0; i <= n; ++i) local[i] = path[i] == '\\' ? '/' : path[i];
  struct stat st {};
  if (::stat(local, &st) != 0) return true;  // does not exist
  id->exists = true;
  id->regular = S_ISREG(st.st_mode);
  id->hasId = true;
  id->dev = static_cast<uint64_t>(st.st_dev);
  id->ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool IsConfinedName(const char* name) {
  if (!name || !name[0] || IsSep(name[0])) return false;
  uint32_t componentStart = 0;
  for (uint32_t i = 0;; ++i) {
    const char c = name[i];
    if (c == ':') return false;
    if (c == 0 || IsSep(c)) {
      const uint32_t len = i - componentStart;
      if (len == 0) return false;  // doubled separator
      // Just a component of exactly two dots is refused: "a/..b" passes and "a/../b" does not. A
      // trailing separator leaves an empty last component, which the length test refuses.
      if (len == 2 && name[componentStart] == '.' && name[componentStart + 1] == '.') return false;
      if (c == 0) return true;
      componentStart = i + 1;
    }
  }
}

bool ChainHolds(const ImOpenChain* chain, const char* path, const ImPathIdentity& id) {
  for (const ImOpenChain* c = chain; c; c = c->up) {
    // Device and inode recognise one file under different spellings or links; the text is compared
    // only when either side lacks them.
    if (id.hasId && c->id.hasId) {
      if (id.dev == c->id.dev && id.ino == c->id.ino) return true;
    } else if (safe_strcmp(path, c->path)) {
      return true;
    }
  }
  return false;
}

}  // namespace VIM

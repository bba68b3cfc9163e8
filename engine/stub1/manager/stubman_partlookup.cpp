// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's partition look-ups by property: the walk over every disk
// of its model and every partition of each disk's volume walk.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

// Finds the first partition, in disk order and then in the order of each disk's walk, that
// satisfies a test. The public look-ups differ only in the test they hand to LookUpPartition, and
// they return null both when nothing matches and when the manager has no computer.
template <class Match>
CPartition* LookUpPartition(CStubMan* man, Match match) {
  CComputer* comp = man->GetComputer();
  if (!comp) return nullptr;
  for (CDisk* d = comp->GetFirstDisk(); d; d = comp->GetNextDisk(d))
    for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p))
      if (match(p)) return p;
  return nullptr;
}

}  // namespace

CPartition* CStubMan::GetBkPart() {
  return LookUpPartition(this, [](CPartition* p) { return p->IsBackupKist(); });
}

CPartition* CStubMan::GetPartByLetter(uint16_t letter) {
  // The mask keeps toupper's argument in range, and the full value is still checked below: 0x163
  // would otherwise pass as 'c' (0x63).
  const int upper = std::toupper(letter & 0xFF);
  if (letter > 0xFF || upper < 'C' || upper > 'Z') return nullptr;
  return LookUpPartition(this, [upper](CPartition* p) { return p->GetLetter() == upper; });
}

CPartition* CStubMan::GetPartByPath(char* path, int rewrite) {
  if (!path) return nullptr;
  char mount[1024] = {};
  size_t matched = 0;
  CPartition* found = LookUpPartition(this, [&](CPartition* p) {
    if (!p->GetMountPathByPart(mount, CPartition::PATH_AS_IS)) return false;
    const size_t n = std::strlen(mount);
    // A root mount is skipped because it would be a prefix of every absolute path.
    if (n == 0 || std::strcmp(mount, "/") == 0 || n > std::strlen(path)) return false;
    if (strncasecmp(path, mount, n) != 0) return false;
    // "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab/x".
    if (mount[n - 1] != '/' && path[n] != '\0' && path[n] != '/' && path[n] != '\\') return false;
    matched = n;
    return true;
  });
  // Rewriting makes the path relative to the volume, in place. With mount "/mnt/a", "/mnt/a/x"
  // becomes "/x" and "/mnt/a" becomes "/". The added slash fits because at least one character was
  // matched.
  if (found && rewrite) {
    const char* rest = path + matched;
    const size_t restLength = std::strlen(rest);
    if (rest[0] == '/') {
      std::memmove(path, rest, restLength + 1);
    } else {
      std::memmove(path + 1, rest, restLength + 1);
      path[0] = '/';
    }
  }
  return found;
}

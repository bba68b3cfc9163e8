// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/backupindex/rehostpath.h"

#include <cstring>

namespace StubBackupInfoIndex {
namespace {

// The file name part of a path: behind its last separator of either kind.
const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// The length of the folder part of a path, its separator included: the
// last '/' decides, else the last '\'; 0 without either.
size_t FolderLengthOf(const char* path) {
  if (const char* slash = std::strrchr(path, '/')) return static_cast<size_t>(slash - path) + 1;
  if (const char* back = std::strrchr(path, '\\')) return static_cast<size_t>(back - path) + 1;
  return 0;
}

}  // namespace

bool ReHostFilePath(char* out, size_t outSize, const char* path, const char* folderSource) {
  if (!out || outSize == 0) return false;
  out[0] = '\0';
  if (!path || !folderSource) return false;
  const size_t folder = FolderLengthOf(folderSource);
  const char* name = FileNameOf(path);
  const size_t nameLength = std::strlen(name);
  if (folder + nameLength + 1 > outSize) return false;
  std::memmove(out, folderSource, folder);
  std::memmove(out + folder, name, nameLength + 1);
  return true;
}

}  // namespace StubBackupInfoIndex

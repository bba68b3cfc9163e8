// SPDX-License-Identifier: GPL-2.0-or-later
// Which parent files an image chain may open. A parent path is read from
// the image (or from a link file) and so is the file's word: it is opened
// only inside the allowed folders or after the caller accepts it, and a
// chain that comes back to a file it already holds is refused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stub1/vdrive/localvimrwblock.h"

namespace VDRIVE {

// True when `parentPath` may be opened as a parent of the chain whose top
// file is `ownPath`: it lies in the folder of `ownPath` or in a folder the
// policy names, or the policy's confirm accepts it.
bool ParentPathAllowed(const char* ownPath, const char* parentPath, const ParentPolicy* policy);

// Folders that the opens on this thread also accept parents in while the
// scope lasts: an archive's containers name their parents anywhere in the
// archive's base folder (an increment's folder lies inside it), and the
// connection of an archive's drives opens them without a policy of its own.
class ScopedParentFolders {
 public:
  explicit ScopedParentFolders(std::vector<std::string> folders);
  ~ScopedParentFolders();
  ScopedParentFolders(const ScopedParentFolders&) = delete;
  ScopedParentFolders& operator=(const ScopedParentFolders&) = delete;

 private:
  std::vector<std::string> m_previous;
};

// The files of one chain as they are opened, to refuse a loop.
class ChainFiles {
 public:
  // False when the file is already in the chain.
  bool Add(const char* path);

 private:
  std::vector<std::string> m_files;
};

}  // namespace VDRIVE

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

// The files of one chain as they are opened, to refuse a loop.
class ChainFiles {
 public:
  // False when the file is already in the chain.
  bool Add(const char* path);

 private:
  std::vector<std::string> m_files;
};

}  // namespace VDRIVE

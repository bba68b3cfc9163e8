// SPDX-License-Identifier: GPL-2.0-or-later
// CNAMemFile: a CNAFile that keeps its contents in memory, in sparse
// 128 KiB blocks, and later writes them in order into another file.
#pragma once
#include <cstdint>

#include "polder/cnafile.h"

class CNAMemFile : public CNAFile {
 public:
  // Writes the whole contents, holes as zeros, through target->WriteFile
  // at the target's current position. 0 or the first failing write's status.
  virtual uint32_t FlushToDisk(CNAFile* target) = 0;

  // A new, empty in-memory file owned by the caller; null without memory.
  static CNAMemFile* CreateInstance();
};

// SPDX-License-Identifier: GPL-2.0-or-later
// Making an NTFS volume where a volume of another kind lies, every file's
// data staying in its place: the other driver describes its tree and what
// its volume reads, this builds the new volume around that. Nothing of
// libntfs-3g shows here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class BlockDev;

// One file or folder the new volume takes over.
struct InPlaceItem {
  int32_t parent = -1;  // the folder holding it (an earlier item); -1 the root
  std::u16string name;
  DirEntry entry;                // folder or file, size, attributes, times
  std::vector<FileExtent> runs;  // its data, in clusters of the new volume
};

struct InPlaceSource {
  uint32_t clusterSize = 0;  // of the new volume, bytes
  uint64_t hiddenSectors = 0;
  std::string label;               // UTF-8; empty: none
  std::vector<InPlaceItem> items;  // every folder ahead of what it holds
  // One bit per cluster of the new size over the whole device: what the
  // old volume reads (its own structures, its folders, its files' data).
  // None of it is written before the commit; what the items' runs cover
  // stays theirs, the rest is free afterwards.
  std::vector<uint8_t> oldInUse;
};

// Builds the volume in memory, writes it into clusters oldInUse leaves
// free, and commits it with the one write of the boot sector.
// OMVL_E_NO_SPACE when its structures or its boot sector copy (the
// device's last sector) find no free room: nothing is written then.
uint32_t NtfsBuildInPlace(BlockDev& dev, const InPlaceSource& source);

}  // namespace omvl

// SPDX-License-Identifier: GPL-2.0-or-later
// The partitions a restored Windows system needs besides its own: the one
// that holds its boot configuration, and on a GPT disk the EFI system,
// Windows recovery and Microsoft reserved partitions. The answer is made
// from information records alone; no container is read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "prim/byteorder.h"

// A sibling partition archive and its partition's description.
struct ArcPartCandidate {
  uint64_t handle;
  const _PARTITION_INFO* info;
};

// Chooses the dependencies of the partition described by `self` among its
// siblings (in the disk archive's order) on the disk `disk` describes.
// Returns the zero-ended list in one block from std::malloc, or null when
// there is none (also without memory).
_ARCHIVE_PART_DEPENDENCES_ITEM* ChooseArcPartDependences(const _DISK_INFO& disk,
                                                         const _PARTITION_INFO& self,
                                                         const ArcPartCandidate* siblings,
                                                         size_t count);

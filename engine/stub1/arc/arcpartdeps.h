// SPDX-License-Identifier: GPL-2.0-or-later
// The partitions a restored Windows system needs besides its own: the one
// that holds its boot configuration, and on a GPT disk the EFI system,
// Windows recovery and Microsoft reserved partitions. The answer is made
// from information records alone; no container is read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "prim/byteorder.h"

enum ArcPartDependenceKind : uint8_t {
  ARC_DEP_BOOT_CONFIG = 1,  // the partition that holds the boot configuration
  ARC_DEP_RECOVERY = 2,     // the Windows recovery partition
  ARC_DEP_SYSTEM = 3,       // the EFI system or the Microsoft reserved partition
};

#pragma pack(push, 1)
// One item of the list; an item of nine zero bytes ends it. `handle` is
// the handle-table id of the partition's child archive.
struct _ARCHIVE_PART_DEPENDENCES_ITEM {
  uint8_t kind;  // ArcPartDependenceKind
  le::U64 handle;
};
#pragma pack(pop)
static_assert(sizeof(_ARCHIVE_PART_DEPENDENCES_ITEM) == 9);
static_assert(offsetof(_ARCHIVE_PART_DEPENDENCES_ITEM, handle) == 1);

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

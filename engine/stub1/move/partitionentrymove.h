// SPDX-License-Identifier: GPL-2.0-or-later
// Changing where one partition's table entry lies, without touching the
// file system inside it (partitionentrymove.cpp).
#pragma once

#include <cstdint>

#include "engine/stub1/model/part/part.h"

// Where a resized entry ends.
enum class EntryEnd : uint8_t {
  AsAsked,  // the size asked, within the room the disk gives
  OnGrid,   // moved onto the disk's grid
};

class CPartitionEntryMove {
 public:
  explicit CPartitionEntryMove(CPartition& part) : m_part(part) {}

  // Sizes and starts are sectors. The entry in the model only: the size
  // comes back as what a growth really got.
  JRV_STATUS PrepareResize(uint64_t& size, EntryEnd end = EntryEnd::AsAsked);
  // The new size, committed to the disk's table.
  JRV_STATUS Resize(uint64_t size, EntryEnd end = EntryEnd::AsAsked);
  // The new start, in the model only (the caller commits); the start comes
  // back as the one the disk's grid gave.
  JRV_STATUS Move(uint64_t& start);
  // Both, in the order that never reaches over what follows.
  JRV_STATUS MoveResize(uint64_t& start, const uint64_t* size);
  // The entry exactly at [start, start + size), in the model only (the
  // caller commits): where the volume's data is known to lie (the way back
  // of a failed move, the entry a restart writes) no alignment may shift
  // it. Refused when it would reach over another partition or out of the
  // usable range.
  JRV_STATUS Place(uint64_t start, uint64_t size);

 private:
  // The volume items of a dynamic disk group follow an entry change.
  JRV_STATUS FollowVolume(int64_t shift);

  CPartition& m_part;
};

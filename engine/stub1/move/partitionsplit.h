// SPDX-License-Identifier: GPL-2.0-or-later
// Cutting a partition in two: the partition keeps its place and a chosen
// length, a new volume of its kind gets a new partition in the room behind
// it, and the chosen files move into that volume (partitionsplit.cpp says
// how a crash is survived).
#pragma once

#include <cstdint>

#include "engine/stub1/model/disk/disk.h"

namespace OMVL {
class CRWBlock;
class IMessage;
}  // namespace OMVL

struct SplitRequest {
  uint64_t firstLength = 0;       // sectors the partition keeps (rounded to the disk's grid)
  uint64_t usedInFirst = 0;       // bytes the model gives the first part; 0: in proportion
  const char* moving = nullptr;   // multi-string of the files that move; null: none
  const char* leftOut = nullptr;  // multi-string of what stays all the same; null: none
};

class CPartitionSplit {
 public:
  explicit CPartitionSplit(CDisk& disk) : m_disk(disk) {}

  // part lies on this disk; made, when given, receives the new partition.
  JRV_STATUS Run(CPartition* part, CPartition** made, const SplitRequest& request);

 private:
  // Where the two parts lie, in sectors.
  struct Places {
    uint64_t firstLength = 0;
    uint64_t secondStart = 0;
    uint64_t secondLength = 0;
  };
  // The library's inputs of a real split, prepared once for both steps.
  struct LibraryCall {
    OMVL::CRWBlock* block = nullptr;
    OMVL::IMessage* progress = nullptr;
    void* moving = nullptr;
    void* leftOut = nullptr;
  };

  JRV_STATUS Refusal(CPartition* part, uint64_t asked, Places* places);
  // The partition locked and checked; the three phases in their order.
  JRV_STATUS SplitLocked(CPartition* part, const Places& places, const SplitRequest& request,
                         CPartition** made);
  JRV_STATUS Phases(CPartition* part, const Places& places, LibraryCall& call, CPartition** made);
  JRV_STATUS PrepareMasks(CPartition* part, const SplitRequest& request, LibraryCall& call);
  JRV_STATUS RunLibrary(CPartition* part, const Places& places, const LibraryCall& call,
                        uint32_t step);
  // The partition's entry shrinks and the new one is made behind it, in
  // the model and then in one commit of the table.
  JRV_STATUS WriteTable(CPartition* part, const Places& places, CPartition** made);
  // Once the split is on the disk: the boot sectors, boot records and
  // boot status files of both volumes, the new entry's type and the
  // registry of the Windows that was split.
  JRV_STATUS CorrectBoth(CPartition* part, CPartition* made, uint64_t oldStart, uint64_t oldSize);
  // While the step is simulated: the FAT width the part kept has at its
  // new size.
  void ModelOldVariant(CPartition* part, const Places& places);
  // While the step is simulated: the new volume in the model and the used
  // space divided between the two.
  JRV_STATUS ModelNewVolume(CPartition* part, CPartition* made, const Places& places,
                            uint64_t oldSize, uint64_t oldUsed, uint64_t usedInFirst);

  CDisk& m_disk;
};

// SPDX-License-Identifier: GPL-2.0-or-later
// Apple map entries and layout records, one into the other. Texts of the
// map are padded with blanks or zero bytes; the layout keeps them without
// the padding, zero-filled.
#include <cstring>

#include "engine/fdisk/src/apt/aptmap.h"

namespace FDISK {

uint32_t MacStringLen(const char* text, uint32_t max) {
  while (max > 0 && (text[max - 1] == ' ' || text[max - 1] == '\0')) --max;
  return max;
}

namespace {

void CopyText(char* to, const char* from, uint32_t max) {
  std::memset(to, 0, max);
  std::memcpy(to, from, MacStringLen(from, max));
}

}  // namespace

void TranslateAptPartition(const t_Apt* entry, PARTITION_INFORMATION_EX* partition,
                           OMVL::CMemoryManager*) {
  std::memset(partition, 0, sizeof *partition);
  partition->PartitionStyle = PARTITION_STYLE_APT;
  partition->StartingOffset = static_cast<uint64_t>(entry->pmPyPartStart) * kAptBlockSize;
  partition->PartitionLength = static_cast<uint64_t>(entry->pmPartBlkCnt) * kAptBlockSize;
  PARTITION_INFORMATION_APT& a = partition->Apt;
  CopyText(a.Name, entry->pmPartName, sizeof a.Name);
  CopyText(a.Type, entry->pmParType, sizeof a.Type);
  CopyText(a.Processor, entry->pmProcessor, sizeof a.Processor);
  a.LgDataStart = entry->pmLgDataStart;
  a.DataCnt = entry->pmDataCnt;
  a.PartStatus = entry->pmPartStatus;
  a.LgBootStart = entry->pmLgBootStart;
  a.BootSize = entry->pmBootSize;
  a.BootAddr = entry->pmBootAddr;
  a.BootEntry = entry->pmBootEntry;
  a.BootCksum = entry->pmBootCksum;
}

void FillAptPartitionEntry(t_Apt* entry, const PARTITION_INFORMATION_EX* partition,
                           OMVL::CMemoryManager*) {
  std::memset(entry, 0, sizeof *entry);
  const PARTITION_INFORMATION_APT& a = partition->Apt;
  entry->pmSig = kAptSignature;
  // The map's entry count is the writer's: it knows it once every entry is
  // placed.
  entry->pmPyPartStart =
      static_cast<uint32_t>(static_cast<uint64_t>(partition->StartingOffset) / kAptBlockSize);
  entry->pmPartBlkCnt =
      static_cast<uint32_t>(static_cast<uint64_t>(partition->PartitionLength) / kAptBlockSize);
  std::memcpy(entry->pmPartName, a.Name, sizeof entry->pmPartName);
  std::memcpy(entry->pmParType, a.Type, sizeof entry->pmParType);
  entry->pmLgDataStart = a.LgDataStart;
  // A data region that starts with the partition covers all of it: the
  // count follows the partition through every resize, and readers refuse
  // a map whose data region leaves part of a partition out.
  entry->pmDataCnt = a.LgDataStart == 0 ? static_cast<uint32_t>(entry->pmPartBlkCnt)
                                        : static_cast<uint32_t>(a.DataCnt);
  entry->pmPartStatus = a.PartStatus;
  entry->pmLgBootStart = a.LgBootStart;
  entry->pmBootSize = a.BootSize;
  entry->pmBootAddr = a.BootAddr;
  entry->pmBootEntry = a.BootEntry;
  entry->pmBootCksum = a.BootCksum;
  std::memcpy(entry->pmProcessor, a.Processor, sizeof entry->pmProcessor);
}

}  // namespace FDISK

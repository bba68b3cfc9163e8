// SPDX-License-Identifier: GPL-2.0-or-later
// The container header that an archive kept in virtual disk containers
// answers with: it is never written anywhere, only built in memory from
// what the opened container tells, so that information and restore code
// read it like the header of any container archive. Also the data-block
// header ("BV") that such an archive's sequential reads hand out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "polder/imgblk.h"
#include "polder/imghdr.h"

namespace vhdarc {

// The format version the built header claims (the current record form).
inline constexpr uint32_t kHeaderVersion = 0x30001;
// Sectors per data block: one 2 MiB buffer of 512-byte sectors.
inline constexpr uint32_t kBufferSectors = 0x200000 / 512;
inline constexpr uint8_t kSectorShift = 9;
// The size of one handle area: one partition record of the current form.
inline constexpr uint32_t kHandleAreaBytes = 23726;

struct HeaderFields {
  uint8_t arcKind = 0;
  uint32_t handleAreas = 1;  // each kHandleAreaBytes long
  // Zeroed areas behind the handle areas that only the header's length
  // counts (a set of containers keeps one).
  uint32_t spareAreas = 0;
  uint64_t timeMark = 0;  // 100-ns units since 1601
  uint64_t guid = 0;
  uint64_t baseGuid = 0;
};

// Seconds since 1970 of a time mark; 0 for a mark before 1970.
uint64_t CreationSeconds(uint64_t timeMark);

// The whole header: the fixed part, then the zeroed handle areas. Empty
// when the areas would not fit the header's 32-bit length.
std::vector<uint8_t> BuildHeader(const HeaderFields& fields);

// The block header every sequential read starts from: the signature, the
// sectors per cluster (1 << clusterShift), everything else zero.
void InitBlockTemplate(polder::imgblk_* block, uint32_t clusterShift);

// One block of a run of `length` used sectors: at most the buffer's
// sectors, counted in whole clusters. A run's last piece shorter than a
// cluster (the sectors behind a file system's last cluster, such as NTFS's
// copy of its boot sector) comes in clusters of one sector, so that no used
// sector is left out.
struct BlockSpan {
  uint32_t clusters = 0;
  uint32_t clusterSectors = 1;
  uint64_t Sectors() const { return uint64_t{clusters} * clusterSectors; }
};
BlockSpan NextBlock(uint64_t length, uint32_t clusterShift);

}  // namespace vhdarc

namespace vhdarc {

// The items of a container's disk level as the numbering sees them: each
// item's kind (FDISK_ITEM_TYPE) and, for an extended partition, its
// children's kinds.
struct LevelItem {
  uint32_t kind = 0;
  std::vector<uint32_t> children;
};
// An item the numbering met, in walk order: its kind and number.
struct NumberedItem {
  uint32_t kind = 0;
  int32_t number = 0;
};
// Where the chosen partition lies: the disk-level item and, for a logical
// partition, its index among the extended partition's children (-1 for
// the disk-level item itself). `found` false when no item has the number.
struct ItemChoice {
  bool found = false;
  size_t top = 0;
  int32_t child = -1;
  std::vector<NumberedItem> met;  // the partitions numbered up to the choice
};
// Numbers the partitions from 0 in disk order: an extended partition takes
// a number and then each of its children the next ones; a primary takes
// one; other items none. Only primary and logical partitions are chosen.
ItemChoice ChooseNumberedItem(const std::vector<LevelItem>& level, int32_t wanted);
// The number ChooseNumberedItem gives the item at `top` (with `child` its
// index inside an extended partition, -1 for the disk-level item itself);
// -1 when that item takes no number or cannot be chosen.
int32_t NumberOfItem(const std::vector<LevelItem>& level, size_t top, int32_t child);

}  // namespace vhdarc

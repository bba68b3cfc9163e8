// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/layout/layoututils.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

namespace {

// Works on partition records in memory without touching a disk: it compares GUIDs, converts
// entries between the plain MBR view and the extended one, and sorts and searches them. Both sorts
// run through one template that learns from a predicate which entries are in use. For extended
// records that predicate rests on IsPartitionEmpty, which the look-up uses too, so changing what
// counts as empty changes sorting and searching together. TranslateDriveLayout is the one place
// that allocates, from the caller's memory manager.
uint32_t Word(const GUID& g, int i) {
  return le::u32(reinterpret_cast<const uint8_t*>(&g) + 4 * i);
}

// Swaps whole records between used slots, so an empty slot keeps its index: starts 500, empty, 100
// become 100, empty, 500. The comparison is strict, so equal starts alone cause no swap and do not
// count as a change.
template <class Layout, class IsUsed>
bool SelectionSortByStart(Layout* layout, uint32_t entrySize, IsUsed isUsed) {
  bool changed = false;
  const uint32_t count = layout->PartitionCount;
  for (uint32_t i = 0; i < count; ++i) {
    auto& a = layout->Entry(i);
    if (!isUsed(a)) continue;
    // The value count is no valid index and stands for "no lower start found".
    uint32_t best = count;
    uint64_t bestStart = a.StartingOffset;
    for (uint32_t j = i + 1; j < count; ++j) {
      const auto& b = layout->Entry(j);
      if (isUsed(b) && b.StartingOffset < bestStart) {
        best = j;
        bestStart = b.StartingOffset;
      }
    }
    if (best == count) continue;
    // Holds one record during the swap; entrySize is not checked against it, so a record type
    // above 140 bytes needs a larger buffer.
    uint8_t tmp[140];
    std::memcpy(tmp, &a, entrySize);
    std::memcpy(&a, &layout->Entry(best), entrySize);
    std::memcpy(&layout->Entry(best), tmp, entrySize);
    changed = true;
  }
  return changed;
}

}  // namespace

bool IsGuidZeroHlp(const GUID& guid, Int2Type<4>) {
  return (Word(guid, 0) | Word(guid, 1) | Word(guid, 2) | Word(guid, 3)) == 0;
}

bool IsGuidEqualHlp(const GUID& a, const GUID& b, Int2Type<4>) {
  for (int i = 0; i < 4; ++i)
    if (Word(a, i) != Word(b, i)) return false;
  return true;
}

bool IsGuidZero(const GUID& guid) { return IsGuidZeroHlp(guid, Int2Type<4>()); }
bool IsGuidEqual(const GUID& a, const GUID& b) { return IsGuidEqualHlp(a, b, Int2Type<4>()); }

// Rounds up between powers of two: 512 gives 9, 4096 gives 12 and 3000 also gives 12. The stop at
// 31 keeps the 32-bit shift defined for huge values.
uint32_t SectorShift(uint32_t bytesPerSector) {
  uint32_t shift = 9;
  while (shift < 31 && (1u << shift) < bytesPerSector) ++shift;
  return shift;
}

// Reads the Mbr part without looking at the style, so the entry must be an MBR one;
// TranslateDriveLayout checks that for the whole layout.
void TranslatePartitionExInfo(const PARTITION_INFORMATION_EX* from, PARTITION_INFORMATION* to) {
  to->StartingOffset = from->StartingOffset;
  to->PartitionLength = from->PartitionLength;
  to->HiddenSectors = from->Mbr.HiddenSectors;
  to->PartitionNumber = from->PartitionNumber;
  to->PartitionType = from->Mbr.PartitionType;
  to->BootIndicator = from->Mbr.BootIndicator;
  to->RecognizedPartition = from->Mbr.RecognizedPartition;
  to->RewritePartition = from->RewritePartition;
  std::memset(to->Reserved, 0, sizeof to->Reserved);
}

void TranslatePartitionInfo(const PARTITION_INFORMATION* from, PARTITION_INFORMATION_EX* to) {
  to->PartitionStyle = PARTITION_STYLE_MBR;
  to->StartingOffset = from->StartingOffset;
  to->PartitionLength = from->PartitionLength;
  to->PartitionNumber = from->PartitionNumber;
  to->RewritePartition = from->RewritePartition;
  to->Mbr.PartitionType = from->PartitionType;
  to->Mbr.BootIndicator = from->BootIndicator;
  to->Mbr.RecognizedPartition = from->RecognizedPartition;
  to->Mbr.Reserved = 0;
  to->Mbr.HiddenSectors = from->HiddenSectors;
}

// Empty entries are copied as well, so an index means the same entry in both views. The caller
// owns the new view; on failure *out is left untouched.
uint32_t TranslateDriveLayout(const DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm,
                              DRIVE_LAYOUT_INFORMATION** out) {
  if (layout->PartitionStyle != PARTITION_STYLE_MBR) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint32_t count = layout->PartitionCount;
  auto* view = static_cast<DRIVE_LAYOUT_INFORMATION*>(mm->Malloc(DriveLayoutSize(count)));
  if (!view) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  view->PartitionCount = count;
  view->Signature = layout->Mbr.Signature;
  for (uint32_t i = 0; i < count; ++i) TranslatePartitionExInfo(&layout->Entry(i), &view->Entry(i));
  *out = view;
  return FDISK_OK;
}

bool IsPartitionEmpty(const PARTITION_INFORMATION_EX* entry, OMVL::CMemoryManager*) {
  switch (entry->PartitionStyle) {
    case PARTITION_STYLE_GPT:
      return IsGuidZero(entry->Gpt.PartitionType);
    case PARTITION_STYLE_MBR:
      return entry->Mbr.PartitionType == 0;
    case PARTITION_STYLE_APT:
      // Eleven bytes take in the terminating zero, so a longer name that merely begins this way is
      // not empty.
      return std::memcmp(entry->Apt.Type, "Apple_Free", 11) == 0;
    default:
      // An entry of an unknown style counts as used.
      return false;
  }
}

bool SortLayoutEx(DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm) {
  const uint32_t style = layout->PartitionStyle;
  if (style != PARTITION_STYLE_MBR && style != PARTITION_STYLE_GPT && style != PARTITION_STYLE_APT)
    return false;
  return SelectionSortByStart(
      layout, sizeof(PARTITION_INFORMATION_EX),
      [mm](const PARTITION_INFORMATION_EX& e) { return !IsPartitionEmpty(&e, mm); });
}

bool SortLayout(DRIVE_LAYOUT_INFORMATION* layout, OMVL::CMemoryManager*) {
  return SelectionSortByStart(layout, sizeof(PARTITION_INFORMATION),
                              [](const PARTITION_INFORMATION& e) { return e.PartitionType != 0; });
}

// The result points into the layout itself, so sorting the layout afterwards can put another entry
// behind it.
PARTITION_INFORMATION_EX* GetPartitionEx(DRIVE_LAYOUT_INFORMATION_EX* layout, uint64_t start,
                                         uint64_t length, OMVL::CMemoryManager* mm) {
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    auto& e = layout->Entry(i);
    if (!IsPartitionEmpty(&e, mm) && e.StartingOffset == start && e.PartitionLength == length)
      return &e;
  }
  return nullptr;
}

}  // namespace FDISK

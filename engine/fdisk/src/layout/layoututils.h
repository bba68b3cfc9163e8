// SPDX-License-Identifier: GPL-2.0-or-later
// Small operations on layout records that every part of the library uses:
// conversion between the two views, empty-entry tests, sorting, look-ups
// and GUID comparison.
#pragma once
#include <cstdint>

#include "engine/fdisk/dlrecords.h"
#include "prim/guid.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

template <int N>
struct Int2Type {
  enum { value = N };
};

// A GUID as four 32-bit words.
bool IsGuidZeroHlp(const GUID& guid, Int2Type<4>);
bool IsGuidEqualHlp(const GUID& a, const GUID& b, Int2Type<4>);
bool IsGuidZero(const GUID& guid);
bool IsGuidEqual(const GUID& a, const GUID& b);

// MBR views only (OMVL_E_BAD_PARAMETER otherwise): a new MBR view of the same entries
// from mm (8 when there is no memory).
uint32_t TranslateDriveLayout(const DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm,
                              DRIVE_LAYOUT_INFORMATION** out);
void TranslatePartitionExInfo(const PARTITION_INFORMATION_EX* from, PARTITION_INFORMATION* to);
// Leaves the style part past the MBR fields as the caller prepared it.
void TranslatePartitionInfo(const PARTITION_INFORMATION* from, PARTITION_INFORMATION_EX* to);

bool IsPartitionEmpty(const PARTITION_INFORMATION_EX* entry, OMVL::CMemoryManager* mm);

// Order used entries by start, leaving empty entries where they are;
// true when anything moved.
bool SortLayoutEx(DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm);
bool SortLayout(DRIVE_LAYOUT_INFORMATION* layout, OMVL::CMemoryManager* mm);

// The first used entry with exactly this start and length, or null.
PARTITION_INFORMATION_EX* GetPartitionEx(DRIVE_LAYOUT_INFORMATION_EX* layout, uint64_t start,
                                         uint64_t length, OMVL::CMemoryManager* mm);

// log2 of a power-of-two sector size (9 for anything smaller than 512).
uint32_t SectorShift(uint32_t bytesPerSector);

}  // namespace FDISK

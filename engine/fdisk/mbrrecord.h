// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes of sector 0 and of the extended boot records, as the
// partition-table library lays them out for the layers above it: the
// 16-byte entry, its CHS fields, the boot code, the signature, and the two
// entries of an extended boot record. A caller decides what goes where (the
// entries of its model, where each record lies) and transfers the sectors;
// every byte offset of those sectors is known here and nowhere else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/api/fdisk/mbrsector.h"

namespace FDISK {

inline constexpr uint32_t kMbrEntryCount = 4;
inline constexpr uint32_t kMbrEntrySize = sizeof(MbrPartitionEntry);
inline constexpr uint32_t kMbrBootCodeSize = kMbrSignatureOffset;  // code before the disk signature
inline constexpr uint32_t kMbrTableSize = kMbrEntryCount * kMbrEntrySize;
inline constexpr uint8_t kMbrBootable = 0x80;
// The type of an extended boot record's second entry, which links to the
// next record of the chain.
inline constexpr uint8_t kEbrLinkType = 0x05;

// 440 bytes of x86 code that loads the active partition's boot sector.
extern const uint8_t s_MbrBootCode[440];

// ---- CHS ------------------------------------------------------------------

// A disk's geometry as CHS addresses count it: heads per cylinder and
// sectors per track. Either 0: the disk has none.
struct ChsGeometry {
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint64_t CylinderSize() const { return static_cast<uint64_t>(heads) * sectorsPerTrack; }
};

// Where a sector lies in CHS terms; all 0 without a geometry. The sector in
// its track counts from 1.
struct ChsAddress {
  uint64_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
};
ChsAddress ChsOf(uint64_t sector, const ChsGeometry& geometry);
// The CHS fields a caller's table parameters keep for a boundary sector:
// the cylinder counted on the caller's working grid (workingCylinder
// sectors; 0: cylinder 0), head and sector on the physical geometry, where
// without heads the track alone still places the sector.
ChsAddress BoundaryChsOf(uint64_t sector, uint64_t workingCylinder, const ChsGeometry& physical);

// The three bytes of an entry's CHS field: the head, the sector in bits 0-5
// with the cylinder's bits 8-9 in bits 6-7, the cylinder's low byte. A
// cylinder at or past min(lastCylinder, 1023) is recorded as the one below.
void PackChs(uint8_t out[3], uint8_t head, uint8_t sector, uint64_t cylinder,
             uint64_t lastCylinder);
// The same three bytes for a cylinder a caller has bounded itself: only its
// bits 0-9 are recorded.
void PackChsExact(uint8_t out[3], uint8_t head, uint8_t sector, uint64_t cylinder);
// The field that means "not used" (FE FF FF), for an address without a
// geometry.
void PackChsUnused(uint8_t out[3]);
// The field of a sector past what CHS can address when the table rounds
// such addresses to the disk's last head and sector of cylinder 1022 and up
// (0xFE in the cylinder's low byte).
void PackChsBeyond(uint8_t out[3], const ChsGeometry& geometry);
// Gives every used entry of sector 0 the CHS value that means "not used"
// (FE FF FF) in both fields. Whether an entry changed.
bool MarkChsUnused(uint8_t* sector);

// ---- Entries ----------------------------------------------------------------

// What one entry records. The CHS fields come packed (PackChs).
struct MbrEntryFields {
  bool bootable = false;
  uint8_t type = 0;
  uint8_t startChs[3] = {};
  uint8_t endChs[3] = {};
  uint32_t relative = 0;
  uint32_t count = 0;
};
// Writes the whole entry from fields.
void PutMbrEntry(MbrPartitionEntry* entry, const MbrEntryFields& fields);

// ---- Sector 0 ---------------------------------------------------------------

// The copy of sector 0's table kept while its entries are built anew.
struct MbrTable {
  uint8_t bytes[kMbrTableSize] = {};
  const MbrPartitionEntry* Slot(uint32_t slot) const {
    return reinterpret_cast<const MbrPartitionEntry*>(bytes + kMbrEntrySize * slot);
  }
  MbrPartitionEntry* Slot(uint32_t slot) {
    return reinterpret_cast<MbrPartitionEntry*>(bytes + kMbrEntrySize * slot);
  }
};
MbrTable TakeMbrTable(const uint8_t* sector);
void PutMbrTable(uint8_t* sector, const MbrTable& table);
void ClearMbrTable(uint8_t* sector);
bool SameMbrTable(const uint8_t* sector, const MbrTable& table);
// Whether an entry holds nothing at all.
bool IsBlankEntry(const MbrPartitionEntry* entry);
// Sector 0 needs boot code: its code area is all zero or it has no
// signature.
bool NeedsBootCode(const uint8_t* sector);
// Puts boot code (kMbrBootCodeSize bytes) and the signature into sector 0;
// the disk signature and the table stay.
void PutBootCode(uint8_t* sector, const uint8_t* code);
// The bytes in front of the table (boot code, disk signature) zeroed.
void ClearBootArea(uint8_t* sector);
void PutBootSignature(uint8_t* sector);

// ---- Extended boot records --------------------------------------------------

// A new record of sectorSize bytes (at least 512): empty entries and the
// signature.
std::vector<uint8_t> NewEbrSector(uint32_t sectorSize);
// The record's own entry (the logical partition it heads) and its link to
// the next record.
inline MbrPartitionEntry* EbrOwnEntry(uint8_t* sector) { return MbrSlot(sector, 0); }
inline MbrPartitionEntry* EbrLinkEntry(uint8_t* sector) { return MbrSlot(sector, 1); }

}  // namespace FDISK

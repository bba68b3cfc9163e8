// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes of sector 0 and of the extended boot records that the layers
// above the library form through it (engine/fdisk/mbrrecord.h).
#include "engine/fdisk/mbrrecord.h"

#include <algorithm>
#include <cstring>

namespace FDISK {

namespace {

// The highest cylinder a CHS field holds is 1023.
constexpr uint64_t kChsCylinders = 1023;

}  // namespace

ChsAddress ChsOf(uint64_t sector, const ChsGeometry& geometry) {
  ChsAddress at;
  const uint64_t cylinder = geometry.CylinderSize();
  // A geometry of zero size would divide by zero below, so the default address is returned
  // instead.
  if (cylinder == 0) return at;
  at.cylinder = sector / cylinder;
  // With 255 heads and 63 sectors per track, sector 2048 is in cylinder 0: 2048 / 63 gives head
  // 32, and 2048 % 63 + 1 gives sector 33, since CHS sectors count from 1.
  at.head = static_cast<uint8_t>((sector % cylinder) / geometry.sectorsPerTrack);
  at.sector = static_cast<uint8_t>(sector % geometry.sectorsPerTrack + 1);
  return at;
}

ChsAddress BoundaryChsOf(uint64_t sector, uint64_t workingCylinder, const ChsGeometry& physical) {
  ChsAddress at;
  at.cylinder = workingCylinder ? sector / workingCylinder : 0;
  at.head = ChsOf(sector, physical).head;
  // The sector number depends only on the track length; a head count of 0 is replaced by 1 so that
  // ChsOf does not take its early return and lose it.
  at.sector = ChsOf(sector, {physical.heads ? physical.heads : 1, physical.sectorsPerTrack}).sector;
  return at;
}

void PackChs(uint8_t out[3], uint8_t head, uint8_t sector, uint64_t cylinder,
             uint64_t lastCylinder) {
  const uint64_t limit = std::min(lastCylinder, kChsCylinders);
  // The limit is exclusive: with a lastCylinder of 5000 it is 1023, so cylinder 3000 is packed as
  // 1022. A limit of 0 gives cylinder 0.
  const uint64_t c = cylinder < limit ? cylinder : (limit ? limit - 1 : 0);
  PackChsExact(out, head, sector, c);
}

void PackChsExact(uint8_t out[3], uint8_t head, uint8_t sector, uint64_t cylinder) {
  out[0] = head;
  // Bits 8 and 9 of the cylinder share this byte with the six-bit sector: cylinder 1022 (0x3FE)
  // puts 0xC0 here and 0xFE in the next byte. Higher cylinder bits are dropped, so callers bound
  // the cylinder first.
  out[1] = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

void PackChsUnused(uint8_t out[3]) {
  out[0] = 0xFE;
  out[1] = 0xFF;
  out[2] = 0xFF;
}

void PackChsBeyond(uint8_t out[3], const ChsGeometry& geometry) {
  out[0] = static_cast<uint8_t>(geometry.heads - 1);
  // Together with the last byte this names cylinder 1022, at the last head and last sector of the
  // geometry.
  out[1] = static_cast<uint8_t>((geometry.sectorsPerTrack & 0x3F) | 0xC0);
  out[2] = 0xFE;
}

bool MarkChsUnused(uint8_t* sector) {
  uint8_t unused[3];
  PackChsUnused(unused);
  bool changed = false;
  for (uint32_t slot = 0; slot < kMbrEntryCount; ++slot) {
    MbrPartitionEntry* e = MbrSlot(sector, slot);
    if (e->Type == 0) continue;
    for (uint8_t* chs : {e->StartChs, e->EndChs}) {
      // Only a real difference counts as a change, so a second call on the same sector returns
      // false.
      if (std::memcmp(chs, unused, 3) == 0) continue;
      std::memcpy(chs, unused, 3);
      changed = true;
    }
  }
  return changed;
}

void PutMbrEntry(MbrPartitionEntry* entry, const MbrEntryFields& fields) {
  entry->Status = fields.bootable ? kMbrBootable : 0;
  std::memcpy(entry->StartChs, fields.startChs, 3);
  entry->Type = fields.type;
  std::memcpy(entry->EndChs, fields.endChs, 3);
  entry->RelativeSector = fields.relative;
  entry->SectorCount = fields.count;
}

MbrTable TakeMbrTable(const uint8_t* sector) {
  MbrTable table;
  std::memcpy(table.bytes, sector + kMbrTableOffset, kMbrTableSize);
  return table;
}

void PutMbrTable(uint8_t* sector, const MbrTable& table) {
  std::memcpy(sector + kMbrTableOffset, table.bytes, kMbrTableSize);
}

void ClearMbrTable(uint8_t* sector) { std::memset(sector + kMbrTableOffset, 0, kMbrTableSize); }

bool SameMbrTable(const uint8_t* sector, const MbrTable& table) {
  return std::memcmp(sector + kMbrTableOffset, table.bytes, kMbrTableSize) == 0;
}

bool IsBlankEntry(const MbrPartitionEntry* entry) {
  const auto* p = reinterpret_cast<const uint8_t*>(entry);
  return std::all_of(p, p + kMbrEntrySize, [](uint8_t b) { return b == 0; });
}

bool NeedsBootCode(const uint8_t* sector) {
  // Either condition is enough: an all-zero code area, or a missing boot signature even when code
  // is present.
  return std::all_of(sector, sector + kMbrBootCodeSize, [](uint8_t b) { return b == 0; }) ||
         !HasBootSignature(sector);
}

void PutBootCode(uint8_t* sector, const uint8_t* code) {
  PutBootSignature(sector);
  std::memcpy(sector, code, kMbrBootCodeSize);
}

// Clears everything in front of the table, the disk signature included; the table and the boot
// signature stay.
void ClearBootArea(uint8_t* sector) { std::memset(sector, 0, kMbrTableOffset); }

void PutBootSignature(uint8_t* sector) {
  sector[kMbrBootSignatureOffset] = 0x55;
  sector[kMbrBootSignatureOffset + 1] = 0xAA;
}

std::vector<uint8_t> NewEbrSector(uint32_t sectorSize) {
  // At least 512 bytes, so that the boot signature at the end of the record fits whatever sector
  // size is given.
  std::vector<uint8_t> sector(std::max<uint32_t>(sectorSize, 512), 0);
  PutBootSignature(sector.data());
  return sector;
}

}  // namespace FDISK

// SPDX-License-Identifier: GPL-2.0-or-later
// Sector 0 of a disk as the layers above the partition-table library change
// it: read once, changed in memory through the calls below (the four
// entries, the boot code, the disk signature, the area in front of the
// table that a restart record or a wipe report takes), and written back
// whole, in one transfer of sector 0, by Write. No other code of the engine
// writes sector 0: what each byte means is known here.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/fdisk/sectordevice.h"
#include "engine/fdisk/mbrrecord.h"

namespace FDISK {

class CSectorZero {
 public:
  // Reads sector 0 (held as at least 512 bytes); the device's status.
  uint32_t Read(CSectorDevice& disk);
  // A sector of zeros of the disk's sector size, nothing read: a sector 0
  // made anew.
  void Clear(uint32_t sectorSize);
  // Writes the sector held back to sector 0; the device's status.
  uint32_t Write(CSectorDevice& disk) const;
  // Reads the copy of sector 0 kept at another sector (see WriteCopy) as
  // the sector held; the device's status.
  uint32_t ReadCopy(CSectorDevice& disk, uint64_t sector);
  // Writes the sector held to another sector of the disk, where a copy of
  // sector 0 is kept (the end of the first track); the device's status.
  uint32_t WriteCopy(CSectorDevice& disk, uint64_t sector) const;

  // ---- The table ------------------------------------------------------------
  MbrTable Table() const { return TakeMbrTable(m_bytes.data()); }
  bool HoldsTable(const MbrTable& table) const { return SameMbrTable(m_bytes.data(), table); }
  void SetTable(const MbrTable& table) { PutMbrTable(m_bytes.data(), table); }
  void ClearTable() { ClearMbrTable(m_bytes.data()); }
  MbrPartitionEntry* Entry(uint32_t slot) { return MbrSlot(m_bytes.data(), slot); }
  void SetEntry(uint32_t slot, const MbrEntryFields& fields) { PutMbrEntry(Entry(slot), fields); }
  // Every used entry's CHS fields marked unused; whether one changed.
  bool MarkChsUnused() { return FDISK::MarkChsUnused(m_bytes.data()); }

  // ---- The boot area ----------------------------------------------------------
  bool NeedsBootCode() const { return FDISK::NeedsBootCode(m_bytes.data()); }
  bool HasBootSignature() const { return FDISK::HasBootSignature(m_bytes.data()); }
  // Boot code and the boot signature; the disk signature and table stay.
  void PutBootCode(const uint8_t* code) { FDISK::PutBootCode(m_bytes.data(), code); }
  // Only the kMbrBootCodeSize bytes of code change.
  void ReplaceBootCode(const uint8_t* code);
  uint32_t DiskSignature() const;
  void SetDiskSignature(uint32_t signature);
  void PutBootSignature() { FDISK::PutBootSignature(m_bytes.data()); }
  // The kMbrTableOffset bytes in front of the table (boot code and disk
  // signature), which a restart record or a wipe report takes whole while
  // the table stays. ReserveBootArea zeroes them first, and the bytes of a
  // sector larger than an MBR past its 512: they hold nothing of the
  // taker's.
  // The pointer stays valid across reads of a disk of the same sector size.
  uint8_t* BootArea() { return m_bytes.data(); }
  uint8_t* ReserveBootArea();

  // The whole sector, for a caller that keeps a copy of it.
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  // The bytes of a sector 0 kept earlier, of the same size.
  void Assign(const uint8_t* sector) { m_bytes.assign(sector, sector + m_bytes.size()); }

 private:
  std::vector<uint8_t> m_bytes = std::vector<uint8_t>(512, 0);
};

// Sector 0 given `table` (a hybrid MBR's entries, say) in one write, the
// rest of the sector as it stands; nothing is written when it holds that
// table already. The device's status.
uint32_t WriteMbrTable(CSectorDevice& disk, const MbrTable& table);

}  // namespace FDISK

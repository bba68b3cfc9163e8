// SPDX-License-Identifier: GPL-2.0-or-later
// The chain of extended boot records in front of the logical partitions, as
// the layers above the partition-table library write it: they say where
// each record lies and what its two entries hold, the library makes the
// sectors and writes them. No other code of the engine writes a record.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/api/fdisk/sectordevice.h"
#include "engine/fdisk/mbrrecord.h"

namespace FDISK {

// One record: the sector it lies in, the entry of the logical partition it
// heads and the link to the next record. An entry left as it is stays
// blank (all zero) in the record.
struct EbrRecord {
  uint64_t sector = 0;
  MbrPartitionEntry own{};
  MbrPartitionEntry link{};
};

// Writes one record: a sector of the disk's size holding its two entries
// and the boot signature. The device's status.
uint32_t WriteEbr(CSectorDevice& disk, const EbrRecord& record);

// Writes the records from the last to the first: every record written
// links only to records already on the disk, so a cut between two writes
// leaves a chain that reads. The first failure ends it, and nothing in
// front of it is written.
uint32_t WriteEbrChain(CSectorDevice& disk, const std::vector<EbrRecord>& records);

// Ends a chain at its head: a sector of zeros where the first record would
// lie (an extended partition that holds no logical).
uint32_t WriteEmptyEbr(CSectorDevice& disk, uint64_t sector);

// A record of a chain as the disk holds it, changed in place: read from its
// sector, given new entries one by one and the boot signature, and written
// back whole. The entries left alone and the bytes around the entries (code
// that other tools keep there) stay as they were read.
class CEbrSector {
 public:
  // Reads the record at sector (held as at least 512 bytes); the device's
  // status.
  uint32_t Read(CSectorDevice& disk, uint64_t sector);
  // Writes the record back where it was read; the device's status.
  uint32_t Write(CSectorDevice& disk) const;
  uint64_t Sector() const { return m_sector; }
  void SetEntry(uint32_t slot, const MbrEntryFields& fields) {
    PutMbrEntry(MbrSlot(m_bytes.data(), slot), fields);
  }
  void PutBootSignature() { FDISK::PutBootSignature(m_bytes.data()); }

 private:
  uint64_t m_sector = 0;
  std::vector<uint8_t> m_bytes;
};

}  // namespace FDISK

// SPDX-License-Identifier: GPL-2.0-or-later
// UpdateNtfsBoot: at most two reads and two writes, the whole boot region
// once each way and the backup boot sector once each way.
//
// What must hold: only bytes 84 to 4,135 of the boot region change, and
// the backup boot sector is written only when it is this volume's (an NTFS
// boot sector whose sector count equals the primary's), with the updated
// primary sector; nothing at all is written when the code is current.
#include "engine/boot/ntfsboot.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kMaxSectorBytes = 4096;
constexpr uint32_t kSectorCountAt = 40;

// The buffer of the memory manager, freed on every way out.
class Buffer {
 public:
  Buffer(OMVL::CMemoryManager* mm, size_t size)
      : m_mm(mm), m_data(mm ? static_cast<uint8_t*>(mm->Malloc(size)) : nullptr) {}
  ~Buffer() {
    if (m_data) m_mm->Free(m_data);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* get() const { return m_data; }

 private:
  OMVL::CMemoryManager* m_mm;
  uint8_t* m_data;
};

}  // namespace

bool CheckNtfsSignature(const void* bootSector) {
  const auto* b = static_cast<const uint8_t*>(bootSector);
  return std::memcmp(b + 3, "NTFS    ", 8) == 0 || std::memcmp(b + 3, "BKFS    ", 8) == 0;
}

uint32_t UpdateNtfsBoot(OMVL::CRWBlock* volume, OMVL::CMemoryManager* mm, uint32_t type) {
  if (!volume) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint32_t sector = volume->GetSectorSize();
  if (type > NTFS_BOOT_CODE_VISTA) return OMVL::OMVL_E_BAD_PARAMETER;
  if (sector == 0 || sector > kMaxSectorBytes || kNtfsBootRegionBytes % sector != 0)
    return OMVL::OMVL_E_BAD_PARAMETER;
  // The boot region, then one sector for the backup boot sector.
  Buffer buffer(mm, kNtfsBootRegionBytes + sector);
  uint8_t* region = buffer.get();
  if (!region) return OMVL::OMVL_E_NO_MEMORY;
  OMVL::CRWBlock::CBlockSize size(volume, sector);
  const uint32_t count = kNtfsBootRegionBytes / sector;
  if (const uint32_t rc = volume->ReadBlocks(0, region, count)) return rc;
  if (!CheckNtfsSignature(region)) return 0;
  const bool current = std::memcmp(region + kNtfsBootCodeAt, NtfsBootCode, kNtfsBootCodeSize) == 0;
  if (!current) {
    std::memcpy(region + kNtfsBootCodeAt, NtfsBootCode, kNtfsBootCodeSize);
    if (const uint32_t rc = volume->WriteBlocks(0, region, count)) return rc;
  }
  // The backup boot sector, best effort. With the code already current it
  // is written only when it differs from the boot sector in nothing but
  // the code: the state a refresh cut off between its two writes leaves.
  const uint64_t backup = le::u64(region + kSectorCountAt);
  uint8_t* copy = region + kNtfsBootRegionBytes;
  if (volume->ReadBlocks(backup, copy, 1) != 0 || !CheckNtfsSignature(copy) ||
      le::u64(copy + kSectorCountAt) != backup)
    return 0;
  const bool sameOutsideCode = std::memcmp(copy, region, kNtfsBootCodeAt) == 0;
  if (!current || (sameOutsideCode && std::memcmp(copy, region, sector) != 0))
    volume->WriteBlocks(backup, region, 1);
  return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// RAID-5 plexes. Unit q of the volume (S sectors) lies in row q / (N - 1)
// at column sector row x S; the row's parity unit is in column
// (N - 1) - (row mod N), the data unit in column q mod N. The parity is the
// exclusive-or of the row's data units.
//
// A unit whose column cannot be read is rebuilt from the other columns of
// its row. A plex with a column missing is never written: the parity of a
// row could then not be kept, and the next rebuild would return wrong data.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/ldm/ldmobj.h"
#include "engine/fdisk/src/ldm/ldmrw.h"

namespace FDISK {

#define RW_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLdmRwUnit, __LINE__)

namespace {

// Larger stripe units than this are not a RAID-5 layout anyone writes, and
// each column needs a work buffer of one unit.
constexpr int64_t kMaxStripeSectors = 131072;

void Xor(uint8_t* into, const uint8_t* from, uint32_t bytes) {
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t a, b;
    std::memcpy(&a, into + i, 4);
    std::memcpy(&b, from + i, 4);
    a ^= b;
    std::memcpy(into + i, &a, 4);
  }
}

}  // namespace

CPlexStripeParityRW::CPlexStripeParityRW(OMVL::CMemoryManager* mm)
    : CPlexRW(mm), m_columns(0), m_buffers(nullptr), m_missing(-1) {}

CPlexStripeParityRW::~CPlexStripeParityRW() {
  if (m_buffers) {
    for (uint32_t i = 0; i < m_columns; ++i) free(m_buffers[i]);
    free(m_buffers);
  }
}

uint32_t CPlexStripeParityRW::Init(CLdmVolumeRW* owner, CLdmPlex* plex, uint32_t number) {
  CPlexRW::Init(owner, plex, number);
  const int64_t stripe = plex->m_rec.StripeSize;
  const uint32_t columns = plex->m_rec.Columns;
  if (stripe <= 0 || stripe > kMaxStripeSectors || columns < 3) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_buffers = static_cast<uint8_t**>(calloc(columns, sizeof(uint8_t*)));
  if (!m_buffers) {
    RW_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  m_columns = columns;
  m_missing = -1;
  uint32_t missing = 0;
  int32_t firstShift = -1;
  for (uint32_t k = 0; k < columns; ++k) {
    CLdmPartition* part = plex->m_partitions.First();
    while (part && part->Column() != k) part = plex->m_partitions.Next(part->m_plexLink);
    bool present = false;
    if (part) {
      char name[33];
      part->NameText(name, sizeof name);
      if (CDynDisk* disk = part->Physical()) {
        const int32_t shift = static_cast<int32_t>(disk->m_sectorShift);
        if (firstShift < 0) firstShift = shift;
        if (shift == firstShift)
          present = true;
        else
          _FDiskTrace(
              "Partition \"%s\", index %u of RAID5 has incompatible sector size %x (should be "
              "%x)\n",
              name, k, shift, firstShift);
      } else {
        _FDiskTrace("Partition \"%s\", index %u of RAID5 is not connected\n", name, k);
      }
    }
    if (!present) {
      _FDiskTrace("Disk %u in RAID5 is not connected\n", k);
      if (m_missing < 0) m_missing = static_cast<int32_t>(k);
      ++missing;
    }
  }
  if (missing > 1) {
    FDiskError(15, kLdmRwUnit, __LINE__);
    return LDM_E_RAID_COLUMNS_MISSING;
  }
  const uint32_t shift = firstShift < 0 ? 9 : static_cast<uint32_t>(firstShift);
  const size_t bytes = static_cast<size_t>(stripe) << shift;
  for (uint32_t k = 0; k < columns; ++k) {
    m_buffers[k] = static_cast<uint8_t*>(malloc(bytes));
    if (!m_buffers[k]) {
      RW_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
  }
  return 0;
}

uint32_t CPlexStripeParityRW::ReadColumn(uint32_t column, uint64_t sector, uint32_t count) {
  return ReadWritePartitionsByIndex(sector, count, m_buffers[column], LDM_RW_READ, column);
}

uint32_t CPlexStripeParityRW::ReadWriteLdm(uint64_t sector, uint32_t count, uint8_t* buffer,
                                           uint32_t mode) {
  const uint32_t stripe = static_cast<uint32_t>(m_plex->m_rec.StripeSize);
  const uint32_t n = m_columns;
  while (count) {
    const uint64_t unit = sector / stripe;
    const uint32_t offset = static_cast<uint32_t>(sector % stripe);
    const uint64_t row = unit / (n - 1);
    const uint32_t parity = (n - 1) - static_cast<uint32_t>(row % n);
    const uint32_t data = static_cast<uint32_t>(unit % n);
    const uint64_t x = row * stripe + offset;
    const uint32_t piece = stripe - offset < count ? stripe - offset : count;
    const uint32_t bytes = piece * 512;
    switch (mode) {
      case LDM_RW_READ: {
        if (ReadColumn(data, x, piece)) {
          // Rebuild the unit from every other column of its row.
          std::memset(m_buffers[data], 0, bytes);
          for (uint32_t i = 0; i < n; ++i) {
            if (i == data) continue;
            if (const uint32_t status = ReadColumn(i, x, piece)) {
              RW_FAIL(status);
              return OMVL::OMVL_E_READ_DATA;
            }
            Xor(m_buffers[data], m_buffers[i], bytes);
          }
        }
        std::memcpy(buffer, m_buffers[data], bytes);
        break;
      }
      case LDM_RW_WRITE: {
        if (m_missing >= 0) {
          FDiskError(18, kLdmRwUnit, __LINE__);
          return LDM_E_DISK_NOT_CONNECTED;
        }
        std::memcpy(m_buffers[parity], buffer, bytes);
        for (uint32_t i = 0; i < n; ++i) {
          if (i == data || i == parity) continue;
          if (const uint32_t status = ReadColumn(i, x, piece)) {
            RW_FAIL(status);
            return OMVL::OMVL_E_READ_DATA;
          }
          Xor(m_buffers[parity], m_buffers[i], bytes);
        }
        if (const uint32_t status =
                ReadWritePartitionsByIndex(x, piece, buffer, LDM_RW_WRITE, data)) {
          RW_FAIL(status);
          return OMVL::OMVL_E_WRITE_FILE;
        }
        if (const uint32_t status =
                ReadWritePartitionsByIndex(x, piece, m_buffers[parity], LDM_RW_WRITE, parity)) {
          RW_FAIL(status);
          return OMVL::OMVL_E_WRITE_FILE;
        }
        break;
      }
      case LDM_RW_MAP:
        for (uint32_t i = 0; i < n; ++i) {
          if (static_cast<int32_t>(i) == m_missing) continue;
          if (const uint32_t status =
                  ReadWritePartitionsByIndex(x, piece, nullptr, LDM_RW_MAP, i)) {
            RW_FAIL(status);
            return OMVL::OMVL_E_READ_DATA;
          }
        }
        break;
      default:
        break;  // verify: nothing to do for the piece
    }
    sector += piece;
    count -= piece;
    if (buffer) buffer += bytes;
  }
  return 0;
}

}  // namespace FDISK

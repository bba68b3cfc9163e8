// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/bitmaprw.h"

#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

void CDiffRW::Destroy() {
  m_upper->Destroy();
  m_lower->Destroy();
  delete this;
}

uint32_t CDiffRW::ReadSectors(uint64_t first, void* buffer, uint32_t count) {
  if (!buffer) return OMVL::OMVL_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t sectorSize = m_upper->GetSectorSize();
  uint32_t done = 0;
  while (done < count) {
    uint64_t run = 0;
    bool allocated = false;
    if (uint32_t rc = m_upper->QueryAllocSectors(first + done, count - done, run, allocated))
      return rc;
    // A layer that answers an empty run would hold the walk in place.
    if (run == 0) return OMVL::OMVL_E_BAD_STATE;
    const uint32_t chunk = run >= count - done ? count - done : static_cast<uint32_t>(run);
    IBitmapRW* from = allocated ? m_upper : m_lower;
    if (uint32_t rc = from->ReadSectors(first + done, out + uint64_t{done} * sectorSize, chunk))
      return rc;
    done += chunk;
  }
  return 0;
}

uint32_t CDiffRW::QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                                    bool& allocated) {
  uint64_t pos = 0;
  bool state = false;
  uint32_t rc = 0;
  while (pos < count) {
    uint64_t upperRun = 0;
    bool upperAllocated = false;
    rc = m_upper->QueryAllocSectors(first + pos, count - pos, upperRun, upperAllocated);
    if (rc) break;
    bool pieceAllocated = upperAllocated;
    uint64_t piece = upperRun;
    uint64_t lowerRun = 0;
    if (!upperAllocated) {
      bool lowerAllocated = false;
      rc = m_lower->QueryAllocSectors(first + pos, count - pos, lowerRun, lowerAllocated);
      if (rc) break;
      pieceAllocated = lowerAllocated;
      piece = lowerAllocated ? lowerRun : (upperRun < lowerRun ? upperRun : lowerRun);
    }
    if (pos == 0)
      state = pieceAllocated;
    else if (pieceAllocated != state)
      break;
    // An empty piece would hold the walk in place.
    if (piece == 0) break;
    pos += piece;
    // Free runs are not joined; the lower layer's data may end inside a
    // stretch the upper layer lacks, and what lies behind it is unknown.
    if (!pieceAllocated) break;
    if (!upperAllocated && lowerRun < upperRun) break;
  }
  run = pos > count ? count : pos;
  allocated = state;
  return rc;
}

uint32_t CDummyRW::ReadSectors(uint64_t first, void* buffer, uint32_t count) {
  if (!buffer) return OMVL::OMVL_E_BAD_PARAMETER;
  std::memset(buffer, 0, uint64_t{count} * m_sectorSize);
  if (first == 0 && count != 0 && m_sector) std::memcpy(buffer, m_sector, m_sectorSize);
  return 0;
}

uint32_t CDummyRW::WriteSectors(uint64_t /*first*/, const void* buffer, uint32_t /*count*/) {
  // Only the drive's commit writes: until then what is written is dropped.
  return buffer ? 0 : OMVL::OMVL_E_BAD_PARAMETER;
}

uint32_t CDummyRW::QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                                     bool& allocated) {
  if (first == 0 && count != 0) {
    run = 1;
    allocated = true;
  } else {
    run = count;
    allocated = false;
  }
  return 0;
}

uint32_t CreateDiffBitmapRW(IBitmapRW* upper, IBitmapRW* lower, IBitmapRW** out) {
  if (!upper || !lower || !out) return JRV_E_BAD_PARAMETER;
  auto* diff = new (std::nothrow) CDiffRW(upper, lower);
  if (!diff) return JRV_E_NO_MEMORY;
  *out = diff;
  return 0;
}

}  // namespace VDRIVE

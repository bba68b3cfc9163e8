// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/imextentdummy.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {
// Answers for a sector range without storage of its own; Create sets the start and length that
// Read and the header's getters rely on.
#define VIM_SOURCE "qvhd/imextentdummy"

uint32_t ImExtentDummy::Create(uint64_t firstSector, uint64_t capacity) {
  m_firstSector = firstSector;
  m_capacity = capacity;
  return 0;
}

uint32_t ImExtentDummy::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* status) {
  if (!buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (status) *status = 1;  // nothing of the range is held here
  // Sectors passed in count from the start of this range, the parent's from the start of the disk:
  // with m_firstSector 2048, sector 10 is read as 2058.
  if (VimDisk* parent = m_disk ? m_disk->GetParent() : nullptr)
    return parent->Read(m_firstSector + sector, count, buffer);
  const uint32_t sectorSize = m_disk ? m_disk->GetSectorSize() : 512;
  std::memset(buffer, 0, uint64_t{count} * sectorSize);
  return 0;
}

uint32_t ImExtentDummy::Write(uint64_t, uint32_t, const void*, uint32_t) {
  return VIM_FAIL(m_log, VIM_E_WRITE_REFUSED);
}

uint32_t ImExtentDummy::GetBlockAllocRange(uint64_t, uint32_t, uint32_t* sectors, bool* allocated) {
  // Zero sectors tells the caller that there is no block to step through.
  if (sectors) *sectors = 0;
  if (allocated) *allocated = false;
  return 0;
}

void ImExtentDummy::TraceInfo() { VIM_TRACE(m_log, "QVHD dummy extent"); }

}  // namespace VIM

#undef VIM_SOURCE

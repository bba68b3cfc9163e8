// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcxrwblock.h"

#include <memory>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/vhdxarchive.h"
#include "polder/imghdr.h"

// Opens an archive and takes its sector size and volume size for a block device whose reads and
// writes both answer with an error. The open made here is held until Destroy, also when a later
// step of Create fails, so the holder must call Destroy then too.
JRV_STATUS CArcXRWBlock::Create(CVhdXArchive* archive) {
  if (!CVhdXArchive::Valid(archive)) return JRV_E_BAD_PARAMETER;
  m_blockSize = 1;
  if (JRV_STATUS rc = archive->Open(1, 1)) return rc;
  // From here Destroy closes what this opened.
  m_archive = archive;
  const polder::IMGHDR* header = archive->GetRawHeader();
  if (!header) return JRV_E_INVALID_ARCHIVE;
  m_sectorSize = header->GetSectorSize();
  m_bufferSectors = kBufferBytes / m_sectorSize;
  m_buffer.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (!m_buffer) return JRV_E_INTERNAL;
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  if (JRV_STATUS rc = archive->GetInfo(info.get(), 1)) return rc;
  m_totalSectors = info->source.part.Size;
  return JRV_OK;
}

uint32_t CArcXRWBlock::ReadBlocks(const uint64_t& /*first*/, void* /*buffer*/, uint32_t /*count*/) {
  return OMVL::OMVL_E_READ_DATA;
}

uint32_t CArcXRWBlock::WriteBlocks(const uint64_t& /*first*/, const void* /*buffer*/,
                                   uint32_t /*count*/) {
  return OMVL::OMVL_E_ACCESS_DENIED;
}

void CArcXRWBlock::SetBlockSize(uint32_t bytes) {
  // Rounds down to whole sectors: at 512 bytes a sector, 4096 gives 8 and 1000 gives 1, while 256
  // gives 0 and leaves the earlier size standing.
  const uint32_t blocks = bytes / m_sectorSize;
  if (blocks) m_blockSize = blocks;
}

void CArcXRWBlock::Destroy() {
  // The archive is checked again, since it may have gone while the block was held.
  if (CVhdXArchive::Valid(m_archive)) m_archive->Close(0);
  delete this;
}

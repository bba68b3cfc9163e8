// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/arcrw.h"

#include "engine/qbfrwb/src/qbfrwb.h"

namespace VDRIVE {

// The archive block counts in its own block size, which its owner may have
// set: every call counts in sectors and puts the owner's size back.
CArcRW::CArcRW(QBF::QbfRWBlock* archive) : m_archive(archive) {
  m_sectorSize = m_archive->GetSectorSize();
  const OMVL::CRWBlock::CBlockSize inSectors(m_archive, m_sectorSize);
  m_sectors = m_archive->GetNumberOfBlocks();
}

uint32_t CArcRW::ReadSectors(uint64_t first, void* buffer, uint32_t count) {
  const OMVL::CRWBlock::CBlockSize inSectors(m_archive, m_sectorSize);
  return m_archive->ReadBlocks(first, buffer, count);
}

uint32_t CArcRW::WriteSectors(uint64_t first, const void* buffer, uint32_t count) {
  const OMVL::CRWBlock::CBlockSize inSectors(m_archive, m_sectorSize);
  return m_archive->WriteBlocks(first, buffer, count);
}

uint32_t CArcRW::Flush() { return m_archive->Flush(); }

bool CArcRW::IsReadOnly() { return m_archive->IsReadOnly(); }

uint32_t CArcRW::QueryAllocSectors(uint64_t /*first*/, uint64_t count, uint64_t& run,
                                   bool& allocated) {
  run = count;
  allocated = true;
  return 0;
}

}  // namespace VDRIVE

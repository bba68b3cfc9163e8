// SPDX-License-Identifier: GPL-2.0-or-later
// CVolumeSequenceReader: used sectors of a volume in ascending chunks.
#include "engine/stub1/copy/volumereader.h"

#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "mirel/errorcodes.h"

CVolumeSequenceReader::BLOCK::BLOCK(uint32_t units)
    : buffer(new (std::nothrow) uint8_t[static_cast<size_t>(units) * kChunkSectors]) {}

CVolumeSequenceReader::CVolumeSequenceReader(CPartition* partition, bool noLock,
                                             bool skipSystemFiles)
    : m_partition(partition), m_noLock(noLock), m_skipSystemFiles(skipSystemFiles) {}

CVolumeSequenceReader::~CVolumeSequenceReader() {
  // Given back in the reverse of the order Create took them, the lock last. Each step depends on
  // what was really obtained, so a Create that failed halfway is undone correctly.
  DestroyWipeBitmap(m_bitmap);
  if (m_block) m_partition->ReleaseVolumeRWBlock();
  if (m_locked) m_partition->UnLock();
}

// Checks that the members match the state. After a failed Create the state is kCreated but
// something is not held, so later calls get JRV_E_INTERNAL here and never reach a null block or
// bitmap.
uint32_t CVolumeSequenceReader::_CheckState() const {
  const bool positionsClear = m_next == 0 && m_runStart == 0 && m_runLeft == 0;
  const bool held = m_partition && m_block && m_bitmap && m_clusterSize != 0;
  switch (m_state) {
    case kConstructed:
      return m_partition && !m_block && !m_bitmap && m_clusterSize == 0 && positionsClear
                 ? JRV_OK
                 : JRV_E_BAD_PARAMETER;
    case kCreated:
      return held && positionsClear ? JRV_OK : JRV_E_INTERNAL;
    case kReading:
      return held ? JRV_OK : JRV_E_INTERNAL;
  }
  return JRV_E_INTERNAL;
}

uint32_t CVolumeSequenceReader::Create() {
  uint32_t rc = _CheckState();
  if (rc == JRV_OK && !m_noLock) {
    rc = m_partition->LockToRead();
    // Remembers that this reader took the lock, so the destructor does not release one it never
    // got.
    m_locked = rc == JRV_OK;
  }
  if (rc == JRV_OK) {
    m_block = m_partition->GetVolumeRWBlock(m_noLock ? VOLACC_READ_ONLY | VOLACC_VSS
                                                     : uint32_t{VOLACC_READ_ONLY});
    if (!m_block) rc = m_partition->GetLastError();
  }
  // Leaving the paging and hibernation files out needs their extents from
  // the file system, which the partition does not give yet: with the
  // option they are copied like any other file, which costs time only.
  (void)m_skipSystemFiles;
  if (rc == JRV_OK) {
    m_clusterSize = m_partition->GetClusterSize();
    rc = CreateWipeBitmap(m_partition, WIPE_BITMAP_FREE_ONLY, &m_bitmap);
  }
  m_state = kCreated;
  return rc;
}

uint32_t CVolumeSequenceReader::ReadBlock(BLOCK* block) {
  uint32_t rc = _CheckState();
  // Both run fields at zero mean that no run is in progress; only then is the bitmap searched,
  // from m_next on.
  if (rc == JRV_OK && m_runStart == 0 && m_runLeft == 0 &&
      m_bitmap->GetContinuesBlock(m_next, m_runStart, m_runLeft, IWipeBitmap::Used) != 0) {
    m_runStart = m_runLeft = 0;
    rc = JRV_E_END_OF_ARCHIVE;
  }
  if (rc == JRV_OK) {
    block->start = m_runStart;
    // A run longer than one chunk is handed out over several calls. 10000 used sectors from 100
    // give 4096 at 100, 4096 at 4196 and 1808 at 8292; m_next is then 10100. The position moves
    // before the read, so after a failed read the next call goes on with the following chunk.
    if (m_runLeft > kChunkSectors) {
      block->count = kChunkSectors;
      m_runStart += kChunkSectors;
      m_runLeft -= kChunkSectors;
    } else {
      block->count = static_cast<uint32_t>(m_runLeft);
      m_next = m_runStart + m_runLeft;
      m_runStart = m_runLeft = 0;
    }
    // Stays in scope for the read, because start and count are in sectors.
    OMVL::CRWBlock::CBlockSize sized(m_block, m_block->GetSectorSize());
    rc = MapOMVLError(m_block->ReadBlocks(block->start, block->buffer.get(), block->count));
  }
  // From here on _CheckState no longer expects the positions to be zero.
  m_state = kReading;
  return rc;
}

uint64_t CVolumeSequenceReader::GetSectorsNumberToRead() {
  if (_CheckState() != JRV_OK) return 0;
  return m_bitmap->GetElementsNumber(IWipeBitmap::Used);
}

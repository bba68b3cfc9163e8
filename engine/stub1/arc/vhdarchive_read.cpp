// SPDX-License-Identifier: GPL-2.0-or-later
// What a CVhdArchive hands out: its used sectors block by block, a block
// device over its partition, the reference of the archive it was taken
// against; and its deletion.
#include <cstring>

#include "engine/base/errmap.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/arc/vhdarchive.h"
#include "engine/stub1/arc/vhdarchiveheader.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "engine/stub1/wipe/wipe_bitmap.h"

JRV_STATUS CVhdArchive::StartSequence() {
  IWipeBitmap* bitmap = nullptr;
  const JRV_STATUS rc = CreateWipeBitmap(this, WIPE_BITMAP_FREE_ONLY, &bitmap);
  if (rc != JRV_OK) {
    // A bitmap that failed to build says nothing; the next read tries
    // again rather than trusting it.
    if (bitmap) DestroyWipeBitmap(bitmap);
    return rc;
  }
  m_bitmap = bitmap;
  m_next = m_runStart = m_runLength = 0;
  vhdarc::InitBlockTemplate(&m_template, m_clusterShift);
  return JRV_OK;
}

JRV_STATUS CVhdArchive::SequenceReadBlock(polder::imgblk_* block, void** /*data*/, void* buffer,
                                          _PROGRESS_RW_STATISTIC* statistic, uint32_t* count) {
  if (!buffer || !block) return JRV_E_BAD_PARAMETER;
  if (!m_openCount || !GetHeader() || !m_volume || !m_partBlock) return JRV_E_INTERNAL;
  if (!m_bitmap)
    if (JRV_STATUS rc = StartSequence()) return rc;
  if (m_runLength == 0) {
    uint64_t start = 0, length = 0;
    if (m_bitmap->GetContinuesBlock(m_next, start, length, IWipeBitmap::Used) != 0 || !length)
      return JRV_E_END_OF_ARCHIVE;
    // The run that holds the search's first sector may begin before it.
    if (start < m_next) {
      if (start + length <= m_next) return JRV_E_END_OF_ARCHIVE;
      length -= m_next - start;
      start = m_next;
    }
    m_runStart = start;
    m_runLength = length;
  }
  const vhdarc::BlockSpan span = vhdarc::NextBlock(m_runLength, m_clusterShift);
  const uint64_t first = m_runStart;
  m_template.start_sct = first;
  m_template.kind_flags = static_cast<uint8_t>(m_template.kind_flags | polder::kBlk64BitStart);
  m_template.clusters = span.clusters;
  m_template.cluster_sectors = span.clusterSectors;
  m_runStart += span.Sectors();
  m_runLength -= span.Sectors();
  if (m_runLength == 0) m_next = m_runStart;
  std::memcpy(block, &m_template, sizeof *block);

  const auto sectors = static_cast<uint32_t>(span.Sectors());
  const int64_t started = GetTime();
  const JRV_STATUS rc = MapOMVLError(m_partBlock->ReadBlocks(first, buffer, sectors));
  if (rc != JRV_OK) return rc;
  if (statistic) {
    statistic->readTime = CTimeStat::AddSeconds(statistic->readTime, GetTime() - started);
    statistic->bytesRead = statistic->bytesRead + uint64_t{sectors} * m_partBlock->GetSectorSize();
    statistic->readRate = statistic->bytesRead / statistic->readTime;
  }
  if (count) *count = span.clusters;
  return JRV_OK;
}

JRV_STATUS CVhdArchive::CreateRWBlock(FDISK::CVolumeRWBlock** block) {
  if (!block) return JRV_E_BAD_PARAMETER;
  *block = nullptr;
  if (!m_openCount) static_cast<void>(Open(1, 1));
  if (!m_openCount || !m_item) return JRV_E_INTERNAL;
  return MapOMVLError(m_item->CreateRWBlock(block, true));
}

JRV_STATUS CVhdArchive::DeleteArchive(uint32_t /*flags*/) {
  // A container that is not open is opened to reach its files: deleting
  // only the index file would report success and leave the data behind.
  const bool opened = m_openCount || Open(1, 1) == JRV_OK;
  if (opened && m_container.block) {
    if (JRV_STATUS rc = m_container.block->SetDelete()) return rc;
    Close(1);
  }
  return vhdarc::DeleteIndexFile(*this);
}

const polder::imgref_* CVhdArchive::GetBaseArchiveRef() {
  if (!m_baseRef) m_baseRef = vhdarc::MakeBaseRef(*this);
  return m_baseRef;
}

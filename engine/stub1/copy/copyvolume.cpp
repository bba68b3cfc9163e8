// SPDX-License-Identifier: GPL-2.0-or-later
// CCopyVolume: the used sectors of a volume onto the same sector numbers of
// another. A failure stops at the chunk that failed; what was written
// stays, and what becomes of the destination is the caller's decision.
#include "engine/stub1/copy/copyvolume.h"

#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

namespace {

// A handler for one volume pass filling the whole operation percentage;
// null when it cannot be had (the pass then runs without progress).
std::unique_ptr<OMVLBasicMessagesHandler> NewProgress() {
  return std::unique_ptr<OMVLBasicMessagesHandler>(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
}

}  // namespace

CCopyVolume::CCopyVolume(CPartition* source, CPartition* destination, bool noLock,
                         bool skipSystemFiles, uint32_t units)
    : m_source(source),
      m_destination(destination),
      m_skipSystemFiles(skipSystemFiles),
      m_noLock(noLock),
      m_units(units) {}

CCopyVolume::~CCopyVolume() {
  m_progress.reset();
  m_reader.reset();
  if (m_target) m_destination->ReleaseVolumeRWBlock();
}

uint32_t CCopyVolume::_CheckState() {
  switch (m_state) {
    case 0:
      return m_source && m_destination && !m_reader && !m_target ? JRV_OK : JRV_E_BAD_PARAMETER;
    case 1:
      return m_source && m_destination && m_reader && m_target ? JRV_OK : JRV_E_INTERNAL;
  }
  return JRV_E_INTERNAL;
}

uint32_t CCopyVolume::Create() {
  uint32_t rc = _CheckState();
  if (rc == JRV_OK) {
    m_progress = NewProgress();
    if (m_progress) {
      RWStat.tag = kRwStatTagCopyVolume;
      RWStat.readDrive = static_cast<uint8_t>(m_source->GetDiskBIOSNumber());
      RWStat.writeDrive = static_cast<uint8_t>(m_destination->GetDiskBIOSNumber());
      RWStat.totalBytes = m_source->GetUsedSize() * m_source->GetSectorSize();
      rc = m_progress->Init(&RWStat, true, nullptr, nullptr);
      if (rc == JRV_OK) m_progress->OpenBar(nullptr);
    }
  }
  if (rc == JRV_OK) {
    m_reader.reset(new (std::nothrow) CVolumeSequenceReader(m_source, m_noLock, m_skipSystemFiles));
    rc = m_reader ? m_reader->Create() : JRV_E_NO_MEMORY;
  }
  if (rc == JRV_OK && m_progress)
    m_progress->NewProgress(OMVL::PROGRESS_MAIN, m_reader->GetSectorsNumberToRead(),
                            "Copying partition ...");
  if (rc == JRV_OK) {
    m_target = m_destination->GetVolumeRWBlock(uint32_t{0});
    if (!m_target) rc = m_destination->GetLastError();
  }
  m_state = 1;
  return rc;
}

uint32_t CCopyVolume::Execute() {
  uint32_t rc = _CheckState();
  if (rc != JRV_OK) return rc;
  CVolumeSequenceReader::BLOCK block(m_units);
  if (!block.buffer) return JRV_E_NO_MEMORY;
  if (m_progress) m_progress->PutMessage(OMVL::MSG_NORMAL, "Quick data moving ...\n");
  while (rc == JRV_OK) {
    rc = m_reader->ReadBlock(&block);
    if (rc != JRV_OK) break;
    if (m_progress) m_progress->StepIt(block.count);
    // The destination block counts in its own sectors, as the source's.
    rc = m_target->WriteBlocks(block.start, block.buffer.get(), block.count);
  }
  return rc == JRV_E_END_OF_ARCHIVE ? JRV_OK : rc;
}

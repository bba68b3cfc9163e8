// SPDX-License-Identifier: GPL-2.0-or-later
// CCompareVolumes: two volumes read block by block side by side.
#include "engine/stub1/copy/comparevolumes.h"

#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

// Compares two partitions' volumes block by block and counts the blocks that differ. Create must
// run first: it sets up optional progress output, borrows both volumes read-only and checks that
// their block counts match. Execute then reads both in step, and the destructor gives back
// whichever volumes were obtained.
CCompareVolumes::CCompareVolumes(CPartition* first, CPartition* second)
    : m_first(first), m_second(second) {}

CCompareVolumes::~CCompareVolumes() {
  if (m_firstBlock) m_first->ReleaseVolumeRWBlock();
  if (m_secondBlock) m_second->ReleaseVolumeRWBlock();
}

uint32_t CCompareVolumes::Create() {
  if (!m_first || !m_second) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<OMVLBasicMessagesHandler> progress(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
  // Progress is a convenience: if the handler cannot be allocated or initialised, the comparison
  // goes on without it.
  if (progress) {
    // RWStat is shared by the whole program, so old figures are cleared before this run fills it.
    std::memset(&RWStat, 0, sizeof RWStat);
    RWStat.tag = kRwStatTagCompareVolumes;
    RWStat.readDrive = static_cast<uint8_t>(m_first->GetDiskBIOSNumber());
    RWStat.writeDrive = static_cast<uint8_t>(m_second->GetDiskBIOSNumber());
    RWStat.totalBytes = m_first->GetVolumeSize() * m_first->GetSectorSize();
    if (progress->Init(&RWStat, true, nullptr, nullptr) == JRV_OK) {
      m_progress = std::move(progress);
      m_progress->OpenBar("Comparing volumes by sectors");
    }
  }
  m_firstBlock = m_first->GetVolumeRWBlock(uint32_t{VOLACC_READ_ONLY});
  if (!m_firstBlock) return m_first->GetLastError();
  m_secondBlock = m_second->GetVolumeRWBlock(uint32_t{VOLACC_READ_ONLY});
  if (!m_secondBlock) return m_second->GetLastError();
  if (m_firstBlock->GetNumberOfBlocks() != m_secondBlock->GetNumberOfBlocks())
    return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

uint32_t CCompareVolumes::Execute() {
  // Catches a call without a successful opening of both volumes.
  if (!m_firstBlock || !m_secondBlock) return JRV_E_INTERNAL;
  const uint32_t size = m_firstBlock->GetBlockSize();
  std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[size]());
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[size]());
  if (!a || !b) return JRV_E_NO_MEMORY;
  // Both volumes are set to one block size, so that index i means the same byte offset in each:
  // with 512 bytes, block 3 starts at 1536 in both.
  OMVL::CRWBlock::CBlockSize firstSized(m_firstBlock, size);
  OMVL::CRWBlock::CBlockSize secondSized(m_secondBlock, size);
  m_differences = 0;
  const uint64_t blocks = m_firstBlock->GetNumberOfBlocks();
  for (uint64_t i = 0; i < blocks; ++i) {
    // A read error ends the run, and the count then covers only the blocks compared so far.
    if (uint32_t rc = m_firstBlock->ReadBlocks(i, a.get(), 1)) return MapOMVLError(rc);
    if (uint32_t rc = m_secondBlock->ReadBlocks(i, b.get(), 1)) return MapOMVLError(rc);
    // Counts blocks, not bytes: a block with one changed byte and one wholly different each add 1.
    // Differences are no error, so the status stays OK.
    if (std::memcmp(a.get(), b.get(), size) != 0) ++m_differences;
  }
  return JRV_OK;
}

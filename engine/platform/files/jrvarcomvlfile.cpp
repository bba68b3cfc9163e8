// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/files/jrvarcomvlfile.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/globallogs.h"
#include "engine/base/partbase.h"

JRVCArcOMVLFile::~JRVCArcOMVLFile() {
  // The window goes out while the volume is still lent to the file.
  CloseFile();
  if (m_partition) {
    m_partition->ReleaseVolumeRWBlock();
    m_partition->DisableLock();
  }
}

uint32_t JRVCArcOMVLFile::Create(CPartitionBase* partition, int readOnly) {
  if (!partition) return OMVL::OMVL_E_BAD_PARAMETER;
  // The lock counter first: the loan below locks the volume only while
  // the partition asks for locking.
  partition->EnableLock();
  OMVL::CRWBlock* block =
      partition->GetVolumeRWBlock(RWBlockLoan{.readOnly = readOnly != 0, .lock = readOnly == 0});
  if (!block) {
    partition->DisableLock();
    const uint32_t reason = partition->GetLastError();
    JrvError(reason, "arc", __LINE__);
    return reason ? reason : OMVL::OMVL_E_BAD_PARAMETER;
  }
  m_partition = partition;
  return CArcOMVLFile::Create(block);
}

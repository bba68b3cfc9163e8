// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the backup action (274) and the archive size prediction (297).
// Being written: past the block's checks they answer "not implemented".
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"

namespace {

constexpr uint32_t kBackupRecordLeast = 3974;  // the backup record with its path's first byte

JRV_STATUS BackupPending(const void* block, uint32_t length) {
  const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, kBackupRecordLeast);
  return refused != JRV_OK ? refused : JRV_E_NOT_IMPLEMENTED;
}

}  // namespace

JRV_STATUS CStubMan::ArcBackup(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  return BackupPending(block, length);
}

JRV_STATUS CStubMan::ArcPredictArchiveSize(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  return BackupPending(block, length);
}

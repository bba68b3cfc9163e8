// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the restore action (272), the check of a restore (273) and the
// restore planning. Being written: past the block's checks they answer
// "not implemented".
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"

namespace {

constexpr uint32_t kRestoreRecordLeast = 1120;  // the restore record with a reference's first byte

JRV_STATUS RestorePending(const void* block, uint32_t length) {
  const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, kRestoreRecordLeast);
  return refused != JRV_OK ? refused : JRV_E_NOT_IMPLEMENTED;
}

}  // namespace

JRV_STATUS CStubMan::ArcRestore(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  return RestorePending(block, length);
}

JRV_STATUS CStubMan::ArcCheckRestore(void* block, uint32_t length) {
  return RestorePending(block, length);
}

JRV_STATUS CStubMan::ArcRestore(CBaseObj* /*target*/, CArchive* /*archive*/,
                                _RESTORE_INFO* /*info*/, RestoreQuestions /*questions*/) {
  return JRV_E_NOT_IMPLEMENTED;
}

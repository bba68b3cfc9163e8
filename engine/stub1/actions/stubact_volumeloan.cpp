// SPDX-License-Identifier: GPL-2.0-or-later
// A partition's volume as a host in the same process reads it: its volume
// RW block lent (330) and given back (331), and the number of files open
// on it (322). A lent block keeps the partition's lock counter raised, so
// the engine does not let the volume go while the host reads it. They
// install themselves in the dispatcher when this code is loaded.
//
// Only a block this code lent is given back: the volume's loans are shared
// with the engine's own borrowers, and a release the host did not earn
// would end one of theirs.
#include <cstdint>
#include <map>

#include "engine/api/actblocks_services.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

namespace {

constexpr char kLoanSource[] = "stub1act";

// The loans the host holds, by partition handle.
std::map<uint64_t, uint32_t>& HostLoans() {
  static std::map<uint64_t, uint32_t> loans;
  return loans;
}

JRV_STATUS OpenedFiles322(CActionContext* man, void* block, uint32_t, _STUBACTION*) {
  auto& q = *static_cast<_OPENED_FILES_QUERY*>(block);
  if (CPartition* part = man->OwnPartition(q.partHandle))
    q.openedFiles = static_cast<uint32_t>(part->GetOpenedFiles());
  return JRV_OK;
}

JRV_STATUS LendVolumeBlock330(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length != sizeof(_VOLUME_RWBLOCK_LOAN)) return JRV_E_PARAM_TOO_SMALL;
  auto& loan = *static_cast<_VOLUME_RWBLOCK_LOAN*>(block);
  const uint64_t handle = loan.partHandle;
  CPartition* part = man->OwnPartition(handle);
  if (!part) return JRV_E_BAD_PARAMETER;
  part->EnableLock();
  OMVL::CRWBlock* rw = part->GetVolumeRWBlock(RWBlockLoan{
      .readOnly = (loan.flags & RWLOAN_READ_ONLY) != 0, .lock = (loan.flags & RWLOAN_LOCK) != 0});
  loan.rwBlock = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rw));
  if (rw) {
    ++HostLoans()[handle];
    return JRV_OK;
  }
  // No block is never a success, also when the volume left no error.
  const JRV_STATUS rc = part->GetLastError() ? part->GetLastError() : JRV_E_CANT_INIT_VOLUME_OMVL;
  JrvError(rc, kLoanSource, __LINE__);
  part->DisableLock();
  return rc;
}

JRV_STATUS ReturnVolumeBlock331(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length != sizeof(_PARTITION_HANDLE_BLOCK)) return JRV_E_PARAM_TOO_SMALL;
  const uint64_t handle = static_cast<const _PARTITION_HANDLE_BLOCK*>(block)->partHandle;
  CPartition* part = man->OwnPartition(handle);
  auto held = HostLoans().find(handle);
  if (!part || held == HostLoans().end()) return JRV_E_BAD_PARAMETER;
  if (--held->second == 0) HostLoans().erase(held);
  part->ReleaseVolumeRWBlock();
  part->DisableLock();
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kVolumeLoanHandlers[] = {
    {ActCode::getOpenedFiles, &OpenedFiles322},
    {ActCode::getVolumeRWBlock, &LendVolumeBlock330},
    {ActCode::releaseVolumeRWBlock, &ReturnVolumeBlock331},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_volumeloan_handlers;
constinit const actdispatch::HandlerRows vx_stub1_volumeloan_handlers{kVolumeLoanHandlers};

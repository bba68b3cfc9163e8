// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: adding the volume's blocks to the block dedup store. The
// volume is read through a read-only loan of its RW block (a shadow copy
// first where the platform has one) that is given back on every path; the
// file-system library cuts it into blocks and hands them to the store,
// which keeps only those it does not hold yet. The library reports its
// progress and asks whether the user stopped it through the engine's
// messages handler.
#include <memory>
#include <new>
#include <utility>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_interface.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/dedup/dedupcopyservices.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

namespace {

constexpr int kDedupPartTextKind = 0;
constexpr uint32_t kMsgDedupAdded = 1107, kMsgDedupSaved = 1108;
// The library's block-wise copy in its store mode.
constexpr char kDedupCopyStoreMode = 2;

// The library copies the volume into the store; the store is saved and its
// counts reported.
JRV_STATUS DedupVolumeIntoStore(OMVL::CRWBlock* block, _DEDUP_BASE_INFO* request) {
  // The engine's read/write statistics belong to the whole run: the handler
  // reads them and leaves them as they are.
  std::unique_ptr<OMVLBasicMessagesHandler> messages(
      new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
  if (!messages) return JRV_E_NO_MEMORY;
  if (const JRV_STATUS rc = messages->Init(&RWStat, false, nullptr, nullptr)) return rc;
  uint32_t rc = JRV_OK;
  DEDUP::OMVLFileBlockDedupServer* server = OMVL_GetDedupService(
      &rc, true, &request->firstFile, &request->secondFile, &request->serviceMode);
  if (!server) return rc != JRV_OK ? rc : JRV_E_INTERNAL;
  DedupCopyServices services;
  if (const JRV_STATUS made =
          MakeDedupCopyServices(server, messages.get(), OMVL_GetThreadService(), &services))
    return made;
  rc = MapOMVLError(OMVL::ITE_FBDedupVolume(block, nullptr, nullptr, nullptr, nullptr, 0,
                                            services.get(), kDedupCopyStoreMode, nullptr));
  // Blocks already written are entered in the base even when the copy
  // stopped part way, so that the store stays whole.
  const JRV_STATUS saved = OMVL_DedupBaseSave();
  if (rc != JRV_OK) return rc;
  if (saved != JRV_OK) return saved;
  OMVL_GetDedupStat(&request->stat);
  CStub1Teletype(kDedupPartTextKind, kMsgDedupAdded,
                 static_cast<unsigned long long>(uint64_t{request->stat.blocksAdded}));
  CStub1Teletype(kDedupPartTextKind, kMsgDedupSaved,
                 static_cast<unsigned long long>(uint64_t{request->stat.blocksSaved}));
  return JRV_OK;
}

}  // namespace

JRV_STATUS CPartition::DedupBaseUpdate(_DEDUP_BASE_INFO* request) {
  if (!IsWriteEnable()) return JRV_OK;
  if (!request) return JRV_E_BAD_PARAMETER;
  if (IsProcessOneToOne(true)) return JRV_E_UNKNOWN_FS_TYPE;
  OMVL::CRWBlock* block = GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_VSS);
  if (!block) block = GetVolumeRWBlock(VOLACC_READ_ONLY);
  JRV_STATUS rc = JRV_OK;
  if (!block) {
    rc = m_lastError;
    JrvError(rc, "jrv/jrvsdk/stub1/part", 14631);
  }
  if (rc == JRV_OK) rc = DedupVolumeIntoStore(block, request);
  OMVL_FreeDedupService();
  if (block) ReleaseVolumeRWBlock();
  return rc;
}

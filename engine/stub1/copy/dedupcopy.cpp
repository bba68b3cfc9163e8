// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/copy/dedupcopy.h"

#include <memory>
#include <utility>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_interface.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/base/errmap.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/dedup/dedupcopyservices.h"
#include "engine/stub1/dedup/dedupservice.h"

namespace {

constexpr int kDedupCopyTextKind = 0;
constexpr uint32_t kMsgProcessed = 1104, kMsgBackedUp = 1105, kMsgRestored = 1106;
// The library's block-wise copy in its store mode.
constexpr char kDedupCopyMode = 2;

}  // namespace

JRV_STATUS DedupCopy::Run(const DedupCopyVolumes& v) {
  uint32_t rc = JRV_OK;
  // The reading server: blocks the store holds are named, the others go
  // into the copy itself; the store is never written by a copy.
  DEDUP::OMVLFileBlockDedupServer* server =
      OMVL_GetDedupService(&rc, false, nullptr, nullptr, nullptr);
  if (!server) return rc != JRV_OK ? rc : JRV_E_INTERNAL;
  DedupCopyServices services;
  if (const JRV_STATUS made = MakeDedupCopyServices(server, v.progress, v.thread, &services))
    return made;
  if (m_direction == DedupCopyDirection::restore)
    rc = OMVL::ITE_FBDedupRestoreVolume(v.source, nullptr, v.sourceIndex, nullptr, v.target, 0,
                                        services.get(), kDedupCopyMode, v.masks);
  else
    rc = OMVL::ITE_FBDedupVolume(v.source, v.sourceIndex, nullptr, v.targetIndex, v.target, 0,
                                 services.get(), kDedupCopyMode, v.masks);
  // The server stays for the next copy, its files closed: the store's
  // volume is not held locked between operations.
  server->CloseDataFiles();
  if (rc != 0) return MapOMVLError(rc);
  Report();
  return JRV_OK;
}

void DedupCopy::Report() const {
  _DEDUP_BASE_STAT stat{};
  OMVL_GetDedupStat(&stat);
  const uint64_t processed = stat.blocksProcessed;
  CStub1Teletype(kDedupCopyTextKind, kMsgProcessed, static_cast<unsigned long long>(processed));
  if (processed == 0) return;
  if (m_direction == DedupCopyDirection::restore)
    CStub1Teletype(kDedupCopyTextKind, kMsgRestored,
                   static_cast<unsigned long long>(uint64_t{stat.blocksRead}));
  else
    CStub1Teletype(kDedupCopyTextKind, kMsgBackedUp,
                   static_cast<unsigned long long>(uint64_t{stat.blocksAdded}));
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The check of an archive (vdarcsupp_integrity.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_integrity.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_interface.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_containercheck.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_containerfiles.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_indexcheck.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"

namespace VD_ArcSupp {

namespace integrity {

// Runs the stages of an archive check under one status: place the index, list the container
// locators, verify the index, look for the container files, test the containers and, for a
// deduplicated archive, query the block store. A stage runs only while the status is JRV_OK, so
// the first failure reaches the caller unchanged and the cleanup at the end still happens.
// IndexPlace carries the path, partition and credentials of the index from stage to stage, and the
// dedup stage opens the index for itself.
constexpr uint32_t kMsgChecking = 1067, kMsgDedupBlocks = 1104;
constexpr int kTextLine = 0;
// The library's query of an index's blocks against the dedup store.
constexpr char kDedupQueryMode = 2;

// The file record of the index in the form its volume needs, and its
// partition; the credentials go with the record.
struct IndexPlace {
  _STUB_FILE_INFO file;
  CPartition* part = nullptr;
  // explicit_bzero is used because a plain memset of an object about to die may be optimized away.
  ~IndexPlace() { explicit_bzero(&file.credentials, sizeof file.credentials); }
};

// Both banners are written whatever the test answers, so a failed check still has its closing line
// and code in the engine log.
JRV_STATUS CheckContainers(CStubMan* man, VD_Arc::VDArcListItem* item, const IndexPlace& index,
                           PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators, CLogFile* log) {
  CStub1Teletype(kTextLine, kMsgChecking, index.file.path);
  logprintf("\n%s\nCheck archive '%s' started:\n", kVDArcTaskBanner, index.file.path);
  const JRV_STATUS rc = VD_ArcSupp_CheckContainers(man, item->selector.password, locators, log);
  const char* text = getErrorDescription(rc);
  // The description may be null, which %s must not be given.
  logprintf("\nCheck archive finished, result = 0x%x (\"%s\").\n%s\n", rc, text ? text : "",
            kVDArcTaskBanner);
  return rc;
}

// Without a layout the setting counts as off, and the caller then skips the store query.
bool DedupEnabled() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_USE_DEDUP);
}

// The library object is given back through its own Release, so unique_ptr must not delete it.
struct ReleaseServices {
  void operator()(OMVL::IInterface* services) const { services->Release(); }
};

// Every saved partition's block index against the store, while each
// answers 0.
JRV_STATUS QueryPartitions(VD_Arc::VDArc* arc, OMVL::CIndexFile* index,
                           OMVL::IInterface* services) {
  JRV_STATUS rc = JRV_OK;
  // Disks and partitions are asked for by rising index until a null comes back: with two disks
  // present, d runs 0, 1 and stops at 2. A failed query ends both loops through rc.
  for (uint32_t d = 0; rc == JRV_OK; ++d) {
    JRV_STATUS ignored = JRV_OK;
    VD_Arc::_VDArcDisk* disk =
        VD_Arc::VD_Arc_GetVDArcDisk(arc, d, &ignored, VD_Arc::VDRecords::Present);
    if (!disk) break;
    for (uint32_t p = 0; rc == JRV_OK; ++p) {
      VD_Arc::_VDArcPart* part =
          VD_Arc::VD_Arc_GetVDArcPart(disk, p, &ignored, VD_Arc::VDRecords::Present);
      if (!part) break;
      // The query below names no partition, so the index has to be set to this partition's guid
      // first, anew for each one.
      rc = IF_Stub::IF_SaveLoadIndexSign(false, index, part->guid.Value());
      if (rc == JRV_OK)
        rc = MapOMVLError(
            OMVL::ITE_FBDedupQueryBlocks(index, services, kDedupQueryMode, nullptr, 0, nullptr));
    }
  }
  return rc;
}

// The message handler is created before the services that are given a pointer to it, and must
// outlive them. Failures fall through to the common teardown instead of returning early.
JRV_STATUS CheckDedup(CStubMan* man, VD_Arc::VDArcListItem* item, IndexPlace& index) {
  std::unique_ptr<OMVLBasicMessagesHandler> messages(
      new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
  JRV_STATUS rc = messages ? messages->Init(&RWStat, false, nullptr, nullptr) : JRV_E_NO_MEMORY;
  std::unique_ptr<OMVL::IInterface, ReleaseServices> services;
  if (rc == JRV_OK) {
    services.reset(OMVL::ITE_CreateIInterface(OMVL_GetMemoryManager()));
    if (!services) rc = JRV_E_NO_MEMORY;
  }
  DEDUP::OMVLFileBlockDedupServer* server = nullptr;
  if (rc == JRV_OK) {
    uint32_t error = JRV_OK;
    server = OMVL_GetDedupService(&error, false, nullptr, nullptr, nullptr);
    // A null server without an error code still has to fail, or the steps below would run with no
    // store.
    if (!server) rc = error != JRV_OK ? error : JRV_E_INTERNAL;
  }
  if (rc == JRV_OK) {
    // The casts to the interface come before the conversion to void*, because a void* can no
    // longer be adjusted to a base class.
    const std::pair<uint32_t, void*> registered[] = {
        {OMVL::SERVICE_ID_DEDUP, static_cast<OMVL::IFileBlockDedupServer*>(server)},
        {OMVL::SERVICE_ID_STRINGS, OMVL_GetStringsService()},
        {OMVL::SERVICE_ID_MEMORY, OMVL_GetMemoryManager()},
        {OMVL::SERVICE_ID_TIME, OMVL_GetTimeService()},
        {OMVL::SERVICE_ID_MESSAGE, static_cast<OMVL::IMessage*>(messages.get())},
    };
    for (const auto& [id, service] : registered) {
      rc = MapOMVLError(services->SetInterface(id, service));
      if (rc != JRV_OK) break;
    }
  }
  VD_Arc::VDIndexFile file;
  if (rc == JRV_OK)
    rc = file.Open(man, index.part, index.file.path, &index.file.credentials, IF_Stub::IF_READ);
  if (rc == JRV_OK) rc = QueryPartitions(item->arc, file.File(), services.get());
  if (rc == JRV_OK) {
    // The counters are read before the dedup service is given up below.
    _DEDUP_BASE_STAT stat{};
    OMVL_GetDedupStat(&stat);
    CStub1Teletype(kTextLine, kMsgDedupBlocks,
                   static_cast<unsigned long long>(uint64_t{stat.blocksProcessed}));
  }
  OMVL_FreeDedupService();
  file.Close();
  // The services go before the messages they were registered with.
  services.reset();
  messages.reset();
  return rc;
}

}  // namespace integrity

JRV_STATUS VD_ArcSupp_CheckVDArcIntegrity(CStubMan* man, VD_Arc::VDArcListItem* item,
                                          CLogFile* log) {
  if (!man || !item || !item->arc) return JRV_E_BAD_PARAMETER;
  integrity::IndexPlace index;
  // A copy is taken because SFI_CheckPath may rewrite the record, and the list entry must keep its
  // own.
  std::memcpy(&index.file, &item->selector.file, sizeof index.file);
  index.file.path[sizeof index.file.path - 1] = '\0';
  man->SFI_CheckPath(&index.file);
  uint32_t error = 0;
  index.part = man->SFI_GetOmvlPart(&index.file, &error);
  // A null partition is no failure by itself, as an index on a host or network path has none; only
  // the error code decides.
  JRV_STATUS rc = error;
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  if (rc == JRV_OK)
    rc = VD_Arc::VD_Arc_GetVDArcDriveLocators(item->arc, index.part, index.file.path, true,
                                              &locators, &index.file.credentials, nullptr);
  // The opening call fills these in and the closing call gets the same variables back, so they
  // must live across the whole check.
  bool createdStatistic = false, enabledWrite = false, forcedPhysical = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  if (rc == JRV_OK)
    man->OpenCloseProgress(true, &createdStatistic, &enabledWrite, &forcedPhysical, &list, 0,
                           Code(ActCode::checkVirtualDrivesArchiveIntegrity));
  // The index first: the containers are found and restored by its records.
  if (rc == JRV_OK)
    rc = VD_ArcSupp_VerifyIndexFile(man, index.part, index.file.path, &index.file.credentials, log);
  // A failure here ends the check before the containers are tested, so the log then has no start
  // or finish banner.
  if (rc == JRV_OK) rc = VD_ArcSupp_CheckContainerFilesPresent(locators, log);
  if (rc == JRV_OK) rc = integrity::CheckContainers(man, item, index, locators, log);
  // Both the archive's flag and the engine setting are needed: with dedup switched off, a
  // deduplicated archive passes on its index and containers alone.
  if (rc == JRV_OK && (item->arc->flags & VD_Arc::VDARC_DEDUP) && integrity::DedupEnabled())
    rc = integrity::CheckDedup(man, item, index);
  // The locators were built with the index's credentials, so each is wiped whole, after a failure
  // too.
  for (auto it = locators.begin(); it.isValid(); it++) explicit_bzero(it.get(), sizeof *it);
  man->OpenCloseProgress(false, &createdStatistic, &enabledWrite, &forcedPhysical, &list, rc,
                         Code(ActCode::checkVirtualDrivesArchiveIntegrity));
  return rc;
}

}  // namespace VD_ArcSupp

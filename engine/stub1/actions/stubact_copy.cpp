// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy, its dry run, the disk copies (whole and selective),
// the dry run of the first, the smallest and largest target of a disk
// copy, the replay of a recorded disk-copy plan, the copy of a disk's
// partitioning, the migration of a disk, the copy of a partition's files
// into a zip archive and the increment of a partition into another
// volume. They install themselves in the dispatcher when this code is
// loaded.
//
// The dry runs copy only in a throw-away step's model, with writing off,
// the action log off and the host's questions answered by default: no
// disk is touched whatever the copy would do.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actcodes.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/copyplanreplay.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/copy/diskmigration.h"
#include "engine/stub1/copy/partitioncopy.h"
#include "engine/stub1/copy/partitiontozipcopy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/engineswitches.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

// A `_COPY_INFO` and the first byte of its lists.
constexpr uint32_t kCopyInfoMin = sizeof(_COPY_INFO) + 1;
// The fixed part of a copy-disk request and the first byte behind it.
constexpr uint32_t kCopyDiskExMin = 6155;
constexpr uint32_t kCopySourceAt = 0, kCopyTargetAt = 164;

// A handle of the block, when set, becomes the identifier behind it.
void HandleToId(void* block, uint32_t at) {
  auto* b = static_cast<uint8_t*>(block);
  const uint64_t handle = le::get<uint64_t>(b + at);
  if (handle == 0) return;
  ObjID_tag id{};
  if (CStubManBase::GetObjID(handle, &id) == JRV_OK) std::memcpy(b + at + 8, &id, sizeof id);
  le::put<uint64_t>(b + at, 0);
}

// The partition at `at` (handle, else identifier); null with the status.
CPartition* PartitionAt(CActionContext* man, const void* block, uint32_t at, JRV_STATUS* rc) {
  const auto* b = static_cast<const uint8_t*>(block);
  CBaseObj* o = nullptr;
  if (const uint64_t handle = le::get<uint64_t>(b + at); handle != 0) {
    o = ObjectFromHandle(handle);
  } else {
    ObjID_tag id;
    std::memcpy(&id, b + at + 8, sizeof id);
    o = man->GetObjByID(&id, 0, nullptr);
    if (!o) {
      *rc = man->GetLastError();
      return nullptr;
    }
  }
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) {
    *rc = JRV_E_INCOMPATIBLE_DATA;
    return nullptr;
  }
  return static_cast<CPartition*>(o);
}

// What a copy operation runs on: the context's computer, and the context
// as the operation's host (the manager is one).
struct CopyParties {
  CComputer* computer = nullptr;
  ICopyHost* host = nullptr;
};

// JRV_E_BAD_COMPUTER without a model, JRV_E_NO_STUB_MANAGER on a context
// that is no manager.
JRV_STATUS PartiesOf(CActionContext* man, CopyParties* out) {
  out->computer = man->GetComputer();
  if (!out->computer) return JRV_E_BAD_COMPUTER;
  out->host = dynamic_cast<ICopyHost*>(man);
  return out->host ? JRV_OK : JRV_E_NO_STUB_MANAGER;
}

// A copy by files whose target names no partition but a folder: it goes
// into that folder of the host.
bool IntoHostFolder(const void* block, uint32_t length) {
  if (length < sizeof(_COPY_INFO)) return false;
  _COPY_INFO request;
  std::memcpy(&request, block, sizeof request);
  return (request.flags & COPY_FILES) != 0 && request.targetDirectory[0] != 0;
}

JRV_STATUS CopyPartition152(CActionContext* man, void* block, uint32_t length,
                            _STUBACTION* stored) {
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* source = PartitionAt(man, block, kCopySourceAt, &rc);
  if (!source) return rc;
  if (!PartitionAt(man, block, kCopyTargetAt, &rc) && !IntoHostFolder(block, length)) return rc;
  CopyParties parties;
  if ((rc = PartiesOf(man, &parties)) != JRV_OK) return rc;
  if (source->IsExtended()) return JRV_E_NOT_SUPPORTED;
  CPartition* copied = nullptr;
  rc = CPartitionCopy(*parties.host, *parties.computer)
           .Run(block, length, &copied,
                PartitionCopyOptions{.bootFix = true, .warnBitlocker = true}, 0.0f, 100.0f);
  // A following action of the step finds the copy by its identifier.
  if (copied) {
    ObjID_tag id{};
    if (CStubManBase::GetObjID(HandleOf(copied), &id) == JRV_OK) {
      auto* b = static_cast<uint8_t*>(block);
      std::memcpy(b + kCopyTargetAt + 8, &id, sizeof id);
      le::put<uint64_t>(b + kCopyTargetAt, 0);
    }
  }
  return rc;
}

// The copy of a whole disk named by a `_COPY_INFO`; the increment-copy
// switch as for action 30.
JRV_STATUS CopyDisk1(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kCopyInfoMin); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  if (!man->DiskIn(block, kCopySourceAt, true, &rc) ||
      !man->DiskIn(block, kCopyTargetAt, true, &rc))
    return rc;
  CopyParties parties;
  if ((rc = PartiesOf(man, &parties)) != JRV_OK) return rc;
  const bool increment = (static_cast<const _COPY_INFO*>(block)->flags & COPY_DISK_INCREMENT) != 0;
  if (increment) parties.computer->SetIncrementCopy(1);
  rc = CDiskCopy(*parties.host, *parties.computer).Copy(block, length);
  if (increment) parties.computer->SetIncrementCopy(0);
  return rc;
}

// A copy run in a throw-away step: its objects named by identifier, the
// action log and the host's questions off, writing off.
JRV_STATUS DryRun(CActionContext* man, void* block, uint32_t length, ActCode code) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kCopyInfoMin); rc != JRV_OK)
    return rc;
  HandleToId(block, kCopySourceAt);
  HandleToId(block, kCopyTargetAt);
  return man->DryRun(code, block, length);
}

JRV_STATUS CheckPartCopy153(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return DryRun(man, block, length, ActCode::copyPartition);
}

JRV_STATUS CheckDiskCopy23(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return DryRun(man, block, length, ActCode::diskCopy);
}

// The partition that holds a file record's file, or null: a record whose
// partition is not found, or no longer valid, names a host file.
CPartition* FilePartition(CActionContext* man, const _STUB_FILE_INFO& file) {
  CBaseObj* o = nullptr;
  if (const uint64_t handle = file.partHandle; handle != 0) {
    o = ObjectFromHandle(handle);
  } else {
    ObjID_tag id;
    std::memcpy(&id, &file.partId, sizeof id);
    o = man->GetObjByID(&id, 0, nullptr);
  }
  if (!o || !CBaseObj::Valid(o) || !o->IsPartObj()) return nullptr;
  return static_cast<CPartition*>(o);
}

// Both paths end inside their records, whatever the caller left there.
JRV_STATUS TestDiskCopy28(CActionContext* man, void* block, uint32_t, _STUBACTION*) {
  _STUB_FILE_INFO files[2];
  std::memcpy(files, block, sizeof files);
  for (_STUB_FILE_INFO& f : files) f.path[sizeof f.path - 1] = 0;
  return CCopyPlanReplay(files[0].path, FilePartition(man, files[0]))
      .Run(files[1].path, FilePartition(man, files[1]));
}

bool SameStyle(CDisk* a, CDisk* b) { return a->IsGPT() == b->IsGPT() && a->IsMBR() == b->IsMBR(); }

// The model the plan is made against when the target takes the source's
// style: a copy of the target emptied and converted, never written.
JRV_STATUS ConvertedCopy(CDisk* source, CDisk* target, std::unique_ptr<CDisk>* out) {
  if (CBaseObj::IsWriteEnable()) return JRV_E_NOT_IMPLEMENTED;
  std::unique_ptr<CDisk> copy(new (std::nothrow) CDisk);
  if (!copy) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = copy->CreateCopy(target->GetComputer(), target);
  if (rc != JRV_OK) return rc;
  copy->DeleteAllPartitions(1);
  // As the copy converts the target: to GPT for a GPT source, else to MBR,
  // but for a GPT target that keeps a hybrid MBR.
  if (source->IsGPT()) {
    rc = copy->ConvertToBasicGpt(0);
  } else if (!(copy->IsGPT() && copy->IsRetained())) {
    rc = copy->ConvertToBasicMbr(4, 0);
  }
  if (rc == JRV_OK) *out = std::move(copy);
  return rc;
}

// The block: the smallest and the largest target size (out), then the
// copy-disk request.
JRV_STATUS CopyDiskGetMinMaxTargetSize31(CActionContext* man, void* block, uint32_t length,
                                         _STUBACTION*) {
  constexpr uint32_t kRequestAt = 16;
  auto* b = static_cast<uint8_t*>(block);
  auto* request = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(b + kRequestAt);
  CDisk *source = nullptr, *target = nullptr;
  // The copy plan finds the disks through the manager itself.
  auto* owner = dynamic_cast<CStubManBase*>(man);
  JRV_STATUS rc = CopyDisk_CheckParams(owner, request, length - kRequestAt, &source, &target);
  std::unique_ptr<CDisk> converted;
  if (rc == JRV_OK && !SameStyle(source, target)) rc = ConvertedCopy(source, target, &converted);
  CDisk* planOn = converted ? converted.get() : target;
  DISK_PARTITIONING_CALCULATE_OPTIONS options{};
  FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
  if (rc == JRV_OK) rc = CopyDisk_PrepareParams(owner, request, source, planOn, &options, &facet);
  if (rc == JRV_OK) {
    uint64_t smallest = 0, largest = 0;
    rc = MapOMVLError(FDISK::CopyDisk_CalculateMinMaxSize(
        OMVL_GetMemoryManager(), facet, &options.geometry, request->NewStart,
        request->NewStart + request->NewSize - 1, &smallest, &largest));
    if (rc == JRV_OK) {
      le::put<uint64_t>(b, smallest);
      le::put<uint64_t>(b + 8, largest);
    }
  }
  diskfacet::FreeFacet(facet);
  if (rc != JRV_OK) JrvError(rc, "jrvsdk/stub1/copy", __LINE__);
  return rc;
}

// The smallest size of each listed partition once its exclusions leave
// files out; nothing changes in the model.
JRV_STATUS CopyDiskEstimateExclude34(CActionContext* man, void* block, uint32_t length,
                                     _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kCopyDiskExMin); rc != JRV_OK)
    return rc;
  return CopyDisk_EstimateExclude(dynamic_cast<CStubManBase*>(man),
                                  static_cast<ACT_COPY_DISK_IOSTRUCT*>(block), length);
}

// The copy of a disk's partitions into a layout planned for the target.
// The computer's increment-copy switch follows the request for the call
// only, also when the copy fails.
JRV_STATUS CopyDiskEx30(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kCopyDiskExMin); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto* request = static_cast<ACT_COPY_DISK_IOSTRUCT*>(block);
  CopyParties parties;
  if (JRV_STATUS rc = PartiesOf(man, &parties); rc != JRV_OK) return rc;
  const bool increment = (request->flags & COPYDISK_INCREMENT) != 0;
  if (increment) parties.computer->SetIncrementCopy(1);
  const JRV_STATUS rc = CDiskCopy(*parties.host, *parties.computer).CopyEx(request, length);
  if (increment) parties.computer->SetIncrementCopy(0);
  return rc;
}

// The sectors that hold the source's partitioning onto the target: only
// when the step is applied; queued, nothing changes in the model.
JRV_STATUS CopyDiskExtents32(CActionContext* man, void* block, uint32_t length,
                             _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kCopyInfoMin); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CDisk* source = man->DiskIn(block, kCopySourceAt, true, &rc);
  if (!source) return rc;
  CDisk* target = man->DiskIn(block, kCopyTargetAt, true, &rc);
  if (!target) return rc;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  if (!man->GetComputer()) return JRV_E_BAD_COMPUTER;
  return CDiskCopy::CopyExtents(source, target);
}

// A disk's system onto another that boots from a new EFI partition.
JRV_STATUS MigrateDisk26(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_MIGRATE_DISK_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  if (!man->DiskIn(block, offsetof(_MIGRATE_DISK_INFO, sourceHandle), true, &rc) ||
      !man->DiskIn(block, offsetof(_MIGRATE_DISK_INFO, targetHandle), true, &rc))
    return rc;
  CopyParties parties;
  if ((rc = PartiesOf(man, &parties)) != JRV_OK) return rc;
  return CDiskMigration(*parties.host, *parties.computer).Run(block, length);
}

JRV_STATUS CopyPartitionToZip147(CActionContext* man, void* block, uint32_t length,
                                 _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_COPY_PARTITION_TO_ZIP_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  if (!PartitionAt(man, block, kCopySourceAt, &rc)) return rc;
  CopyParties parties;
  if ((rc = PartiesOf(man, &parties)) != JRV_OK) return rc;
  return CPartitionToZipCopy(*parties.host, *parties.computer)
      .Run(static_cast<_COPY_PARTITION_TO_ZIP_INFO*>(block), 0.0f, 100.0f);
}

constexpr actdispatch::HandlerRow kCopyHandlers[] = {
    {ActCode::diskCopy, &CopyDisk1},
    {ActCode::checkCopyDisk, &CheckDiskCopy23},
    {ActCode::selectiveDiskCopy, &CopyDiskEx30},
    {ActCode::copySizeLimits, &CopyDiskGetMinMaxTargetSize31},
    {ActCode::copyEstimateWithExcludes, &CopyDiskEstimateExclude34},
    {ActCode::testDiskCopy, &TestDiskCopy28},
    {ActCode::copyPartition, &CopyPartition152},
    {ActCode::checkCopyPartition, &CheckPartCopy153},
    {ActCode::copyPartitioningStyle, &CopyDiskExtents32},
    {ActCode::migrateDisk, &MigrateDisk26},
    {ActCode::copyPartitionToZip, &CopyPartitionToZip147},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_copy_handlers;
constinit const actdispatch::HandlerRows vx_stub1_copy_handlers{kCopyHandlers};

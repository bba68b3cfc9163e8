// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: what lies inside an open virtual-container archive, without a
// restore. 865 connects the archive's containers as the disks of a private
// computer kept with the open archive and lends one archived partition's
// volume; 866 gives it back, and the last give-back disconnects the
// containers. 869 names the disk or partition of the current computer an
// archived disk or partition was backed up from.
//
// The caller holds ids of the engine's handle table, never addresses: a
// lent volume is a CVDArcVolumeLoan owned by the open archive, which dies
// with the archive's private computer, and its handle then finds nothing.
// A volume is given back only by the handle it was lent under, once.
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_vdarcvolume.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_openarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_volumeloan.h"

namespace {

using VD_Arc::VDArcListItem;
using VD_ArcSupp::CVDArcVolumeLoan;

// The containers of a lent volume are opened for reading.
constexpr uint32_t kConnectForLoan = VDF_READONLY | 0x8;
constexpr size_t kLoanPasswordChars = 256;

JRV_STATUS Lend865(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcVolumeRWBlock(block, length, true) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS GiveBack866(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcVolumeRWBlock(block, length, false) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS Source869(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcItemSourceObject(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kArcVolumeHandlers[] = {
    {ActCode::getVirtualDrivesArchiveVolumeRwBlock, &Lend865},
    {ActCode::releaseVirtualDrivesArchiveVolumeRwBlock, &GiveBack866},
    {ActCode::getVirtualDrivesArchiveItemSource, &Source869},
};

// Where the archived partition starts; extended partitions and free space
// have no volume to lend.
JRV_STATUS ArchivedPartStart(VD_Arc::VDArc* arc, const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item,
                             uint64_t* start) {
  JRV_STATUS rc = JRV_OK;
  const VD_Arc::_VDArcDisk* disk =
      VD_Arc::VD_Arc_GetVDArcDisk(arc, item.diskIndex, &rc, VD_Arc::VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;
  const VD_Arc::_VDArcPart* part =
      VD_Arc::VD_Arc_GetVDArcPart(disk, item.partIndex, &rc, VD_Arc::VDRecords::Present);
  if (!part) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;
  std::unique_ptr<_PARTITION_INFO> info(new (std::nothrow) _PARTITION_INFO());
  if (!info) return JRV_E_NO_MEMORY;
  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(info.get(), part, VD_Arc::VDHandleKind::Archived, &item);
  if (info->stateFlags & (PINFO_EXTENDED | PINFO_FREE)) return JRV_E_INVALID_ARCHIVE;
  *start = info->NewStart;
  return JRV_OK;
}

// The archive's containers, one locator each, in the drives record that
// connects them for reading with the archive's password.
JRV_STATUS LoanDrives(VDArcListItem* item, CPartition* part, _STUB_FILE_INFO* file,
                      std::vector<uint8_t>* block) {
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  JRV_STATUS rc = VD_Arc::VD_Arc_GetVDArcDriveLocators(item->arc, part, file->path, false,
                                                       &locators, &file->credentials, nullptr);
  if (rc != JRV_OK) return rc;
  const uint32_t n = locators.getCount();
  if (n == 0) return JRV_E_INVALID_ARCHIVE;
  block->assign(VirtualDrivesBlockLength(n), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block->data());
  drives->flags = kConnectForLoan;
  std::memcpy(drives->password, item->selector.password,
              strnlen(item->selector.password, kLoanPasswordChars));
  drives->count = n;
  uint32_t i = 0;
  for (auto it = locators.begin(); it.isValid() && i < n; it++, ++i)
    std::memcpy(VirtualDrivesLocator(drives, i), it.get(), sizeof(_VIRTUAL_DRIVE_LOCATOR));
  return JRV_OK;
}

// The archive's containers connected as the disks of a new computer of
// the manager, one disk each. *made gets the computer whenever one was
// made, also on failure (it may then hold some of the disks).
JRV_STATUS ConnectLoanComputer(CStubMan* man, VDArcListItem* item, CComputer** made) {
  auto file = std::make_unique<_STUB_FILE_INFO>(item->selector.file);
  file->path[sizeof file->path - 1] = '\0';
  man->SFI_CheckPath(file.get());
  uint32_t error = 0;
  CPartition* part = man->SFI_GetOmvlPart(file.get(), &error);
  if (error != 0) return static_cast<JRV_STATUS>(error);
  auto* computer = new (std::nothrow) CComputer;
  if (!computer) return JRV_E_NO_MEMORY;
  computer->SetStubMan(man);
  *made = computer;

  std::vector<uint8_t> block;
  JRV_STATUS rc = LoanDrives(item, part, file.get(), &block);
  explicit_bzero(&file->credentials, sizeof file->credentials);
  if (rc != JRV_OK) return rc;
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  const uint32_t n = drives->count;
  rc = man->ConnectVHDs(drives, computer, nullptr, false);
  explicit_bzero(drives->password, sizeof drives->password);
  if (rc == JRV_OK && computer->GetDisksNumber() != n) rc = JRV_E_INTERNAL;
  return rc;
}

// The partition of the private computer that holds the archived volume.
JRV_STATUS LoanPartition(CComputer* computer, const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item,
                         uint64_t start, CPartition** out) {
  CDisk* disk = computer->GetDiskBySlot(item.diskIndex);
  if (!disk) return JRV_E_BAD_PARAMETER;
  CPartition* part = disk->GetPartByStart(start);
  if (!part || part->IsExtended() || part->IsFreeSpace()) return JRV_E_INVALID_ARCHIVE;
  *out = part;
  return JRV_OK;
}

// One loan of the partition's volume for reading, registered in the
// handle table.
JRV_STATUS MakeLoan(CPartition* part, const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item,
                    std::unique_ptr<CVDArcVolumeLoan>* out) {
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(VOLACC_READ_ONLY);
  if (!block) {
    // No block is never a success, also when the volume left no error.
    const JRV_STATUS rc = part->GetLastError();
    return rc != JRV_OK ? rc : JRV_E_CANT_INIT_VOLUME_OMVL;
  }
  out->reset(new (std::nothrow) CVDArcVolumeLoan(part, block, item));
  if (!*out) {
    part->ReleaseVolumeRWBlock();
    return JRV_E_NO_MEMORY;
  }
  // Without a handle the caller could never name the loan again.
  if (HandleOf(out->get()) == 0) {
    out->reset();
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

JRV_STATUS LendVolume(CStubMan* man, VDArcListItem* item,
                      const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& key, uint64_t start,
                      uint64_t* handle) {
  CComputer* made = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (!item->computer) rc = ConnectLoanComputer(man, item, &made);
  CComputer* computer = made ? made : item->computer;
  CPartition* part = nullptr;
  std::unique_ptr<CVDArcVolumeLoan> loan;
  if (rc == JRV_OK) rc = LoanPartition(computer, key, start, &part);
  if (rc == JRV_OK) rc = MakeLoan(part, key, &loan);
  if (rc == JRV_OK) {
    try {
      item->loans.emplace_back(loan.get());
      static_cast<void>(loan.release());  // the list holds it now
    } catch (const std::bad_alloc&) {
      rc = JRV_E_NO_MEMORY;
    }
  }
  if (made) item->computer = made;
  if (rc != JRV_OK) {
    // A computer made for this loan leaves nothing connected behind.
    if (made) VD_Arc::VD_Arc_VDArcList_DeleteItemRWBlockComp(item);
    return rc;
  }
  ++item->useCount;
  *handle = HandleOf(item->loans.back().get());
  return JRV_OK;
}

JRV_STATUS GiveVolumeBack(VDArcListItem* item, const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& key,
                          uint64_t start, uint64_t handle) {
  if (!item->computer) return JRV_E_BAD_PARAMETER;
  CPartition* part = nullptr;
  if (JRV_STATUS rc = LoanPartition(item->computer, key, start, &part)) return rc;
  // Only a loan of this archive, for this partition, that is still out.
  CVDArcVolumeLoan* loan = VD_ArcSupp::VD_ArcSupp_FindVolumeLoan(handle);
  if (!loan || !loan->IsFor(key) || loan->Partition() != part) return JRV_E_BAD_PARAMETER;
  auto held = item->loans.begin();
  while (held != item->loans.end() && held->get() != loan) ++held;
  if (held == item->loans.end()) return JRV_E_BAD_PARAMETER;
  item->loans.erase(held);
  if (item->useCount != 0) {
    if (item->useCount == 1) VD_Arc::VD_Arc_VDArcList_DeleteItemRWBlockComp(item);
    --item->useCount;
  }
  return JRV_OK;
}

}  // namespace

JRV_STATUS CStubMan::VD_GetArcVolumeRWBlock(void* block, uint32_t length, bool lend) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcVolumeBlock)) return rc;
  auto* b = static_cast<_VD_ARCHIVE_VOLUME_RWBLOCK*>(block);
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item =
      VD_ArcSupp::VD_ArcSupp_GetOpenVDArc(this, b->arcGuid, VD_ArcSupp::VDArcReread::No, &rc);
  if (!item) return rc;
  const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR key = b->item;
  uint64_t start = 0;
  rc = ArchivedPartStart(item->arc, key, &start);
  if (rc != JRV_OK) return rc;
  if (!lend) return GiveVolumeBack(item, key, start, b->volume);
  uint64_t handle = 0;
  rc = LendVolume(this, item, key, start, &handle);
  if (rc == JRV_OK) b->volume = handle;
  return rc;
}

JRV_STATUS CStubMan::VD_GetArcItemSourceObject(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcItemSourceBlock)) return rc;
  auto* b = static_cast<_VD_ARCHIVE_ITEM_SOURCE*>(block);
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item =
      VD_ArcSupp::VD_ArcSupp_GetOpenVDArc(this, b->arcGuid, VD_ArcSupp::VDArcReread::Yes, &rc);
  if (!item) return rc;
  CComputer* computer = GetComputer();
  if (!computer) {
    rc = GetLastError();
    return rc != JRV_OK ? rc : JRV_E_BAD_COMPUTER;
  }
  VD_Arc::_VDArcDisk* disk =
      VD_Arc::VD_Arc_GetVDArcDisk(item->arc, b->item.diskIndex, &rc, VD_Arc::VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;
  const bool strict = (b->flags & VDSRC_STRICT) != 0;
  CBaseObj* source = nullptr;
  if (b->item.partIndex == VD_Arc::kVDArcWholeDisk) {
    std::unique_ptr<_DISK_INFO> info(new (std::nothrow) _DISK_INFO());
    if (!info) return JRV_E_NO_MEMORY;
    VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(info.get(), disk, VD_Arc::VDHandleKind::Source,
                                             nullptr);
    CDisk* found = nullptr;
    rc = VD_ArcSupp::VD_ArcSupp_GetVDArcPartDefDisk(computer, nullptr, &info->id, &found, strict);
    source = found;
  } else {
    VD_Arc::_VDArcPart* part =
        VD_Arc::VD_Arc_GetVDArcPart(disk, b->item.partIndex, &rc, VD_Arc::VDRecords::Present);
    if (!part) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;
    CPartition* found = nullptr;
    rc = VD_ArcSupp::VD_ArcSupp_GetVDArcPartDefPart(computer, nullptr, part, &found, nullptr,
                                                    strict);
    source = found;
  }
  if (rc != JRV_OK) return rc;
  const uint64_t handle = HandleOf(source);
  if (handle == 0) return JRV_E_INTERNAL;
  b->object = handle;
  return JRV_OK;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdarcvolume_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdarcvolume_handlers{kArcVolumeHandlers};

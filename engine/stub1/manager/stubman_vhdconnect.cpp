// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: connecting virtual drives as disks of a computer (352) and
// disconnecting them (351). A connection runs twice like every physical
// action: while a step is planned the drives are opened, listed and added
// to the step's model; when it is applied the same block is replayed,
// the drives are committed and their disks copied into the open steps.
//
// The blocks come from the host: the number of locators is checked
// against the block's length before any locator is read, and the disk
// handles written back are ids of the engine's handle table.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/stubman_through.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdrive/drivebylocator.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

namespace {

// Every drive of a connection shares the block's password buffer.
constexpr uint32_t kPasswordSize = sizeof(_VIRTUAL_DRIVES_INFO::password);
static_assert(kPasswordSize == 257);
// Action 352's block holds more than the head and one locator's worth
// less one byte; action 351's is exactly one record.
constexpr uint32_t kConnectMinLength = sizeof(_VIRTUAL_DRIVES_INFO);
constexpr uint32_t kRemoveLength = sizeof(_VIRTUAL_DRIVE_REMOVE_INFO);

// The disk of `computer` behind a handle, or null.
CDisk* DiskOfComputer(CBaseObj* object, CComputer* computer) {
  if (!CBaseObj::Valid(object) || !object->IsDiskObj()) return nullptr;
  auto* disk = static_cast<CDisk*>(object);
  return disk->GetComputer() == computer ? disk : nullptr;
}

// What one connection took, so that a failure can give it all back.
struct ConnectState {
  uint32_t count = 0;
  std::unique_ptr<FDISK::CDiskRWBlock*[]> blocks;
  std::unique_ptr<bool[]> openedHere;  // opened and listed by this call
  std::unique_ptr<bool[]> refTaken;    // one more reference on a listed drive

  bool Allocate(uint32_t n) {
    count = n;
    blocks.reset(new (std::nothrow) FDISK::CDiskRWBlock*[n]());
    openedHere.reset(new (std::nothrow) bool[n]());
    refTaken.reset(new (std::nothrow) bool[n]());
    return blocks && openedHere && refTaken;
  }
  // The same drive named twice in one list would become two disks over
  // one block.
  bool NamedBefore(uint32_t i) const {
    for (uint32_t j = 0; j < i; ++j)
      if (blocks[j] == blocks[i]) return true;
    return false;
  }
  void GiveBack() {
    for (uint32_t i = 0; i < count; ++i) {
      if (!blocks[i]) continue;
      if (openedHere[i] || refTaken[i]) g_VDList->RemoveDrive(blocks[i], 1);
      blocks[i] = nullptr;
    }
  }
};

}  // namespace

FDISK::CDiskRWBlock* CStubMan::SearchRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator,
                                                      OMVL::CRWBlock** image) {
  return ::SearchRWBlockByLocator(locator, image);
}

JRV_STATUS CStubMan::OpenVIMRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator, uint32_t flags,
                                             uint32_t imageLimit, const void* text,
                                             uint32_t textSize, VIMRWBlock** out,
                                             _EXTERNAL_ERROR* error) {
  return ::OpenVIMRWBlockByLocator(locator, flags, imageLimit, text, textSize, out, error);
}

void CStubMan::ReleaseOpenArchiveComputers() { VD_Arc::VD_Arc_VDArcList_Clear(true); }

JRV_STATUS CStubMan::ConnectVHDs(_VIRTUAL_DRIVES_INFO* drives, CComputer* computer,
                                 _STUBACTION* stored, bool reInitCheck) {
  PrepareStubActForCommit(stored);
  const bool own = computer == nullptr;
  CComputer* target = own ? GetComputer() : computer;
  if (!target) return JRV_E_BAD_COMPUTER;
  if (!drives) return JRV_E_BAD_PARAMETER;
  if (!g_VDList) return JRV_E_INTERNAL;
  if (own) ReleaseOpenArchiveComputers();
  const uint32_t count = drives->count;
  if (count == 0) return JRV_E_BAD_PARAMETER;
  ConnectState state;
  if (!state.Allocate(count)) return JRV_E_NO_MEMORY;

  const bool commit = own && CBaseObj::IsWriteEnable();
  JRV_STATUS rc = JRV_OK;
  uint32_t number = 0;  // the next disk number tried
  for (uint32_t i = 0; i < count; ++i, ++number) {
    _VIRTUAL_DRIVE_LOCATOR* locator = VirtualDrivesLocator(drives, i);
    state.blocks[i] = SearchRWBlockByLocator(locator, nullptr);
    state.openedHere[i] = state.blocks[i] == nullptr;
    if (rc != JRV_OK) continue;
    if (state.openedHere[i]) {
      VIMRWBlock* drive = nullptr;
      rc = OpenVIMRWBlockByLocator(locator, drives->flags, 0, drives->password, kPasswordSize,
                                   &drive, nullptr);
      if (rc != JRV_OK) continue;
      while (target->GetDiskByNumber(number)) ++number;
      rc = g_VDList->AddDrive(drive, number, locator, &state.blocks[i]);
      if (rc != JRV_OK) {
        drive->Destroy();
        state.blocks[i] = nullptr;
        continue;
      }
    } else if (target->GetDiskByRWBlock(state.blocks[i]) || state.NamedBefore(i)) {
      rc = JRV_E_IMAGE_ALREADY_CONNECTED;
      continue;
    } else if (!own) {
      state.refTaken[i] = g_VDList->AddDriveRef(state.blocks[i]);
    }
    if (commit) {
      VIMRWBlock* drive = g_VDList->GetInternalRWBlock(state.blocks[i]);
      rc = drive ? drive->Commit() : JRV_E_INTERNAL;
    }
  }
  if (rc == JRV_OK) rc = stubConnectVHD(count, state.blocks.get(), computer);
  if (rc != JRV_OK) {
    state.GiveBack();
    return rc;
  }
  for (uint32_t i = 0; i < count; ++i)
    SetVdLocatorDiskHandle(*VirtualDrivesLocator(drives, i),
                           HandleOf(target->GetDiskByRWBlock(state.blocks[i])));
  if (commit) {
    if (reInitCheck)
      CheckNeedReInitStub_AfterConnectOrDisconnectVHD(true);
    else
      target->SaveStateToLog(nullptr, 1);
  }
  return JRV_OK;
}

JRV_STATUS CStubMan::DisconnectVHD(_VIRTUAL_DRIVE_REMOVE_INFO* info, CComputer* computer,
                                   _STUBACTION* stored, bool reInitCheck) {
  PrepareStubActForCommit(stored);
  const bool own = computer == nullptr;
  CComputer* target = own ? GetComputer() : computer;
  if (!target) return JRV_E_BAD_COMPUTER;
  if (!info) return JRV_E_BAD_PARAMETER;
  if (!g_VDList) return JRV_E_INTERNAL;
  CDisk* disk = nullptr;
  if (uint32_t{info->locator.kind} != VDL_NONE) {
    if (FDISK::CDiskRWBlock* block = SearchRWBlockByLocator(&info->locator, nullptr))
      disk = target->GetDiskByRWBlock(block);
  } else {
    disk = DiskOfComputer(ObjectFromHandle(info->diskHandle), target);
    if (!disk) disk = DiskOfComputer(GetObjByID(&info->diskId, 0, nullptr), target);
  }
  if (!disk) return JRV_OK;
  // Only a drive's disk leaves: a real disk named here stays in the model.
  if (!disk->IsVHD()) return JRV_E_BAD_PARAMETER;
  const JRV_STATUS rc = stubDisconnectVHD(disk, false, computer);
  if (rc == JRV_OK && reInitCheck && own && CBaseObj::IsWriteEnable())
    CheckNeedReInitStub_AfterConnectOrDisconnectVHD(false);
  return rc;
}

JRV_STATUS CStubMan::DisconnectVHD(CDisk* disk, CComputer* computer) {
  std::unique_ptr<_VIRTUAL_DRIVE_REMOVE_INFO> info(new (std::nothrow) _VIRTUAL_DRIVE_REMOVE_INFO);
  if (!info) return JRV_E_NO_MEMORY;
  std::memset(info.get(), 0, sizeof *info);
  info->diskHandle = HandleOf(disk);
  return DisconnectVHD(info.get(), computer, nullptr, false);
}

JRV_STATUS CStubMan::DisconnectVHDs(CDisk** disks, uint32_t count) {
  if (!disks) return JRV_E_BAD_PARAMETER;
  JRV_STATUS first = JRV_OK;
  for (uint32_t i = 0; i < count; ++i) {
    if (!disks[i]) continue;
    const JRV_STATUS rc = DisconnectVHD(disks[i], nullptr);
    if (first == JRV_OK) first = rc;
  }
  return first;
}

JRV_STATUS CStubMan::ConnectVHDsAct(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block || length < kConnectMinLength) return JRV_E_BAD_PARAMETER;
  auto* drives = static_cast<_VIRTUAL_DRIVES_INFO*>(block);
  if (uint32_t{drives->count} == 0) return JRV_E_BAD_PARAMETER;
  if (VirtualDrivesBlockLength(drives->count) > length) return JRV_E_PARAM_TOO_SMALL;
  // Only the engine knows which images it made for itself: a host's image
  // is written with every block entered at once.
  drives->flags = uint32_t{drives->flags} & ~uint32_t{kLocalRWBlockNewImage};
  return ConnectVHDs(drives, nullptr, stored, true);
}

JRV_STATUS CStubMan::DisconnectVHDAct(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block || length != kRemoveLength) return JRV_E_BAD_PARAMETER;
  return DisconnectVHD(static_cast<_VIRTUAL_DRIVE_REMOVE_INFO*>(block), nullptr, stored, true);
}

namespace {

constexpr actdispatch::HandlerRow kVirtualDriveConnectHandlers[] = {
    {ActCode::connectVirtualDrives, &ThroughManager<&CStubMan::ConnectVHDsAct>},
    {ActCode::disconnectVirtualDrive, &ThroughManager<&CStubMan::DisconnectVHDAct>},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vhdconnect_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vhdconnect_handlers{kVirtualDriveConnectHandlers};

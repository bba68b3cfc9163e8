// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: a virtual drive made bootable (369). The drive is connected
// as a disk of the model, every partition on it gets its boot records
// repaired (and, when the block names a backup's index, its Windows
// registry references moved to where the partition lies now), the boot
// stores and boot.ini files of the disk are corrected, and the drive is
// disconnected again whatever happened.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/copy/bootcorrection.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace {

// The drive of the block, connected through a work block of the
// connection. *connected tells whether the drive became a disk of the
// model; the disk, or null with the reason in *rc.
CDisk* ConnectDrive(CStubMan* man, const _VIRTUAL_DRIVE_BOOTFIX_INFO* fix, bool* connected,
                    JRV_STATUS* rc) {
  std::unique_ptr<_VIRTUAL_DRIVE_INFO> info(new (std::nothrow) _VIRTUAL_DRIVE_INFO);
  if (!info) {
    *rc = JRV_E_NO_MEMORY;
    return nullptr;
  }
  std::memset(info.get(), 0, sizeof *info);
  info->operation = VDOP_CONNECT;
  std::memcpy(&info->path, &fix->locator, sizeof info->path);
  *rc = man->CreateVHD(info.get(), true, nullptr, false, false);
  *connected = *rc == JRV_OK;
  if (*rc != JRV_OK) return nullptr;
  CDisk* disk = man->OwnDisk(VdLocatorDiskHandle(info->path));
  if (CBaseObj::Valid(disk)) return disk;
  *rc = JRV_E_INTERNAL;
  return nullptr;
}

// A drive connected here leaves the model again: by its disk, or by its
// locator when the connection gave no disk to name it by.
void DisconnectDrive(CStubMan* man, CDisk* disk, const _VIRTUAL_DRIVE_LOCATOR& locator) {
  if (disk) {
    man->DisconnectVHD(disk, nullptr);
    return;
  }
  std::unique_ptr<_VIRTUAL_DRIVE_REMOVE_INFO> info(new (std::nothrow) _VIRTUAL_DRIVE_REMOVE_INFO);
  if (!info) return;
  std::memset(info.get(), 0, sizeof *info);
  std::memcpy(&info->locator, &locator, sizeof info->locator);
  man->DisconnectVHD(info.get(), nullptr, nullptr, false);
}

// Every partition in disk order; the first failure is the answer, a break
// ends the walk at once.
JRV_STATUS CorrectPartitions(CDisk* disk, _STUB_FILE_INFO* index) {
  JRV_STATUS status = JRV_OK;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    const JRV_STATUS rc = CBootCorrection(p).Run(p, index, 0);
    if (rc == JRV_E_BROKEN_BY_USER) return rc;
    if (status == JRV_OK) status = rc;
  }
  return status;
}

JRV_STATUS Bootfix369(CActionContext* context, void* block, uint32_t length, _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  return man->BootfixVHD(block, length, stored);
}

constexpr actdispatch::HandlerRow kBootfixHandler[] = {
    {ActCode::makeVirtualDriveBootable, &Bootfix369},
};

}  // namespace

JRV_STATUS CStubMan::BootfixVHD(void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_VIRTUAL_DRIVE_BOOTFIX_INFO)))
    return rc;
  PrepareStubActForCommit(stored);
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  CComputer* computer = GetComputer();
  if (!computer) return JRV_E_BAD_COMPUTER;
  auto* fix = static_cast<_VIRTUAL_DRIVE_BOOTFIX_INFO*>(block);
  JRV_STATUS rc = JRV_OK;
  bool connected = false;
  CDisk* disk = ConnectDrive(this, fix, &connected, &rc);
  if (rc == JRV_OK) {
    rc = CorrectPartitions(disk, &fix->index);
    if (rc != JRV_E_BROKEN_BY_USER) {
      // Both report their own failures; neither changes the answer.
      Bcd_Correct_Obj(computer, disk, nullptr,
                      BcdFixOptions{.removeInvalid = true, .efiStep = true});
      disk->BootIni_CorrectErrors(1);
    }
  }
  if (connected) DisconnectDrive(this, disk, fix->locator);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_bootfix_vhd_handler;
constinit const actdispatch::HandlerRows vx_stub1_bootfix_vhd_handler{kBootfixHandler};

// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the disks of virtual drives in a computer model. A drive lives
// in the process-wide drive list; its disk is added to the root's computer
// and copied into every open step. Adding works on a partition-table
// manager of its own over just the new blocks, so the disks already in the
// model are never rebuilt; a failure takes every half-added disk out again.
#include <cstring>
#include <new>
#include <vector>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/errmap.h"
#include "engine/fdisk/items.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/restart/restartwork.h"
#include "engine/stub1/services/engineswitches.h"

namespace {

// Takes every disk of the blocks out of the computer.
void RemoveDisksOf(CComputer* computer, uint32_t count, FDISK::CDiskRWBlock** blocks) {
  for (uint32_t i = 0; i < count; ++i)
    if (CDisk* disk = blocks[i] ? computer->GetDiskByRWBlock(blocks[i]) : nullptr)
      computer->DeleteEntry(disk);
}

// The computer of manager man (null: none).
CComputer* ComputerOf(CStubMan* man) { return man ? man->GetComputer() : nullptr; }

}  // namespace

JRV_STATUS CStubMan::stubAddVHD(CComputer* computer, uint32_t count, FDISK::CDiskRWBlock** blocks) {
  if (count == 0 || !blocks || !computer) return JRV_E_BAD_PARAMETER;
  const uint32_t wasForced = m_forcePhysical;
  m_forcePhysical = 1;
  JRV_STATUS rc = JRV_OK;
  uint32_t highest = 0;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    FDISK::DISK_INFORMATION info{};
    if (!blocks[i]) {
      rc = JRV_E_BAD_PARAMETER;
      break;
    }
    const uint32_t r = blocks[i]->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info,
                                        sizeof info, nullptr);
    if (r != 0)
      rc = MapOMVLError(r);
    else if (info.DiskNumber > highest)
      highest = info.DiskNumber;
  }
  FDISK::IFDiskManager* manager = nullptr;
  if (rc == JRV_OK) {
    // The library's numbers are the blocks' disk numbers: a sparse array.
    std::vector<FDISK::CDiskRWBlock*> byNumber(static_cast<size_t>(highest) + 1, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      FDISK::DISK_INFORMATION info{};
      blocks[i]->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info,
                       nullptr);
      byNumber[info.DiskNumber] = blocks[i];
    }
    const uint32_t r = CreateFDisk(byNumber.data(), static_cast<uint32_t>(byNumber.size()),
                                   OMVL_GetMemoryManager(), &manager);
    if (r != 0 || !manager) rc = MapOMVLError(r ? r : JRV_E_NO_MEMORY);
  }
  if (rc == JRV_OK) {
    FDISK::IFDiskItem* root = manager->GetRootItem();
    FDISK::IFDiskItem* first = root ? root->GetChild() : nullptr;
    rc = first ? BuildComputer(first, computer, manager) : JRV_E_BAD_PARAMETER;
    if (rc != JRV_OK) RemoveDisksOf(computer, count, blocks);
  }
  if (manager) manager->Release();
  m_forcePhysical = wasForced;
  return rc;
}

JRV_STATUS CStubMan::stubConnectVHD(uint32_t count, FDISK::CDiskRWBlock** blocks,
                                    CComputer* computer) {
  if (!blocks || count == 0) return JRV_E_BAD_PARAMETER;
  const bool own = computer == nullptr;
  CComputer* target = own ? ComputerOf(this) : computer;
  if (!target) return JRV_E_BAD_COMPUTER;
  CStubMan* owner = target->GetStubMan() ? target->GetStubMan() : this;
  JRV_STATUS rc = owner->stubAddVHD(target, count, blocks);
  if (rc != JRV_OK && !IsEngineCode(rc)) rc = JRV_E_DISK_NOT_VALID;
  // A drive is not in the model when the engine starts, so its start's
  // restart work never sees it: an operation a crash cut off on it is met
  // when the drive joins a model being planned, before anything is
  // planned on it. The commit's replay then finds the disk as that work
  // left it.
  if (rc == JRV_OK && own && !CBaseObj::IsWriteEnable())
    rc = owner->RestartPassOnDrives(target, count, blocks);
  if (rc == JRV_OK && own && CBaseObj::IsWriteEnable()) {
    for (CStubMan* step = m_pNextStep; step && rc == JRV_OK; step = step->m_pNextStep) {
      CComputer* stepComputer = ComputerOf(step);
      if (!stepComputer) continue;
      for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
        CDisk* disk = target->GetDiskByRWBlock(blocks[i]);
        // A step that planned the connection holds its disk already.
        if (!disk || stepComputer->GetDiskByRWBlock(blocks[i])) continue;
        auto* copy = new (std::nothrow) CDisk;
        if (!copy) {
          rc = JRV_E_NO_MEMORY;
          break;
        }
        if (copy->CreateCopy(stepComputer, disk) != JRV_OK ||
            stepComputer->InsertDisk(copy) != JRV_OK) {
          delete copy;
          continue;
        }
      }
      if (rc != JRV_OK) {
        // Back out the copies from this step towards the manager.
        for (CStubMan* m = step; m && m != this; m = m->m_pParentStep)
          if (CComputer* c = ComputerOf(m)) RemoveDisksOf(c, count, blocks);
      }
    }
  }
  if (rc != JRV_OK) RemoveDisksOf(target, count, blocks);
  return rc;
}

JRV_STATUS CStubMan::RestartPassOnDrives(CComputer* computer, uint32_t count,
                                         FDISK::CDiskRWBlock** blocks) {
  bool worked = false;
  for (uint32_t i = 0; i < count; ++i)
    if (CDisk* disk = computer->GetDiskByRWBlock(blocks[i]))
      if (CRestartWork(*this).Run(disk) != 0) worked = true;
  if (!worked) return JRV_OK;
  // The work wrote through the disk objects read before it: the model
  // shows the drives as they are now only when read again.
  RemoveDisksOf(computer, count, blocks);
  return stubAddVHD(computer, count, blocks);
}

JRV_STATUS CStubMan::stubDisconnectVHDs(uint32_t count, FDISK::CDiskRWBlock** blocks,
                                        bool thisManagerOnly, CComputer* computer) {
  if (!blocks || count == 0) return JRV_E_BAD_PARAMETER;
  const bool own = computer == nullptr;
  CComputer* target = own ? ComputerOf(this) : computer;
  if (!target) return JRV_E_BAD_COMPUTER;
  // Boot records an operation flagged on the drive are put right while
  // the drive is still there to write them to.
  if (own && CBaseObj::IsWriteEnable())
    for (uint32_t i = 0; i < count; ++i)
      if (CDisk* disk = blocks[i] ? target->GetDiskByRWBlock(blocks[i]) : nullptr)
        disk->BootIni_CorrectErrors(0);
  RemoveDisksOf(target, count, blocks);
  if (CBaseObj::IsWriteEnable() && !thisManagerOnly && own)
    for (CStubMan* step = m_pNextStep; step; step = step->m_pNextStep)
      if (CComputer* c = ComputerOf(step)) RemoveDisksOf(c, count, blocks);
  return JRV_OK;
}

JRV_STATUS CStubMan::stubDisconnectVHD(CDisk* disk, bool thisManagerOnly, CComputer* computer) {
  if (!CDisk::Valid(disk)) return JRV_E_BAD_PARAMETER;
  const bool virtualDrive = disk->IsVHD();
  FDISK::CDiskRWBlock* block = disk->GetDiskRWBlock();
  if (!block) return JRV_E_BAD_PARAMETER;
  const JRV_STATUS rc = stubDisconnectVHDs(1, &block, thisManagerOnly, computer);
  if (rc != JRV_OK || !virtualDrive || !g_VDList) return rc;
  if (!computer) {
    // The drive stays listed while any manager's computer still holds it.
    for (CStubMan* m = m_pMan; m; m = m->m_pNextStep)
      if (CComputer* c = ComputerOf(m))
        if (c->GetDiskByRWBlock(block)) return rc;
  }
  g_VDList->RemoveDrive(block, 1);
  return rc;
}

void CStubMan::CheckNeedReInitStub_AfterConnectOrDisconnectVHD(bool connected) {
  if (EngineSwitches::DoesNeedReInitStub() || !CBaseObj::IsWriteEnable()) return;
  CComputer* computer = ComputerOf(this);
  if (!computer) return;
  uint32_t dynamicDrives = 0;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d))
    if (d->IsDynamic() && d->IsVHD()) ++dynamicDrives;
  if ((connected && dynamicDrives > 1) || (!connected && dynamicDrives > 0))
    EngineSwitches::SetNeedReInitStub(1);
}

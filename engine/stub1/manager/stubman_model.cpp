// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's construction and its model: the root manager opens the
// disks of the disk table and builds the computer from the partition-table
// library's item tree; a step copies its parent's model. Writing stays off
// from the root's construction on: only a commit or a stand-alone physical
// operation switches it on, so a model being built can never write.
#include <cstring>
#include <new>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/items.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/vdarclist.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/writeswitch.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kModelMaxDisks = 127;
constexpr uint32_t kModelInitDrives = 715;  // "Initializing drives subsystem, please wait ..."
// Open failures that only mean "no disk there": not logged.
constexpr uint32_t kNoDiskThere2 = 71;

}  // namespace

CArcList* CStubMan::m_pArcList = nullptr;

// The list of open archives is made by whichever manager comes first; its
// manager is always the root. *made tells the constructor that a failure
// of its own must take the list away again.
JRV_STATUS CStubMan::MakeArcList(bool* made) {
  *made = false;
  if (m_pArcList) return JRV_OK;
  m_pArcList = new (std::nothrow) CArcList(m_pMan);
  if (!m_pArcList) return JRV_E_NO_MEMORY;
  *made = true;
  return JRV_OK;
}

void CStubMan::DropArcList() {
  if (!m_pArcList) return;
  m_pArcList->FreeArcsList();
  delete m_pArcList;
  m_pArcList = nullptr;
}

CStubMan::CStubMan(uint32_t flags, JRV_STATUS* error) : CStubMan(nullptr) {
  JRV_STATUS err = JRV_OK;
  if (m_pMan) {
    if (error) *error = JRV_E_MANAGER_EXISTS;
    return;
  }
  m_pMan = this;
  if (!m_pActionLog) {
    m_pActionLog = new (std::nothrow) CLogFile("stubact.log", 0, 0, 0);
    if (m_pActionLog) m_pActionLog->PutStubInit(flags);
  }
  if (CBaseObj::IsWriteEnable()) WriteSwitch::DisableWrite();
  bool madeArcList = false;
  err = MakeArcList(&madeArcList);
  if (err == JRV_OK && !(flags & STUBINIT_NO_DISKS)) err = OpenDisks(flags);
  if (err == JRV_OK) err = RebuildComputer(false);
  if (err == JRV_OK) {
    if (CComputer* c = GetComputer()) c->SaveStateToLog(nullptr, 0);
  }
  if (err != JRV_OK) {
    DestroyComputer();
    if (madeArcList) DropArcList();
    m_pMan = nullptr;
    delete m_pActionLog;
    m_pActionLog = nullptr;
  }
  if (error) *error = err;
}

JRV_STATUS CStubMan::OpenDisks(uint32_t flags) {
  const bool readOnly = (flags & STUBINIT_READ_ONLY) != 0;
  for (uint32_t n = 0; n < kModelMaxDisks; ++n) {
    auto* block = new (std::nothrow) CJrvRWBlock(readOnly);
    if (!block) return JRV_E_NO_MEMORY;
    const uint32_t rc = block->Create(n);
    if (rc != 0) {
      block->Destroy();
      if (rc != JRV_E_NO_SUCH_DISK && rc != kNoDiskThere2)
        logprintf("CStubMan::CStubMan: Cannot create RWBlock for disk #0x%02X. Error: 0x%08X\n", n,
                  rc);
      continue;
    }
    m_diskBlocks.push_back(block);
  }
  return JRV_OK;
}

CStubMan::CStubMan(CStubMan& parent, JRV_STATUS* error) : CStubMan(&parent) {
  if (parent.m_pNextStep)
    m_detached = 1;
  else
    parent.m_pNextStep = this;
  m_fdisk = parent.m_fdisk;
  if (m_fdisk) m_fdisk->AddRef();
  bool madeArcList = false;
  JRV_STATUS err = MakeArcList(&madeArcList);
  CComputer* model = nullptr;
  if (err == JRV_OK) {
    model = new (std::nothrow) CComputer;
    err = model ? model->Create(this, parent.GetComputer()) : JRV_E_NO_MEMORY;
  }
  if (err == JRV_OK) err = AddTail(model);
  if (err != JRV_OK) {
    if (madeArcList) DropArcList();
    if (!m_detached) parent.m_pNextStep = nullptr;
    m_detached = 1;  // the parent's link is no longer ours
    m_pParentStep = nullptr;
    delete model;
  }
  if (error) *error = err;
}

CStubMan::~CStubMan() {
  if (m_pParentStep && !m_detached) m_pParentStep->m_pNextStep = m_pNextStep;
  if (m_pNextStep) m_pNextStep->m_pParentStep = m_pParentStep;
  FreeStoredActions(&m_actions);
  // The archives go before the model they may have been read from; the
  // list never outlives the manager it was made for (whichever manager
  // was root when it was made), as it asks that manager for its model.
  if (m_pMan == this || (m_pArcList && m_pArcList->GetMan() == this)) DropArcList();
  DestroyComputer();
  for (FDISK::CDiskRWBlock* b : m_diskBlocks) b->Destroy();
  m_diskBlocks.clear();
  // Nobody may reach a dead root through the static pointer.
  if (m_pMan == this) {
    vdarclist::Clear(false);
    if (m_pActionLog) {
      m_pActionLog->PutStubDone();
      m_pActionLog->Flush(this);
      delete m_pActionLog;
      m_pActionLog = nullptr;
    }
    m_pMan = nullptr;
  }
}

JRV_STATUS CStubMan::GetNextMan(CStubMan** out) {
  if (!m_pNextStep) return JRV_E_NO_NEXT_STEP;
  if (out) *out = m_pNextStep;
  return JRV_OK;
}

JRV_STATUS CStubMan::GetPrevMan(CStubMan** out) {
  if (!m_pParentStep) return JRV_E_NO_PREVIOUS_STEP;
  if (out) *out = m_pParentStep;
  return JRV_OK;
}

CStubMan* CStubMan::GetFirstMan() {
  CStubMan* m = this;
  while (m->m_pParentStep) m = m->m_pParentStep;
  return m;
}

CStubMan* CStubMan::GetLastMan() {
  CStubMan* m = this;
  while (m->m_pNextStep) m = m->m_pNextStep;
  return m;
}

CDisk* CStubMan::GetDiskByNumber(uint32_t number) {
  CComputer* c = GetComputer();
  return c ? c->GetDiskByNumber(number) : nullptr;
}

void CStubMan::DestroyComputer() {
  // A step's copies of virtual drives leave the step only; the drives
  // stay listed while another manager holds them.
  if (m_pMan != this && m_pParentStep) {
    if (CComputer* c = GetComputer()) {
      std::vector<CDisk*> drives;
      for (CDisk* d = c->GetFirstDisk(); d; d = c->GetNextDisk(d))
        if (d->IsVHD()) drives.push_back(d);
      for (CDisk* d : drives) stubDisconnectVHD(d, true, nullptr);
    }
  }
  if (CBaseObj* model = GetHead()) DeleteEntry(model);
  RemoveAllEntries();
  if (m_fdisk) m_fdisk->Release();
  m_fdisk = nullptr;
}

JRV_STATUS CStubMan::AddComputer(CComputer** out) {
  auto* model = new (std::nothrow) CComputer;
  if (!model) return JRV_E_NO_MEMORY;
  model->SetStubMan(this);
  const JRV_STATUS rc = AddTail(model);
  if (rc != JRV_OK) {
    delete model;
    return rc;
  }
  if (out) *out = model;
  return JRV_OK;
}

JRV_STATUS CStubMan::RebuildComputer(bool progress) {
  DestroyComputer();
  if (progress) CStub1Teletype(0, kModelInitDrives);
  JRV_STATUS rc = BuildFromDisks();
  if (rc == JRV_OK && g_VDList) ReconnectVirtualDrives(progress);
  return rc;
}

JRV_STATUS CStubMan::BuildFromDisks() {
  if (m_diskBlocks.empty()) return AddComputer(nullptr);
  const uint32_t rc = CreateFDisk(m_diskBlocks.data(), static_cast<uint32_t>(m_diskBlocks.size()),
                                  OMVL_GetMemoryManager(), &m_fdisk);
  if (rc != 0 || !m_fdisk) {
    m_fdisk = nullptr;
    return MapOMVLError(rc ? rc : JRV_E_NO_MEMORY);
  }
  FDISK::IFDiskItem* root = m_fdisk->GetRootItem();
  if (!root) return JRV_E_BAD_PARAMETER;
  // The root item is the computer itself.
  return BuildComputer(root, this, m_fdisk);
}

// The drives of the drive list join the new model. A drive that cannot
// join is dropped from the list (the host is told unless a progress run
// shows it); the model itself stands.
void CStubMan::ReconnectVirtualDrives(bool progress) {
  vdarclist::Clear(true);
  const uint32_t count = g_VDList->GetNumberOfDrives();
  if (count == 0) return;
  std::vector<FDISK::CDiskRWBlock*> drives;
  for (uint32_t i = 0; i < count; ++i)
    if (FDISK::CDiskRWBlock* d = g_VDList->GetDrive(i, nullptr)) drives.push_back(d);
  if (drives.empty()) return;
  const JRV_STATUS rc =
      stubConnectVHD(static_cast<uint32_t>(drives.size()), drives.data(), nullptr);
  if (rc == JRV_OK) return;
  if (!progress) {
    MESSAGE_BOX_QUESTION box{getErrorDescription(rc), MESSAGE_BOX_ERROR};
    CallCritAns(CRITANS_MESSAGE_BOX, &box);
  }
  for (FDISK::CDiskRWBlock* d : drives) g_VDList->RemoveDrive(d, 1);
}

namespace {

bool ItemInfo(FDISK::IFDiskItem* item, FDISK::FDISK_ITEM* info, JRV_STATUS* error) {
  std::memset(info, 0, sizeof *info);
  const uint32_t rc =
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info, nullptr);
  if (rc != 0) *error = MapOMVLError(rc);
  return rc == 0;
}

// The finishing calls of a disk once its partitions are in, stopping at
// the first error.
JRV_STATUS FinishDisk(CDisk* disk, bool mbr) {
  JRV_STATUS rc = mbr ? disk->TestDiskAsSuperFloppy() : JRV_OK;
  if (rc == JRV_OK) disk->SetupLogicalGeometry();
  if (rc == JRV_OK) rc = disk->GetFileSystems();
  if (rc == JRV_OK) rc = disk->CorrectPartitionsListEx();
  if (rc == JRV_OK) rc = disk->GetInfo(nullptr);
  return rc;
}

}  // namespace

JRV_STATUS CStubMan::BuildComputer(FDISK::IFDiskItem* item, CBaseObj* parent,
                                   FDISK::IFDiskManager* manager) {
  if (!parent) return JRV_E_BAD_PARAMETER;
  for (; item; item = item->GetNext()) {
    FDISK::FDISK_ITEM info;
    JRV_STATUS rc = JRV_OK;
    if (!ItemInfo(item, &info, &rc)) return rc;
    switch (static_cast<uint32_t>(info.Type)) {
      case FDISK::FDISK_ITEM_COMPUTER: {
        CComputer* computer = nullptr;
        rc = AddComputer(&computer);
        if (rc == JRV_OK) rc = BuildComputer(item->GetChild(), computer, manager);
        break;
      }
      case FDISK::FDISK_ITEM_MBR_DISK:
      case FDISK::FDISK_ITEM_GPT_DISK: {
        auto* computer = static_cast<CComputer*>(parent);
        CDisk* disk = nullptr;
        rc = computer->AddDisk(item, &disk, manager);
        if (rc != JRV_OK || !CDisk::Valid(disk)) break;
        const bool mbr = info.Type == FDISK::FDISK_ITEM_MBR_DISK;
        if (!mbr || disk->AreMbrSlotsUsed()) rc = BuildComputer(item->GetChild(), disk, manager);
        if (rc == JRV_OK) rc = FinishDisk(disk, mbr);
        break;
      }
      case FDISK::FDISK_ITEM_APT_DISK:
        rc = static_cast<CComputer*>(parent)->AddDisk(item, nullptr, manager);
        break;
      case FDISK::FDISK_ITEM_MBR_PRIMARY:
      case FDISK::FDISK_ITEM_GPT_PARTITION:
        rc = static_cast<CDisk*>(parent)->AddPartition(item, nullptr);
        break;
      case FDISK::FDISK_ITEM_MBR_EXTENDED: {
        auto* disk = static_cast<CDisk*>(parent);
        rc = disk->AddPartition(item, nullptr);
        CExtendedPartition* ext = rc == JRV_OK ? disk->GetExtended() : nullptr;
        if (ext) rc = BuildComputer(item->GetChild(), ext, manager);
        if (ext && rc == JRV_OK) ext->GetFileSystems();
        break;
      }
      case FDISK::FDISK_ITEM_MBR_LOGICAL:
        rc = static_cast<CExtendedPartition*>(parent)->AddPartition(item, nullptr);
        break;
      case FDISK::FDISK_ITEM_LDM_GROUP:
        static_cast<CComputer*>(parent)->BuildLdmGroup(item, manager);
        break;
      case FDISK::FDISK_ITEM_LVM_GROUP:
        rc = static_cast<CComputer*>(parent)->BuildLvmGroup(item, manager);
        break;
      default:
        break;
    }
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

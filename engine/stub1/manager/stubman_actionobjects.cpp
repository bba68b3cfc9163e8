// SPDX-License-Identifier: GPL-2.0-or-later
// Which model objects a stored action works on, by its code: the object it
// changes or reads first, the second object of two-object actions, and for
// a few codes a list of further objects. The restart analysis asks it which
// objects must lock; the script writer asks it which virtual drives the
// script must connect.
//
// The copy is read only inside its length: a field past it names nothing.
#include <cstring>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

namespace {

// The stored copy as this manager reads it.
class StoredCopy {
 public:
  StoredCopy(CStubMan& man, const _STUBACTION& a)
      : m_man(man), m_bytes(a.params), m_length(a.params ? a.length : 0) {}

  bool Has(uint64_t at, uint64_t size) const { return at + size <= m_length; }
  const uint8_t* At(uint64_t at) const { return m_bytes + at; }

  // The object at `at`: the handle there or, when it is 0, the one its
  // identifier at idAt names in this manager's model.
  CBaseObj* ObjectAt(uint32_t at, uint32_t idAt) const {
    if (!Has(at, 8)) return nullptr;
    if (const uint64_t handle = le::u64(At(at))) return ObjectFromHandle(handle);
    return ObjectNamedAt(idAt);
  }
  CBaseObj* ObjectAt(uint32_t at) const { return ObjectAt(at, at + 8); }

  CBaseObj* ObjectNamedAt(uint64_t at) const {
    if (!Has(at, sizeof(ObjID_tag))) return nullptr;
    ObjID_tag id;
    std::memcpy(&id, At(at), sizeof id);
    return m_man.GetObjByID(&id, 0, nullptr);
  }

  // The partition that holds the file the record at `at` describes; null
  // for a file on the host.
  CPartition* FilePartitionAt(uint32_t at) const {
    if (!Has(at, sizeof(_STUB_FILE_INFO))) return nullptr;
    _STUB_FILE_INFO info;
    std::memcpy(&info, At(at), sizeof info);
    return m_man.SFI_GetOmvlPart(&info, nullptr);
  }

  uint8_t U8(uint32_t at) const { return Has(at, 1) ? *At(at) : 0; }
  // A flag word that lies past the copy reads as none set.
  uint16_t U16(uint32_t at) const { return Has(at, 2) ? le::u16(At(at)) : 0; }
  uint32_t U32(uint32_t at) const { return Has(at, 4) ? le::u32(At(at)) : 0; }

 private:
  CStubMan& m_man;
  const uint8_t* m_bytes;
  uint64_t m_length;
};

// The outputs as the caller gave them; only the given ones are written.
struct ActionObjects {
  CBaseObj** source;
  CBaseObj** target;
  int* listFlag;
  PtrsList<CBaseObj>* list;
};

// The partitions of a selective disk copy's items, file copies left out
// when filesToo is false (a file copy only reads its source).
void SelectedPartitions(const StoredCopy& copy, const ActionObjects& out, bool filesToo) {
  if (out.listFlag) *out.listFlag = 1;
  if (!out.list) return;
  const uint32_t count = copy.U32(offsetof(ACT_COPY_DISK_IOSTRUCT, partitionsNumber));
  uint64_t at = sizeof(ACT_COPY_DISK_IOSTRUCT);
  for (uint32_t i = 0; i < count && copy.Has(at, sizeof(COPY_PARTITION_INFO));
       ++i, at += sizeof(COPY_PARTITION_INFO)) {
    COPY_PARTITION_INFO item;
    std::memcpy(&item, copy.At(at), sizeof item);
    CPartition* part = CPartition::FromObject(ObjectFromHandle(item.sourceHandle));
    if (!part)
      part =
          CPartition::FromObject(copy.ObjectNamedAt(at + offsetof(COPY_PARTITION_INFO, sourceId)));
    if (part && (filesToo || !(static_cast<uint16_t>(item.flags) & COPYPART_FILES)))
      out.list->addToTail(part);
  }
}

CDisk* DiskOf(CBaseObj* obj) {
  return CBaseObj::Valid(obj) && obj->IsDiskObj() ? static_cast<CDisk*>(obj) : nullptr;
}

// The disks of the groups an LDM import takes in.
void ImportedDisks(const StoredCopy& copy, const ActionObjects& out) {
  if (out.listFlag) *out.listFlag = 1;
  if (!out.list) return;
  const uint32_t count = copy.U32(offsetof(_LDM_IMPORT_INFO, count));
  uint64_t at = sizeof(_LDM_IMPORT_INFO);
  for (uint32_t i = 0; i < count && copy.Has(at, sizeof(_DISK_REFERENCE));
       ++i, at += sizeof(_DISK_REFERENCE))
    if (CDisk* disk = DiskOf(copy.ObjectAt(static_cast<uint32_t>(at)))) out.list->addToTail(disk);
}

// The partitions of the checked disk that its table marks in error: the
// only ones the check rewrites.
void PartitionsInError(const StoredCopy& copy, const ActionObjects& out) {
  if (out.listFlag) *out.listFlag = 1;
  if (!out.list) return;
  CDisk* disk = DiskOf(copy.ObjectAt(offsetof(_DISK_LAYOUT_CHECK, handle)));
  if (!disk) return;
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
    if (p->IsError()) out.list->addToTail(p);
}

// The backups into virtual containers list the partitions of their
// selection; a selection that cannot be built (or one this engine does not
// make) leaves the list empty.
void ContainerSelection(const ActionObjects& out) {
  if (out.listFlag && out.list) *out.listFlag = 1;
}

// A full backup's selection: the first member of a spanned volume stands
// for it, file-level partitions included (they are read too).
void BackupSelection(CStubMan* man, const _STUBACTION& stored, const ActionObjects& out) {
  ContainerSelection(out);
  if (!out.list || !stored.params) return;
  PtrsList<CPartition> parts;
  if (VD_ArcSupp::VD_ArcSupp_GetBackupPartList(
          man, reinterpret_cast<const _BACKUP_TO_VIRTUAL_DRIVES_INFO*>(stored.params),
          stored.length, &parts, VD_Arc::VDVolumeMembers::FirstOnly,
          VD_ArcSupp::VDFileEntries::Keep) != JRV_OK)
    return;
  for (auto it = parts.begin(); it.isValid(); it++) out.list->addToTail(it.get());
}

// The listers of the actions above the manager, by code.
struct PartListerRow {
  int32_t code;
  CStubMan::ActionPartLister lister;
};
PartListerRow g_partListers[8] = {};

CStubMan::ActionPartLister FindPartLister(int32_t code) {
  for (const PartListerRow& row : g_partListers)
    if (row.lister && row.code == code) return row.lister;
  return nullptr;
}

// A selection its action's own lister gives; none, or one that fails,
// leaves the list empty.
void ListedSelection(CStubMan* man, const _STUBACTION& stored, const ActionObjects& out,
                     bool skipFiles) {
  ContainerSelection(out);
  CStubMan::ActionPartLister lister = FindPartLister(stored.code);
  if (!out.list || !stored.params || !lister) return;
  PtrsList<CPartition> parts;
  parts.setNoDelete(true);
  if (lister(man, stored, &parts, skipFiles) != JRV_OK) return;
  for (auto it = parts.begin(); it.isValid(); it++) out.list->addToTail(it.get());
}

}  // namespace

int CStubMan::GetActionObjects(_STUBACTION* stored, CBaseObj** source, CBaseObj** target,
                               int* listFlag, PtrsList<CBaseObj>* list, int value) {
  if (!source || !target || !stored) return 0;
  const StoredCopy copy(*this, *stored);
  const ActionObjects out{source, target, listFlag, list};
  if (list) list->setNoDelete(true);
  switch (static_cast<ActCode>(stored->code)) {
    case ActCode::diskCopy:
    case ActCode::migrateDisk:
    case ActCode::copyPartitioningStyle:
    case ActCode::addUefiBootItem:
    case ActCode::copyPartition:
      *source = copy.ObjectAt(0);
      *target = copy.ObjectAt(164);
      break;
    case ActCode::makeIncrement:
    case ActCode::makeIncrementalBackup:
      // Bit 0 at 328: the increment goes into an image, not an object.
      *source = copy.ObjectAt(0);
      if (copy.Has(328, 2) && !(copy.U16(328) & 1)) *target = copy.ObjectAt(164);
      break;
    case ActCode::onlineDisk:
    case ActCode::updateMBR:
    case ActCode::preserveMBR:
    case ActCode::correctGptUefiBoot:
    case ActCode::correctGptUefiBootMenu:
    case ActCode::setLabel:
    case ActCode::deletePartition:
    case ActCode::setPartitionFlags:
    case ActCode::makePartitionPrimary:
    case ActCode::makePartitionLogical:
    case ActCode::getPartitionSerial:
    case ActCode::checkFilesystem:
    case ActCode::testSurface:
    case ActCode::setPartitionType:
    case ActCode::mbrDiskToGpt:
    case ActCode::deleteAllPartitions:
    case ActCode::gptDiskToRetainedGpt:
    case ActCode::correctBootRecord:
    case ActCode::correctBootIni:
    case ActCode::correctBcd:
      *source = copy.ObjectAt(4);
      break;
    case ActCode::substituteMbr:
    case ActCode::setDiskLayout:
    case ActCode::alignPartitionStart:
    case ActCode::unlockBitLocker:
    case ActCode::wipe:
    case ActCode::splitPartition:
    case ActCode::checkAndRepairFileSystem:
    case ActCode::gptDiskToMbr:
    case ActCode::installWindows:
    case ActCode::adjustOStoPhysicalHardware:
    case ActCode::adjustOStoVirtualHardware:
    case ActCode::makeCDPIncrement:
    case ActCode::createPartition:
    case ActCode::formatPartition:
    case ActCode::convertPartition:
    case ActCode::trimDiskRegions:
    case ActCode::wipeAdvanced:
    case ActCode::redistributePartition:
    case ActCode::dedupBaseUpdate:
      *source = copy.ObjectAt(0);
      break;
    case ActCode::copyPartitionToZip:
    case ActCode::dumpFilesystem:
      *source = copy.ObjectAt(0);
      *target = copy.FilePartitionAt(164);
      break;
    case ActCode::mountPartition:
      if (copy.U8(347) != 0) *source = copy.ObjectAt(14);
      break;
    case ActCode::undeletePartition:
    case ActCode::mergeArchives:
    case ActCode::dynamic2basic:
      *source = copy.ObjectAt(8);
      break;
    case ActCode::restore:
      *source = copy.ObjectAt(44);
      break;
    case ActCode::backup:
      *source = copy.ObjectAt(1630);
      *target = copy.ObjectAt(1786);
      break;
    case ActCode::setPrimarySlots:
      *source = copy.ObjectAt(32);
      break;
    case ActCode::mergePartitions:
      *source = copy.ObjectAt(4);
      *target = copy.ObjectAt(168);
      break;
    case ActCode::movePartition:
      *source = copy.ObjectAt(20);
      break;
    case ActCode::defragment:
    case ActCode::compactMFT:
      // The handle lies behind the identifier in these blocks.
      *source = copy.ObjectAt(156, 0);
      break;
    case ActCode::selectiveDiskCopy:
      *target = copy.ObjectAt(offsetof(ACT_COPY_DISK_IOSTRUCT, targetHandle));
      SelectedPartitions(copy, out, value == 0);
      break;
    case ActCode::importLdmGroups:
      ImportedDisks(copy, out);
      break;
    case ActCode::checkDiskLayout:
      PartitionsInError(copy, out);
      break;
    case ActCode::backupToVirtual:
      *source = copy.FilePartitionAt(5);
      BackupSelection(this, *stored, out);
      break;
    case ActCode::backupHvToVirtual:
    case ActCode::backupVssToVirtual:
      *source = copy.FilePartitionAt(5);
      ListedSelection(this, *stored, out, value != 0);
      break;
    case ActCode::backupIncToVirtual:
      *source = copy.FilePartitionAt(8);
      ListedSelection(this, *stored, out, value != 0);
      break;
    case ActCode::restoreFromVirtual:
      *source = copy.FilePartitionAt(8);
      ContainerSelection(out);
      break;
    case ActCode::backupHvIncToVirtual:
      *source = copy.FilePartitionAt(8);
      ListedSelection(this, *stored, out, value != 0);
      break;
    case ActCode::restoreHvFromVirtual:
      *source = copy.FilePartitionAt(8);
      break;
    default:
      break;
  }
  return 1;
}

CStubMan::ActionPartLister CStubMan::InstallActionPartLister(int32_t code,
                                                             ActionPartLister lister) {
  for (PartListerRow& row : g_partListers)
    if (row.lister && row.code == code) {
      ActionPartLister before = row.lister;
      row.lister = lister;
      return before;
    }
  for (PartListerRow& row : g_partListers)
    if (!row.lister) {
      row = {code, lister};
      return nullptr;
    }
  return nullptr;
}

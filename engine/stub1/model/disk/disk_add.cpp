// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: adding partition objects: from the partition-table library's
// items while the model is built, from table parameters, and as the copy
// of another disk's list; reading their file systems and mount points.
#include <cstring>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/items.h"
#include "engine/platform/hfs/corestorage.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/volume/filesystem.h"

namespace {

bool IsExtendedObject(const CPartition* part) {
  return part && part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
}

}  // namespace

// Builds one partition object per library item and hands it to the disk's list. On failure the
// object is deleted and *out stays null; on success the list owns it and *out merely points to it.
JRV_STATUS CDisk::AddPartition(FDISK::IFDiskItem* item, CPartition** out) {
  if (out) *out = nullptr;
  if (!item) return JRV_E_BAD_PARAMETER;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  const uint32_t read =
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr);
  if (read != 0) return MapOMVLError(read);

  CPartition* part = nullptr;
  bool takesSlot = false;
  JRV_STATUS rc = JRV_OK;
  switch (static_cast<uint32_t>(info.Type)) {
    case FDISK::FDISK_ITEM_MBR_PRIMARY: {
      auto* volume = new (std::nothrow) CBasicVolume;
      if (!volume) return JRV_E_NO_MEMORY;
      rc = volume->InitFDiskData(this, item, info.MbrPartition);
      part = volume;
      takesSlot = true;
      break;
    }
    case FDISK::FDISK_ITEM_MBR_EXTENDED: {
      auto* ext = new (std::nothrow) CExtendedPartition;
      if (!ext) return JRV_E_NO_MEMORY;
      // Set before the object is initialised, so both failure paths below must reset it before the
      // delete; otherwise m_extended would point to freed memory.
      m_extended = ext;
      rc = ext->InitFDiskData(this, item, info.MbrPartition);
      part = ext;
      takesSlot = true;
      break;
    }
    case FDISK::FDISK_ITEM_GPT_PARTITION: {
      auto* volume = new (std::nothrow) CBasicVolume;
      if (!volume) return JRV_E_NO_MEMORY;
      rc = volume->InitFDiskData(this, item, info.GptPartition);
      // An entry that overlaps another or leaves the usable area is shown,
      // never trusted.
      if (FDISK::IsGptEntryInError(item)) volume->MarkError(1);
      part = volume;
      if (volume->IsRetained()) {
        takesSlot = true;
        // Slot numbers count from 0. An entry in slot 2 asks for a count of 3, so a disk that had
        // 2 grows to 3; the count is not lowered here and does not go above 4.
        const uint8_t wanted = static_cast<uint8_t>(volume->GetSlotNumber() + 1);
        if (wanted > m_mbrSlotCount && wanted <= 4) m_mbrSlotCount = wanted;
      }
      break;
    }
    default:
      return JRV_E_INTERNAL;
  }
  if (rc != JRV_OK) {
    if (part == m_extended) m_extended = nullptr;
    delete part;
    return rc;
  }
  rc = AddTail(part);
  if (rc != JRV_OK) {
    if (part == m_extended) m_extended = nullptr;
    delete part;
    return rc;
  }
  if (takesSlot) AddPartitionSlot(part);
  if (out) *out = part;
  // A partition may start before the usable range read from the table. The range then begins at
  // that partition, and a start at sector 0 leaves no room for an MBR, so the disk counts as
  // having none.
  if (!IsRemovable() && AreMbrSlotsUsed() && part->GetStart() < m_firstUsable) {
    m_firstUsable = part->GetStart();
    if (part->GetStart() == 0) m_mbrAbsent = 1;
  }
  return JRV_OK;
}

// Keeps the list in order of start sector by inserting after the first entry whose start is not
// above the new one and whose follower's start is not below it. With starts 63 and 5000, a
// partition at 2048 goes after the first. An empty list, or a start before the first entry, leads
// to AddHead.
JRV_STATUS CDisk::InsertByStart(CPartition* part, bool tailWhenBeyond) {
  const uint64_t start = part->GetStart();
  for (CPartition* e = GetFirstPartition(); e; e = NextTop(e)) {
    CPartition* next = NextTop(e);
    // The last entry has no follower, so the end of the disk closes its interval.
    const uint64_t follower = next ? next->GetStart() : GetEnd();
    if (e->GetStart() <= start && follower >= start) return AddAfter(part, e);
  }
  if (tailWhenBeyond && start > GetEnd()) return AddTail(part);
  return AddHead(part);
}

JRV_STATUS CDisk::AddPartition(tag_Partition* params, CPartition** out) {
  if (!params) return JRV_E_BAD_PARAMETER;
  CPartition* part = nullptr;
  // Comparing the type with its hidden form removed makes a hidden extended partition build the
  // same class as a visible one.
  const uint8_t plain = CPartition::GetTypeUnHidden(params->type);
  JRV_STATUS rc;
  if (plain == 0x05 || plain == 0x0F) {
    auto* ext = new (std::nothrow) CExtendedPartition;
    if (!ext) return JRV_E_NO_MEMORY;
    // This changes the caller's params as well.
    if (params->lastSector > GetEnd()) params->lastSector = GetEnd();
    rc = ext->Create(this, params);
    if (rc != JRV_OK) {
      delete ext;
      return rc;
    }
    m_extended = ext;
    part = ext;
  } else {
    // The class depends on the disk too: type 0x42 or free space becomes a dynamic volume on a
    // dynamic disk only.
    if (IsDynamic() && (params->type == 0x42 || (params->flags & PART_FLAG_FREE)))
      part = new (std::nothrow) CDynamicVolume(7);
    else
      part = new (std::nothrow) CBasicVolume;
    if (!part) return JRV_E_NO_MEMORY;
    rc = part->Create(this, params);
    if (rc != JRV_OK) {
      delete part;
      return rc;
    }
  }
  // Free-space entries go first, so that InsertByStart finds the position among the partitions in
  // use.
  DeleteFreeBlocksList();
  rc = InsertByStart(part, true);
  if (rc != JRV_OK) {
    if (part == m_extended) m_extended = nullptr;
    delete part;
    return rc;
  }
  // From here the list owns the partition: a later failure is returned without taking it out
  // again, and *out is written only when every step has succeeded.
  rc = AddPartitionSlot(part);
  if (rc == JRV_OK) rc = CorrectPartitionsList();
  if (rc == JRV_OK) rc = part->GetInfo(nullptr);
  if (rc == JRV_OK && out) *out = part;
  return rc;
}

// Adds an object that already exists. Free space is not inserted; the call then just has the list
// corrected and the object's info refreshed. If the insertion fails, the object is not deleted and
// stays with the caller.
JRV_STATUS CDisk::AddPartition(CPartition* part) {
  if (!CPartition::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
  if (!part->IsFreeSpace()) {
    DeleteFreeBlocksList();
    const JRV_STATUS rc = InsertByStart(part, false);
    if (rc != JRV_OK) return rc;
    AddPartitionSlot(part);
  }
  const JRV_STATUS rc = CorrectPartitionsList();
  if (rc != JRV_OK) return rc;
  return part->GetInfo(nullptr);
}

JRV_STATUS CDisk::CopyPrimaryList(CDisk* source) {
  DeletePartitionsList();
  // Must come before the loop: IsDynamic() on this disk, which picks the class of each copy,
  // answers from the fields CopyParams takes over.
  JRV_STATUS rc = CopyParams(source);
  if (rc != JRV_OK) return rc;
  for (CPartition* s = source->GetFirstPartition(); s; s = source->NextTop(s)) {
    CPartition* copy = nullptr;
    if (IsExtendedObject(s)) {
      auto* ext = new (std::nothrow) CExtendedPartition;
      if (!ext) {
        DeletePartitionsList();
        return JRV_E_NO_MEMORY;
      }
      rc = ext->CreateCopy(this, static_cast<CExtendedPartition*>(s));
      if (rc == JRV_OK) m_extended = ext;
      copy = ext;
    } else {
      if (IsDynamic() && ((s->GetType() == 0x42 && s->IsDynamic()) || s->IsFreeSpace()))
        copy = new (std::nothrow) CDynamicVolume(7);
      else
        copy = new (std::nothrow) CBasicVolume;
      if (!copy) {
        DeletePartitionsList();
        return JRV_E_NO_MEMORY;
      }
      rc = copy->CreateCopy(this, s);
    }
    if (rc == JRV_OK && AddTail(copy) == JRV_OK) {
      // Table slots are numbered 0 to 3; a higher number means the partition has no entry there to
      // claim.
      if (copy->GetSlotNumber() < 4) AddPartitionSlot(copy);
    } else {
      if (copy == m_extended) m_extended = nullptr;
      delete copy;
    }
  }
  // The remainder beyond 2 TB is held apart from the list, so the loop above does not reach it. If
  // its copy cannot be made, the disk goes without one.
  if (CPartition* remainder = source->m_over2Tb) {
    auto* copy = new (std::nothrow) CBasicVolume;
    if (copy && copy->CreateCopy(this, remainder) == JRV_OK)
      SetOver2TbRemainderPartition(copy);
    else
      delete copy;
  }
  if (rc == JRV_OK) {
    m_usedSlots = source->m_usedSlots;
    SetOriginalObject(source->GetOriginalObject());
    SetOriginalID(source->GetOriginalID());
    AllignPrimaryList();
  }
  return rc;
}

// Works in two passes, file systems first and mount points second. In the first pass a file system
// that cannot be read does not stop the others; only a break by the user ends it.
JRV_STATUS CDisk::GetFileSystems() {
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    _PARTITION_INFO info{};
    p->GetInfo(&info);
    // An entry that starts beyond the end of the disk is not read.
    if (p->GetStart() <= GetEnd() && p->GetFileSystem()) {
      const JRV_STATUS rc = p->GetFileSystem()->CreateFileSystem(&info, nullptr);
      if (rc == JRV_E_BROKEN_BY_USER) return rc;
    }
  }
  // Partitions that already have a mount path are left as they are. IsMounted(1) is called for its
  // effect, and its answer is not used.
  auto mount = [](CPartition* p) -> JRV_STATUS {
    if (p->IsFreeSpace() || p->GetMountPath()[0]) return JRV_OK;
    _PARTITION_INFO info{};
    const JRV_STATUS rc = p->GetInfo(&info);
    if (rc != JRV_OK) return rc;
    p->IsMounted(1);
    return JRV_OK;
  };
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p))
    if (const JRV_STATUS rc = mount(p)) return rc;
  // NextTop walks the top level only, so the logical partitions need a loop of their own.
  if (CExtendedPartition* ext = ValidExtended())
    for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p))
      if (const JRV_STATUS rc = mount(p)) return rc;
  return JRV_OK;
}

// Treats the whole disk, from sector 0 to its end, as one volume without a partition table. It
// succeeds if the volume turns out to be formatted or to belong to CoreStorage.
JRV_STATUS CDisk::CreateNoMBRPartition() {
  DeletePartitionsList();
  tag_Partition t{};
  t.type = 4;
  t.flags = PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
  SetSizes(0, GetEnd(), &t);
  auto* volume = new (std::nothrow) CBasicVolume;
  if (!volume) return JRV_E_NO_MEMORY;
  const JRV_STATUS created = volume->Create(this, &t);
  // Added before the result is checked, so that even a volume whose creation failed belongs to the
  // list and goes with the next DeletePartitionsList.
  AddHead(volume);
  if (created != JRV_OK) return created;
  _PARTITION_INFO info{};
  volume->GetInfo(&info);
  bool formatted = false;
  if (volume->GetFileSystem() &&
      volume->GetFileSystem()->CreateFileSystem(&info, nullptr) == JRV_OK)
    formatted = volume->IsFormatted();
  const int kind = BIO_CoreStorageCheckoutPartition(m_info.devicePath);
  // A CoreStorage volume is accepted without a readable file system; its group and volume names
  // identify it instead.
  if (kind == 1 || kind == 2) {
    m_coreStorage = 1;
    char groupName[128] = {}, groupUuid[40] = {}, volumeName[128] = {}, volumeUuid[40] = {};
    BIO_CoreStorageGetGroupName(m_info.devicePath, groupName, sizeof groupName);
    BIO_CoreStorageGetGroupUuid(m_info.devicePath, groupUuid, sizeof groupUuid);
    BIO_CoreStorageGetVolumeName(m_info.devicePath, volumeName, sizeof volumeName);
    BIO_CoreStorageGetVolumeUuid(m_info.devicePath, volumeUuid, sizeof volumeUuid);
    volume->SetCoreStorage(static_cast<uint32_t>(kind), groupName, groupUuid, volumeName,
                           volumeUuid);
  } else if (!formatted) {
    return JRV_E_UNKNOWN_FS_TYPE;
  }
  m_mbrAbsent = 1;
  return JRV_OK;
}

// Runs for an MBR disk without partitions. If no single volume is found, the disk is put back to
// its empty state and JRV_OK is returned, because an empty disk is no error.
JRV_STATUS CDisk::TestDiskAsSuperFloppy() {
  if (!IsMBR() || !IsEmpty()) return JRV_OK;
  if (CreateNoMBRPartition() != JRV_OK) {
    DeletePartitionsList();
    m_mbrAbsent = 0;
    return JRV_OK;
  }
  logprintf("Found supperfloppy disk (number 0x%X).\n", m_diskNumber);
  m_firstUsable = 0;
  CPartition* first = GetFirstPartition();
  if (!first || first->IsFreeSpace() || !first->GetFileSystem()) return JRV_E_INTERNAL;
  // The file system was created to find out whether the volume is formatted; GetFileSystems is the
  // pass that creates them for the model.
  first->GetFileSystem()->DestroyFileSystem();
  return JRV_OK;
}

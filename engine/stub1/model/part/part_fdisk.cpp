// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: building the object from the partition-table library's items
// and from another object (the step copy), the table parameters and their
// neighbour links.
#include <cstring>
#include <new>

#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/items.h"
#include "engine/platform/hfs/corestorage.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/layoutview.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "prim/guid.h"

namespace {

// Fills a CPartition from an MBR entry, a GPT entry or another CPartition, and later keeps its
// parameters, neighbour links, names and library item in step. Both table paths turn byte offsets
// into sectors, pack flags and slot into one byte and then call Create, which stores the
// parameters and queries the partition's information. The table entry stays in m_tableEntry, and
// NotifyChanged compares it with the present extent to find out whether the held item is stale.
// The item is reference-counted: whoever stores it adds a reference.
constexpr uint32_t kMsgCreatingFileSystem = 882;

bool IsZeroGuid(const _GUID& g) { return prim::IsEmptyGUID(&g); }

// The item's kind; 0 when the item cannot say.
uint32_t ItemKind(FDISK::IFDiskItem* item) {
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (!item ||
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr) != 0)
    return 0;
  return info.Type;
}

// A table entry's extent in sectors. A length below one sector leaves the
// last sector before the first, which the list check marks as an error.
void EntryExtent(CDisk* disk, uint64_t offset, uint64_t length, uint64_t* first, uint64_t* last) {
  // Both ends round down to whole sectors. With 512-byte sectors, offset 1048576 and length 524288
  // give first 2048 and last 1572864 / 512 - 1 = 3071.
  const uint32_t ss = disk->GetSectorSize();
  *first = offset / ss;
  // A length that would run past 64 bits is cut to the largest value instead of wrapping to a
  // small end.
  const uint64_t end = length > ~0ull - offset ? ~0ull : offset + length;
  *last = end / ss - 1;
}

void FillChs(CDisk* disk, tag_Partition* t) { disk->SetSizes(t->firstSector, t->lastSector, t); }

// Null comes back both for a null name and for a failed allocation, so the setters handle a null
// name first and can then read null as out of memory. The caller owns the copy and frees it with
// delete[].
char16_t* CopyName(const char16_t* name) {
  if (!name) return nullptr;
  size_t n = 0;
  while (name[n]) ++n;
  auto* copy = new (std::nothrow) char16_t[n + 1];
  if (copy) std::memcpy(copy, name, (n + 1) * sizeof(char16_t));
  return copy;
}

}  // namespace

JRV_STATUS CPartition::Create(CDisk* disk, tag_Partition* params) {
  if (!CDisk::Valid(disk)) return JRV_E_NO_SUCH_DISK;
  SetStubMan(disk->GetStubMan());
  m_disk = disk;
  disk->GetDiskParams(&m_diskParams);
  // With null params the partition keeps the m_params it already has.
  if (params) std::memcpy(&m_params, params, sizeof(m_params));
  m_backupKist = IsBackupKist(this) ? 1 : 0;
  if (IsPhysical()) m_physical = this;
  if (disk->IsGPT() && m_backupKist) m_volumeTypeGuid = GptType::BackupKist;
  // Called for its effect on the object; its status is not passed on, so Create still returns
  // JRV_OK.
  GetInfo(nullptr);
  return JRV_OK;
}

JRV_STATUS CPartition::InitFDiskData(CDisk* disk, FDISK::IFDiskItem* item,
                                     const FDISK::MBR_PART_INFORMATION& entry) {
  if (!CDisk::Valid(disk)) return JRV_E_NO_SUCH_DISK;
  const uint32_t kind = ItemKind(item);
  const FDISK::PARTITION_INFORMATION& e = entry.Partition;
  tag_Partition t{};
  t.type = e.PartitionType;
  uint64_t first = 0, last = 0;
  EntryExtent(disk, e.StartingOffset, e.PartitionLength, &first, &last);
  t.firstSector = first;
  t.lastSector = last;
  FillChs(disk, &t);
  uint8_t flags = PART_FLAG_PRIMARY;
  if (t.type == 0) flags |= PART_FLAG_FREE;
  if (e.BootIndicator & 1) flags |= PART_FLAG_BOOTABLE;
  if (disk->IsEBIOS()) flags |= PART_FLAG_EBIOS;
  // Free entries and logical partitions have no place among the primary slots and carry
  // PART_NO_SLOT; the others keep the low three bits of their slot.
  const uint8_t slot = t.type == 0 || kind == FDISK::FDISK_ITEM_MBR_LOGICAL
                           ? uint8_t{PART_NO_SLOT}
                           : static_cast<uint8_t>(entry.Slot & 7);
  t.flags = static_cast<uint8_t>(flags | (slot << PART_SLOT_SHIFT));
  // Free entries hold no item. The reference is taken before Create, so the GetInfo call there
  // already runs with the item in place.
  if (t.type != 0 && item) {
    m_item = item;
    item->AddRef();
  }
  const JRV_STATUS rc = Create(disk, &t);
  if (rc == JRV_OK) {
    // The MBR entry has another layout than m_tableEntry, so it is carried over field by field
    // after clearing; the GPT overload can copy its entry whole.
    std::memset(&m_tableEntry, 0, sizeof m_tableEntry);
    m_tableEntry.PartitionStyle = FDISK::PARTITION_STYLE_MBR;
    m_tableEntry.StartingOffset = e.StartingOffset;
    m_tableEntry.PartitionLength = e.PartitionLength;
    m_tableEntry.PartitionNumber = e.PartitionNumber;
    m_tableEntry.RewritePartition = e.RewritePartition;
    m_tableEntry.Mbr.PartitionType = e.PartitionType;
    m_tableEntry.Mbr.BootIndicator = e.BootIndicator;
    m_tableEntry.Mbr.RecognizedPartition = e.RecognizedPartition;
    m_tableEntry.Mbr.HiddenSectors = e.HiddenSectors;
  }
  return rc;
}

JRV_STATUS CPartition::InitFDiskData(CDisk* disk, FDISK::IFDiskItem* item,
                                     const FDISK::PARTITION_INFORMATION_EX& entry) {
  if (!CDisk::Valid(disk)) return JRV_E_NO_SUCH_DISK;
  const bool used = !IsZeroGuid(entry.Gpt.PartitionType);
  tag_Partition t{};
  // A GPT entry has no type byte: 1 only marks it as used and 0 as free. A matching hybrid MBR
  // entry may put its own type here further down.
  t.type = used ? 1 : 0;
  uint64_t first = 0, last = 0;
  EntryExtent(disk, entry.StartingOffset, entry.PartitionLength, &first, &last);
  t.firstSector = first;
  t.lastSector = last;
  FillChs(disk, &t);
  uint8_t flags = PART_FLAG_PRIMARY;
  if (!used) flags |= PART_FLAG_FREE;
  if (prim::AreGUIDsEqual(&entry.Gpt.PartitionType, &GptType::EfiSystem))
    flags |= PART_FLAG_BOOTABLE;
  if (disk->IsEBIOS()) flags |= PART_FLAG_EBIOS;
  t.flags = static_cast<uint8_t>(flags | (PART_NO_SLOT << PART_SLOT_SHIFT));
  m_gptAttributes = entry.Gpt.Attributes;
  gptName = GptName::Of(entry.Gpt);
  std::memcpy(&m_tableEntry, &entry, sizeof m_tableEntry);
  if (used && item) {
    m_item = item;
    item->AddRef();
  }
  const JRV_STATUS rc = Create(disk, &t);
  if (rc != JRV_OK) return rc;

  if (used && disk->IsRetained()) {
    // The hybrid MBR entry that ends where this partition ends gives its
    // slot, boot flag and type byte; a failed look-up leaves them alone.
    FDISK::DRIVE_LAYOUT_INFORMATION_EX* view = nullptr;
    const bool dynamic = disk->IsDynamic() && (disk->IsGPT() || disk->IsMBR());
    if (ReadLayoutView(disk, !dynamic, &view) == JRV_OK &&
        view->PartitionStyle == FDISK::PARTITION_STYLE_MBR) {
      // Ends are compared, not starts, so a hybrid entry that begins earlier still matches: a
      // partition from 1 MiB with 99 MiB and an entry from 0 with 100 MiB both end at 100 MiB.
      const uint64_t end = static_cast<uint64_t>(entry.StartingOffset) + entry.PartitionLength;
      for (uint32_t i = 0; i < view->PartitionCount; ++i) {
        const FDISK::PARTITION_INFORMATION_EX& m = view->Entry(i);
        if (m.Mbr.PartitionType == 0) continue;
        if (static_cast<uint64_t>(m.StartingOffset) + m.PartitionLength != end) continue;
        // Partition numbers count from 1 and slots from 0, so number 3 becomes slot 2.
        SetSlotNumber(static_cast<uint8_t>((m.PartitionNumber - 1) & 7));
        // The hybrid entry decides in both directions: it can also clear the flag that the EFI
        // system type set above.
        if (m.Mbr.BootIndicator & 1)
          m_params.flags |= PART_FLAG_BOOTABLE;
        else
          m_params.flags &= static_cast<uint8_t>(~PART_FLAG_BOOTABLE);
        m_params.type = m.Mbr.PartitionType;
        break;
      }
    }
    FreeLayoutView(view);
  }
  // Assigned after Create, so the table's own type replaces one that Create may have set.
  m_volumeTypeGuid = entry.Gpt.PartitionType;
  m_volumeGuid = entry.Gpt.PartitionId;
  if (prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::CoreStorage)) {
    const int kind = BIO_CoreStorageCheckoutPartition(m_info.devicePath);
    // A kind of 0 leaves the stored kind and the group and volume strings untouched.
    if (kind != 0) {
      m_coreStorageKind = static_cast<uint32_t>(kind);
      BIO_CoreStorageGetGroupName(m_info.devicePath, m_csGroupName, sizeof m_csGroupName);
      BIO_CoreStorageGetGroupUuid(m_info.devicePath, m_csGroupUuid, sizeof m_csGroupUuid);
      BIO_CoreStorageGetVolumeUuid(m_info.devicePath, m_csVolumeUuid, sizeof m_csVolumeUuid);
    }
  }
  return rc;
}

// Duplicates another partition's state onto the given disk. The library item and m_tableEntry are
// not carried over, and a failure part of the way leaves the object partly filled.
JRV_STATUS CPartition::CreateCopy(CDisk* disk, CPartition* source) {
  if (!CDisk::Valid(disk) || !source) return JRV_E_NO_SUCH_DISK;
  SetStubMan(disk->GetStubMan());
  m_disk = disk;
  // The disk parameters come from the source's disk, not from the disk this copy is placed on.
  if (CDisk* sourceDisk = source->GetDisk()) sourceDisk->GetDiskParams(&m_diskParams);
  SetVolumeTypeGUID(source->GetVolumeTypeGUID());
  JRV_STATUS rc = SetVolumeGUID(source->GetVolumeGUID());
  if (rc != JRV_OK) return rc;

  // This brings the source's prev and next handles along too; they name the source's neighbours
  // until AlignNeighbours runs on the copy.
  std::memcpy(&m_params, &source->m_params, sizeof m_params);
  SetEPRSector(source->GetEPRSector());
  source->GetInfo(&m_info);
  m_fsMinSize = source->m_fsMinSize;
  // The information just fetched describes the source, so the handle must be replaced before the
  // file system is created from m_info.
  m_info.partHandle = HandleOf(this);
  m_backupKist = source->IsBackupKist() ? 1 : 0;
  if (m_fileSystem) m_fileSystem->CreateFileSystem(&m_info, source->GetFileSystem());
  m_ntfsVersion = source->m_ntfsVersion;
  // A failure here is remembered but does not stop the plain fields below; it only skips the
  // volume name, the symbolic link and the mount path.
  rc = CopyComments(source);
  m_serialReceived = source->IsSerialNumberReceived() ? 1 : 0;
  SetSerialNumber(source->GetSerialNumber());
  m_labelRead = source->m_labelRead;
  m_hotProcessing = source->m_hotProcessing;
  m_bitlocker = source->m_bitlocker;
  m_bitlockerUnlocked = source->m_bitlockerUnlocked;
  SetCoreStorage(source->m_coreStorageKind, source->m_csGroupName, source->m_csGroupUuid,
                 source->m_csVolumeName, source->m_csVolumeUuid);
  m_gptAttributes = source->GetGPTAttributes();
  gptName = source->gptName;
  SetFsChkNeeded(source->IsFsChkNeeded());
  SetFsDirty(source->IsFsDirty());
  if (source->IsFreeSpaceFdiskCreated()) SetFreeSpaceFdiskCreated();
  SetLabel(reinterpret_cast<const uint8_t*>(source->GetLabel()));
  m_physical = source->GetPhysicalPartition();
  SetOriginalObject(source->GetOriginalObject());
  SetOriginalID(source->GetOriginalID());
  if (rc == JRV_OK) rc = SetVolumeName(source->GetVolumeNameNt());
  if (rc == JRV_OK) rc = SetVolumeSymLink(source->GetVolumeSymLink());
  if (rc == JRV_OK) std::memcpy(m_mountPath, source->m_mountPath, sizeof m_mountPath);
  return rc;
}

// Adds its own reference but does not drop one already held, so ReleaseFDiskItem has to run first
// when an item is in place.
void CPartition::SetFDiskItem(FDISK::IFDiskItem* item) {
  m_item = item;
  if (item) item->AddRef();
}

void CPartition::ReleaseFDiskItem() {
  if (m_item) m_item->Release();
  m_item = nullptr;
}

// Hands out a pointer into this object, so it must not outlive the partition, and later updates of
// m_tableEntry show through it. A length of 0 means that no table entry has been stored.
JRV_STATUS CPartition::GetInfoEx(const FDISK::PARTITION_INFORMATION_EX** entry) {
  if (!entry) return JRV_E_BAD_PARAMETER;
  if (!m_physical) return JRV_E_INTERNAL;
  if (static_cast<uint64_t>(m_tableEntry.PartitionLength) == 0) return JRV_E_BAD_OBJECT_TYPE;
  *entry = &m_tableEntry;
  return JRV_OK;
}

void CPartition::TakeGptIdentity(const FDISK::PARTITION_INFORMATION_GPT& gpt, uint32_t number) {
  _GUID id{}, type{};
  std::memcpy(&id, &gpt.PartitionId, sizeof id);
  std::memcpy(&type, &gpt.PartitionType, sizeof type);
  SetVolumeGUID(&id);
  SetVolumeTypeGUID(&type);
  SetGPTAttributes(gpt.Attributes);
  gptName = GptName::Of(gpt);
  // The entry as the table held it, at the partition's present extent: the
  // commit writes it as it stands, name included.
  const uint32_t ss = GetSectorSize() ? GetSectorSize() : 512;
  std::memset(&m_tableEntry, 0, sizeof m_tableEntry);
  m_tableEntry.PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  // Table entries count in bytes: start sector 2048 with 512-byte sectors is stored as 1048576.
  m_tableEntry.StartingOffset = GetStart() * ss;
  m_tableEntry.PartitionLength = GetSize() * ss;
  m_tableEntry.PartitionNumber = number;
  m_tableEntry.Gpt = gpt;
  // GetInfoEx refuses a partition without m_physical, so the stored entry could not be read back
  // without this.
  if (!m_physical && IsPhysical()) m_physical = this;
}

JRV_STATUS CPartition::GetParams(tag_Partition* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  // Not a plain read: the CHS fields in m_params are recomputed from the present start and end
  // first. If the disk cannot give an address, the earlier values of that end stay.
  if (CDisk* disk = GetDisk()) {
    uint16_t c = 0;
    uint8_t h = 0, sct = 0;
    if (disk->GetCHS(GetStart(), &c, &h, &sct)) {
      m_params.startCylinder = c;
      m_params.startHead = h;
      m_params.startSector = sct;
    }
    if (disk->GetCHS(GetEnd(), &c, &h, &sct)) {
      m_params.endCylinder = c;
      m_params.endHead = h;
      m_params.endSector = sct;
    }
  }
  std::memcpy(params, &m_params, sizeof(m_params));
  return JRV_OK;
}

// Replaces the whole structure, flags and neighbour links included, so callers start from
// GetParams and change only what they need, as the resize and move code does.
JRV_STATUS CPartition::SetParams(tag_Partition* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  std::memcpy(&m_params, params, sizeof(m_params));
  return JRV_OK;
}

// Links both ways with the present neighbours; a missing one leaves 0 on that side. Former
// neighbours are not touched and may still point here.
JRV_STATUS CPartition::AlignNeighbours() {
  CPartition* prev = GetPrevPartition();
  CPartition* next = GetNextPartition();
  m_params.prev = 0;
  m_params.next = 0;
  if (prev) {
    m_params.prev = static_cast<uint32_t>(HandleOf(prev));
    prev->m_params.next = static_cast<uint32_t>(HandleOf(this));
  }
  if (next) {
    m_params.next = static_cast<uint32_t>(HandleOf(next));
    next->m_params.prev = static_cast<uint32_t>(HandleOf(this));
  }
  return JRV_OK;
}

JRV_STATUS CPartition::ReinitInfo(bool quiet) {
  if (!quiet) CStub1Teletype(0, kMsgCreatingFileSystem);
  _PARTITION_INFO info{};
  // Fetched before anything is destroyed, so a failure leaves the old file system in place.
  const JRV_STATUS rc = GetInfo(&info);
  if (rc != JRV_OK) return rc;
  if (!m_fileSystem) return JRV_E_INTERNAL;
  m_fileSystem->DestroyFileSystem();
  return m_fileSystem->CreateFileSystem(&info, nullptr);
}

// With a null guid the partition's own GUID is tested against the others. With a guid given, this
// partition is passed over only if skipOwn is set and the guid is its own; otherwise its own match
// counts as a duplicate.
bool CPartition::IsGUIDUnique(const _GUID* guid, int skipOwn) {
  bool skipSelf;
  if (guid) {
    skipSelf = skipOwn && !IsZeroGuid(m_volumeGuid) && prim::AreGUIDsEqual(&m_volumeGuid, guid);
  } else {
    guid = &m_volumeGuid;
    skipSelf = true;
  }
  // An all-zero GUID means none is set, so it is never reported as unique, even without a disk.
  if (IsZeroGuid(*guid)) return false;
  CDisk* disk = GetDisk();
  if (!disk) return true;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (skipSelf && p == this) continue;
    const _GUID* other = p->GetVolumeGUID();
    if (!IsZeroGuid(*other) && prim::AreGUIDsEqual(other, guid)) return false;
  }
  return true;
}

JRV_STATUS CPartition::SetVolumeName(const char16_t* name) {
  // The old name is freed before the new one is copied, so name must not point into
  // m_volumeNameNt. After a failed copy the partition has no name.
  delete[] m_volumeNameNt;
  m_volumeNameNt = nullptr;
  if (!name) return JRV_OK;
  m_volumeNameNt = CopyName(name);
  return m_volumeNameNt ? JRV_OK : JRV_E_NO_MEMORY;
}

JRV_STATUS CPartition::SetVolumeSymLink(const char16_t* link) {
  delete[] m_volumeSymLink;
  m_volumeSymLink = nullptr;
  if (!link) return JRV_OK;
  m_volumeSymLink = CopyName(link);
  return m_volumeSymLink ? JRV_OK : JRV_E_NO_MEMORY;
}

// Called after the extent may have changed: drops the library item if it no longer fits, then
// rebuilds the file system object of a formatted partition, whether or not it moved.
JRV_STATUS CPartition::NotifyChanged() {
  if (!IsWriteEnable()) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  if (m_item && !IsDynamic()) {
    const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
    rc = GetInfoEx(&entry);
    if (rc == JRV_OK && entry) {
      const uint32_t ss = GetSectorSize() ? GetSectorSize() : 512;
      // Compared in sectors: an entry at byte 1048576 is sector 2048 with 512-byte sectors, so a
      // partition now starting at 4096 counts as moved.
      const bool moved = static_cast<uint64_t>(entry->StartingOffset) / ss != GetStart() ||
                         static_cast<uint64_t>(entry->PartitionLength) / ss != GetSize();
      if (moved) {
        // The item is kept while a volume block is open or on loan, and the error also skips the
        // rebuild below.
        if (GetVolumeRWBlockRefsNumber() != 0 || m_volumeRWBlock) {
          rc = JRV_E_OTHER_IO_IN_USE;
        } else {
          // Looked up again on next use.
          m_item->Release();
          m_item = nullptr;
        }
      }
    }
  }
  if (rc == JRV_OK && IsFormatted()) rc = ReinitInfo(true);
  return rc;
}

std::u16string CPartition::GetVolumeNameWin32() {
  if (!IsGPT() || IsFreeSpace() || IsZeroGuid(m_volumeGuid)) return {};
  // A GUID's text is 36 characters, so 40 leaves room for the terminator; the braces are added
  // below.
  char text[40] = {};
  if (Guid2String(&m_volumeGuid, text, sizeof text, 0) == 0) return {};
  std::u16string name = u"\\\\?\\Volume{";
  for (const char* c = text; *c; ++c) name.push_back(static_cast<char16_t>(*c));
  name += u"}\\";
  return name;
}

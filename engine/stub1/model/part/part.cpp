// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: construction, identity, the disk link, neighbours, numbers
// and the small accessors every kind shares.
#include "engine/stub1/model/part/part.h"

#include <cstring>
#include <new>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/fdisk/items.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/volume/filesystem.h"

// A new partition starts with no table slot and with its handle already in the information record.
// The file-system object is allocated without throwing: when that fails, the constructor still
// finishes, m_lastError holds JRV_E_NO_MEMORY and m_fileSystem stays null, which is why later
// methods test the pointer before using it.
CPartition::CPartition(uint32_t type) : CPartitionBase(type) {
  m_params.flags = PART_NO_SLOT << PART_SLOT_SHIFT;
  m_info.partHandle = HandleOf(this);
  m_fileSystem = new (std::nothrow) CFileSystem(this);
  if (!m_fileSystem) m_lastError = JRV_E_NO_MEMORY;
}

CPartition::~CPartition() {
  // A partition that goes with loans still open takes its block along, so
  // the volume manager never keeps a volume on a dead block.
  if (m_physical == this && m_volumeRWBlock) CloseVolumeRWBlock();
  delete m_fileSystem;
  delete[] m_volumeNameNt;
  delete[] m_volumeNameWin32;
  delete[] m_volumeSymLink;
  CPartition::ReleaseVolumeBitmap();
  // Only the physical partition gives back a reference on the table item; a copy merely drops its
  // pointer, since releasing here as well would take away a reference it does not own.
  if (m_item && IsPhysical()) m_item->Release();
  m_item = nullptr;
}

CDiskBase* CPartition::DiskOfPartition() { return GetDisk(); }

CPartitionBase* CPartition::LogicalAfter(CPartitionBase* after) {
  CExtendedPartition* ext = GetExtendedPartition();
  // The extended partition itself can be asked too: when no container is found, the object serves
  // as its own. The answer is null when it is neither inside one nor one itself.
  if (!ext) ext = dynamic_cast<CExtendedPartition*>(this);
  return ext ? ext->GetNextPartition(static_cast<CPartition*>(after)) : nullptr;
}

// A partition is physical when its link points to itself, and a step's copy points to another
// object. Until the link is set, the base class decides.
bool CPartition::IsPhysical() const {
  if (m_physical) return m_physical == this;
  return CBaseObj::IsPhysical();
}

// The base class's permission wins over the partition's own. Otherwise the counter on the physical
// partition decides, and a copy passes the question there, so that a partition and its copies give
// one answer.
bool CPartition::IsLockEnable() {
  if (CBaseObj::IsLockEnable()) return true;
  if (!m_physical) return false;
  if (m_physical == this) return m_partLockEnable > 0;
  return m_physical->IsLockEnable();
}

// Permissions nest: after two calls here and one DisableLock the counter is 1 and locking is still
// allowed. With no physical partition nothing is counted and the answer is 0.
int CPartition::EnableLock() {
  if (!m_physical) return 0;
  return ++m_physical->m_partLockEnable;
}

// Calls must balance those of EnableLock, because the counter has no floor at zero.
int CPartition::DisableLock() {
  if (!m_physical) return 0;
  return --m_physical->m_partLockEnable;
}

// Failure leaves its reason in m_lastError, one code for a link never set and another for a disk
// object that is no longer valid. Success does not clear an earlier error, so the field means
// something only after a null answer.
CDisk* CPartition::GetDisk() {
  if (!m_disk) {
    m_lastError = JRV_E_DISK_NOT_FOUND;
    return nullptr;
  }
  if (!CDisk::Valid(m_disk)) {
    m_lastError = JRV_E_DISK_NOT_VALID;
    return nullptr;
  }
  return m_disk;
}

CComputer* CPartition::GetComputer() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetComputer() : nullptr;
}

JRV_STATUS CPartition::GetID(ObjID_tag* id) {
  CDisk* disk = GetDisk();
  if (!disk) return m_lastError;
  // The disk fills in the identity first and the partition's fields then go on top; the other
  // order could let the disk's values replace them.
  const JRV_STATUS st = disk->GetID(id);
  if (st != JRV_OK) return st;
  id->objType = GetObjType();
  id->partNumber = GetPartRelativeNumber();
  id->originId = GetOriginalID();
  id->partStart = GetStart();
  uint32_t flags = OBJID_START64_VALID;
  if (IsPrimary()) flags |= OBJID_PRIMARY;
  if (IsExtended()) flags |= OBJID_EXTENDED;
  if (IsError()) flags |= OBJID_ERROR_PARTITION;
  id->partFlags = flags;
  if (disk->IsGPT()) {
    id->volumeTypeGuid = m_volumeTypeGuid;
    id->volumeGuid = m_volumeGuid;
  }
  return JRV_OK;
}

// Primaries are walked in the disk's list and logicals in the extended partition's. Null with
// m_lastError at JRV_OK means the end of the list; null with another code means that the list
// could not be reached.
CPartition* CPartition::GetNextPartition() {
  CDisk* disk = GetDisk();
  if (!disk) return nullptr;
  if (IsPrimary()) {
    m_lastError = JRV_OK;
    return disk->GetNextPartition(this);
  }
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) {
    m_lastError = disk->GetLastError();
    return nullptr;
  }
  m_lastError = JRV_OK;
  return ext->GetNextPartition(this);
}

CPartition* CPartition::GetPrevPartition() {
  CDisk* disk = GetDisk();
  if (!disk) return nullptr;
  if (IsPrimary()) {
    m_lastError = JRV_OK;
    return disk->GetPrevPartition(this);
  }
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) {
    m_lastError = disk->GetLastError();
    return nullptr;
  }
  m_lastError = JRV_OK;
  return ext->GetPrevPartition(this);
}

CPartition* CPartition::NextNotFree() {
  CPartition* p = GetNextPartition();
  while (p && p->IsFreeSpace()) p = p->GetNextPartition();
  return p;
}

CPartition* CPartition::PrevNotFree() {
  CPartition* p = GetPrevPartition();
  while (p && p->IsFreeSpace()) p = p->GetPrevPartition();
  return p;
}

uint32_t CPartition::GetDiskNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetDiskNumber() : 0;
}

uint32_t CPartition::GetDiskBIOSNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetDiskBIOSNumber() : 0;
}

uint32_t CPartition::GetPartNumber() {
  CDisk* disk = GetDisk();
  // Without a disk the answer is all ones, not the 0 that the neighbouring number methods give.
  return disk ? disk->GetPartNumber(this) : 0xFFFFFFFFu;
}

uint32_t CPartition::GetVolumeNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetVolumeNumber(this) : 0;
}

// Zero-based place in the partition's own list, free spaces counted: behind one free space and one
// partition the answer is 2. Counting starts afresh inside the extended partition. An object that
// is not in the list gets the list's length.
uint32_t CPartition::GetPartRelativeNumber() {
  CDisk* disk = GetDisk();
  if (!disk) return 0;
  uint32_t count = 0;
  if (IsPrimary()) {
    for (CPartition* p = disk->GetFirstPartition(); p && p != this; p = disk->GetNextPartition(p))
      ++count;
    return count;
  }
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) return 0;
  for (CPartition* p = ext->GetFirstPartition(); p && p != this; p = ext->GetNextPartition(p))
    ++count;
  return count;
}

// Zero means that the partition has no number. MBR primaries are numbered by table slot, GPT
// partitions by their entry and MBR logicals by counting.
uint32_t CPartition::GetLinuxNumber() {
  if (IsFreeSpace()) return 0;
  CDisk* disk = GetDisk();
  if (!disk) {
    m_lastError = JRV_E_INTERNAL;
    return 0;
  }
  if ((IsPrimary() && disk->IsMBR()) || disk->IsGPT()) {
    if (disk->IsMBR()) {
      // Slot 2 gives number 3, whatever the order on the disk. A slot of 4 or more is no place in
      // the table and gives 0.
      const uint8_t slot = GetSlotNumber();
      return slot < 4 && disk->AreMbrSlotsUsed() ? slot + 1u : 0u;
    }
    const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
    if (GetInfoEx(&entry) == JRV_OK) return static_cast<uint32_t>(entry->PartitionNumber);
    // A step's copy keeps no entry of its own: the partition on the disk
    // it stands for has it, and the number stays when the copy moves.
    CPartition* physical = GetPhysicalPartition();
    return physical && physical != this && physical->GetInfoEx(&entry) == JRV_OK
               ? static_cast<uint32_t>(entry->PartitionNumber)
               : 0;
  }
  if (disk->IsMBR() && !IsPrimary()) {
    CExtendedPartition* ext = disk->GetExtended();
    if (!ext) return 0;
    // Logical numbers start at 5, however few primaries exist, and free spaces take none: with a
    // free space, then A, then B, A is 5 and B is 6. The match is by start sector, not by object,
    // so a copy outside the list finds its number while it keeps its start.
    uint32_t number = 4;
    for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p)) {
      if (!p->IsFreeSpace()) ++number;
      if (p->GetStart() == GetStart()) return number;
    }
  }
  return 0;
}

// For a logical partition this is the distance from its own boot record: start 10240 with the
// record at 8192 gives 2048. When the record's place is unknown, one track is assumed.
uint64_t CPartition::GetRelativeSector() {
  if (IsPrimary()) return GetStart();
  if (const uint64_t epr = GetEPRSector()) return GetStart() - epr;
  return m_diskParams.sectorsPerTrack;
}

uint64_t CPartition::GetEPRSector() {
  if (IsPrimary() || IsFreeSpace()) return 0;
  const uint64_t start = GetStart();
  // A sector that was set counts only for the start it was set with; once the partition moves, it
  // is ignored and the table entry is tried instead. A set sector at or behind the start gives 0,
  // since the record must lie in front.
  if (m_eprSector != 0 && m_eprSectorFor == start) return m_eprSector < start ? m_eprSector : 0;
  // The entry as the table holds it names its start relative to its own
  // boot record; it speaks for this partition only while the start is the
  // entry's.
  const uint32_t ss = GetSectorSize();
  const FDISK::PARTITION_INFORMATION_EX& e = m_tableEntry;
  // The sector size is tested first because the last condition divides by it.
  if (ss == 0 || e.PartitionStyle != FDISK::PARTITION_STYLE_MBR ||
      uint64_t{e.PartitionLength} == 0 || uint64_t{e.StartingOffset} / ss != start)
    return 0;
  const uint64_t relative = uint32_t{e.Mbr.HiddenSectors};
  // Start 10240 with 2048 hidden sectors puts the record at 8192. Zero or a distance reaching back
  // to sector 0 or beyond is refused, which also keeps the subtraction from wrapping.
  return relative != 0 && relative < start ? start - relative : 0;
}

// The current start is remembered with the sector, so the start must be set before this call. Zero
// forgets both.
void CPartition::SetEPRSector(uint64_t sector) {
  m_eprSector = sector;
  m_eprSectorFor = sector ? GetStart() : 0;
}

// The hidden form of the type is undone first, so a hidden extended partition counts as well.
bool CPartition::IsExtended() {
  const uint8_t t = GetTypeUnHidden(GetType());
  return t == 0x05 || t == 0x0F;
}

bool CPartition::IsFormatted() {
  if (GetPhysicalFileSystem()) return true;
  return (static_cast<uint64_t>(m_info.stateFlags) & PINFO_FORMATTED) != 0;
}

CFileSystem* CPartition::GetPhysicalFileSystem() const {
  return m_fileSystem ? m_fileSystem->GetPhysicalFileSystem() : nullptr;
}

JRV_STATUS CPartition::SetPhysicalFileSystem(CFileSystem* fs) {
  // Without a file-system object nothing is stored, yet the answer is still JRV_OK.
  if (m_fileSystem) m_fileSystem->SetPhysicalFileSystem(fs);
  return JRV_OK;
}

uint32_t CPartition::GetFSType() { return m_info.FSType; }

bool CPartition::IsFAT() {
  if (!IsFormatted()) return false;
  const uint32_t t = GetFSType();
  return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32;
}

void CPartition::MarkError(int on) {
  if (on)
    m_params.flags |= PART_FLAG_ERROR;
  else
    m_params.flags &= static_cast<uint8_t>(~PART_FLAG_ERROR);
}

uint8_t CPartition::SetType(uint8_t type) {
  m_params.type = type;
  return type;
}

void CPartition::SetSlotNumber(uint8_t slot) {
  // The low five flag bits survive. Only three bits of the slot are kept, so 9 would be stored as
  // 1.
  m_params.flags = static_cast<uint8_t>((m_params.flags & 0x1F) | ((slot & 7) << PART_SLOT_SHIFT));
}

uint32_t CPartition::GetCylinderSize() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetCylinderSize() : 0;
}

uint32_t CPartition::GetSectorSize() {
  CDisk* disk = GetDisk();
  // 512 stands in when there is no disk, so that callers which divide by the size still can.
  return disk ? disk->GetSectorSize() : 512;
}

// A null pointer leaves the GUID as it was and still answers JRV_OK.
JRV_STATUS CPartition::SetVolumeGUID(const _GUID* guid) {
  if (guid) m_volumeGuid = *guid;
  return JRV_OK;
}

JRV_STATUS CPartition::SetVolumeTypeGUID(const _GUID* guid) {
  if (guid) m_volumeTypeGuid = *guid;
  return JRV_OK;
}

void CPartition::SetCoreStorage(uint32_t kind, const char* groupName, const char* groupUuid,
                                const char* volumeName, const char* volumeUuid) {
  // Clearing the whole field and copying at most size - 1 characters keeps the text terminated and
  // leaves no rest of a longer old one. A null source gives an empty field.
  auto copy = [](char* dst, size_t size, const char* src) {
    std::memset(dst, 0, size);
    if (src) std::strncpy(dst, src, size - 1);
  };
  m_coreStorageKind = kind;
  copy(m_csGroupName, sizeof m_csGroupName, groupName);
  copy(m_csGroupUuid, sizeof m_csGroupUuid, groupUuid);
  copy(m_csVolumeName, sizeof m_csVolumeName, volumeName);
  copy(m_csVolumeUuid, sizeof m_csVolumeUuid, volumeUuid);
}

void CPartition::SetMountPath(const char* path) {
  std::memset(m_mountPath, 0, sizeof(m_mountPath));
  if (path) std::strncpy(m_mountPath, path, sizeof(m_mountPath) - 1);
}

// A hand-built model has no volume to read; the facts go where the file-
// system read would have put them, the record of the file-system object
// included, so that the next GetInfo keeps them.
void CPartition::SetFsFacts(const PartFsFacts& facts) {
  auto apply = [&](_PARTITION_INFO& r) {
    r.FSType = facts.fsType;
    uint64_t state = r.stateFlags;
    if (facts.formatted)
      state |= PINFO_FORMATTED;
    else
      state &= ~PINFO_FORMATTED;
    r.stateFlags = state;
    r.fsSize = facts.fsSize;
    r.UsedSize = facts.usedSize;
    r.ClusterSize = facts.clusterSize;
    r.deviceCode = static_cast<uint16_t>(facts.sysDrive);
  };
  apply(m_info);
  if (m_fileSystem) {
    apply(m_fileSystem->Record());
    // Pointing the file system at itself makes IsFormatted true. The link must go to null
    // otherwise, because IsFormatted believes it before it looks at the state flag.
    m_fileSystem->SetPhysicalFileSystem(facts.formatted ? m_fileSystem : nullptr);
  }
}

PartFsFacts CPartition::GetFsFacts() {
  PartFsFacts facts;
  facts.fsType = m_info.FSType;
  // Asked through IsFormatted rather than read from the flag, so a linked physical file system
  // counts even when the flag is clear.
  facts.formatted = IsFormatted();
  facts.fsSize = m_info.fsSize;
  facts.usedSize = m_info.UsedSize;
  facts.clusterSize = m_info.ClusterSize;
  facts.sysDrive = m_info.deviceCode;
  return facts;
}

// This and the geometry methods below pass the question to the disk. Without one they answer 0,
// which can also be a real position; m_lastError then holds the reason.
uint64_t CPartition::GetCylinder(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetCylinder(sector) : 0;
}

uint8_t CPartition::GetSide(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetSide(sector) : 0;
}

uint8_t CPartition::GetSector(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetSector(sector) : 0;
}

// With no disk the answer is false and the three outputs are left untouched.
bool CPartition::GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head,
                        uint8_t* sectorInTrack) {
  CDisk* disk = GetDisk();
  return disk && disk->GetCHS(sector, cylinder, head, sectorInTrack);
}

uint64_t CPartition::GetCylinderStart(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetCylinderStart(sector) : 0;
}

uint64_t CPartition::GetCylinderEnd(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetCylinderEnd(sector) : 0;
}

uint64_t CPartition::GetNextCylinderStart(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetNextCylinderStart(sector) : 0;
}

uint64_t CPartition::GetPrevCylinderEnd(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetPrevCylinderEnd(sector) : 0;
}

uint64_t CPartition::GetLastCylinder() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetLastCylinder() : 0;
}

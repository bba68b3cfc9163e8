// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: construction, identity and the small predicates.
#include "engine/stub1/model/disk/disk.h"

#include <cstring>
#include <vector>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/api/objid.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

// The constructor copies both values into the new disk, so changing them later does not alter the
// copies held by disks that already exist.
int g_EPRToCylinderStart = 1;
uint32_t g_EPROffset = 0;

namespace {

constexpr uint16_t kOsDriveUnknown = 255;

}  // namespace

CDisk::CDisk() {
  m_lastError = JRV_E_NOT_SUPPORTED;
  m_info.osDrive = kOsDriveUnknown;
  m_eprToCylinderStart = g_EPRToCylinderStart ? 1 : 0;
  m_eprOffset = g_EPROffset;
}

// The partitions go first, then the item, and the manager last. The item of a dynamic disk, or of
// one neither physical nor managed, is only forgotten here, not released.
CDisk::~CDisk() {
  DeletePartitionsList();
  if ((IsPhysical() || m_manager) && !IsDynamic() && m_item) m_item->Release();
  m_item = nullptr;
  if (m_manager) m_manager->Release();
  m_manager = nullptr;
}

// The remainder partition is held outside the entry list and needs its own delete. The extended
// partition was appended as a list entry, so its pointer is just cleared; deleting it here would
// free it twice.
void CDisk::DeletePartitionsList() {
  DeleteAllEntries();
  std::memset(m_primarySlots, 0, sizeof(m_primarySlots));
  delete m_over2Tb;
  m_over2Tb = nullptr;
  m_usedSlots = 0;
  m_extended = nullptr;
  m_retained = 0;
}

CPartitionBase* CDisk::PartitionAfter(CPartitionBase* part) {
  return GetNextPartition(static_cast<CPartition*>(part));
}

// The computer fills the id first and the disk's fields are then set over it, so this order
// matters. Without a valid computer the error returned is the one GetComputer has just stored in
// m_lastError.
JRV_STATUS CDisk::GetID(ObjID_tag* id) {
  if (!id) return JRV_E_BAD_PARAMETER;
  CComputer* computer = GetComputer();
  if (!computer) return m_lastError;
  const JRV_STATUS st = computer->GetID(id);
  if (st != JRV_OK) return st;
  id->objType = OBJ_TYPE_DISK;
  id->diskNumber = m_diskNumber;
  id->mbrId = GetWindowsDiskSignature();
  id->originId = GetOriginalID();
  id->partFlags = 0;
  if (IsDynamic() || IsGPT()) {
    if (IsLvm())
      std::memcpy(id->vgMemberUuid, m_lvmUuid, sizeof(id->vgMemberUuid));
    else
      id->diskGuid = m_diskGuid;
  }
  return JRV_OK;
}

void CDisk::SetDiskParams(const dprms_& params) {
  m_params = params;
  DiskGeometry g;
  g.cylinders = params.cylinders;
  g.heads = params.heads;
  g.sectorsPerTrack = params.sectorsPerTrack;
  g.bytesPerSector = params.blockSize;
  g.totalSectors = params.sectors;
  m_physical = g;
  m_working = g;
  m_size = params.sectors;
  m_info.size = m_size;
  m_info.deviceSectors = m_size;
}

void CDisk::SetUsableSectors(uint64_t first, uint64_t last) {
  m_firstUsable = first;
  m_lastUsable = last;
}

// The extended partition is remembered only once the list has taken it, so m_extended does not
// point at an entry that failed to be added.
JRV_STATUS CDisk::AppendPartition(CPartition* part) {
  if (!CPartition::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
  const JRV_STATUS st = AddTail(part);
  if (st == JRV_OK && part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION)
    m_extended = static_cast<CExtendedPartition*>(part);
  return st;
}

// Takes ownership of the partition and deletes the one held before. Without the test for the same
// pointer, setting the current one again would leave m_over2Tb pointing at freed memory.
void CDisk::SetOver2TbRemainderPartition(CPartition* part) {
  if (part == m_over2Tb) return;
  delete m_over2Tb;
  m_over2Tb = part;
}

void CDisk::SetDiskGUID(const _GUID* guid) {
  if (guid) m_diskGuid = *guid;
}

// Copies the full size of m_lvmUuid whatever the bytes are, so the caller's buffer must be at
// least that long; a terminating zero does not end the copy.
void CDisk::SetDiskLvmUUID(const char* uuid) {
  if (uuid) std::memcpy(m_lvmUuid, uuid, sizeof(m_lvmUuid));
}

// 0 stands for an absent MBR and a failed read as well as for a stored signature of 0; callers
// cannot tell these apart.
uint32_t CDisk::GetMbrID() {
  if (IsMBRAbsent()) return 0;
  BreakGuard guard;
  // At least 512 bytes, so that the signature offset lies inside the buffer even when the sector
  // size is reported as 0.
  std::vector<uint8_t> sector(GetSectorSize() < 512 ? 512 : GetSectorSize());
  if (DiskRead(0, 1, sector.data(), nullptr) != JRV_OK) return 0;
  return le::u32(sector.data() + FDISK::kMbrSignatureOffset);
}

uint32_t CDisk::GetWindowsDiskSignature() {
  const uint32_t id = GetMbrID();
  if (id != kRestartSaverTag) return id;
  // While a restart record stands in sector 0 (a move under way), the
  // signature Windows knows the disk by is the former sector 0's, which
  // the record's area keeps.
  BreakGuard guard;
  std::vector<uint8_t> sector(GetSectorSize() < 512 ? 512 : GetSectorSize());
  CJrvRestartSaver saver;
  // If the record's area cannot be found or its header sector cannot be read, the restart tag
  // itself is returned as the signature.
  const CJrvRestartSaver::area* area = saver.Init(this) == 0 ? saver.GetCurrentArea() : nullptr;
  if (!area || DiskRead(area->headerSector, 1, sector.data(), nullptr) != JRV_OK) return id;
  return le::u32(sector.data() + FDISK::kMbrSignatureOffset);
}

// Another object with the same disk number counts as this disk too. The pointer is compared first,
// so a match on identity does not depend on Valid.
int CDisk::IsDiskInList(PtrsList<CDisk>* list) {
  if (!list) return 0;
  for (auto it = list->begin(); it.isValid(); it++) {
    CDisk* d = it.get();
    if (d == this) return 1;
    if (Valid(d) && d->GetDiskNumber() == m_diskNumber) return 1;
  }
  return 0;
}

CComputer* CDisk::GetComputer() {
  if (!CBaseObj::Valid(m_computer) || !m_computer->IsCompObj()) {
    m_lastError = JRV_E_BAD_COMPUTER;
    return nullptr;
  }
  return m_computer;
}

void CDisk::GetDiskParams(dprms_* params, _DISK_INFO* info) const {
  if (params) *params = m_params;
  if (info) std::memcpy(info, &m_info, sizeof m_info);
}

FDISK::IFDiskManager* CDisk::GetFDisk() { return m_manager; }

// The limit counts sectors, not bytes: 2^32 sectors are 2 TiB at 512 bytes each, but 16 TiB at
// 4096.
bool CDisk::IsOver2Tb() const { return static_cast<uint64_t>(m_params.sectors) >= (1ull << 32); }

bool CDisk::IsVHD_Vendor(uint32_t type) const {
  if (!IsVHD() || IsVHD_Physical()) return false;
  return le::u32(m_info.basicInfo) == type;
}

// The pointer leads into this object's own m_info, so it must not be used after the disk is
// destroyed.
const _VIRTUAL_DRIVE_LOCATOR* CDisk::GetVhdLocator() const {
  return IsVHD() ? &m_info.locator : nullptr;
}

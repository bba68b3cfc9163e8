// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/disk.h"

#include <cstring>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/api/objid.h"
#include "engine/stub1/comp.h"
#include "engine/stub1/extended.h"
#include "engine/stub1/part.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kMbrIdOffset = 440;

// A list entry comes back as a null partition when it is missing, invalid or of another kind, so a
// walk built on this ends there. Valid runs before IsPartObj because the latter is a call on the
// object itself.
CPartition* AsPartition(CBaseObj* obj) {
  if (!CBaseObj::Valid(obj) || !obj->IsPartObj()) return nullptr;
  return static_cast<CPartition*>(obj);
}

bool IsExtendedObject(CPartition* part) {
  return part && part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
}

// Engine codes pass; anything else from a transfer is a disk I/O error.
JRV_STATUS TransferStatus(uint32_t raw) {
  // Success is answered before the mapping, since a mapped value of 0 would fail the range test
  // below and turn into a disk I/O error.
  if (raw == 0) return JRV_OK;
  const uint32_t mapped = MapOMVLError(raw);
  if (mapped < 0x10001 || mapped > 0x1FFFF) return JRV_E_DISK_IO;
  return mapped;
}

}  // namespace

CDisk::CDisk() { m_lastError = JRV_E_NOT_SUPPORTED; }

CDisk::~CDisk() { DeletePartitionsList(); }

// The slots and m_extended merely point at objects that the list owns, so they are zeroed once the
// entries are gone, not deleted. The over-2 TB remainder is held apart from the list and needs its
// own delete. Nulling each pointer lets the destructor run this again after an earlier call.
void CDisk::DeletePartitionsList() {
  DeleteAllEntries();
  std::memset(m_primarySlots, 0, sizeof(m_primarySlots));
  delete m_over2Tb;
  m_over2Tb = nullptr;
  m_usedSlots = 0;
  m_extended = nullptr;
  m_retained = 0;
}

JRV_STATUS CDisk::GetID(ObjID_tag* id) {
  if (!id) return JRV_E_BAD_PARAMETER;
  CComputer* computer = GetComputer();
  if (!computer) return m_lastError;
  // The computer fills the record first and the disk's fields then go over it; in the other order
  // the computer's values could overwrite the disk's.
  const JRV_STATUS st = computer->GetID(id);
  if (st != JRV_OK) return st;
  id->objType = OBJ_TYPE_DISK;
  id->diskNumber = m_diskNumber;
  id->mbrId = GetMbrID();
  id->originId = GetOriginalID();
  id->partFlags = 0;
  // The LVM UUID or the disk GUID is written just for a dynamic or GPT disk; any other disk is
  // identified here by its number, MBR signature and original ID.
  if (IsDynamic() || IsGPT()) {
    if (IsLvm())
      std::memcpy(id->vgMemberUuid, m_lvmUuid, sizeof(id->vgMemberUuid));
    else
      id->diskGuid = m_diskGuid;
  }
  return JRV_OK;
}

// Both geometries start out equal; SetGeometry later changes the working one alone. The size is
// the sector total as given, not the product of cylinders, heads and sectors per track.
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
}

void CDisk::SetUsableSectors(uint64_t first, uint64_t last) {
  m_firstUsable = first;
  m_lastUsable = last;
}

JRV_STATUS CDisk::AppendPartition(CPartition* part) {
  if (!CPartition::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
  const JRV_STATUS st = AddTail(part);
  // The extended partition is recorded after the list has taken it, so a failed append leaves
  // m_extended as it was.
  if (st == JRV_OK && IsExtendedObject(part)) m_extended = static_cast<CExtendedPartition*>(part);
  return st;
}

void CDisk::SetOver2TbRemainderPartition(CPartition* part) {
  // Without this test, setting the object already held would delete it and then keep the dangling
  // pointer.
  if (part == m_over2Tb) return;
  delete m_over2Tb;
  m_over2Tb = part;
}

void CDisk::SetDiskGUID(const _GUID* guid) {
  if (guid) m_diskGuid = *guid;
}

void CDisk::SetDiskLvmUUID(const char* uuid) {
  // The caller's buffer must hold all 40 bytes: the copy does not stop at a terminating zero, and
  // none is added.
  if (uuid) std::memcpy(m_lvmUuid, uuid, sizeof(m_lvmUuid));
}

// Each call reads sector 0 again, as nothing is cached. A result of 0 can also be a signature that
// really is zero.
uint32_t CDisk::GetMbrID() {
  if (IsMBRAbsent()) return 0;
  BreakGuard guard;
  std::vector<uint8_t> sector(GetSectorSize());
  if (DiskRead(0, 1, sector.data(), nullptr) != JRV_OK) return 0;
  return le::u32(sector.data() + kMbrIdOffset);
}

int CDisk::IsDiskInList(PtrsList<CDisk>* list) {
  if (!list) return 0;
  for (auto it = list->begin(); it.isValid(); it++) {
    CDisk* d = it.get();
    if (d == this) return 1;
    // Another object for the same physical disk, such as a step copy, matches by number; validity
    // is tested before the number is read.
    if (Valid(d) && d->GetDiskNumber() == m_diskNumber) return 1;
  }
  return 0;
}

JRV_STATUS CDisk::GetInfo(_DISK_INFO*) { return JRV_E_NOT_SUPPORTED; }

CComputer* CDisk::GetComputer() {
  if (!CBaseObj::Valid(m_computer) || !m_computer->IsCompObj()) {
    m_lastError = JRV_E_BAD_COMPUTER;
    return nullptr;
  }
  return m_computer;
}

void CDisk::GetDiskParams(dprms_* params) const {
  if (params) *params = m_params;
}

// The limit is counted in sectors, not bytes: 2^32 sectors are 2 TiB at 512 bytes each but 16 TiB
// at 4096. Exactly 2^32 already counts as over.
bool CDisk::IsOver2Tb() const { return static_cast<uint64_t>(m_params.sectors) >= (1ull << 32); }

bool CDisk::IsEmpty() { return GetFirstNotFreePartition() == nullptr; }

uint32_t CDisk::GetSectorSize() const {
  const uint32_t size = m_params.blockSize;
  return size ? size : 512;
}

// Rounds the size down to whole cylinders. With 255 heads and 63 sectors a cylinder is 16065
// sectors, so 1000000 sectors give 62 cylinders, or 996030. Without a geometry the full size is
// returned, which also avoids dividing by zero.
uint64_t CDisk::GetCHSSize(bool physical) const {
  const DiskGeometry& g = physical ? m_physical : m_working;
  const uint64_t cylinder = static_cast<uint64_t>(g.heads) * g.sectorsPerTrack;
  if (cylinder == 0) return m_size;
  return m_size / cylinder * cylinder;
}

// The sector is 1-based, hence the final subtraction: cylinder 1, head 0, sector 1 at 255 by 63
// gives 16065. This uses the working geometry while GetCHS uses the physical one, so the two are
// inverses just as long as both geometries agree.
uint64_t CDisk::GetAbsoluteSector(uint64_t cylinder, uint32_t head, uint32_t sector) const {
  return cylinder * GetCylinderSize() + static_cast<uint64_t>(head) * GetTrackSize() + sector - 1;
}

void CDisk::SetGeometry(uint32_t heads, uint32_t sectorsPerTrack) {
  m_working.heads = heads;
  m_working.sectorsPerTrack = sectorsPerTrack;
  // With either value zero the division is skipped and the previous cylinder count stays.
  if (heads && sectorsPerTrack)
    m_working.cylinders = static_cast<uint64_t>(m_params.sectors) / heads / sectorsPerTrack;
}

uint64_t CDisk::GetCylinder(uint64_t sector) const {
  const uint64_t c = GetCylinderSize();
  return c ? sector / c : 0;
}

uint8_t CDisk::GetSide(uint64_t sector) const {
  const uint64_t hs = static_cast<uint64_t>(m_physical.heads) * m_physical.sectorsPerTrack;
  if (hs == 0) return 0;
  return static_cast<uint8_t>((sector % hs) / m_physical.sectorsPerTrack);
}

uint8_t CDisk::GetSector(uint64_t sector) const {
  const uint32_t s = m_physical.sectorsPerTrack;
  if (s == 0) return 0;
  return static_cast<uint8_t>(sector % s + 1);
}

// At 255 heads and 63 sectors, sector 16128 is cylinder 1 with 63 left over, which makes head 1,
// sector 1. The results are narrowed to the output types, so a cylinder above 65535 wraps.
bool CDisk::GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head, uint8_t* sectorInTrack) const {
  const uint64_t hs = static_cast<uint64_t>(m_physical.heads) * m_physical.sectorsPerTrack;
  if (hs == 0 || !cylinder || !head || !sectorInTrack) return false;
  *cylinder = static_cast<uint16_t>(sector / hs);
  *head = static_cast<uint8_t>((sector % hs) / m_physical.sectorsPerTrack);
  *sectorInTrack = static_cast<uint8_t>(sector % m_physical.sectorsPerTrack + 1);
  return true;
}

JRV_STATUS CDisk::DirectRead(uint64_t first, uint32_t count, void* buffer) {
  if (IsVHD()) return JRV_E_DISK_IO;  // its sectors live behind a back end it does not have
  return TransferStatus(AbsRw(0, &m_params, first, count, buffer));
}

// This does not consult the write switch that DiskWrite tests, so a caller coming straight here
// writes even while that switch is off.
JRV_STATUS CDisk::DirectWrite(uint64_t first, uint32_t count, const void* buffer) {
  if (IsVHD()) return JRV_E_DISK_IO;
  if (IsReadOnly()) return JRV_E_PROTECTED;
  return TransferStatus(AbsRw(ABSRW_WRITE, &m_params, first, count, const_cast<void*>(buffer)));
}

// The rate is the average over the running totals in the record, not that of this transfer. The
// requested bytes are added whatever the status.
JRV_STATUS CDisk::DiskRead(uint64_t first, uint32_t count, void* buffer,
                           _PROGRESS_RW_STATISTIC* stat) {
  if (!stat) return DirectRead(first, count, buffer);
  const int64_t start = GetTime();
  const JRV_STATUS st = DirectRead(first, count, buffer);
  uint64_t time = stat->readTime + static_cast<uint64_t>(GetTime() - start);
  // A transfer too quick for the clock may leave the total at 0, which the division below cannot
  // take.
  if (time == 0) time = 1;
  stat->readTime = time;
  stat->bytesRead = stat->bytesRead + static_cast<uint64_t>(count) * GetSectorSize();
  stat->readRate = stat->bytesRead / time;
  return st;
}

JRV_STATUS CDisk::DiskWrite(uint64_t first, uint32_t count, const void* buffer,
                            _PROGRESS_RW_STATISTIC* stat) {
  // A step's simulation must never reach the real disk.
  if (!IsWriteEnable()) return JRV_OK;
  if (!stat) return DirectWrite(first, count, buffer);
  const int64_t start = GetTime();
  const JRV_STATUS st = DirectWrite(first, count, buffer);
  uint64_t time = stat->writeTime + static_cast<uint64_t>(GetTime() - start);
  if (time == 0) time = 1;
  stat->writeTime = time;
  stat->bytesWritten = stat->bytesWritten + static_cast<uint64_t>(count) * GetSectorSize();
  stat->writeRate = stat->bytesWritten / time;
  return st;
}

CPartition* CDisk::GetFirstPartition() { return AsPartition(GetHead()); }

CPartition* CDisk::GetLastPartition() { return AsPartition(GetTail()); }

CPartitionBase* CDisk::PartitionAfter(CPartitionBase* part) {
  return GetNextPartition(static_cast<CPartition*>(part));
}

CPartition* CDisk::GetNextPartition(CPartition* part) {
  if (!part) return GetFirstPartition();
  // A logical partition is not in this disk's own list, so the step from it has to be asked of the
  // extended partition.
  if (part->IsPrimary()) return AsPartition(GetNextObj(part));
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetNextPartition(part) : nullptr;
}

CPartition* CDisk::GetPrevPartition(CPartition* part) {
  if (!part) return GetLastPartition();
  if (part->IsPrimary()) return AsPartition(GetPrevObj(part));
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetPrevPartition(part) : nullptr;
}

CPartition* CDisk::GetFirstNotFreePartition() {
  CPartition* p = GetFirstPartition();
  while (p && p->IsFreeSpace()) p = NextTop(p);
  return p;
}

CPartition* CDisk::GetNextNotFreePartition(CPartition* part) {
  if (!part) return GetFirstNotFreePartition();
  CPartition* p = part->GetNextPartition();
  while (p && p->IsFreeSpace()) p = p->GetNextPartition();
  return p;
}

// Unlike GetNextPartition this does not look at the partition's kind, so the argument must be an
// element of the top-level list, or null to start.
CPartition* CDisk::NextTop(CPartition* after) {
  return after ? AsPartition(GetNextObj(after)) : GetFirstPartition();
}

CPartition* CDisk::NextNotFreeTopEx(CPartition* after) {
  for (CPartition* p = NextTop(after); p; p = NextTop(p)) {
    if (p->IsFreeSpace()) continue;
    if (IsExtendedObject(p)) {
      // The extended partition is replaced by its first allocated member; if it has none, the walk
      // goes on behind it.
      if (CPartition* member = static_cast<CExtendedPartition*>(p)->GetFirstNotFreePartition())
        return member;
      continue;
    }
    return p;
  }
  return nullptr;
}

CPartition* CDisk::GetFirstNotFreePartitionEx() { return NextNotFreeTopEx(nullptr); }

// For a list of P1, a free block, an extended partition with L1 and L2, then P2, the walk gives
// P1, L1, L2, P2. Passing the extended partition itself enters its members.
CPartition* CDisk::GetNextNotFreePartitionEx(CPartition* part) {
  if (!part) return GetFirstNotFreePartitionEx();
  if (IsExtendedObject(part)) {
    auto* ext = static_cast<CExtendedPartition*>(part);
    if (CPartition* member = ext->GetFirstNotFreePartition()) return member;
    return NextNotFreeTopEx(ext);
  }
  if (part->IsPrimary()) return NextNotFreeTopEx(part);
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return nullptr;
  if (CPartition* member = ext->GetNextNotFreePartition(part)) return member;
  // When the members run out, the walk resumes at the top level behind the extended partition;
  // otherwise P2 in the example would be missed.
  return NextNotFreeTopEx(ext);
}

// Free space is the sole filter, so an extended partition is not left out for its type.
uint32_t CDisk::GetPrimaryNumber() {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p))
    if (!p->IsFreeSpace()) ++n;
  return n;
}

uint32_t CDisk::GetLogicalNumber() {
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetPartitionsNumber() : 0;
}

// Free blocks take numbers too: P1, a free block, an extended partition with L1 and L2, then P2
// are 0, 1, 2, 3, 4 and 5. GetPartNumber is the reverse and must count in the same order.
CPartition* CDisk::GetPartByNumber(uint32_t number) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    if (n++ == number) return p;
    if (IsExtendedObject(p)) {
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
        if (n++ == number) return m;
    }
  }
  return nullptr;
}

CPartition* CDisk::GetPrimaryPartByNumber(uint32_t number) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p), ++n)
    if (n == number) return p;
  // After the walk n is the number of top-level elements, so the remainder answers to the number
  // just past the last one: 3 when the list holds 0 to 2. It may be null.
  return number == n ? m_over2Tb : nullptr;
}

CPartition* CDisk::GetLogicalPartByNumber(uint32_t number) {
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetPartByNumber(number) : nullptr;
}

uint32_t CDisk::GetPartNumber(CPartition* part) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    if (p == part) return n;
    // The count moves on before the members are walked, so the first member gets the extended
    // partition's number plus one.
    ++n;
    if (IsExtendedObject(p)) {
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m), ++n)
        if (m == part) return n;
    }
  }
  // Not found cannot be 0 here, because that is the first partition's number.
  return 0xFFFFFFFFu;
}

// Counting from 1 leaves 0 free to mean not found, which is also the answer for a free block or
// the disk's extended partition, since the walk does not yield them.
uint32_t CDisk::GetVolumeNumber(CPartition* part) {
  uint32_t n = 1;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p), ++n)
    if (p == part) return n;
  return 0;
}

CPartition* CDisk::GetPartByStart(uint64_t start) {
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->GetStart() == start) return p;
  // The walk yields members in place of the extended partition, so its own start is compared
  // separately, and last: a volume with the same start wins.
  CExtendedPartition* ext = ValidExtended();
  if (ext && ext->GetStart() == start) return ext;
  return nullptr;
}

CExtendedPartition* CDisk::GetExtended() {
  CExtendedPartition* ext = ValidExtended();
  if (!ext) m_lastError = JRV_E_INCOMPATIBLE_DATA;
  return ext;
}

// Leaves m_lastError alone, so internal look-ups on a disk without an extended partition record no
// error; GetExtended is the form that does.
CExtendedPartition* CDisk::ValidExtended() const {
  return CPartition::Valid(m_extended) ? m_extended : nullptr;
}

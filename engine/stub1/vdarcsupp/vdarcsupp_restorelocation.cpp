// SPDX-License-Identifier: GPL-2.0-or-later
// Where an archived partition lay when it was backed up, found again on a
// computer model: the disk by its identity, the partition (or free space)
// at its archived start (vdarcsupp_restoretargets.h).
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_part.h"
#include "engine/api/objid.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"

namespace VD_ArcSupp {

namespace restorelocation {

// A disk that holds nothing a restore could overwrite: empty, or a GPT
// disk with only the reserved Microsoft partition its table keeps.
bool HoldsNothing(CDisk* disk) {
  if (disk->IsEmpty()) return true;
  if (!disk->IsGPT() || disk->GetPartitionsNumber() != 1) return false;
  CPartition* first = disk->GetFirstNotFreePartition();
  return first && first->IsMsr();
}

// The disk that merely has the archived disk's number. It may stand in
// only when nothing on it can be lost, and never when it is one of the
// disks to leave out (the archive's own containers).
CDisk* StandIn(CComputer* computer, PtrsList<CDisk>* skip, const ObjID_tag& id) {
  if (!CBaseObj::IsDiskObj(id.objType) && !CBaseObj::IsPartObj(id.objType)) return nullptr;
  CDisk* disk = computer->GetDiskByNumber(id.diskNumber);
  if (!CBaseObj::Valid(disk) || disk->IsDiskInList(skip)) return nullptr;
  return HoldsNothing(disk) ? disk : nullptr;
}

// Where and how large the archived partition was; a dynamic volume is
// measured by its volume, which may span more than this piece.
struct ArchivedPlace {
  ObjID_tag id{};
  uint64_t start = 0;
  uint64_t size = 0;
  bool dynamic = false;
};

bool PlaceOf(VD_Arc::_VDArcPart* part, ArchivedPlace* place) {
  std::unique_ptr<_PARTITION_INFO> info(new (std::nothrow) _PARTITION_INFO());
  if (!info) return false;
  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(info.get(), part, VD_Arc::VDHandleKind::Source, nullptr);
  std::memcpy(&place->id, &info->partId, sizeof place->id);
  place->start = info->NewStart;
  place->dynamic = (uint64_t{info->stateFlags} & PINFO_DYNAMIC) != 0;
  place->size = place->dynamic ? uint64_t{info->volumeSize} : uint64_t{info->Size};
  return true;
}

// The object holding the archived start, else the one at the next
// cylinder start. A start so near the end of the sector range that the
// next cylinder would wrap round has no such neighbour.
CPartition* ObjectAt(CDisk* disk, uint64_t start) {
  if (CPartition* found = disk->GetPartByAddress(start)) return found;
  const uint64_t next = disk->GetNextCylinderStart(start);
  return next > start ? disk->GetPartByAddress(next) : nullptr;
}

// Free space takes the partition back when it has room for all of it
// from where the partition will start: its own size may count sectors
// before that start.
bool FreeSpaceHolds(CPartition* free, const ArchivedPlace& place) {
  const uint64_t from = free->GetStart() > place.start ? free->GetStart() : place.start;
  const uint64_t end = free->GetEnd();
  return end >= from && end - from + 1 >= place.size;
}

bool StandsAsArchived(CPartition* part, const ArchivedPlace& place) {
  if (part->GetStart() != place.start) return false;
  const uint64_t size = place.dynamic ? part->GetVolumeSize() : part->GetSize();
  return size == place.size;
}

}  // namespace restorelocation

using namespace restorelocation;

JRV_STATUS VD_ArcSupp_GetVDArcPartDefDisk(CComputer* computer, PtrsList<CDisk>* skip,
                                          const ObjID_tag* id, CDisk** out, bool strict) {
  if (!computer || !id || !out) return JRV_E_BAD_PARAMETER;
  ObjID_tag key;
  std::memcpy(&key, id, sizeof key);
  int unique = 1;
  // By identity only: another disk that merely took the archived disk's
  // number is not the disk the archive was made from. A planned step may
  // go on with the first of two disks that share an identity.
  DiskIdQuery query;
  query.useNumber = true;
  query.acceptDuplicate = !CBaseObj::IsWriteEnable();
  if (CDisk* disk = computer->GetDiskByID(&key, query, nullptr, &unique, skip, nullptr)) {
    *out = disk;
    return JRV_OK;
  }
  if (!unique) return JRV_E_DISK_COLLISION;
  if (strict) return JRV_E_ARCHIVED_DISK_MISSING;
  CDisk* standIn = StandIn(computer, skip, key);
  if (!standIn) return JRV_E_ARCHIVED_DISK_MISSING;
  *out = standIn;
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_GetVDArcPartDefPart(CComputer* computer, PtrsList<CDisk>* skip,
                                          VD_Arc::_VDArcPart* part, CPartition** out,
                                          unsigned long long* start, bool strict) {
  if (!computer || !part || !out) return JRV_E_BAD_PARAMETER;
  ArchivedPlace place;
  if (!PlaceOf(part, &place)) return JRV_E_NO_MEMORY;
  CDisk* disk = nullptr;
  if (JRV_STATUS rc = VD_ArcSupp_GetVDArcPartDefDisk(computer, skip, &place.id, &disk, strict))
    return rc;
  CPartition* found = ObjectAt(disk, place.start);
  if (!found) return JRV_E_PARTITIONS_DIFFER;
  *out = found;
  if (start) *start = place.start;
  if (found->IsFreeSpace()) return FreeSpaceHolds(found, place) ? JRV_OK : JRV_E_PARTITIONS_DIFFER;
  if (found->IsExtended()) return JRV_E_PARTITIONS_DIFFER;
  return StandsAsArchived(found, place) ? JRV_OK : JRV_E_PARTITIONS_DIFFER;
}

}  // namespace VD_ArcSupp

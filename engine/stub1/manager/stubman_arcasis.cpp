// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: where a restore as is goes (the disk the archive was made
// from, the object standing where its partition stood) and whether a
// restore would overwrite the partition holding the archive file. These
// only read the model: the restore planning and the compound restore
// decide what a mismatch means.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/objid.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"
#include "polder/imgref.h"

namespace {

// The source identifier of a partition record and of a disk record lie
// at the same place, so one read serves every archive kind.
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.partId) == 56);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.disk.id) == 56);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.Size) == 429);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.volumeSize) == 461);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.NewStart) == 493);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.stateFlags) == 1170);

void Clear(bool* matched) {
  if (matched) *matched = false;
}

// The hidden backup partition keeps archives of its own disk and is
// never a restore target, unless the user treats it as any other volume.
bool BackupKistIsUsual() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_BK_AS_USUAL_VOLUME);
}

// A virtual container's record is brought up to date from its index
// file; every other archive answers from its own header.
JRV_STATUS ReadArchiveInfo(CArchive* archive, _GET_ARCHIVE_INFO* record) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  return archive->IsArcHdrTypeVHD() ? archive->GetInfoFromIndexFile(record)
                                    : archive->GetInfo2(record);
}

// Where and how large the archived partition was; a dynamic volume is
// measured by its volume, which may span more than this piece.
struct ArchivedPlace {
  uint64_t start = 0;
  uint64_t size = 0;
};

ArchivedPlace PlaceOf(const _GET_ARCHIVE_INFO& record) {
  const _PARTITION_INFO& part = record.source.part;
  const bool dynamicVolume = (uint64_t{part.stateFlags} & PINFO_DYNAMIC) != 0;
  return {part.NewStart, dynamicVolume ? uint64_t{part.volumeSize} : uint64_t{part.Size}};
}

// The object holding the archived start, else the one at the next
// cylinder start (an archived start in the gap before a partition). A
// start so near the end of the sector range that the next cylinder would
// wrap round to the disk's beginning has no such neighbour.
CPartition* ObjectAt(CDisk* disk, uint64_t start) {
  if (CPartition* found = disk->GetPartByAddress(start)) return found;
  const uint64_t next = disk->GetNextCylinderStart(start);
  return next > start ? disk->GetPartByAddress(next) : nullptr;
}

bool StandsAsArchived(CPartition* part, const ArchivedPlace& place) {
  if (part->IsExtended() || part->GetStart() != place.start) return false;
  const uint64_t size = part->IsDynamic() ? part->GetVolumeSize() : part->GetSize();
  return size == place.size;
}

}  // namespace

JRV_STATUS CStubMan::ArcAsIsGetDisk(CArchive* archive, CDisk** out, bool* matched,
                                    PtrsList<CDisk>* blankDisks) {
  if (!archive || !out) return JRV_E_BAD_PARAMETER;
  auto record = std::make_unique<_GET_ARCHIVE_INFO>();
  if (const JRV_STATUS rc = ReadArchiveInfo(archive, record.get()); rc != JRV_OK) return rc;
  CComputer* computer = GetComputer();
  // Without a model no disk can be named: never an answer of 0 without one.
  if (!computer) return GetLastError() != JRV_OK ? GetLastError() : JRV_E_BAD_COMPUTER;

  ObjID_tag id;
  std::memcpy(&id, &record->source.part.partId, sizeof id);
  int identified = 0;
  // By identity only: another disk that merely took the archived disk's
  // number is not the disk the archive was made from.
  if (CDisk* disk = computer->GetDiskByID(&id, DiskIdQuery{.useNumber = true}, &identified, nullptr,
                                          nullptr, nullptr)) {
    *out = disk;
    return JRV_OK;
  }
  Clear(matched);
  if (!identified) return JRV_E_DISK_COLLISION;
  if (!blankDisks || blankDisks->isEmpty()) return JRV_E_ARCHIVED_DISK_MISSING;
  // A blank disk in the archived disk's slot may take its place; the flag
  // stays cleared so that the caller still treats it as another disk.
  CDisk* byNumber = computer->GetDiskByID(&id, DiskIdQuery{}, nullptr, nullptr, nullptr, nullptr);
  if (!byNumber) return JRV_E_ARCHIVED_DISK_MISSING;
  *out = byNumber;
  return byNumber->IsDiskInList(blankDisks) ? JRV_OK : JRV_E_ARCHIVED_DISK_MISSING;
}

JRV_STATUS CStubMan::ArcAsIsGetPart(CArchive* archive, CDisk* disk, CPartition** out, bool* matched,
                                    const _GET_ARCHIVE_INFO* info) {
  if (!archive || !disk || !out) return JRV_E_BAD_PARAMETER;
  if (!archive->IsArcPart(1)) {
    Clear(matched);
    return JRV_E_BAD_PARAMETER;
  }
  ArchivedPlace place;
  if (info) {
    place = PlaceOf(*info);
  } else {
    auto record = std::make_unique<_GET_ARCHIVE_INFO>();
    if (const JRV_STATUS rc = archive->GetInfo2(record.get()); rc != JRV_OK) return rc;
    place = PlaceOf(*record);
  }

  CPartition* found = ObjectAt(disk, place.start);
  if (!found) {
    Clear(matched);
    return JRV_E_PARTITIONS_DIFFER;
  }
  *out = found;
  // Free space where the partition stood takes it back as it was.
  if (found->IsFreeSpace() || StandsAsArchived(found, place)) return JRV_OK;
  Clear(matched);
  return JRV_OK;
}

namespace {

// The partition that holds the archive file: the object its reference
// names, else the volume its file name lies on (unless the file is read
// through the file-system library, whose volume the reference names).
CPartition* HolderOf(CStubMan* man, CArchive* archive) {
  if (const polder::imgref_* ref = archive->GetArchiveRef()) {
    ObjID_tag id;
    static_assert(sizeof id == sizeof ref->location);
    std::memcpy(&id, ref->location, sizeof id);
    if (CPartition* part = CPartition::FromObject(man->GetObjByID(&id, 0, nullptr))) return part;
  }
  const char* name = archive->GetArchiveName();
  if (!name || !name[0] || archive->UseOmvlFile()) return nullptr;
  // The lookup takes a writable path; with rewrite off it does not write.
  std::string path(name);
  return man->GetPartByPath(path.data(), 0);
}

}  // namespace

JRV_STATUS CStubMan::ArcCheckRestoreToItself(CBaseObj* target, CArchive* archive,
                                             CPartition** holder) {
  // An archive on the network or in a pipe lies on no volume of ours.
  if (!target || !archive || archive->UseNetStoredFile()) return JRV_OK;
  CPartition* holding = HolderOf(this, archive);
  if (!holding) return JRV_OK;
  if (holder) *holder = holding;

  const bool kistIsUsual = BackupKistIsUsual();
  if (target->IsDiskObj()) {
    auto* disk = static_cast<CDisk*>(target);
    if (archive->IsArcDisk(1) && (kistIsUsual || !holding->IsBackupKist()) &&
        disk->GetDiskNumber() == holding->GetDiskNumber())
      return JRV_E_RESTORE_TO_ITSELF;
    return JRV_OK;
  }
  if (!target->IsPartObj() || !(archive->IsArcPart(1) || archive->IsArcExtended(1))) return JRV_OK;
  CPartition* part = CPartition::FromObject(target);
  if (!part) return JRV_OK;
  if (part->GetDiskNumber() == holding->GetDiskNumber() &&
      part->GetPartNumber() == holding->GetPartNumber())
    return part->IsFreeSpace() ? JRV_OK : JRV_E_RESTORE_TO_ITSELF;
  if (!kistIsUsual && (part->IsBackupKist() || part->IsBackupKistBoot(BackupKistBootQuery{
                                                   .checkNeighbours = true, .askComputer = true})))
    return JRV_E_RESTORE_OVER_BACKUP_KIST;
  return JRV_OK;
}

bool IsRestoreOverBDEVolumePossible(CPartition* /*target*/, CArchive* /*archive*/) { return false; }

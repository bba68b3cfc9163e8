// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the small operations the archive actions share: filing an
// archive tree's partition members by their source disks, refusing a
// backup whose archive file would lie on what it backs up, dropping an
// archive and its members from the list of open archives, the flag of a
// backup across several discs, and the largest file a partition's file
// system holds.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/fscodes.h"
#include "engine/archtable/archtable.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/backuptoitselflink.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

int CStubMan::m_ArcBackupQbfComplex = 0;

namespace {

constexpr uint64_t kNoFileSizeLimit = ~uint64_t{0};
constexpr uint64_t kFat32FileSizeLimit = 0xFFFFFE00;  // 4 GiB - 512
constexpr uint64_t kFat16FileSizeLimit = 0x7FFFFE00;  // 2 GiB - 512

// The live object a handle names, else the one an identifier names in the
// manager's model (null for none).
CBaseObj* ObjectOrId(CStubMan* man, uint64_t handle, const ObjID_tag& packedId) {
  CBaseObj* obj = ObjectFromHandle(handle);
  if (CBaseObj::Valid(obj)) return obj;
  ObjID_tag id;
  std::memcpy(&id, &packedId, sizeof id);
  return man->GetObjByID(&id, 0, nullptr);
}

// The archive file's path after the block's fixed part, bounded by the
// block's own length.
std::string ArchivePathOf(const _BACKUP_INFO* info) {
  const uint32_t length = info->length;
  if (length <= sizeof(_BACKUP_INFO)) return {};
  const char* path = reinterpret_cast<const char*>(info) + sizeof(_BACKUP_INFO);
  return std::string(path, strnlen(path, length - sizeof(_BACKUP_INFO)));
}

}  // namespace

// A member that is neither a partition nor an extended partition is walked
// for its own members; an extended partition is filed and walked for its
// logical partitions.
JRV_STATUS CStubMan::ArcCollectPartitions(CArchive* archive, CArcList** slots, CArcList* visited) {
  if (!CArchive::Valid(archive)) return JRV_E_INVALID_ARCHIVE;
  if (!slots) return JRV_E_BAD_PARAMETER;
  if (visited) {
    if (const JRV_STATUS rc = visited->AddArcHandle(archive); rc != JRV_OK) return rc;
  }
  uint64_t* members = nullptr;
  uint32_t count = 0;
  JRV_STATUS rc = ArcGetChildren(archive, &members, &count, 1);
  const std::unique_ptr<uint64_t[]> owned(members);
  if (rc != JRV_OK) return rc;
  auto info = std::unique_ptr<_GET_ARCHIVE_INFO>(new (std::nothrow) _GET_ARCHIVE_INFO{});
  if (!info) return JRV_E_NO_MEMORY;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    CArchive* member = CArchive::FromHandle(owned[i]);
    if (!member) {
      rc = JRV_E_INVALID_ARCHIVE;
      break;
    }
    if (visited && visited->Present(member)) continue;
    // A member whose record cannot be read cannot be filed or walked.
    if ((rc = member->GetInfo2(info.get())) != JRV_OK) break;
    const uint32_t kind = info->kind;
    if (kind != ARCKIND_PARTITION && kind != ARCKIND_EXTENDED) {
      rc = ArcCollectPartitions(member, slots, visited);
      continue;
    }
    // The lists cover the disks the engine opens; a record naming another
    // disk is not filed anywhere.
    const uint32_t disk = info->source.part.diskNumber;
    if (disk >= kArcDiskSlots) {
      rc = JRV_E_BAD_PARAMETER;
      break;
    }
    if (!slots[disk] && !(slots[disk] = new (std::nothrow) CArcList(this))) {
      rc = JRV_E_NO_MEMORY;
      break;
    }
    rc = slots[disk]->AddArcHandle(member);
    if (rc == JRV_OK && kind == ARCKIND_EXTENDED) rc = ArcCollectPartitions(member, slots, visited);
  }
  return rc;
}

JRV_STATUS CStubMan::ArcCheckBackupToItself(_BACKUP_INFO* info, int /*mode*/) {
  if (!info) return JRV_E_BAD_PARAMETER;
  CBaseObj* source = ObjectOrId(this, info->sourceHandle, info->sourceId);
  if (!source) {
    const JRV_STATUS reason = GetLastError();
    return reason != JRV_OK ? reason : JRV_E_BAD_OBJECT_TYPE;
  }
  CPartition* holder = nullptr;
  if (uint64_t{info->targetPartHandle} != 0) {
    holder = CPartition::FromObject(ObjectFromHandle(info->targetPartHandle));
  } else {
    ObjID_tag id;
    std::memcpy(&id, &info->targetPartId, sizeof id);
    holder = CPartition::FromObject(GetObjByID(&id, 0, nullptr));
    if (!holder) {
      std::string path = ArchivePathOf(info);
      if (!path.empty()) holder = GetPartByPath(path.data(), 0);
    }
  }
  if (!holder) return JRV_OK;

  const uint32_t flags = info->flags;
  if (source->IsDiskObj()) {
    // A backup of the boot records or the layout only writes no data of
    // the disk's partitions; the hidden backup partition keeps archives of
    // its own disk unless it is to be treated as any other volume.
    const bool recordsOnly = flags & (BACKUP_MBR | BACKUP_FIRST_TRACK | BACKUP_LAYOUT);
    const t_Layout* layout = EngineSettings::GetLayout();
    const bool kistIsUsual = layout && layout->flag(LF_BK_AS_USUAL_VOLUME);
    if (!recordsOnly && (kistIsUsual || !holder->IsBackupKist()) &&
        static_cast<CDisk*>(source)->GetDiskNumber() == holder->GetDiskNumber())
      return JRV_E_BACKUP_TO_ITSELF;
  }
  if (source->IsPartObj()) {
    auto* part = static_cast<CPartition*>(source);
    if (part->GetDiskNumber() == holder->GetDiskNumber() &&
        part->GetPartNumber() == holder->GetPartNumber())
      return JRV_E_BACKUP_TO_ITSELF;
  }
  return JRV_OK;
}

JRV_STATUS CStubMan::ArcDeleteFromList(ArchiveDirectory::ARC_GUID guid, const char* name) {
  using namespace ArchiveDirectory;
  if (!m_pArcList) return JRV_OK;
  // A zero GUID names no archive: every row without a parent would read
  // as its member, and every archive without a header as the archive.
  const bool named = guid.low != 0 || guid.high != 0;
  // The members' GUIDs are taken out first: dropping an archive may touch
  // the table and its selection.
  std::vector<ARC_GUID> members;
  IArchiveTable* table = named ? getArchiveTable() : nullptr;
  if (table) {
    IsArcGUID ofParent(guid, ParentID);
    if (table->select_(PredicateList(ofParent)) == ADB_OK) {
      for (CTableRow* row : table->selection()) {
        ARC_GUID member{0, 0};
        if (row && row->fieldAsGUID(ArchiveID, member)) members.push_back(member);
      }
    }
  }
  for (const ARC_GUID& member : members)
    if (CArchive* open = m_pArcList->GetArcHandleByGUID(member.low, member.high))
      m_pArcList->DelArcFromList(open);
  CArchive* self = named ? m_pArcList->GetArcHandleByGUID(guid.low, guid.high) : nullptr;
  if (!self && name) self = m_pArcList->GetArcHandleByFilename(name);
  if (self) m_pArcList->DelArcFromList(self);
  return JRV_OK;
}

void CStubMan::SetArcBackupQbfComplex(int on) {
  m_ArcBackupQbfComplex = on;
  if (!on) OBR_ResetCurrentDiskNumber();
}

uint64_t CStubMan::GetMaxFileSizeBytes(CPartition* part, const char* /*path*/) {
  // An unformatted partition's type reads as FAT16's code; it has no file
  // system to limit anything.
  if (!CPartition::FromObject(part) || !part->IsFormatted()) return kNoFileSizeLimit;
  switch (part->GetFSType()) {
    case FS_FAT32:
      return kFat32FileSizeLimit;
    case FS_FAT16:
    case FS_FAT12:
      return kFat16FileSizeLimit;
    default:
      return kNoFileSizeLimit;
  }
}

extern "C" uint64_t stub1GetMaxFileSizeBytes(uint64_t partition, const char* path) {
  CStubMan* man = stubGetMan(0);
  if (!man || !man->Valid()) return kNoFileSizeLimit;
  return man->GetMaxFileSizeBytes(CPartition::FromObject(ObjectFromHandle(partition)), path);
}

namespace {

JRV_STATUS AnswerBackupToItself(CStubMan* man, _BACKUP_INFO* info) {
  return man ? man->ArcCheckBackupToItself(info, 0) : JRV_E_BAD_PARAMETER;
}

bool InstallBackupToItself() {
  g_backupToItselfLink.check = AnswerBackupToItself;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern "C" {
extern const bool vx_stub1_answers_backuptoitself;
const bool vx_stub1_answers_backuptoitself = InstallBackupToItself();
}

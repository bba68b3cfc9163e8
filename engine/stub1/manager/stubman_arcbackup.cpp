// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the backup action (274) and the archive size prediction (297).
// The action does all that lies around the object's own backup: it finds
// the source, the partition that receives the file and the base of an
// increment, replaces an archive of the same name on request, fixes the
// split and disc settings, creates and lists the new archive and refuses
// one that would lie on what it backs up. A step only plans: it rewrites
// its stored copy so that the replay finds everything by identifier and
// path, and writes nothing. With writing enabled the object's backup runs
// between the partitions' locks, and an archive that cannot be finished
// for want of room, the user or a restart deletes itself.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/arcbackupblock.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"
#include "polder/archguid.h"
#include "polder/imgref.h"

namespace {

constexpr uint32_t kMsgOverwrite = 1292;
constexpr uint32_t kMsgOverwriteProtected = 1293;
constexpr uint32_t kMsgFat32Split = 47;
constexpr uint32_t kMsgApproximateSize = 718;
constexpr uint32_t kMsgDiscsNeeded = 720;
constexpr int kTextKindProgress = 1;
// The host is told the outcome of a backup written to discs.
constexpr uint32_t kCritAnsDiscBackupDone = 287;
constexpr uint32_t kMaxLevel = 10;
constexpr uint32_t kDefaultLevel = 2;
// The sizes of the boot records and the layout: no need to ask the source.
constexpr uint64_t kRecordsArchiveSize = 0x200000;

int32_t Ask(uint32_t message, uint32_t style) {
  MESSAGE_BOX_QUESTION record{getMessage(message), style};
  return CallCritAns(CRITANS_MESSAGE_BOX, &record);
}

CPartition* LivePartition(CBaseObj* obj) {
  return CBaseObj::Valid(obj) ? CPartition::FromObject(obj) : nullptr;
}

// The partition an identifier of the block names, null for none.
CPartition* PartitionById(CStubMan* man, const ObjID_tag& packed) {
  ObjID_tag id;
  std::memcpy(&id, &packed, sizeof id);
  if (id.objType == 0) return nullptr;
  return CPartition::FromObject(man->GetObjByID(&id, 0, nullptr));
}

// The handle's identifier into the block's field; 0 for a null handle.
JRV_STATUS IdInto(uint64_t handle, ObjID_tag* field) {
  if (handle == 0) return JRV_OK;
  ObjID_tag id;
  std::memcpy(&id, field, sizeof id);
  const JRV_STATUS rc = CStubManBase::GetObjID(handle, &id);
  if (rc == JRV_OK) std::memcpy(field, &id, sizeof id);
  return rc;
}

CBaseObj* FindSource(CStubMan* man, _BACKUP_INFO* info, JRV_STATUS* rc) {
  *rc = IdInto(info->sourceHandle, &info->sourceId);
  if (*rc != JRV_OK) return nullptr;
  CBaseObj* source = ObjectFromHandle(info->sourceHandle);
  if (!CBaseObj::Valid(source)) {
    ObjID_tag id;
    std::memcpy(&id, &info->sourceId, sizeof id);
    source = man->GetObjByID(&id, 0, nullptr);
  }
  if (!source) {
    const JRV_STATUS reason = man->GetLastError();
    *rc = reason != JRV_OK ? reason : JRV_E_BAD_OBJECT_TYPE;
  }
  return source;
}

std::string IndexPathOf(const _BACKUP_INFO* info) {
  const char* path = info->indexFile.path;
  return std::string(path, strnlen(path, sizeof info->indexFile.path));
}

// The look-up block of the archive the backup would write: the index
// path, then the archive path.
std::vector<uint8_t> ExistingLookUp(const _BACKUP_INFO* info) {
  const std::string index = IndexPathOf(info);
  const std::string archive = arcbackup::ArchivePathOf(info);
  std::vector<uint8_t> bytes(
      offsetof(_GET_ARCHIVE_HANDLE, names) + index.size() + archive.size() + 2, 0);
  auto* request = reinterpret_cast<_GET_ARCHIVE_HANDLE*>(bytes.data());
  request->length = static_cast<uint32_t>(bytes.size());
  request->partition = info->targetPartHandle;
  request->partitionId = info->targetPartId;
  std::memcpy(request->password, info->password, sizeof request->password - 1);
  request->credentials = info->credentials;
  char* names = reinterpret_cast<char*>(bytes.data()) + offsetof(_GET_ARCHIVE_HANDLE, names);
  std::memcpy(names, index.c_str(), index.size() + 1);
  std::memcpy(names + index.size() + 1, archive.c_str(), archive.size() + 1);
  return bytes;
}

// The secrets of a look-up block do not outlive it.
void Forget(std::vector<uint8_t>& bytes) {
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace

// ---- The phases of 274 ----------------------------------------------------------

namespace {

// An archive of the same name goes before a new one is made: at once
// with writing enabled, after the host agreed in a step (which deletes
// nothing; the replay deletes).
JRV_STATUS ReplaceExisting(CStubMan* man, const _BACKUP_INFO* info) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ExistingLookUp(info);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  const auto length = static_cast<uint32_t>(bytes.size());
  const JRV_STATUS found = man->ArcGetHandle(bytes.data(), length, nullptr, 1);
  JRV_STATUS rc = JRV_OK;
  if (found == JRV_OK || found == JRV_E_WRONG_PASSWORD) {
    man->ArcCloseFile(bytes.data(), length);
    if (CBaseObj::IsWriteEnable()) {
      // What cannot be deleted is found again when the new archive is made.
      man->ArcDeleteArchive(bytes.data(), length, nullptr);
    } else if (Ask(found == JRV_OK ? kMsgOverwrite : kMsgOverwriteProtected,
                   MESSAGE_BOX_CONFIRM_OVERWRITE) == 0) {
      rc = JRV_E_BROKEN_BY_USER;
    }
  }
  Forget(bytes);
  return rc;
}

CPartition* FindTarget(CStubMan* man, _BACKUP_INFO* info, JRV_STATUS* rc) {
  *rc = JRV_OK;
  if (LivePartition(ObjectFromHandle(info->targetPartHandle))) {
    *rc = IdInto(info->targetPartHandle, &info->targetPartId);
    if (*rc != JRV_OK) return nullptr;
  }
  CPartition* target = PartitionById(man, info->targetPartId);
  if (target && (target->IsFreeSpace() || !target->IsFormatted())) *rc = JRV_E_UNKNOWN_FS_TYPE;
  return target;
}

// The base of an increment, its holding partition when that is not
// mounted, and the path the replay opens it by.
struct Base {
  CArchive* archive = nullptr;
  CPartition* holder = nullptr;  // locked while the backup runs
  std::string path;
};

CArchive* OpenBase(CStubMan* man, const _BACKUP_INFO* info) {
  if (CArchive* given = CArchive::FromHandle(info->baseHandle)) return given;
  const std::string path = arcbackup::BasePathOf(info);
  if (path.empty()) return nullptr;
  polder::ImgRefPtr ref(CArchive::CreateEmptyRef(path.c_str()));
  if (!ref) return nullptr;
  return man->ArcGetHandle(PartitionById(man, info->basePartId), ref.get(), info->password,
                           &info->credentials, 1);
}

bool IsLiveIncrement(CArchive* archive) {
  return CNewArchive::Valid(archive) && static_cast<CNewArchive*>(archive)->IsIncrement();
}

// A base that was not found is never a success.
JRV_STATUS NotFound(CStubMan* man) {
  const JRV_STATUS reason = man->GetLastError();
  return reason != JRV_OK ? reason : JRV_E_ARCHIVE_BASE_OPEN;
}

// The increment compares with the base it was given, never with that
// base's own base: it keeps only what changed since the base the user
// named and needs that base to be restored. The chain reaches one link
// past the full archive; a base whose own base is an increment is refused.
JRV_STATUS CheckBaseChain(CStubMan* man, CArchive* archive) {
  if (!IsLiveIncrement(archive)) return JRV_OK;
  CArchive* parent = man->ArcGetParent(archive);
  if (!parent) return NotFound(man);
  return IsLiveIncrement(parent) ? JRV_E_BASE_IS_INCREMENT : JRV_OK;
}

JRV_STATUS FindBase(CStubMan* man, CBaseObj* source, _BACKUP_INFO* info, Base* base) {
  CArchive* archive = OpenBase(man, info);
  if (!archive) return NotFound(man);
  const char* password = archive->GetArcPassword();
  std::memset(info->password, 0, sizeof info->password);
  if (password) std::memcpy(info->password, password, strnlen(password, sizeof info->password - 1));
  if (const JRV_STATUS rc = CheckBaseChain(man, archive); rc != JRV_OK) return rc;

  CPartition* holder = LivePartition(archive->GetOMVLPart());
  const bool mounted = holder && holder->IsMounted(0);
  if (holder && !mounted) {
    if (const JRV_STATUS rc = IdInto(HandleOf(holder), &info->basePartId); rc != JRV_OK) return rc;
    base->holder = holder;
  }
  const char* name = archive->GetArchiveName();
  base->path = name ? name : "";
  if (mounted) {
    if (const uint16_t letter = holder->GetLetter(); letter != 0)
      base->path = std::string(1, static_cast<char>(letter)) + ":" + base->path;
  }
  base->archive = archive;

  const uint32_t type = source->GetObjType();
  const bool partSource = type == OBJ_TYPE_BASIC_VOLUME || type == OBJ_TYPE_DYNAMIC_VOLUME;
  if (!partSource || !archive->IsArcPart(1)) return JRV_E_BASE_NOT_PARTITION;
  return JRV_OK;
}

// The step's copy names its objects by identifier and carries the base
// path and the level the settings chose: the replay runs in another model.
JRV_STATUS RewriteStoredCopy(_STUBACTION* stored, _BACKUP_INFO* info, const Base& base) {
  if (!stored->params || stored->length < arcbackup::kLeastBlock) return JRV_E_BAD_PARAMETER;
  auto* copy = reinterpret_cast<_BACKUP_INFO*>(stored->params);
  if (copy->trailerOffset == 0) copy->trailerOffset = stored->length;
  if (copy->trailerOffset > stored->length) return JRV_E_BAD_PARAMETER;
  if ((info->flags & BACKUP_INCREMENTAL) && !base.path.empty()) {
    if (const JRV_STATUS rc = arcbackup::InsertBasePath(stored, base.path, info); rc != JRV_OK)
      return rc;
    copy = reinterpret_cast<_BACKUP_INFO*>(stored->params);
  }
  copy->password[sizeof copy->password - 1] = '\0';
  copy->sourceHandle = 0;
  copy->targetPartHandle = 0;
  copy->baseHandle = 0;
  if (copy->compression > kMaxLevel) copy->compression = kDefaultLevel;
  if (copy->compression == kDefaultLevel) {
    const t_Layout* layout = EngineSettings::GetLayout();
    const uint32_t best = layout ? layout->bestCompressionLevel : 0;
    if (best >= 3 && best <= 9) {
      copy->compression = best;
      if (info->compression == kDefaultLevel) info->compression = best;
    }
  }
  copy->sourceId = info->sourceId;
  copy->targetPartId = info->targetPartId;
  copy->basePartId = info->basePartId;
  _STUB_FILE_INFO& index = copy->indexFile;
  if (index.path[0] != '\0' && index.kind != 0) {
    if (const JRV_STATUS rc = IdInto(index.partHandle, &index.partId); rc != JRV_OK) return rc;
    index.partHandle = 0;
  }
  return JRV_OK;
}

// A FAT32 volume holds no file past its limit: the parts are cut to it,
// in a step after the host agreed.
JRV_STATUS FitSplitToVolume(CStubMan* man, CPartition* target, _BACKUP_INFO* info) {
  std::string path = arcbackup::ArchivePathOf(info);
  CPartition* holder = target;
  if (!holder && !path.empty()) holder = man->GetPartByPath(path.data(), 0);
  if (!holder || !holder->IsFAT32()) return JRV_OK;
  const uint64_t largest = man->GetMaxFileSizeBytes(holder, path.c_str()) >> 20;
  const uint32_t split = info->splitSize;
  if (split != arcbackup::kNoSplit && split <= largest) return JRV_OK;
  if (!CBaseObj::IsWriteEnable() && Ask(kMsgFat32Split, MESSAGE_BOX_YES_NO) != 1)
    return JRV_E_BROKEN_BY_USER;
  info->splitSize = static_cast<uint32_t>(largest);
  return JRV_OK;
}

JRV_STATUS FixSplitAndDiscs(CStubMan* man, CPartition* target, _BACKUP_INFO* info) {
  arcbackup::FixSplitSize(info);
  if (info->flags & BACKUP_BURN) {
    if (const t_Layout* layout = EngineSettings::GetLayout())
      arcbackup::ApplyDiscSettings(info, *layout);
    return JRV_OK;
  }
  return FitSplitToVolume(man, target, info);
}

CNewArchive* CreateNew(CStubMan* man, CPartition* target, const _BACKUP_INFO* info,
                       JRV_STATUS* rc) {
  const std::string index = IndexPathOf(info);
  const std::string path = arcbackup::ArchivePathOf(info);
  polder::ImgRefPtr ref(CArchive::CreateEmptyRef3(index.c_str(), path.c_str(), 0, false, nullptr));
  if (!ref) {
    *rc = JRV_E_NO_MEMORY;
    return nullptr;
  }
  CArchive* archive = man->ArcGetHandle(target, ref.get(), info->password, &info->credentials, 0);
  if (!archive) {
    const JRV_STATUS reason = man->GetLastError();
    *rc = reason != JRV_OK ? reason : JRV_E_INVALID_ARCHIVE;
    return nullptr;
  }
  if (!CNewArchive::Valid(archive)) {
    *rc = JRV_E_INVALID_ARCHIVE;
    return nullptr;
  }
  *rc = JRV_OK;
  return static_cast<CNewArchive*>(archive);
}

// The partitions written to stay locked while the backup runs; a lock
// that fails releases those already taken.
class BackupLocks {
 public:
  JRV_STATUS Take(CPartition* part) {
    if (!LivePartition(part)) return JRV_OK;
    if (const JRV_STATUS rc = part->LockToWriteEx(); rc != JRV_OK) {
      JrvError(rc, __FILE__, __LINE__);
      return rc;
    }
    held_.push_back(part);
    return JRV_OK;
  }
  ~BackupLocks() {
    for (CPartition* part : held_)
      if (LivePartition(part)) part->UnLockEx();
  }

 private:
  std::vector<CPartition*> held_;
};

void ShowSize(CBaseObj* source, _BACKUP_INFO* info) {
  uint64_t bytes = info->archiveSize;
  if (bytes == 0) bytes = source->GetBackupSizeBytes(info);
  const uint64_t mib = bytes >> 20;
  const arcbackup::SizeText size = arcbackup::ArchiveSizeText(mib);
  CStub1Teletype(kTextKindProgress, kMsgApproximateSize, size.number.c_str(),
                 getMessage(size.unitMessage));
  if (info->flags & BACKUP_BURN) {
    const arcbackup::DiscCounts discs = arcbackup::DiscsNeeded(mib);
    CStub1Teletype(kTextKindProgress, kMsgDiscsNeeded, discs.cd, discs.dvd, discs.bd);
  }
}

bool DeletesItself(JRV_STATUS rc) {
  return rc == JRV_E_BROKEN_BY_USER || rc == JRV_E_RESTART_NEEDED ||
         rc == JRV_E_NO_SPACE_FOR_DATA || rc == JRV_E_NO_DISK_SPACE;
}

JRV_STATUS RunBackup(CBaseObj* source, CPartition* target, const Base& base, CNewArchive* archive,
                     _BACKUP_INFO* info) {
  BackupLocks locks;
  if (const JRV_STATUS rc = locks.Take(target); rc != JRV_OK) return rc;
  if (base.holder != target) {
    if (const JRV_STATUS rc = locks.Take(base.holder); rc != JRV_OK) return rc;
  }
  JRV_STATUS rc = JRV_OK;
  {
    BreakGuard guard;
    ShowSize(source, info);
    archive->SetOwnerObj(source);
    auto* baseArchive =
        CNewArchive::Valid(base.archive) ? static_cast<CNewArchive*>(base.archive) : nullptr;
    rc = source->ArcBackup(archive, baseArchive, 0.0f, 100.0f);
    archive->CloseFiles();
    if (!CStubMan::IsArcBackupQbfComplex()) OBR_ResetCurrentDiskNumber();
    if (DeletesItself(rc)) archive->DeleteArchive(0);
  }
  if (archive->IsBurnToCD()) CallCritAns(kCritAnsDiscBackupDone, &rc);
  return rc;
}

}  // namespace

JRV_STATUS CStubMan::ArcBackup(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < arcbackup::kLeastBlock) return JRV_E_PARAM_TOO_SMALL;
  naSetSessionGuid(nullptr);
  if (const JRV_STATUS rc = arcbackup::CheckBlock(block, length); rc != JRV_OK) return rc;
  auto* info = static_cast<_BACKUP_INFO*>(block);
  info->password[sizeof info->password - 1] = '\0';

  JRV_STATUS rc = JRV_OK;
  CBaseObj* source = FindSource(this, info, &rc);
  if (!source) return rc;
  if (info->flags & BACKUP_REPLACE) {
    if ((rc = ReplaceExisting(this, info)) != JRV_OK) return rc;
  }
  CPartition* target = FindTarget(this, info, &rc);
  if (rc != JRV_OK) return rc;
  if (info->trailerOffset == 0) info->trailerOffset = info->length;

  Base base;
  if (info->flags & BACKUP_INCREMENTAL) {
    if ((rc = FindBase(this, source, info, &base)) != JRV_OK) return rc;
  }
  if (stored) {
    if ((rc = RewriteStoredCopy(stored, info, base)) != JRV_OK) return rc;
  }
  if ((rc = FixSplitAndDiscs(this, target, info)) != JRV_OK) return rc;

  CNewArchive* archive = CreateNew(this, target, info, &rc);
  if (!archive) return rc;
  if ((rc = archive->SetBackupInfo(info, info->length)) != JRV_OK) return rc;
  if ((rc = ArcCheckBackupToItself(info, 1)) != JRV_OK) return rc;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  return RunBackup(source, target, base, archive, info);
}

// ---- 297 ------------------------------------------------------------------------

JRV_STATUS CStubMan::ArcPredictArchiveSize(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  if (const JRV_STATUS rc = arcbackup::CheckBlock(block, length); rc != JRV_OK) return rc;
  auto* info = static_cast<_BACKUP_INFO*>(block);
  CBaseObj* source = ObjectFromHandle(info->sourceHandle);
  if (!CBaseObj::Valid(source)) return JRV_E_BAD_PARAMETER;
  CNewArchive* base = nullptr;
  if (info->flags & BACKUP_INCREMENTAL && info->baseHandle != 0) {
    CBaseObj* given = ObjectFromHandle(info->baseHandle);
    if (!CNewArchive::Valid(given)) return JRV_E_BAD_PARAMETER;
    base = static_cast<CNewArchive*>(given);
  }
  if (info->flags & (BACKUP_MBR | BACKUP_FIRST_TRACK | BACKUP_LAYOUT)) {
    info->archiveSize = kRecordsArchiveSize;
    return JRV_OK;
  }
  const auto level = static_cast<uint8_t>(info->compression & 0xFF);
  info->archiveSize = source->ArcPredictArchiveSize(level, info->predictType, base);
  return JRV_OK;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the archive handles callers hold. Every look-up goes through
// the list of open archives, so one archive is one object for as long as
// it stays listed: action 278 and the direct forms find or open an
// archive, 324 closes its files (it stays listed), 279 and the parent
// forms find the archive an increment was made from.
//
// What crosses the action interface is a handle-table id, never an
// address; and the names a caller's block carries are read only inside
// the length it declares.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/records/storedaction.h"
#include "polder/basearchive.h"
#include "polder/hdarchive.h"
#include "polder/imgref.h"

namespace {

constexpr uint32_t kLookUpBlock = offsetof(_GET_ARCHIVE_HANDLE, names) + 1;
static_assert(kLookUpBlock == 1096);

// The folder record of 345 and, after it, the switch that also drops the
// database rows of the archives in that folder.
constexpr uint32_t kDropRowsAt = sizeof(_STUB_FILE_INFO);
constexpr uint32_t kDeleteFolderBlock = kDropRowsAt + 4;
static_assert(kDeleteFolderBlock == 1847);

// The two names of a look-up block: the index path, then the archive
// path. A block that ends before a name's terminator holds no valid
// names; a block that ends right after the first name has an empty second.
struct BlockNames {
  std::string_view index;
  std::string_view archive;
  bool valid = false;
};

BlockNames NamesOf(const _GET_ARCHIVE_HANDLE* block, uint32_t length) {
  BlockNames out;
  const char* at = block->names;
  size_t room = length - offsetof(_GET_ARCHIVE_HANDLE, names);
  const size_t first = strnlen(at, room);
  if (first == room) return out;
  out.index = std::string_view(at, first);
  at += first + 1;
  room -= first + 1;
  const size_t second = strnlen(at, room);
  if (room != 0 && second == room) return out;
  out.archive = std::string_view(at, second);
  out.valid = true;
  return out;
}

// The reference of the archive an open container archive was made from:
// its open base's own reference, else the header's base-archive record.
const polder::imgref_* BaseRefOf(CArchive* archive, const polder::IMGHDR* header) {
  if (CNewArchive::Valid(archive)) {
    if (polder::CHDArchive* base = static_cast<CNewArchive*>(archive)->GetBaseArchiveHandle()) {
      const polder::archprms_* params = base->GetArchParams();
      return params ? params->pRef : nullptr;
    }
  }
  if (header->header_size > archive->GetHeaderBytes()) return nullptr;
  auto* area = const_cast<polder::IMGHDR*>(header)->GetRefArea();
  polder::RefWalker walk(area, header->GetRefSize(), header->ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  while (walk.Next(&record, &size)) {
    const auto* ref = reinterpret_cast<const polder::imgref_*>(record);
    if (ref->HasRole(polder::RefRole::kBaseArchive)) return ref;
  }
  return nullptr;
}

}  // namespace

// ---- 278: find or open ----------------------------------------------------------

JRV_STATUS CStubMan::ArcGetHandle(void* block, uint32_t length, _STUBACTION* /*stored*/,
                                  int check) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kLookUpBlock) return JRV_E_PARAM_TOO_SMALL;
  auto* request = static_cast<_GET_ARCHIVE_HANDLE*>(block);
  request->password[sizeof request->password - 1] = '\0';
  const BlockNames names = NamesOf(request, length);
  if (!names.valid) return JRV_E_BAD_PARAMETER;

  if (CPartition* given = CPartition::FromObject(ObjectFromHandle(request->partition))) {
    ObjID_tag id{};
    if (const JRV_STATUS rc = given->GetID(&id); rc != JRV_OK) return rc;
    request->partitionId = id;
  }
  ObjID_tag id = request->partitionId;
  CPartition* part =
      id.objType != 0 ? CPartition::FromObject(GetObjByID(&id, 0, nullptr)) : nullptr;
  if (part) {
    id.partStart = part->GetStart();
    id.partFlags = id.partFlags | OBJID_START64_VALID;
    request->partitionId = id;
  }
  if (!m_pArcList) return JRV_E_INTERNAL;

  const std::string index(names.index);
  const std::string file(names.archive);
  polder::ImgRefPtr ref(
      CArchive::CreateEmptyRef3(index.c_str(), file.c_str(), request->guid, false, nullptr));
  if (!ref) return JRV_E_NO_MEMORY;
  if (part) {
    ref->kind = ARCREF_VOLUME_FILE;
    std::memcpy(ref->location, &id, sizeof ref->location);
  }
  const _NetCredentials* credentials = &request->credentials;
  if (!index.empty() && file.empty()) {
    // An index file that cannot be opened says nothing of the archive's
    // identity: the archive is then found by its names.
    JRV_STATUS ignored = JRV_OK;
    std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock> probe(
        CArchive::CreateIndexBlock(m_pMan, part, ref.get(), true, credentials, &ignored, false));
    if (!probe) ref->role = ARCREF_MATCH_BY_NAME;
  }
  CArchive* archive =
      m_pArcList->GetArcHandle(part, ref.get(), request->password, credentials, check, 1);
  if (!archive) return m_pArcList->GetLastError();

  request->archive = HandleOf(archive);
  if (archive->Valid()) {
    // What the archive was opened with goes back to the caller, who may
    // have named it without them.
    if (const char* password = archive->GetArcPassword()) {
      std::strncpy(request->password, password, sizeof request->password - 1);
      request->password[sizeof request->password - 1] = '\0';
    }
    if (archive->UseNetCredentialsFile()) request->credentials = *archive->GetNetCredentials();
  }
  return JRV_OK;
}

// ---- The direct forms -----------------------------------------------------------

CArchive* CStubMan::ArcGetHandle(CPartition* part, const polder::imgref_* ref, const char* password,
                                 const _NetCredentials* credentials, int check) {
  m_lastError = JRV_OK;
  if (!ref) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  if (part && !CPartition::FromObject(part)) {
    m_lastError = JRV_E_BAD_PARTITION_ID;
    return nullptr;
  }
  if (!m_pArcList) {
    m_lastError = JRV_E_INTERNAL;
    return nullptr;
  }
  CArchive* archive = m_pArcList->GetArcHandle(part, ref, password, credentials, check, 0);
  if (!archive) m_lastError = m_pArcList->GetLastError();
  return archive;
}

CArchive* CStubMan::ArcGetHandle(ObjID_tag partId, const polder::imgref_* ref, const char* password,
                                 const _NetCredentials* credentials, int check) {
  CBaseObj* found = partId.objType != 0 ? GetObjByID(&partId, 0, nullptr) : nullptr;
  m_lastError = JRV_OK;
  if (found && !CPartition::FromObject(found)) {
    m_lastError = JRV_E_BAD_PARTITION_ID;
    return nullptr;
  }
  return ArcGetHandle(CPartition::FromObject(found), ref, password, credentials, check);
}

// ---- 324: close -----------------------------------------------------------------

JRV_STATUS CStubMan::ArcCloseFile(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kLookUpBlock) return JRV_E_PARAM_TOO_SMALL;
  auto* request = static_cast<_GET_ARCHIVE_HANDLE*>(block);
  const BlockNames names = NamesOf(request, length);
  if (!names.valid) return JRV_E_BAD_PARAMETER;
  if (request->archive == 0 && names.index.empty()) return JRV_E_BAD_PARAMETER;
  if (CArchive* given = CArchive::FromHandle(request->archive)) given->Close(0);
  if (names.index.empty()) return JRV_OK;
  if (!m_pArcList) return JRV_E_INTERNAL;
  const uint64_t guid = request->guid;
  CArchive* named = m_pArcList->GetArcHandleByGUID(static_cast<uint32_t>(guid),
                                                   static_cast<uint32_t>(guid >> 32));
  if (!named) named = m_pArcList->GetArcHandleByFilename(std::string(names.index).c_str());
  if (named && named->Valid()) named->Close(0);
  return JRV_OK;
}

// ---- 279 and the parent forms ---------------------------------------------------

CArchive* CStubMan::ArcGetParent(CArchive* archive) {
  if (!CArchive::Valid(archive)) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  if (const JRV_STATUS rc = archive->Open(1, 1); rc != JRV_OK) {
    m_lastError = rc;
    return nullptr;
  }
  const char* password = archive->GetArcPassword();
  const _NetCredentials* credentials = archive->GetNetCredentials();
  CArchive* parent = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (archive->IsArcHdrTypeVHD()) {
    // A virtual container names its parent disk itself; the look-up's
    // own outcome is the answer.
    if (const polder::imgref_* base = archive->GetBaseArchiveRef())
      parent = ArcGetHandle(arclookup::LocationOf(base), base, password, credentials, 1);
    archive->Close(0);
    return parent;
  }
  if (const polder::IMGHDR* header = archive->GetHeader()) {
    if (const polder::imgref_* base = BaseRefOf(archive, header)) {
      parent = ArcGetHandle(arclookup::LocationOf(base), base, password, credentials, 1);
      rc = parent ? JRV_OK : m_lastError;
    }
  } else {
    rc = archive->GetLastError();
  }
  archive->Close(0);
  m_lastError = rc;
  return parent;
}

CArchive* CStubMan::ArcGetParent(const char* name) {
  if (!name || !name[0] || !m_pArcList) return nullptr;
  polder::ImgRefPtr ref(CArchive::CreateEmptyRef(name));
  if (!ref) return nullptr;
  CArchive* archive = m_pArcList->GetArcHandle(nullptr, ref.get(), nullptr, nullptr, 0, 0);
  return archive ? ArcGetParent(archive) : nullptr;
}

// The parent's handle, 0 when there is none; the reason stays in the
// manager's last error.
JRV_STATUS CStubMan::ArcGetParentBlock(void* block) {
  CArchive* parent = ArcGetParent(CArchive::FromHandle(blockfield::Get<uint64_t>(block, 0)));
  blockfield::Put<uint64_t>(block, 8, HandleOf(parent));
  return JRV_OK;
}

// ---- 312: delete ----------------------------------------------------------------

namespace {

// The partition whose volume held an archive's files: the one its
// reference names for a file in a volume, else the one whose mount holds
// the host path.
CPartition* HolderOf(CStubMan* man, const polder::imgref_* ref) {
  if (!ref) return nullptr;
  if (ref->kind == ARCREF_VOLUME_FILE) {
    ObjID_tag id = arclookup::LocationOf(ref);
    return CPartition::FromObject(man->GetObjByID(&id, 0, nullptr));
  }
  if (ref->kind != ARCREF_HOST_FILE) return nullptr;
  const char* name = imgRef_GetFileName(ref);
  if (!name || !*name) return nullptr;
  std::string path(name);
  return man->GetPartByPath(path.data(), 0);
}

// The deleted archive's sectors leave the used size the holding volume
// records; they are taken off what the volume counted, never put in its
// place, and the count never goes below nothing.
void ReleaseUsedSectors(CPartition* holder, uint64_t bytes) {
  if (!holder || !holder->GetFileSystem() || bytes == 0) return;
  const uint32_t sectorSize = holder->GetSectorSize();
  if (sectorSize == 0) return;
  const uint64_t freed = bytes / sectorSize;
  const uint64_t used = holder->GetUsedSize();
  holder->SetVolumeUsedSize(used > freed ? used - freed : 0);
}

}  // namespace

JRV_STATUS CStubMan::ArcDeleteArchive(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  auto* request = static_cast<_GET_ARCHIVE_HANDLE*>(block);
  const uint32_t declared = request->length;
  if (declared < kLookUpBlock) return JRV_E_BAD_PARAMETER;
  // The names are read only inside what both the caller declared and the
  // dispatcher was given.
  const uint32_t readable = std::min(declared, length);
  // Without a handle the names say what goes; with neither, nothing may
  // be made up to delete.
  const BlockNames names = NamesOf(request, readable);
  if (request->archive == 0 && (!names.valid || (names.index.empty() && names.archive.empty())))
    return JRV_E_BAD_PARAMETER;

  CArchive* archive = nullptr;
  uint64_t overall = 0;
  JRV_STATUS rc = JRV_OK;
  const bool given = request->archive != 0;
  if (!given) rc = ArcGetHandle(block, readable, stored, 1);
  if (given || rc == JRV_OK) {
    archive = CArchive::FromHandle(request->archive);
    if (!archive) return JRV_E_INVALID_ARCHIVE;
    // The size is read from the open container; one that does not open
    // has none to give back.
    if (archive->Open(1, 1) == JRV_OK) {
      overall = archive->GetOverallSize(1);
      archive->Close(0);
    }
    rc = archive->DeleteArchive(0);
  } else {
    // An archive whose check fails is still the user's to delete: found
    // unchecked, it removes its own files, whose size nobody could read.
    rc = ArcGetHandle(block, readable, stored, 0);
    if (rc != JRV_OK) return rc;
    archive = CArchive::FromHandle(request->archive);
    if (!archive) return JRV_E_INVALID_ARCHIVE;
    rc = archive->DeleteArchive(1);
  }
  if (rc == JRV_OK) ReleaseUsedSectors(HolderOf(this, archive->GetArchiveRef()), overall);
  return rc;
}

// ---- 345: delete a folder -------------------------------------------------------

JRV_STATUS CStubMan::ArcDeleteFolder(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kDeleteFolderBlock) return JRV_E_PARAM_TOO_SMALL;
  PrepareStubActForCommit(stored);
  const auto* folder = static_cast<const _STUB_FILE_INFO*>(block);
  const std::string path(folder->path, strnlen(folder->path, sizeof folder->path));

  CPartition* part = nullptr;
  if (folder->kind != SFI_HOST_PATH) {
    part = CPartition::FromObject(ObjectFromHandle(folder->partHandle));
    if (!part) {
      ObjID_tag id = folder->partId;
      part = CPartition::FromObject(GetObjByID(&id, 0, nullptr));
    }
    if (!part) {
      const JRV_STATUS reason = GetLastError();
      return reason != JRV_OK ? reason : JRV_E_BAD_PARTITION_ID;
    }
  } else if (!path.empty()) {
    part = GetPartByLetter(static_cast<uint8_t>(path[0]));
  }

  // A step only plans: the folder and its rows go when it is applied.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  if (part) {
    rc = part->ArcDeleteFolder(folder);
    // Rows stay with files that are still there.
    if (rc != JRV_OK) return rc;
  }
  if (blockfield::Get<uint32_t>(block, kDropRowsAt) == 0) return rc;

  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;
  ITransaction* transaction = table->transaction_();
  IsArcSuperLocation inFolder(path.c_str());
  PredicateList predicates(inFolder);
  // Inside a volume the rows name the volume too: rows of another
  // volume's folder of the same name stay.
  char volumePath[500] = {};
  std::unique_ptr<IsArcLocation> onVolume;
  if (part && !part->IsMounted(0) && part->GetOmvPath(volumePath, sizeof volumePath) == JRV_OK) {
    onVolume = std::make_unique<IsArcLocation>(volumePath, HostAddress);
    predicates << onVolume.get();
  }
  table->delete_(predicates);
  if (transaction) transaction->commit();
  return rc;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives as the archive factory: a reference finds the
// listed archive it names (by its archive GUID, or by its file and index
// names), which must still accept the caller's password and credentials;
// otherwise a new archive object of the class the backup index records is
// made, validated and listed at the head.
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/vhdarchive.h"
#include "engine/stub1/arc/vhdxarchive.h"

namespace {

using StubBackupInfoIndex::CBackupIndexBlock;

bool NonEmpty(const char* text) { return text && text[0]; }

bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Whether a listed archive is the one the wanted reference names: by the
// archive GUID alone when the reference carries one and does not ask for
// its names, else by the file name, or failing that by the index name.
bool NamesArchive(CArchive* archive, const polder::imgref_* wanted) {
  const bool byName = (wanted->role & ARCREF_MATCH_BY_NAME) != 0;
  const uint64_t wantedGuid = imgRef_GetGUID(wanted);
  if (!byName && wantedGuid != 0) return imgRef_GetGUID(archive->GetArchiveRef()) == wantedGuid;
  // Children of a compound archive are found through their parent,
  // unless the caller asks for the names.
  if (!byName && archive->GetParentRef()) return false;
  const char* wantedFile = imgRef_GetFileName(wanted);
  const char* file = archive->GetArchiveName();
  if (NonEmpty(wantedFile) && NonEmpty(file)) return SameName(wantedFile, file);
  const char* wantedIndex = imgRef_GetIdxFName(wanted);
  const char* index = archive->GetIndexName();
  if (!NonEmpty(wantedIndex) || !NonEmpty(index)) return false;
  if (SameName(wantedIndex, index)) return true;
  // A caller that knows only the index path of an archive whose index
  // name was taken for its file name.
  return wantedFile && !wantedFile[0] && NonEmpty(file) && SameName(wantedIndex, file);
}

// Whether the archive lies where the wanted reference says.
bool SameLocation(CArchive* archive, const polder::imgref_* wanted, const CPartition* part) {
  const polder::imgref_* own = archive->GetArchiveRef();
  if (!own || own->kind != wanted->kind) return false;
  return !part || !archive->GetOMVLPart() || archive->GetOMVLPart() == part;
}

// The first listed archive the reference names where it says.
CArchive* FindListed(const CArcList& list, const polder::imgref_* ref, const CPartition* part) {
  for (auto it = list.GetFirstItem(); it.isValid(); it++) {
    CArchive* archive = it->archive;
    if (archive && NamesArchive(archive, ref) && SameLocation(archive, ref, part)) return archive;
  }
  return nullptr;
}

// Whether a listed archive may go to this caller: 0 to hand it out (or,
// with *renew, to build a new object in its place), else why not.
JRV_STATUS CheckListed(CArchive* archive, const char* password, const _NetCredentials* credentials,
                       int check, int fresh, bool* renew) {
  *renew = false;
  if (!archive->IsArcHdrTypeVHD() && !archive->IsValidArcPassword(password))
    return JRV_E_WRONG_PASSWORD;
  if (archive->UseNetCredentialsFile()) {
    if (const JRV_STATUS rc = archive->ValidateNetCredentials(credentials); rc != JRV_OK) return rc;
  }
  if (check) {
    // With writing enabled the archive may have changed under its open
    // files: it is opened afresh.
    if (CBaseObj::IsWriteEnable()) archive->CloseFiles();
    if (const JRV_STATUS rc = archive->ValidateArchive(); rc != JRV_OK) {
      if (rc == JRV_E_BROKEN_BY_USER) return rc;
      archive->CloseFiles();
      // The archive stays listed; this caller gets nothing.
      return rc == JRV_E_WRONG_PASSWORD ? rc : JRV_E_FILE_IO;
    }
  }
  // A disk archive on removable media may be another disc by now: a new
  // object reads it again.
  if (archive->GetArchType() == ARC_KIND_DISK && fresh && archive->IsArcMedia()) {
    archive->CloseFiles();
    *renew = true;
  }
  return JRV_OK;
}

// A new archive object for the reference, of the class its backup index
// records, created, validated when `check` asks, and listed at the head.
JRV_STATUS CreateListed(CArcList& list, CPartition* part, const polder::imgref_* ref,
                        const char* password, const _NetCredentials* credentials, int check,
                        CArchive** out) {
  *out = nullptr;
  // Slow network locations are not read for their type: a container is
  // assumed.
  const bool consult = check && !CArchive::UseNetSlowAccessRef(ref);
  JRV_STATUS indexError = JRV_OK;
  std::unique_ptr<CBackupIndexBlock> index(CArchive::CreateIndexBlock(
      list.GetMan(), part, ref, check != 0, credentials, &indexError, false));
  const bool hadIndex = index != nullptr;
  const uint32_t type =
      consult && index ? index->GetArchiveType() : StubBackupInfoIndex::ARCTYPE_CONTAINER_OLD;
  std::unique_ptr<CArchive> archive;
  switch (type) {
    case StubBackupInfoIndex::ARCTYPE_CONTAINER_OLD:
    case StubBackupInfoIndex::ARCTYPE_PARTITION:
    case StubBackupInfoIndex::ARCTYPE_DISK:
      archive.reset(new (std::nothrow) CNewArchive(list.GetMan(), index.get()));
      if (archive) static_cast<void>(index.release());
      break;
    // Virtual-container archives: one partition in a container, or a set
    // of containers.
    case StubBackupInfoIndex::ARCTYPE_VHD_INCREMENT:
      archive.reset(new (std::nothrow) CVhdArchive(list.GetMan(), index.get()));
      if (archive) static_cast<void>(index.release());
      break;
    case StubBackupInfoIndex::ARCTYPE_VHDX:
      archive.reset(new (std::nothrow) CVhdXArchive(list.GetMan(), index.get()));
      if (archive) static_cast<void>(index.release());
      break;
    default:
      // Types nobody knows make no object, and the index block goes.
      break;
  }
  JRV_STATUS rc = archive ? archive->Create(part, ref, password, credentials) : JRV_E_NO_MEMORY;
  if (rc == JRV_OK && check) {
    rc = archive->ValidateArchive();
    if (rc == JRV_E_INDEX_BAD_SIGNATURE && !hadIndex) rc = JRV_E_NOT_AN_ARCHIVE;
  }
  if (rc == JRV_OK) rc = list.AddArcToList(archive.get());
  if (rc == JRV_OK) *out = archive.release();
  return rc;
}

}  // namespace

CArchive* CArcList::GetArcHandle(CPartition* part, const polder::imgref_* ref, const char* password,
                                 const _NetCredentials* credentials, int check, int fresh) {
  JRV_STATUS rc = JRV_OK;
  CArchive* listed =
      ref && ref->kind != ARCREF_OPTICAL_PART ? FindListed(*this, ref, part) : nullptr;
  if (listed) {
    bool renew = false;
    rc = CheckListed(listed, password, credentials, check, fresh, &renew);
    if (rc == JRV_OK && !renew) {
      m_lastError = JRV_OK;
      return listed;
    }
  }
  CArchive* made = nullptr;
  if (rc == JRV_OK) rc = CreateListed(*this, part, ref, password, credentials, check, &made);
  m_lastError = rc;
  return made;
}

CArchive* CArcList::GetArcHandleByFilename(const char* indexName) {
  if (!NonEmpty(indexName)) return nullptr;
  for (auto it = m_items.begin(); it.isValid(); it++) {
    CArchive* archive = it->archive;
    if (!archive || archive->GetParentRef()) continue;
    const char* index = archive->GetIndexName();
    if (index && std::strcmp(index, indexName) == 0) return archive;
  }
  return nullptr;
}

CArchive* CArcList::GetArcHandleByGUID(uint32_t guidLow, uint32_t guidHigh) {
  for (auto it = m_items.begin(); it.isValid(); it++) {
    CArchive* archive = it->archive;
    if (!archive) continue;
    const polder::IMGHDR* header = archive->GetHeader();
    if (header && header->guid_low == guidLow && header->guid_high == guidHigh) return archive;
  }
  return nullptr;
}

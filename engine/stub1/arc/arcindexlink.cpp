// SPDX-License-Identifier: GPL-2.0-or-later
// What ties an archive object to what describes it: its backup index
// block (the engine's records in the archive's index file), and the
// information record of a child archive made from its parent's record and
// its own stored source record, without opening a container.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcrefindex.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/model/comp.h"

using StubBackupInfoIndex::CBackupIndexBlock;

namespace {

// A child's record takes these property bits from its parent's.
constexpr uint32_t kInheritedFlags = ARCFLAG_ENCRYPTED | ARCFLAG_COMPRESSED | ARCFLAG_ONE_TO_ONE |
                                     ARCFLAG_BLOCK_CRC | ARCFLAG_GPT_DISK | ARCFLAG_VIRTUAL;

polder::imgref_* RemakeRef(const polder::imgref_* ref, const char* indexName,
                           const char* archiveName, bool oldStyle) {
  return CArchive::ReCreateEmptyRef3(ref, indexName, archiveName, oldStyle);
}
void ReleaseRef(polder::imgref_* ref) { std::free(ref); }

}  // namespace

// ---- The index block ------------------------------------------------------------

CBackupIndexBlock* CArchive::CreateIndexBlock(CStubMan* man, CPartition* part,
                                              const polder::imgref_* ref, bool fallback,
                                              const _NetCredentials* credentials, JRV_STATUS* error,
                                              bool skipLoad) {
  if (error) *error = JRV_OK;
  if (!ref) {
    if (error) *error = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  auto file = std::make_unique<_STUB_FILE_INFO>();
  if (const char* index = imgRef_GetIdxFName(ref))
    std::strncpy(file->path, index, sizeof file->path - 1);
  if (part) {
    file->kind = SFI_VOLUME_PATH;
    file->partHandle = HandleOf(part);
  }
  if (credentials) file->credentials = *credentials;

  CStubManBase* manager = CStubManBase::Of(man);
  auto* computer = manager ? static_cast<CComputer*>(manager->GetComputer()) : nullptr;
  std::unique_ptr<CBackupIndexBlock> block(new (std::nothrow)
                                               CBackupIndexBlock(IndexFileHostOf(computer), *file));
  explicit_bzero(&file->credentials, sizeof file->credentials);
  JRV_STATUS rc = block ? JRV_OK : JRV_E_NO_MEMORY;
  if (rc == JRV_OK) rc = block->Open(StubBackupInfoIndex::OPEN_READ);
  if (rc == JRV_OK) rc = block->CheckBackupUUID();
  if (rc == JRV_OK && !skipLoad) {
    rc = block->CreateMergeBlock(1);
    polder::ARCHIV_GUID guid{};
    const uint64_t wanted = imgRef_GetGUID(ref);
    guid.low = static_cast<uint32_t>(wanted);
    guid.high = static_cast<uint32_t>(wanted >> 32);
    if (rc == JRV_OK && fallback && wanted == 0) rc = block->GetArchiveGuid(guid);
    if (rc == JRV_OK) rc = block->Load(&guid, true);
  }
  if (error) *error = rc;
  return rc == JRV_OK ? block.release() : nullptr;
}

void CArchive::SetIndexBlock(CBackupIndexBlock* index) { m_index.reset(index); }

JRV_STATUS CArchive::UpdateArcRefFromIndexFile(uint32_t typeMask) {
  static constexpr ArcRefMaker kMaker{RemakeRef, ReleaseRef};
  return ::UpdateArcRefFromIndexFile(&m_ref, m_index, typeMask, kMaker);
}

// ---- A child's record --------------------------------------------------------------

JRV_STATUS CArchive::GetInfo2(_GET_ARCHIVE_INFO* info) {
  if (!m_objHandle || !m_parent) return GetInfo(info, 1);
  if (m_info) {
    if (info) std::memcpy(info, m_info, sizeof *info);
    return JRV_OK;
  }
  if (JRV_STATUS rc = m_parent->GetInfo2(nullptr)) return rc;
  const _GET_ARCHIVE_INFO* parent = m_parent->m_info;
  if (!parent) return JRV_E_INVALID_ARCHIVE;

  auto made = std::make_unique<_GET_ARCHIVE_INFO>();
  std::memset(made.get(), 0, sizeof *made);
  _GET_ARCHIVE_INFO& r = *made;
  r.archiveHandle = HandleOf(this);
  r.kind = static_cast<uint32_t>(m_kind);
  r.version = parent->version;
  r.creationTime = parent->creationTime;
  r.engineTag = parent->engineTag;
  std::memcpy(r.label, parent->label, sizeof r.label);
  r.label[sizeof r.label - 1] = 0;
  r.flags = parent->flags & kInheritedFlags;
  const SourceRecords::RecordForm form = SourceRecords::FormOfVersion(parent->version);
  const uint8_t* stored = GetObjHandle(1);
  const uint32_t length = GetObjHandleLength();
  if (stored &&
      (m_kind == ARC_KIND_DISK || m_kind == ARC_KIND_MBR || m_kind == ARC_KIND_FIRST_TRACK)) {
    (void)FillDiskInfoFromHandle(stored, length, &r.source.disk, form,
                                 (r.flags & ARCFLAG_GPT_DISK) != 0);
  } else if (stored && (m_kind == ARC_KIND_PARTITION || m_kind == ARC_KIND_EXTENDED)) {
    (void)FillPartInfoFromHandle(stored, length, &r.source.part, form, this);
  }
  const char* index = GetIndexName();
  if (index) std::strncpy(r.name, index, sizeof r.name - 1);
  if (info) std::memcpy(info, &r, sizeof r);
  return KeepInfo(r);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The index block: the file, the UID block and the backup info block.
// The merge list is in mergelist.cpp, the chain rules in canincrement.cpp.
#include "engine/backupindex/backupindexblock.h"

#include <cstring>
#include <new>

#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/errmap.h"

namespace StubBackupInfoIndex {

CBackupIndexBlock::CBackupIndexBlock(IndexFileHost* host, const _STUB_FILE_INFO& file)
    : m_host(host), m_file(new (std::nothrow) _STUB_FILE_INFO(file)), m_owner(true) {}

CBackupIndexBlock::CBackupIndexBlock(OMVL::CIndexFile* index)
    : m_file(new (std::nothrow) _STUB_FILE_INFO()), m_index(index), m_owner(false) {}

CBackupIndexBlock::~CBackupIndexBlock() {
  m_info.reset();
  m_merge.reset();
  Close();
}

JRV_STATUS CBackupIndexBlock::Open(OPENMODE mode) {
  if (!m_owner) return JRV_E_INTERNAL;
  if (m_index) return JRV_E_FILE_ALREADY_OPEN;
  if (mode > OPEN_UPDATE) return JRV_E_NOT_IMPLEMENTED;
  if (!m_host || !m_file) return JRV_E_INTERNAL;
  if (JRV_STATUS rc = m_host->OpenIndexFile(*m_file, mode, m_opened)) return rc;
  if (!m_opened.index) {
    m_host->CloseIndexFile(m_opened);
    return JRV_E_NO_MEMORY;
  }
  m_index = m_opened.index;
  return JRV_OK;
}

JRV_STATUS CBackupIndexBlock::Close() {
  if (!m_owner) return JRV_OK;
  if (m_host && (m_opened.index || m_opened.block)) m_host->CloseIndexFile(m_opened);
  m_opened = {};
  m_index = nullptr;
  return JRV_OK;
}

JRV_STATUS CBackupIndexBlock::CheckBackupUUID() {
  if (!m_index) return JRV_E_FILE_IO;
  m_index->Rewind();
  uint32_t length = 0;
  if (m_index->FindNext(kUidTag, &length) != OMVL::OMVL_OK) return JRV_E_INDEX_BAD_SIGNATURE;
  BackupUidRecord uid{};
  uint32_t read = 0;
  if (m_index->Read(&uid, sizeof uid, &read) != OMVL::OMVL_OK || read != sizeof uid ||
      std::memcmp(uid.kind, kBackupIndexKind, sizeof uid.kind) != 0)
    return JRV_E_INDEX_BAD_SIGNATURE;
  return JRV_OK;
}

JRV_STATUS CBackupIndexBlock::WriteBackupUUID() {
  if (!m_index) return JRV_E_FILE_IO;
  if (CheckBackupUUID() == JRV_OK) return JRV_OK;
  BackupUidRecord uid{};
  std::memcpy(uid.head.tag, kUidTag, 4);
  uid.head.length = sizeof uid;
  uid.head.one = 1;
  uid.head.fixed = 16;
  uid.head.payload = sizeof uid - sizeof uid.head;
  std::memcpy(uid.kind, kBackupIndexKind, sizeof uid.kind);
  uint32_t written = 0;
  if (uint32_t rc = m_index->Append(&uid, sizeof uid, 0, &written)) return MapOMVLError(rc);
  return written < sizeof uid ? JRV_E_INTERNAL : JRV_OK;
}

JRV_STATUS CBackupIndexBlock::Init() {
  std::unique_ptr<IBackupInfoBlock> block(NewSuperInfoBlock());
  if (!block) return JRV_E_NO_MEMORY;
  if (JRV_STATUS rc = block->Initialize(kInfoBlockLength, true)) return rc;
  m_info = std::move(block);
  m_infoLength = kInfoBlockLength;
  return JRV_OK;
}

// The buffer's length is taken once: what a record read into it says of
// its own length does not move the next read.
JRV_STATUS CBackupIndexBlock::FindAndReadBlock(IBackupInfoBlock* block, const ARCHIV_GUID* guid) {
  if (!m_index) return JRV_E_FILE_IO;
  uint32_t size = 0;
  uint8_t* buffer = block->QueryBuffer(&size);
  if (!buffer || size != m_infoLength) return JRV_E_BAD_BUFFER;
  m_index->Rewind();
  for (;;) {
    uint32_t length = 0, read = 0;
    if (m_index->FindNext(kInfoBlockTag, &length) != OMVL::OMVL_OK) return JRV_E_INDEX_NO_BLOCK;
    if (m_index->Read(buffer, size, &read) != OMVL::OMVL_OK || read > size)
      return JRV_E_INDEX_NO_BLOCK;
    std::memset(buffer + read, 0, size - read);  // a short record leaves nothing of the last
    if (JRV_STATUS rc = block->Validate()) return rc;
    if (!guid) return JRV_OK;
    if (block->ArchGuidLo() == guid->low && block->ArchGuidHi() == guid->high) return JRV_OK;
  }
}

// Super first; its "older layout" sends the reader to the full layout,
// whose "short layout" sends it on to the short one.
JRV_STATUS CBackupIndexBlock::LoadLayouts(const ARCHIV_GUID* guid) {
  IBackupInfoBlock* (*make)() = NewSuperInfoBlock;
  for (;;) {
    m_infoLength = kInfoBlockLength;
    std::unique_ptr<IBackupInfoBlock> block(make());
    JRV_STATUS rc = block ? block->Initialize(kInfoBlockLength, false) : JRV_E_NO_MEMORY;
    if (rc == JRV_OK) rc = FindAndReadBlock(block.get(), guid);
    if (rc == JRV_OK) {
      m_info = std::move(block);
      return JRV_OK;
    }
    m_info.reset();
    m_infoLength = 0;
    if (rc == JRV_E_INFO_LAYOUT_OLDER && make == NewSuperInfoBlock)
      make = NewFullInfoBlock;
    else if (rc == JRV_E_LAYOUT_MISMATCH && make == NewFullInfoBlock)
      make = NewShortInfoBlock;
    else
      return rc;
  }
}

JRV_STATUS CBackupIndexBlock::Load(const ARCHIV_GUID* guid, bool keepOpen) {
  JRV_STATUS rc = JRV_OK;
  bool openedHere = false;
  if (!m_index) {
    rc = Open(OPEN_READ);
    if (rc == JRV_OK) {
      openedHere = true;
      rc = CheckBackupUUID();
    }
  }
  // Without a GUID the merge list names the archive; its answer stands in
  // for the file's (a file without a UID block still loads).
  ARCHIV_GUID last{};
  if (!guid) {
    CreateMergeBlock(0);
    rc = GetArchiveGuid(last);
    guid = &last;
  }
  if (rc == JRV_OK) rc = LoadLayouts(guid);
  if (openedHere && !keepOpen) Close();
  return rc;
}

JRV_STATUS CBackupIndexBlock::Save() {
  if (!m_index) return JRV_E_FILE_IO;
  uint32_t length = 0;
  const uint8_t* buffer = m_info ? m_info->QueryBuffer(&length) : nullptr;
  if (!buffer || length != m_infoLength) return JRV_E_BAD_BUFFER;
  uint32_t written = 0;
  if (uint32_t rc = m_index->Append(buffer, length, OMVL::INDEX_APPEND_FLUSH, &written))
    return MapOMVLError(rc);
  return written < length ? JRV_E_INTERNAL : JRV_OK;
}

JRV_STATUS CBackupIndexBlock::Update() {
  JRV_STATUS rc = Open(OPEN_UPDATE);
  if (rc != JRV_OK && rc != JRV_E_FILE_ALREADY_OPEN) return rc;
  const bool openedHere = rc == JRV_OK;
  rc = JRV_E_BAD_BUFFER;
  if (m_info) {
    // The probe finds this archive's record and leaves the file on it;
    // a stored block of an older layout fails its check and stays.
    std::unique_ptr<IBackupInfoBlock> probe(NewSuperInfoBlock());
    rc = probe ? probe->Initialize(kInfoBlockLength, false) : JRV_E_NO_MEMORY;
    ARCHIV_GUID guid{};
    guid.low = m_info->ArchGuidLo();
    guid.high = m_info->ArchGuidHi();
    if (rc == JRV_OK) rc = FindAndReadBlock(probe.get(), &guid);
  }
  if (rc == JRV_OK) {
    uint32_t length = 0, written = 0;
    const uint8_t* buffer = m_info->QueryBuffer(&length);
    if (length != m_infoLength)
      rc = JRV_E_BAD_BUFFER;
    else if (uint32_t error = m_index->Rewrite(buffer, length, &written))
      rc = MapOMVLError(error);
    else if (written < length)
      rc = JRV_E_INTERNAL;
  }
  if (rc == JRV_OK) RefreshArchiveDatabase();
  if (openedHere) Close();
  return rc;
}

// Accessors: each asks the info block, and answers nothing without one.
const char* CBackupIndexBlock::GetArchivePath() { return m_info ? m_info->ArchivePath() : nullptr; }
uint32_t CBackupIndexBlock::GetArchiveType() { return m_info ? m_info->ArchiveType() : 0; }
const char* CBackupIndexBlock::GetBaseIndex() { return m_info ? m_info->BaseIndexPath() : nullptr; }
const char* CBackupIndexBlock::GetParentIndex() {
  return m_info ? m_info->ParentIndexPath() : nullptr;
}
uint32_t CBackupIndexBlock::GetGeneration() { return m_info ? m_info->Generation() : 0; }
bool CBackupIndexBlock::GetCanIncremented() { return m_info && m_info->CanBeIncremented(); }
bool CBackupIndexBlock::GetCanIncrementChildren() {
  return m_info && m_info->CanIncrementChildren();
}
bool CBackupIndexBlock::HasChildren() { return m_info && m_info->Children() != 0; }

void CBackupIndexBlock::GetArchiveGuid(uint32_t* low, uint32_t* high) {
  if (low) *low = m_info ? m_info->ArchGuidLo() : 0;
  if (high) *high = m_info ? m_info->ArchGuidHi() : 0;
}
void CBackupIndexBlock::GetArchiveBaseGuid(uint32_t* low, uint32_t* high) {
  if (low) *low = m_info ? m_info->BaseGuidLo() : 0;
  if (high) *high = m_info ? m_info->BaseGuidHi() : 0;
}
void CBackupIndexBlock::GetArchivePartGuid(uint32_t* low, uint32_t* high) {
  if (low) *low = m_info ? m_info->PartGuidLo() : 0;
  if (high) *high = m_info ? m_info->PartGuidHi() : 0;
}
void CBackupIndexBlock::SetArchiveGuid(uint32_t low, uint32_t high) {
  if (m_info) m_info->SetArchiveGuid(low, high);
}
void CBackupIndexBlock::SetArchiveBaseGuid(uint32_t low, uint32_t high) {
  if (m_info) m_info->SetArchiveBaseGuid(low, high);
}
void CBackupIndexBlock::SetArchivePartGuid(uint32_t low, uint32_t high) {
  if (m_info) m_info->SetArchivePartGuid(low, high);
}
void CBackupIndexBlock::SetArchivePath(const char* path) {
  if (m_info) m_info->SetArchivePath(path);
}
void CBackupIndexBlock::SetArchiveType(uint32_t type) {
  if (m_info) m_info->SetArcType(type);
}
void CBackupIndexBlock::SetArchiveIndex(const char* path) {
  if (m_info) m_info->SetBaseIndexPath(path);
}
void CBackupIndexBlock::SetParentIndex(const char* path) {
  if (m_info) m_info->SetParentIndexPath(path);
}
void CBackupIndexBlock::SetIncrementIndex(const char* path) {
  if (m_info) m_info->SetIncrementIndexPath(path);
}
void CBackupIndexBlock::AddChildIndex(const char* path) {
  if (m_info) m_info->AddChildIndexFileInfo(path);
}
void CBackupIndexBlock::DeleteChildIndex(const char* path) {
  if (m_info && path && path[0]) m_info->DeleteChildIndexFileInfo(path);
}
void CBackupIndexBlock::SetGeneration(uint32_t generation) {
  if (m_info) m_info->SetGeneration(generation);
}
void CBackupIndexBlock::SetCanIncremented(bool on) {
  if (m_info) m_info->SetCanIncremented(on);
}
void CBackupIndexBlock::AddStrings(const _BACKUP_INFO* info) {
  if (m_info && info) m_info->AddInfoStrings(info);
}
void CBackupIndexBlock::AddStrings(const char* comment, CBackupIndexBlock* other) {
  if (m_info) m_info->AddCommentStrings(comment, other);
}
const uint8_t* CBackupIndexBlock::GetAdditionalData(uint32_t* length) {
  if (length) *length = 0;
  return m_info ? m_info->GetAdditionalData(length) : nullptr;
}
const uint8_t* CBackupIndexBlock::GetExcludes(uint32_t* length) {
  if (length) *length = 0;
  return m_info ? m_info->GetExcludes(length) : nullptr;
}
const uint8_t* CBackupIndexBlock::GetVssWriters(uint32_t* length) {
  if (length) *length = 0;
  return m_info ? m_info->GetVssWriters(length) : nullptr;
}

}  // namespace StubBackupInfoIndex

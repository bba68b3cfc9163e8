// SPDX-License-Identifier: GPL-2.0-or-later
// The can-increment flags of a chain of increments. A base archive
// (generation 0) lists the index files of its increments; an increment of
// generation 1 names its base as its parent. After an increment is made,
// the base's increments may no longer be incremented themselves; after
// one is removed, those without children of their own may be again.
//
// The chain is read from index files: a parent is followed only when its
// generation is below the block's, so a damaged chain that points back at
// itself cannot make the walk go round.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/rehostpath.h"

namespace StubBackupInfoIndex {
namespace {

// No block holds more child records than this (three bytes each at least).
constexpr uint32_t kMaxChildren = kInfoBlockLength / 3;

// The record's path moved into the folder of `folderSource`, the record
// given the location of the file named there (the chain lies in one
// folder).
bool ReHost(_STUB_FILE_INFO& record, const _STUB_FILE_INFO& folderSource) {
  char moved[sizeof record.path];
  char source[sizeof folderSource.path];
  std::memcpy(source, folderSource.path, sizeof source);
  source[sizeof source - 1] = '\0';
  if (!ReHostFilePath(moved, sizeof moved, record.path, source)) return false;
  std::memcpy(record.path, moved, sizeof moved);
  record.kind = folderSource.kind;
  record.partHandle = folderSource.partHandle;
  record.partId = folderSource.partId;
  return true;
}

}  // namespace

std::unique_ptr<CBackupIndexBlock> CBackupIndexBlock::LoadRelated(_STUB_FILE_INFO& file,
                                                                  JRV_STATUS* status) {
  *status = JRV_E_INTERNAL;
  if (!m_host || !m_file) return nullptr;
  file.credentials = m_file->credentials;
  std::unique_ptr<CBackupIndexBlock> related(new (std::nothrow) CBackupIndexBlock(m_host, file));
  if (!related || !related->m_file) {
    *status = JRV_E_NO_MEMORY;
    return nullptr;
  }
  *status = related->Load(nullptr, false);
  if (*status != JRV_OK) return nullptr;
  return related;
}

JRV_STATUS CBackupIndexBlock::UpdateCanIncrement(const _MAKE_INCREMENT_INFO* request) {
  if (!m_info || !request) return JRV_OK;
  const uint32_t generation = m_info->Generation();
  if (generation == 1) {
    std::unique_ptr<_STUB_FILE_INFO> parentFile(m_info->GetPrevIndexFileInfo());
    if (!parentFile) return JRV_E_NO_MEMORY;
    if (!ReHost(*parentFile, request->baseIndex)) return JRV_E_BAD_PARAMETER;
    JRV_STATUS rc = JRV_OK;
    std::unique_ptr<CBackupIndexBlock> parent = LoadRelated(*parentFile, &rc);
    if (!parent) return rc;
    if (parent->GetGeneration() >= generation) return JRV_E_INVALID_ARCHIVE;
    rc = parent->UpdateCanIncrement(request);
    if (rc == JRV_OK) rc = parent->Update();
    return rc;
  }
  if (generation != 0) return JRV_OK;
  JRV_STATUS last = JRV_OK;
  const uint32_t children = std::min(m_info->Children(), kMaxChildren);
  for (uint32_t i = 0; i < children; ++i) {
    std::unique_ptr<_STUB_FILE_INFO> childFile(m_info->GetChildIndexFileInfo(i));
    if (!childFile || !childFile->path[0] || !ReHost(*childFile, request->baseIndex)) continue;
    JRV_STATUS rc = JRV_OK;
    std::unique_ptr<CBackupIndexBlock> child = LoadRelated(*childFile, &rc);
    if (!child) continue;
    child->SetCanIncremented(false);
    last = child->Update();
  }
  m_info->SetCanIncrementChildren(false);
  return last;
}

JRV_STATUS CBackupIndexBlock::UpdateCanIncrementChildren() {
  if (!m_info) return JRV_OK;
  const uint32_t generation = m_info->Generation();
  if (generation == 1) {
    std::unique_ptr<_STUB_FILE_INFO> parentFile(m_info->GetPrevIndexFileInfo());
    if (!parentFile) return JRV_E_NO_MEMORY;
    JRV_STATUS rc = JRV_OK;
    std::unique_ptr<CBackupIndexBlock> parent = LoadRelated(*parentFile, &rc);
    if (!parent) return rc;
    if (parent->GetGeneration() >= generation) return JRV_E_INVALID_ARCHIVE;
    rc = parent->UpdateCanIncrementChildren();
    if (rc == JRV_OK) rc = parent->Update();
    return rc;
  }
  if (generation != 0 || m_info->Children() == 0) return JRV_OK;
  m_info->SetCanIncrementChildren(true);
  JRV_STATUS last = JRV_OK;
  std::vector<std::unique_ptr<CBackupIndexBlock>> loaded;
  const uint32_t children = std::min(m_info->Children(), kMaxChildren);
  for (uint32_t i = 0; i < children; ++i) {
    std::unique_ptr<_STUB_FILE_INFO> childFile(m_info->GetChildIndexFileInfo(i));
    if (!childFile || !childFile->path[0]) continue;
    std::unique_ptr<CBackupIndexBlock> child = LoadRelated(*childFile, &last);
    if (!child) continue;
    // An increment that has increments of its own keeps the chain closed.
    if (child->HasChildren()) m_info->SetCanIncrementChildren(false);
    loaded.push_back(std::move(child));
  }
  for (auto& child : loaded) {
    if (!m_info->CanIncrementChildren()) break;
    child->SetCanIncremented(true);
    child->Update();
  }
  return last;
}

}  // namespace StubBackupInfoIndex

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/vhdxarchive.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/stub1/arc/arcxrwblock.h"
#include "engine/stub1/arc/vhdarchiveheader.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

CVhdXArchive::CVhdXArchive(CStubMan* man, StubBackupInfoIndex::CBackupIndexBlock* index)
    : CArchive(OBJ_TYPE_VHDX_ARCHIVE, man, index) {}

CVhdXArchive::~CVhdXArchive() {
  while (m_openCount) Close(0);
  std::free(m_baseRef);
}

JRV_STATUS CVhdXArchive::Open(uint32_t /*mode*/, uint32_t /*libraryFlag*/) {
  if (m_openCount != 0) {
    ++m_openCount;
    return JRV_OK;
  }
  const JRV_STATUS rc = OpenFirst();
  if (rc != JRV_OK) {
    vhdarc::CloseContainer(&m_container);
    return rc;
  }
  m_openCount = 1;
  return JRV_OK;
}

JRV_STATUS CVhdXArchive::OpenFirst() {
  vhdarc::CloseContainer(&m_container);
  vhdarc::ArcLog log;
  JRV_STATUS rc = vhdarc::OpenContainer(*this, StubBackupInfoIndex::ARCTYPE_VHDX, "complexarchive",
                                        log, &m_container);
  if (rc != JRV_OK) return rc;
  StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock();
  const int32_t parts = index ? index->GetMergedNumber() : 1;
  // An index without its merge list counts no parts: no header can be
  // built for it.
  if (parts < 0) return JRV_E_INVALID_ARCHIVE;
  vhdarc::HeaderFields fields;
  fields.arcKind = IMGHDR_KIND_VIRTUAL_LAST;
  fields.handleAreas = static_cast<uint32_t>(parts);
  fields.spareAreas = 1;
  fields.timeMark = m_container.block->GetTimeMark();
  fields.guid = fields.timeMark;
  if (index) {
    uint32_t low = 0, high = 0;
    index->GetArchiveGuid(&low, &high);
    fields.guid = (uint64_t{high} << 32) | low;
    index->GetArchiveBaseGuid(&low, &high);
    fields.baseGuid = (uint64_t{high} << 32) | low;
  }
  const std::vector<uint8_t> header = vhdarc::BuildHeader(fields);
  if (header.empty()) return JRV_E_NO_MEMORY;
  return SetHeader(header.data(), header.size());
}

JRV_STATUS CVhdXArchive::Close(uint32_t all) {
  if (m_openCount == 0) return 0;
  if (all) m_openCount = 1;
  if (--m_openCount == 0) {
    vhdarc::CloseContainer(&m_container);
    if (StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock()) index->Close();
    vhdarc::ArcLog log;
    log.Printf("\n<<<The VHDRWBlock complexarchive (%s) closed...\n",
               vhdarc::ArchiveFileName(*this));
  }
  return m_openCount;
}

JRV_STATUS CVhdXArchive::CreateRWBlock(FDISK::CVolumeRWBlock** block) {
  if (!block) return JRV_E_BAD_PARAMETER;
  auto* made = new (std::nothrow) CArcXRWBlock;
  *block = made;
  if (!made) return JRV_E_NO_MEMORY;
  const JRV_STATUS rc = made->Create(this);
  if (rc != JRV_OK) {
    made->Destroy();
    *block = nullptr;
  }
  return rc;
}

JRV_STATUS CVhdXArchive::DeleteArchive(uint32_t /*flags*/) {
  // As for a single container: the files are reached through an open.
  const bool opened = m_openCount || Open(1, 1) == JRV_OK;
  if (opened && m_container.block) {
    if (JRV_STATUS rc = m_container.block->SetDelete()) return rc;
    Close(1);
  }
  return vhdarc::DeleteIndexFile(*this);
}

uint64_t CVhdXArchive::GetOverallSize(uint32_t /*flags*/) {
  return m_openCount && m_container.block ? m_container.block->GetTotalFileSize() : 0;
}

uint32_t CVhdXArchive::GetOverallFiles() {
  if (StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock())
    return static_cast<uint32_t>(index->GetMergedNumber() + 1);
  return m_openCount && m_container.block ? m_container.block->GetNumberOfFiles() : 0;
}

const polder::imgref_* CVhdXArchive::GetBaseArchiveRef() {
  if (!m_baseRef) m_baseRef = vhdarc::MakeBaseRef(*this);
  return m_baseRef;
}

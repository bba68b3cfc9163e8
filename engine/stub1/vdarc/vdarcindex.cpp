// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarcindex.h"

#include <string.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/base/errmap.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_Arc {

void FillIndexHead(void* record, const char (&tag)[4], uint32_t totalLength) {
  auto* head = static_cast<VDIndexHead*>(record);
  std::memcpy(head->tag, tag, 4);
  head->version = kVDIndexHeadVersion;
  head->payload = totalLength - static_cast<uint32_t>(sizeof(VDIndexHead));
}

void KeepStoredHead(uint8_t* made, const uint8_t* stored, size_t versionAt) {
  std::memcpy(made, stored, sizeof(VDIndexHead));
  std::memcpy(made + versionAt, stored + versionAt, 8);
}

RecordBytes AllocRecord(size_t n) {
  return RecordBytes(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1)));
}

VDIndexFile::~VDIndexFile() { Close(); }

void VDIndexFile::Close() {
  if (m_index) m_index->Release();
  m_index = nullptr;
  delete m_block;
  m_block = nullptr;
  if (m_info) explicit_bzero(&m_info->credentials, sizeof m_info->credentials);
}

// The file record as the manager makes it: a path inside the partition
// when one is given, else a host or network path with its credentials.
JRV_STATUS VDIndexFile::Open(CStubMan* manager, CPartition* partition, const char* path,
                             const _NetCredentials* credentials, IF_Stub::IF_FMODE mode) {
  Close();
  if (!m_info) m_info.reset(new (std::nothrow) _STUB_FILE_INFO);
  if (!m_info) return JRV_E_NO_MEMORY;
  std::memset(m_info.get(), 0, sizeof *m_info);
  if (partition) {
    m_info->kind = SFI_VOLUME_PATH;
    m_info->partHandle = HandleOf(partition);
  } else if (credentials) {
    m_info->credentials = *credentials;
  }
  if (path) std::strncpy(m_info->path, path, sizeof m_info->path - 1);
  const JRV_STATUS rc =
      IF_Stub::IF_GetFile(manager, nullptr, m_info.get(), mode, &m_block, &m_index);
  if (rc != JRV_OK) Close();
  return rc;
}

JRV_STATUS VDIndexFile::Append(const void* record, uint32_t length) {
  if (!m_index) return JRV_E_INTERNAL;
  return MapOMVLError(m_index->Append(record, length, OMVL::INDEX_APPEND_FLUSH, nullptr));
}

JRV_STATUS VDIndexFile::Rewrite(const void* record, uint32_t length) {
  if (!m_index) return JRV_E_INTERNAL;
  return MapOMVLError(m_index->Rewrite(record, length, nullptr));
}

void VDIndexFile::Rewind() {
  if (m_index) static_cast<void>(m_index->Rewind());
}

JRV_STATUS VDIndexFile::Next(const char (&tag)[4], uint32_t minLength, RecordBytes* record,
                             uint32_t* length) {
  record->reset();
  *length = 0;
  if (!m_index) return JRV_E_INTERNAL;
  uint32_t found = 0;
  if (m_index->FindNext(tag, &found) != OMVL::OMVL_OK) return JRV_E_INDEX_NO_BLOCK;
  RecordBytes bytes = AllocRecord(found);
  if (!bytes) return JRV_E_NO_MEMORY;
  uint32_t read = 0;
  if (m_index->Read(bytes.get(), found, &read) != OMVL::OMVL_OK || read != found)
    return JRV_E_INVALID_ARCHIVE;
  if (found < minLength || found < sizeof(VDIndexHead) ||
      std::memcmp(bytes.get(), tag, sizeof tag) != 0)
    return JRV_E_INVALID_ARCHIVE;
  *record = std::move(bytes);
  *length = found;
  return JRV_OK;
}

// ---- The archive record --------------------------------------------------------

void LogIndexLine(CLogFile* log, const char* format, const char* path, JRV_STATUS rc) {
  if (log) LogPrint(log, format, path, rc);
}

namespace {

// The archive record in length bytes holds together: the walks may trust it.
bool IsArcSound(const void* record, uint32_t length) {
  return VD_Arc_CheckVDArc(static_cast<const VDArc*>(record), length) == JRV_OK;
}

}  // namespace

JRV_STATUS VD_Arc_WriteVDArc(CStubMan* manager, VDArc* arc, CPartition* partition, const char* path,
                             const _NetCredentials* credentials, CLogFile* log) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  // The caller's own length says how much is written: it must at least
  // cover what the record says it holds.
  const uint32_t total = arc->length;
  if (!IsArcSound(arc, total)) return JRV_E_BAD_PARAMETER;
  VDIndexFile file;
  JRV_STATUS rc = file.Open(manager, partition, path, credentials, IF_Stub::IF_WRITE);
  if (rc == JRV_OK) {
    FillIndexHead(arc, kVDArcTag, total);
    arc->version = kVDArcVersion;
    arc->engineVersion = kVDEngineVersion;
    rc = file.Append(arc, total);
  }
  const char* where = file.Path();
  if (rc == JRV_OK)
    LogIndexLine(log, "Write archive data to index file '%s' ... Ok\n", where, rc);
  else
    LogIndexLine(log,
                 "!!!Error: Write archive data to index file '%s' ... Failed (Result = 0x%x)\n",
                 where, rc);
  return rc;
}

namespace {

// What is left when no archive record of the format was found: only other
// versions, an ordinary backup's index, or no archive index at all.
JRV_STATUS NoArchiveRecord(VDIndexFile& file, bool otherVersion) {
  if (otherVersion) return JRV_E_INDEX_TOO_OLD;
  file.Rewind();
  uint32_t length = 0;
  if (file.File()->FindNext(StubBackupInfoIndex::kInfoBlockTag, &length) == OMVL::OMVL_OK)
    return JRV_E_NOT_VD_ARCHIVE;
  return JRV_E_NOT_AN_ARCHIVE;
}

// The stored record written anew from the caller's: as many bytes as it is
// long, its head and versions kept. The caller's
// record must be at least that long, and what results must hold together.
JRV_STATUS RewriteArc(VDIndexFile& file, uint8_t* stored, uint32_t length, const VDArc* arc) {
  if (arc->length < length) return JRV_E_BAD_PARAMETER;
  RecordBytes made = AllocRecord(length);
  if (!made) return JRV_E_NO_MEMORY;
  std::memcpy(made.get(), arc, length);
  KeepStoredHead(made.get(), stored, offsetof(VDArc, version));
  if (!IsArcSound(made.get(), length)) return JRV_E_BAD_PARAMETER;
  return file.Rewrite(made.get(), length);
}

}  // namespace

JRV_STATUS VD_Arc_ReadUpdateVDArc(CStubMan* manager, VDArc** arc, CPartition* partition,
                                  const char* path, const _NetCredentials* credentials, bool update,
                                  CLogFile* log) {
  VDIndexFile file;
  JRV_STATUS rc = file.Open(manager, partition, path, credentials,
                            update ? IF_Stub::IF_UPDATE : IF_Stub::IF_READ);
  if (rc != JRV_OK) {
    LogIndexLine(log, "\n!!!Error: Open index file '%s' ... Failed (Result = 0x%x)\n", file.Path(),
                 rc);
    return rc;
  }
  if (!arc) return JRV_OK;
  if (update && !*arc) return JRV_E_BAD_PARAMETER;
  file.Rewind();
  bool otherVersion = false;
  for (;;) {
    RecordBytes record;
    uint32_t length = 0;
    rc = file.Next(kVDArcTag, offsetof(VDArc, engineVersion), &record, &length);
    if (rc == JRV_E_INDEX_NO_BLOCK) return NoArchiveRecord(file, otherVersion);
    if (rc != JRV_OK) return rc;
    if (VD_ArcVersionMajor(le::u32(record.get() + offsetof(VDArc, version))) !=
        kVDArcVersionMajor) {
      otherVersion = true;
      continue;
    }
    if (!IsArcSound(record.get(), length)) return JRV_E_INVALID_ARCHIVE;
    if (!update) {
      *arc = reinterpret_cast<VDArc*>(record.release());
      return JRV_OK;
    }
    rc = RewriteArc(file, record.get(), length, *arc);
    if (rc != JRV_OK) {
      LogIndexLine(log, "!!!Error: Update index file '%s' ... Failed (Result = 0x%x)\n",
                   path ? path : "", rc);
      return rc;
    }
    return JRV_OK;
  }
}

}  // namespace VD_Arc

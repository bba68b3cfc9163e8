// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/filerwblock.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/partbase.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

constexpr char kPluginPrefix[] = "plugin://";

// Engine codes and the library family (which also covers a file's all-ones
// failure) reach the caller; anything else becomes the fallback.
uint32_t MapStatus(uint32_t status, uint32_t fallback) {
  if (status == 0 || IsEngineCode(status)) return status;
  if ((status & OMVL::OMVL_E_FAMILY) == OMVL::OMVL_E_FAMILY) return status;
  return fallback;
}

// A path given relative to a partition's root must stay inside it.
bool ClimbsOut(const char* path) {
  for (const char* p = path; *p;) {
    const char* end = p + std::strcspn(p, "/\\");
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

}  // namespace

CFileRWBlock::~CFileRWBlock() {
  // The volume mounted on this block reads and writes through the file:
  // it is flushed and unmounted while the file is still open.
  if (m_volume) {
    OMVLCloseVolume(m_volume);
    m_volume = nullptr;
  }
  OMVLInformRWBlockDestroy(this);
  if (m_file && m_path) {
    m_file->CloseFile();
    if (m_temporary) m_file->DeleteFile(m_path);
  }
  if (!m_notOwned) delete m_file;
  m_file = nullptr;
  std::free(m_path);
  m_path = nullptr;
}

bool CFileRWBlock::AllocPath() {
  if (!m_path) m_path = static_cast<char*>(std::calloc(kPathSize, 1));
  return m_path != nullptr;
}

// Appends to the path buffer; a path that does not fit is refused rather
// than cut, which would name another file.
bool CFileRWBlock::AppendPath(const char* path) {
  const size_t have = std::strlen(m_path), add = std::strlen(path);
  if (have + add >= kPathSize) return false;
  std::memcpy(m_path + have, path, add + 1);
  return true;
}

uint32_t CFileRWBlock::ChooseFile(const char* path, void* volumeBlock, CPartitionBase* partition,
                                  const _NetCredentials* credentials) {
  if (g_pluginFileMaker && strncasecmp(path, kPluginPrefix, sizeof kPluginPrefix - 1) == 0) {
    m_file = g_pluginFileMaker();
    m_kind = FT_PLUGIN;
  } else if (volumeBlock) {
    m_file = CreateOMVLFile(static_cast<OMVL::CRWBlock*>(volumeBlock));
    m_kind = FT_OMVL;
  } else if (partition && partition->IsOmvlRequired(0, 1)) {
    m_file = CreateJrvOMVLFile(partition, static_cast<int>(m_readOnly));
    m_kind = FT_OMVL;
  } else {
    m_file = CreateArcFile();
    m_kind = FT_HOST;
    if (m_file && credentials && credentials->kind == NETCRED_SHARE)
      m_file->SmbSetCredentials(credentials->share.userName, credentials->share.password);
    if (partition) {
      char mount[kPathSize] = {};
      partition->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH);
      if (!AppendPath(mount)) return JRV_E_FILE_IO;
    }
  }
  if (!m_file) return JRV_E_NO_MEMORY;
  return 0;
}

uint32_t CFileRWBlock::OpenRule(const OpenOptions& open) {
  const bool readOnly = open.readOnly;
  if (open.openExisting) {
    if (m_file->OpenCreateFile(m_path, NAFILE_OPEN_EXISTING,
                               readOnly ? NAFILE_READ : NAFILE_READ | NAFILE_WRITE, 0) == 0)
      return 0;
    if (open.createIfMissing && !readOnly) {
      m_file->MakeDirForFile(m_path);
      if (m_file->OpenCreateFile(m_path, NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) == 0)
        return 0;
    }
    return JRV_E_FILE_IO;
  }
  if (readOnly) return JRV_E_FILE_IO;
  m_file->MakeDirForFile(m_path);
  if (m_file->OpenCreateFile(m_path, NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  if (open.temporary) m_file->SetFileAttributes(m_path, NAFILE_ATTR_HIDDEN);
  return 0;
}

uint32_t CFileRWBlock::Create(const char* path, void* volumeBlock,
                              const _NetCredentials* credentials, const OpenOptions& open) {
  m_readOnly = open.readOnly ? 1 : 0;
  m_temporary = open.temporary ? 1 : 0;
  if (!path) return JRV_E_BAD_PARAMETER;
  if (!AllocPath()) return JRV_E_NO_MEMORY;
  if (uint32_t rc = ChooseFile(path, volumeBlock, nullptr, credentials)) return rc;
  m_path[0] = '\0';
  if (!AppendPath(path)) return JRV_E_FILE_IO;
  if (uint32_t rc = OpenRule(open)) return rc;
  if (OMVLOpenVolume(this, &m_volume, 0, 0) != 0) {
    if (m_volume) {
      OMVLCloseVolume(m_volume);
      m_volume = nullptr;
    }
    return JRV_E_UNKNOWN_FS_TYPE;
  }
  return 0;
}

uint32_t CFileRWBlock::Create(const char* path, CPartitionBase* partition,
                              const _NetCredentials* credentials, const OpenOptions& open) {
  m_readOnly = open.readOnly ? 1 : 0;
  m_temporary = open.temporary ? 1 : 0;
  if (!AllocPath()) return JRV_E_NO_MEMORY;
  if (!path || (partition && ClimbsOut(path))) return JRV_E_FILE_IO;
  if (uint32_t rc = ChooseFile(path, nullptr, partition, credentials)) return rc;
  if (partition) m_sizeLimit = partition->GetMaxFileSizeBytes();
  m_prefix = std::strlen(m_path);
  if (!AppendPath(path)) return JRV_E_FILE_IO;
  return OpenRule(open);
}

uint32_t CFileRWBlock::CloseAndRename(const char* newPath) {
  if (!m_file || !m_path || !newPath) return JRV_E_BAD_PARAMETER;
  if (m_prefix + std::strlen(newPath) >= kPathSize) return JRV_E_FILE_IO;
  std::string target(m_path, m_prefix);
  target += newPath;
  m_file->CloseFile();
  // Some files answer success for a rename onto an existing name without
  // making it: the old file of that name goes first.
  m_file->DeleteFile(target.c_str());
  if (m_file->Rename(m_path, target.c_str()) != 0) return JRV_E_FILE_IO;
  // The file now has the new name: closing the block must not touch it.
  m_temporary = 0;
  m_path[0] = '\0';
  return 0;
}

uint32_t CFileRWBlock::Create(const char* path, CNAFile* file, FileTypes kind,
                              const OpenOptions& open) {
  m_readOnly = open.readOnly ? 1 : 0;
  m_temporary = open.temporary ? 1 : 0;
  m_file = file;
  m_kind = kind;
  m_notOwned = 1;
  if (!path) return JRV_E_BAD_PARAMETER;
  if (!AllocPath()) return JRV_E_NO_MEMORY;
  m_path[0] = '\0';
  if (!AppendPath(path)) return JRV_E_FILE_IO;
  if (!file) return JRV_E_BAD_PARAMETER;
  return OpenRule(open);
}

uint32_t CFileRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (!m_file) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint64_t length = uint64_t(count) * m_blockSize;
  if (length > 0xFFFFFFFFu) return OMVL::OMVL_E_BAD_PARAMETER;
  return MapStatus(m_file->ReadFileEx(buffer, static_cast<uint32_t>(length), first * m_blockSize),
                   OMVL::OMVL_E_READ_DATA);
}

uint32_t CFileRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  if (!m_file) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint64_t length = uint64_t(count) * m_blockSize;
  if (length > 0xFFFFFFFFu) return OMVL::OMVL_E_BAD_PARAMETER;
  return MapStatus(m_file->WriteFileEx(buffer, static_cast<uint32_t>(length), first * m_blockSize),
                   OMVL::OMVL_E_WRITE_FILE);
}

uint32_t CFileRWBlock::Flush() {
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  if (!m_file) return OMVL::OMVL_E_BAD_PARAMETER;
  return MapStatus(m_file->Flush(), OMVL::OMVL_E_WRITE_FILE);
}

uint64_t CFileRWBlock::GetNumberOfBlocks() {
  if (!m_file || m_blockSize == 0) return 0;
  return m_file->GetFileSize() / m_blockSize;
}

uint32_t CFileRWBlock::IoControl(uint32_t code, const void*, uint32_t, void* out,
                                 uint32_t outLength, uint32_t* returned) {
  if (code != kIoctlRoomForGrowth) return 0;
  if (!out || outLength < sizeof(uint64_t) || !m_file) return OMVL::OMVL_E_BAD_PARAMETER;
  if (m_kind != FT_HOST) return OMVL::OMVL_E_NOT_SUPPORTED;
  uint64_t free = m_file->GetMediaFreeSpace(m_path);
  const uint64_t size = m_file->GetFileSize();
  if (size < m_sizeLimit && free > m_sizeLimit - size) free = m_sizeLimit - size;
  std::memcpy(out, &free, sizeof free);
  if (returned) *returned = sizeof free;
  return 0;
}

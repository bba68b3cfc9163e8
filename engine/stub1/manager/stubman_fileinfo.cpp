// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: file records (_STUB_FILE_INFO) and the rewriting of a path
// between its host form (under the partition's mount point) and its volume
// form (inside the partition, reached through the file-system library).
// A path from an action block is outside input: when it is joined to a
// mount point it must stay below it, so a path with a ".." component is
// never joined, and every result must fit its field.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/pathparts.h"
#include "polder/cnafile.h"

namespace {

bool IsDriveLetterPath(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// One host path into the path inside its volume, in place (never longer).
void ToVolumePath(CStubMan* man, char* path) {
  EnginePaths::ConvertSlashes(path, true);
  man->GetPartByPath(path, 1);
  if (!IsDriveLetterPath(path)) return;
  if (path[2] == '/') {
    std::memmove(path, path + 2, std::strlen(path + 2) + 1);
  } else {
    std::memmove(path, path + 1, std::strlen(path + 1) + 1);
    path[0] = '/';
  }
}

// Puts the partition's mount path in front of path when the whole fits
// size bytes; false for an unmounted partition or a path that would climb
// out of the mount point.
bool PrefixMountPath(CPartition* part, char* path, size_t size) {
  if (HasParentComponent(path)) return false;
  char mount[1024] = {};
  if (!part->GetMountPathByPart(mount, CPartition::PATH_WITHOUT_SLASH) || !mount[0]) return false;
  const size_t mountLength = std::strlen(mount), pathLength = std::strlen(path);
  if (size < mountLength + pathLength + 1) return false;
  std::memmove(path + mountLength, path, pathLength + 1);
  std::memcpy(path, mount, mountLength);
  return true;
}

}  // namespace

bool CStubMan::IsNetCredentialsEmpty(const _NetCredentials* c) {
  return ::IsNetCredentialsEmpty(c);
}

void CStubMan::SFI_Create(CPartition* partition, const char* path,
                          const _NetCredentials* credentials, _STUB_FILE_INFO* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  if (partition) {
    info->kind = SFI_VOLUME_PATH;
    info->partHandle = HandleOf(partition);
  } else if (credentials) {
    std::memcpy(&info->credentials, credentials, sizeof info->credentials);
  }
  if (path) std::strncpy(info->path, path, sizeof info->path - 1);
}

CPartition* CStubMan::SFI_GetOmvlPart(_STUB_FILE_INFO* info, uint32_t* error) {
  if (!info || info->kind == SFI_HOST_PATH) return nullptr;
  CPartition* part = nullptr;
  if (info->partHandle != 0) {
    // A handle that no longer names a partition is reported like an
    // identifier that names none.
    part = CPartition::FromObject(ObjectFromHandle(info->partHandle));
  } else {
    ObjID_tag id = info->partId;
    part = CPartition::FromObject(GetObjByID(&id, 0, nullptr));
  }
  if (!part && error) *error = GetLastError() ? GetLastError() : JRV_E_BAD_PARTITION_ID;
  return part;
}

CPartition* CStubMan::SFI_GetPart(_STUB_FILE_INFO* info) {
  if (!info) return nullptr;
  if (info->kind != SFI_HOST_PATH) return SFI_GetOmvlPart(info, nullptr);
  info->path[sizeof info->path - 1] = '\0';
  return GetPartByPath(info->path, 0);
}

int CStubMan::SFI_CheckPath(_STUB_FILE_INFO* info) {
  if (!CBaseObj::IsWriteEnable()) return 0;
  CPartition* part = SFI_GetPart(info);
  if (!part) return 0;
  if (info->kind == SFI_VOLUME_PATH && !part->IsOmvlRequired(0, 1)) {
    if (!PrefixMountPath(part, info->path, sizeof info->path)) return 0;
    info->kind = SFI_HOST_PATH;
    info->partHandle = 0;
    return 1;
  }
  if (info->kind == SFI_HOST_PATH && part->IsOmvlRequired(0, 1)) {
    ObjID_tag id{};
    if (!Change_ObjID_To_OMVL(&id, info->path, 0)) return 0;
    info->partId = id;
    info->kind = SFI_VOLUME_PATH;
    return 1;
  }
  return 0;
}

// Files on network shares are not reachable from this engine: such a
// record names no file that exists.
bool CStubMan::SFI_FileExists(_STUB_FILE_INFO* info) {
  if (!info) return false;
  info->path[sizeof info->path - 1] = '\0';
  if (info->kind == SFI_HOST_PATH) {
    if (!IsNetCredentialsEmpty(&info->credentials)) return false;
    const int fd = ::open(info->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  CPartition* part = SFI_GetOmvlPart(info, nullptr);
  if (!part) return false;
  CNAFile* file = CreateJrvOMVLFile(part, 1);
  if (!file) return false;
  const bool exists = file->OpenCreateFile(info->path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) == 0;
  if (exists) file->CloseFile();
  delete file;
  return exists;
}

int CStubMan::Change_ObjID_To_OMVL(ObjID_tag* id, char* path, int list) {
  if (!path || !EnginePaths::IsWin32PathLocal(path)) return 0;
  if (id) {
    CPartition* part = CPartition::FromObject(GetPartByPath(path, 0));
    if (!part || GetObjID(part, id) != JRV_OK) return 0;
  }
  if (!list) {
    if (HasParentComponent(path)) return 0;
    ToVolumePath(this, path);
    return 1;
  }
  // Entries end at one shorter than two characters; each shrinks in
  // place and the entries are packed, the freed bytes zeroed.
  char* to = path;
  const char* from = path;
  while (std::strlen(from) >= 2) {
    const size_t length = std::strlen(from);
    if (to != from) std::memmove(to, from, length + 1);
    if (!HasParentComponent(to)) ToVolumePath(this, to);
    const size_t newLength = std::strlen(to);
    std::memset(to + newLength, 0, length - newLength);
    from += length + 1;
    to += newLength + 1;
  }
  std::memset(to, 0, static_cast<size_t>(from - to));
  return 1;
}

int CStubMan::Change_ObjID_To_NonOMVL(const ObjID_tag* id, char* path, uint32_t pathSize) {
  if (!id || !path) return 0;
  ObjID_tag copy = *id;
  CPartition* part = CPartition::FromObject(GetObjByID(&copy, 0, nullptr));
  if (!part || part->IsBackupKist()) return 0;
  return PrefixMountPath(part, path, pathSize) ? 1 : 0;
}

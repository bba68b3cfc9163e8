// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan::RegisterDBHStorage (546): a folder of a partition becomes a
// snapshot storage by a small marker file in it, named by a fixed GUID
// text and holding the caller's 38 bytes. A step being recorded writes
// nothing: it only reads an existing marker back into the caller's block.
// Its application creates the marker when there is none and never changes
// one that exists, so that applying the step twice changes nothing more.
//
// The folder comes from the caller: it must stay inside the partition's
// volume (no ".." name), whatever the caller wrote.
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_snapshot.h"
#include "engine/base/handles.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/scriptgen/genscriptblock.h"
#include "engine/stub1/arc/autorwblock.h"
#include "engine/stub1/arc/volumepaths.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "polder/cnafile.h"

// Named apart: the unity build puts this file beside the other handlers.
namespace dbhstorage {

constexpr char kMarkerName[] = "{64DA3D05-17A6-474b-8E36-2570A2FA7B7B}";
constexpr uint32_t kContentBytes = sizeof(_SNAPSHOT_STORAGE_INFO::content);
static_assert(kContentBytes == 38 && sizeof kMarkerName == 39);

// The partition the block names: by handle, else by identifier.
JRV_STATUS FindStoragePartition(CStubMan* man, const _SNAPSHOT_STORAGE_INFO& info,
                                CPartition** part) {
  *part = nullptr;
  const uint64_t handle = info.partHandle;
  CBaseObj* obj = nullptr;
  if (handle != 0) {
    obj = ObjectFromHandle(handle);
  } else {
    ObjID_tag id;
    std::memcpy(&id, &info.partId, sizeof id);
    obj = man->GetObjByID(&id, 0, nullptr);
    if (!obj) {
      const JRV_STATUS reason = man->GetLastError();
      return reason != JRV_OK ? reason : JRV_E_BAD_PARTITION_ID;
    }
  }
  *part = CBaseObj::Valid(obj) ? CPartition::FromObject(obj) : nullptr;
  return *part ? JRV_OK : JRV_E_BAD_PARTITION_ID;
}

// The marker's path: inside the volume ("/" its root), or on the host
// under the mount point of a mounted partition. The marker's name follows
// the folder as the caller wrote it. Empty for a folder that could lead
// out of the volume.
std::string MarkerPath(const std::string& folder, const char* mount) {
  if (HasParentComponent(folder)) return {};
  char inVolume[kVolumePathBytes];
  ConvertPathToOmvl(folder.c_str(), inVolume, sizeof inVolume);
  if (!folder.empty() && inVolume[0] == '\0') return {};
  std::string path = inVolume[0] == '/' ? inVolume : "/" + std::string(inVolume);
  path += kMarkerName;
  if (!PathIsInside(path, "/", PathCase::insensitive)) return {};
  if (!mount) return path;
  std::string root = mount;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + path;
}

// Reads an existing marker's content into the block, or creates the
// marker; the file object is the caller's.
JRV_STATUS ReadOrCreateMarker(CNAFile* file, const std::string& path, bool readOnly,
                              _SNAPSHOT_STORAGE_INFO* info) {
  if (file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0) ==
      0) {
    // An existing marker stays as it is; a step learns what it holds.
    if (readOnly) (void)file->ReadFile(info->content, kContentBytes);
    file->CloseFile();
    return JRV_OK;
  }
  if (readOnly) return JRV_OK;
  if (file->MakeDirForFile(path.c_str()) != 0) return JRV_E_WRITE_FILE;
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0) != 0)
    return JRV_E_WRITE_FILE;
  const bool written = file->WriteFile(info->content, kContentBytes) == 0;
  const bool closed = file->CloseFile() == 0;
  return written && closed ? JRV_OK : JRV_E_WRITE_FILE;
}

}  // namespace dbhstorage

JRV_STATUS CStubMan::RegisterDBHStorage(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_SNAPSHOT_STORAGE_INFO)) return JRV_E_PARAM_TOO_SMALL;
  PrepareStubActForCommit(stored);
  auto* info = static_cast<_SNAPSHOT_STORAGE_INFO*>(block);

  CPartition* part = nullptr;
  if (const JRV_STATUS rc = dbhstorage::FindStoragePartition(this, *info, &part); rc != JRV_OK)
    return rc;
  const bool readOnly = !CBaseObj::IsWriteEnable();
  const bool mounted = part->IsMounted(0);

  std::string folder;
  if (!GenScriptBlock::ReadText(block, length, offsetof(_SNAPSHOT_STORAGE_INFO, folder), &folder))
    return JRV_E_BAD_PARAMETER;
  const char* mount = mounted ? part->GetMountPath() : nullptr;
  if (mounted && !mount) return JRV_E_BAD_PARAMETER;
  const std::string path = dbhstorage::MarkerPath(folder, mount);
  if (path.empty()) return JRV_E_BAD_PARAMETER;

  AutoRWBlock volume;
  std::unique_ptr<CNAFile> file;
  if (mounted) {
    file.reset(CreateArcFile());
  } else {
    if (const JRV_STATUS rc = volume.GetRWBlockFromPartition(part); rc != JRV_OK)
      return readOnly ? JRV_OK : rc;
    file.reset(CreateOMVLFile(volume));
  }
  if (!file) return JRV_E_WRITE_FILE;
  return dbhstorage::ReadOrCreateMarker(file.get(), path, readOnly, info);
}

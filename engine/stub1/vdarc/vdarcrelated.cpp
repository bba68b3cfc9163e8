// SPDX-License-Identifier: GPL-2.0-or-later
// Where a related archive of a chain lies: its stored location as the
// disk model sees it now, and, once the chain has moved, the same folder
// and file names looked for beside a known index file. The stored names
// come from an archive's index file, which anyone can hand the engine:
// only plain names are carried over (never "." or ".."), and a stored path
// is joined to a mount point only when it cannot climb out of it.
#include <cstring>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/pathparts.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "engine/stub1/vdarc/vdarcnaming.h"

namespace VD_ArcSupp {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A stored name that may be carried into another folder.
bool IsCarriedName(const std::string& name) {
  return name != "." && name != ".." && EnginePaths::IsWin32PathValid(name.c_str(), false);
}

// The text up to and with its last separator ("" when there is none).
std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The folder above a folder that ends with its separator; the root stays
// the root.
std::string ParentOf(const std::string& folder) {
  size_t end = folder.size();
  while (end > 0 && IsSeparator(folder[end - 1])) --end;
  if (end == 0) return folder;
  return FolderOf(folder.substr(0, end));
}

// The last name of a path and the name of the folder that holds it.
void SplitNames(const std::string& path, std::string* file, std::string* folder) {
  const size_t cut = path.find_last_of("/\\");
  *file = cut == std::string::npos ? path : path.substr(cut + 1);
  folder->clear();
  if (cut == std::string::npos) return;
  size_t end = cut;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  const size_t start = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
  if (end == 0) return;
  *folder = path.substr(start == std::string::npos ? 0 : start + 1,
                        end - (start == std::string::npos ? 0 : start + 1));
}

bool StorePath(_STUB_FILE_INFO* info, const std::string& path) {
  if (path.size() >= sizeof info->path) return false;
  std::memset(info->path, 0, sizeof info->path);
  std::memcpy(info->path, path.c_str(), path.size());
  return true;
}

// The stored location as the disk model sees it now: a path inside the
// partition it names, the same path under that partition's mount point, or
// the stored path itself.
void ResolveStored(IVDArcHost* man, const VD_Arc::_VDArcID* id, _STUB_FILE_INFO* out) {
  const size_t length = strnlen(id->path, sizeof id->path);
  if (length == sizeof id->path) return;
  const std::string stored(id->path, length);
  CPartition* part = nullptr;
  if (id->partIdValid == 1 && man) {
    ObjID_tag partId = id->partId;
    part = CPartition::FromObject(man->GetObjByID(&partId, 0, nullptr));
  }
  if (part && part->IsOmvlRequired(0, 1)) {
    out->kind = SFI_VOLUME_PATH;
    out->partHandle = HandleOf(part);
    out->partId = id->partId;
    StorePath(out, stored);
    return;
  }
  if (part) {
    char mount[kVDArcPathBytes] = {};
    if (HasParentComponent(stored.c_str())) return;
    if (!part->GetMountPathByPart(mount, CPartition::PATH_WITHOUT_SLASH)) return;
    std::string joined = mount;
    if (!stored.empty() && !IsSeparator(stored.front())) joined += '/';
    StorePath(out, joined + stored);
    return;
  }
  StorePath(out, stored);
}

}  // namespace

void VD_ArcSupp_GetPathInfoFromArcID(IVDArcHost* man, const VD_Arc::_VDArcID* id,
                                     _STUB_FILE_INFO* out, const _STUB_FILE_INFO* reference,
                                     VDArcRelatedPlace place) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!id) return;
  ResolveStored(man, id, out);

  const std::string found(out->path, strnlen(out->path, sizeof out->path));
  if (found.empty() || !reference || place > kVDArcRelatedInSubfolder) return;
  std::string file, folder;
  SplitNames(found, &file, &folder);
  if (file.empty() || !IsCarriedName(file)) return;
  const bool withFolder = place == kVDArcRelatedInSibling || place == kVDArcRelatedInSubfolder;
  if (withFolder && !folder.empty() && !IsCarriedName(folder)) return;

  _STUB_FILE_INFO moved;
  std::memcpy(&moved, reference, sizeof moved);
  const std::string known(moved.path, strnlen(moved.path, sizeof moved.path));
  const bool above = place == kVDArcRelatedInParent || place == kVDArcRelatedInSibling;
  std::string path = above ? ParentOf(FolderOf(known)) : FolderOf(known);
  if (withFolder && !folder.empty()) path += folder + "/";
  path += file;
  if (!StorePath(&moved, path)) return;

  uint32_t error = 0;
  CPartition* part = man ? man->SFI_GetOmvlPart(&moved, &error) : nullptr;
  if (part) {
    moved.kind = SFI_VOLUME_PATH;
    moved.partHandle = HandleOf(part);
    ObjID_tag partId{};
    if (CStubManBase::GetObjID(part, &partId) == JRV_OK) moved.partId = partId;
  } else {
    moved.kind = SFI_HOST_PATH;
  }
  std::memcpy(out, &moved, sizeof *out);
}

}  // namespace VD_ArcSupp

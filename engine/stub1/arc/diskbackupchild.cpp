// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the child archive object of one partition (or of the free space)
// of a disk archive, bound to its file beside the parent's and given its
// own copy of the parent's backup parameters.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/imgref.h"

namespace {

bool NameNextDiscPart(polder::imgref_* ref) {
  const char* name = imgRef_GetFileName(ref);
  if (!name) return false;
  std::string next(name);
  if (OBR_GetNextSplitName(next.data(), nullptr) != JRV_OK) return true;
  return polder::ReplaceRefFileName(ref, next.c_str());
}

}  // namespace

JRV_STATUS CDisk::SubArcFillBackupInfo(CNewArchive* child, CNewArchive* parent, CPartition* part) {
  if (!child || !parent || !part) return JRV_E_BAD_PARAMETER;
  const _BACKUP_INFO* info = parent->GetBackupInfo();
  const polder::imgref_* parentRef = parent->GetArchiveRef();
  if (!info || !parentRef) return JRV_E_BAD_PARAMETER;

  const size_t own = parentRef->size;
  const size_t bytes = std::max<size_t>(own, kPartArcMinRefBytes);
  polder::ImgRefPtr ref(static_cast<polder::imgref_*>(std::calloc(1, bytes)));
  if (!ref) return JRV_E_NO_MEMORY;
  std::memcpy(ref.get(), parentRef, own);
  ref->size = static_cast<uint16_t>(bytes);
  if (part->IsFreeSpace()) {
    if (!FormFreeSpaceRefName(ref.get(), GetDiskNumber())) return JRV_E_BAD_PARAMETER;
  } else if (parent->IsBurnToCD()) {
    // The disc session names the parts it lays out; between two discs
    // there is no session and the name stays the parent's, which the next
    // disc's parts are named from all the same.
    if (!NameNextDiscPart(ref.get())) return JRV_E_BAD_PARAMETER;
  } else if (const JRV_STATUS st = part->ArcFormNameFromParent(ref.get()); st != JRV_OK) {
    return st;
  }

  const char* name = imgRef_GetFileName(ref.get());
  std::vector<uint8_t> block =
      BuildChildBackupInfo(reinterpret_cast<const uint8_t*>(info), info->length, name ? name : "");
  if (block.empty()) return JRV_E_BAD_PARAMETER;
  auto* childInfo = reinterpret_cast<_BACKUP_INFO*>(block.data());
  CStubMan* man = parent->GetMan();
  CStubManBase* base = man ? CStubManBase::Of(man) : nullptr;
  if (base) {
    childInfo->sourceHandle = HandleOf(part);
    ObjID_tag id{};
    if (CStubManBase::GetObjID(part, &id) == JRV_OK)
      std::memcpy(&childInfo->sourceId, &id, sizeof id);
  }
  JRV_STATUS st = child->SetBackupInfo(childInfo, static_cast<uint32_t>(block.size()));
  // The password's copy goes with the block.
  std::memset(childInfo->password, 0, sizeof childInfo->password);
  if (st != JRV_OK) return st;

  CPartition* holder = nullptr;
  if (base) {
    ObjID_tag target{};
    std::memcpy(&target, &info->targetPartId, sizeof target);
    CBaseObj* found = base->GetObjByID(&target, 0, nullptr);
    if (found && found->IsPartObj()) holder = static_cast<CPartition*>(found);
  }
  st = child->Create(holder, ref.get(), nullptr, nullptr);
  child->SetStubMan(man ? man : GetStubMan());
  return st;
}

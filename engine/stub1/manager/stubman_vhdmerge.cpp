// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: a difference drive merged with its parent, either into the
// parent (the parent takes the drive's data, the drive's own child is
// linked to the parent) or the parent into the drive (the drive takes
// what only the parent holds and is linked past it, to the grandparent
// or to nothing, which makes it a base drive).
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/api/actblocks_vdrive.h"
#include "engine/base/baseobj.h"
#include "engine/base/locator.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/vhddriveuse.h"
#include "engine/stub1/vdrive/copyallocateddata.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "engine/stub1/vdrive/parentpolicy.h"

namespace {

// The drive itself is opened alone, without its parents: its own data is
// what a merge moves.
constexpr uint32_t kOwnImageOnly = 1;

// The first parent path the drive records ("" when it records none).
JRV_STATUS FirstParentPath(LocalVIMRWBlock* drive, std::string* path) {
  path->clear();
  if (drive->GetNumberOfParentPaths() == 0) return JRV_OK;
  const uint32_t length = drive->GetParentPath(0, nullptr, 0);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t{length} + 1]);
  if (!buffer) return JRV_E_NO_MEMORY;
  std::memset(buffer.get(), 0, size_t{length} + 1);
  drive->GetParentPath(0, buffer.get(), length);
  path->assign(buffer.get());
  return JRV_OK;
}

struct MergeSides {
  VhdUse drive;
  VhdUse parent;
  // The parent's own image alone: only its file goes when it is deleted,
  // never the chain below it.
  VhdUse parentAlone;
  std::string parentPath;       // as the drive records it
  std::string grandparentPath;  // "" when the parent is a base drive
};

// The drive and its parent, opened as the direction asks.
JRV_STATUS OpenSides(_VIRTUAL_DRIVE_MERGE_INFO* info, bool intoParent, MergeSides* sides) {
  if (VhdUse::IsConnected(&info->locator)) return JRV_E_IMAGE_ALREADY_CONNECTED;
  JRV_STATUS rc = sides->drive.Acquire(
      &info->locator, VhdOpen{.flags = intoParent ? kLocalRWBlockReadOnly : kLocalRWBlockNoFallback,
                              .mode = kOwnImageOnly,
                              .text = info->password});
  if (rc != JRV_OK) return rc;
  LocalVIMRWBlock* drive = sides->drive.Local();
  if (!drive || info->locator.kind != VDL_FILE) return JRV_E_NOT_IMPLEMENTED;
  if (JRV_STATUS r = FirstParentPath(drive, &sides->parentPath)) return r;
  if (sides->parentPath.empty()) return JRV_E_NOT_IMPLEMENTED;
  // The parent path is the file's word, and the merge writes to it or
  // deletes it: it must lie beside the drive, as the chain's own parents.
  if (!VDRIVE::ParentPathAllowed(info->locator.file.path, sides->parentPath.c_str(), nullptr))
    return JRV_E_ACCESS_DENIED;
  auto parentLocator = std::make_unique<_VIRTUAL_DRIVE_LOCATOR>();
  std::memset(parentLocator.get(), 0, sizeof *parentLocator);
  rc = BuildDriveLocator(&DEFAULT_PLUGIN_ID, sides->parentPath.c_str(), parentLocator.get());
  if (rc != JRV_OK) return rc;
  rc = sides->parent.Acquire(
      parentLocator.get(),
      VhdOpen{.flags = intoParent ? kLocalRWBlockNoFallback : kLocalRWBlockReadOnly,
              .mode = info->level,
              .text = info->password});
  if (rc != JRV_OK) return rc;
  LocalVIMRWBlock* parent = sides->parent.Local();
  if (!parent) return JRV_E_NOT_IMPLEMENTED;
  if (intoParent) return JRV_OK;
  // The parent opened with its own parents answers for the bottom of its
  // chain: its own parent path is read from the parent alone.
  VhdUse& alone = sides->parentAlone;
  rc = alone.Acquire(
      parentLocator.get(),
      VhdOpen{.flags = kLocalRWBlockReadOnly, .mode = kOwnImageOnly, .text = info->password});
  LocalVIMRWBlock* own = rc == JRV_OK ? alone.Local() : nullptr;
  if (rc == JRV_OK && !own) rc = JRV_E_NOT_IMPLEMENTED;
  if (rc == JRV_OK) rc = FirstParentPath(own, &sides->grandparentPath);
  return rc;
}

// The drive's own child takes the parent as its parent.
JRV_STATUS RelinkChild(_VIRTUAL_DRIVE_MERGE_INFO* info, const std::string& parentPath) {
  VhdUse child;
  JRV_STATUS rc = child.Acquire(
      &info->child,
      VhdOpen{.flags = kLocalRWBlockNoFallback, .mode = kOwnImageOnly, .text = info->password});
  if (rc == JRV_OK) {
    LocalVIMRWBlock* local = child.Local();
    rc = local ? local->SetParentPath(parentPath.c_str()) : JRV_E_NOT_IMPLEMENTED;
  }
  KeepFirst(rc, child.Release());
  return rc;
}

}  // namespace

JRV_STATUS CStubMan::MergeVHD(_VIRTUAL_DRIVE_MERGE_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  const uint32_t flags = info->flags;
  const bool intoParent = (flags & VDMERGE_INTO_PARENT) != 0;
  MergeSides sides;
  JRV_STATUS rc = OpenSides(info, intoParent, &sides);
  if (rc == JRV_OK) {
    if (intoParent) {
      rc = CopyAllocatedData(sides.parent.Block(), sides.drive.Block());
    } else {
      // The drive's own data is newer than its parent's: only what the
      // drive does not hold comes from the parent.
      rc = CopyAllocatedData(sides.drive.Block(), sides.parent.Block(),
                             CopyAllocatedOptions{.keepTargetData = true});
      if (rc == JRV_OK)
        rc = sides.drive.Local()->SetParentPath(
            sides.grandparentPath.empty() ? nullptr : sides.grandparentPath.c_str());
    }
  }
  // The merged data reaches its files before the redundant drive goes.
  VhdUse& kept = intoParent ? sides.parent : sides.drive;
  VhdUse& redundant = intoParent ? sides.drive : sides.parentAlone;
  KeepFirst(rc, kept.Release());
  if (!intoParent) KeepFirst(rc, sides.parent.Release());
  if (rc == JRV_OK && (flags & VDMERGE_DELETE)) rc = redundant.Local()->SetDelete();
  KeepFirst(rc, redundant.Release());
  if (rc == JRV_OK && intoParent && info->child.kind == VDL_FILE)
    rc = RelinkChild(info, sides.parentPath);
  return rc;
}

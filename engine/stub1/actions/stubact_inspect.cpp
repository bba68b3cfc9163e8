// SPDX-License-Identifier: GPL-2.0-or-later
// Inspection actions: a volume mounted or unmounted (167), a file
// system's metadata dumped into a file (189) and the surface of a disk or
// partition tested (182). Each resolves its object and calls one
// operation of the model. They install themselves in the dispatcher when
// this code is loaded.
#include "engine/api/actblocks_mount.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

namespace {

using blockfield::Get;

// The dump block: the partition, the target's partition and its path,
// which runs to the end of the block.
constexpr uint32_t kDumpBlockMin = sizeof(_DUMP_FILESYSTEM_INFO);
constexpr uint32_t kDumpTargetAt =
    offsetof(_DUMP_FILESYSTEM_INFO, target) + offsetof(_STUB_FILE_INFO, partHandle);
constexpr uint32_t kDumpPathAt =
    offsetof(_DUMP_FILESYSTEM_INFO, target) + offsetof(_STUB_FILE_INFO, path);
constexpr uint32_t kSurfaceObjectAt = offsetof(_SURFACE_TEST_PARAMS, handle);

JRV_STATUS Mount167(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kMountParamsMinSize); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, offsetof(_MOUNT_PARAMS, partHandle), true, &rc);
  if (!part) return rc;
  // The path runs to the block's end: it must end inside the block.
  auto* b = static_cast<char*>(block);
  b[length - 1] = '\0';
  return part->Mount(static_cast<_MOUNT_PARAMS*>(block), 1);
}

JRV_STATUS Dump189(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kDumpBlockMin); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, offsetof(_DUMP_FILESYSTEM_INFO, handle), true, &rc);
  if (!part) return rc;
  // No target is no error: the dump then goes to the host's path.
  JRV_STATUS ignored = JRV_OK;
  CPartition* target = man->PartitionIn(block, kDumpTargetAt, true, &ignored);
  auto* b = static_cast<char*>(block);
  b[length - 1] = '\0';
  return part->DumpFS(b + kDumpPathAt, target);
}

JRV_STATUS Surface182(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_SURFACE_TEST_PARAMS));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CBaseObj* o = man->PartitionIn(block, kSurfaceObjectAt, true, &rc);
  if (!o) o = man->DiskIn(block, kSurfaceObjectAt, true, &rc);
  if (!o) return rc;
  if (!CBaseObj::Valid(o)) return JRV_E_BAD_PARAMETER;
  // Type 1 reads only, type 2 also writes each block's complement and
  // puts it back; 0 reads only.
  const auto type =
      static_cast<uint8_t>(Get<uint32_t>(block, offsetof(_SURFACE_TEST_PARAMS, level)));
  TstType = type != 0 ? static_cast<uint8_t>(type - 1) : 0;
  if (o->IsPartObj()) return static_cast<CPartition*>(o)->TestSurface(nullptr);
  if (o->IsDiskObj()) return static_cast<CDisk*>(o)->TestSurface(0, 0, nullptr);
  return JRV_E_BAD_OBJECT_TYPE;
}

constexpr actdispatch::HandlerRow kInspectHandlers[] = {
    {ActCode::mountPartition, &Mount167},
    {ActCode::dumpFilesystem, &Dump189},
    {ActCode::testSurface, &Surface182},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_inspect_handlers;
constinit const actdispatch::HandlerRows vx_stub1_inspect_handlers{kInspectHandlers};

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_hvparts.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/base/guarded.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvadddata.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvmachine.h"
#include "prim/ptrslist.h"

namespace {

using Paths = std::vector<std::string>;

// The action's parameter block grows by `extra`, so that a replay finds it.
JRV_STATUS AppendToAction(_STUBACTION* action, const std::vector<uint8_t>& extra) {
  // Added up in 64 bits, because the sum of two 32-bit lengths could wrap and pass the test.
  if (uint64_t{action->length} + extra.size() > UINT32_MAX) return JRV_E_NO_MEMORY;
  const size_t size = action->length + extra.size();
  auto* grown = new (std::nothrow) uint8_t[size];
  if (!grown) return JRV_E_NO_MEMORY;
  // The old parameters keep their place at the front, so offsets into them stay valid and the
  // extra data starts at the old length.
  if (action->length) std::memcpy(grown, action->params, action->length);
  std::memcpy(grown + action->length, extra.data(), extra.size());
  // Released only after the copy, so a failed allocation leaves the action unchanged. Pointers
  // into the old block are invalid from here on.
  delete[] action->params;
  action->params = grown;
  action->length = static_cast<uint32_t>(size);
  return JRV_OK;
}

// A path that led to no partition comes in as null and is passed over. Two disk files on one
// volume give a single entry.
void AddOnce(PtrsList<CPartition>* list, CPartition* part) {
  if (part && !list->isInList(part)) list->addToTail(part);
}

// The lookup is given a writable, NUL-terminated copy, so the caller's string cannot be changed by
// it.
CPartition* PartOfLocalPath(CStubMan* man, const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return man->GetPartByPath(copy.data(), 0);
}

// The inline masks from the end of the fixed block: ended by an empty one
// inside the block, else the block is too short for what it says.
JRV_STATUS InlineMasks(const uint8_t* block, uint32_t length, Paths* masks) {
  const char* at =
      reinterpret_cast<const char*>(block) + sizeof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO);
  const char* end = reinterpret_cast<const char*>(block) + length;
  for (;;) {
    const size_t n = strnlen(at, static_cast<size_t>(end - at));
    // Tested before the empty mask: at the block's end `n` is 0 too, but there no terminator was
    // found. The bytes a 0 b 0 0 give two masks, while a 0 b 0 runs into the end and is refused.
    if (at + n == end) return JRV_E_PARAM_TOO_SMALL;
    if (n == 0) return JRV_OK;
    masks->emplace_back(at, n);
    at += n + 1;
  }
}

// Writes the layout that InlineMasks reads: each mask with its zero, then one more zero as the
// empty mask that ends the list.
std::vector<uint8_t> MaskBytes(const Paths& masks) {
  std::vector<uint8_t> out;
  for (const std::string& m : masks) {
    out.insert(out.end(), m.begin(), m.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

JRV_STATUS VssParts(CStubMan* man, const _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
                    PtrsList<CPartition>* list, _STUBACTION* action) {
  // The masks come from the block itself or, when it carries none, from the caller's custom list
  // and the snapshot service's host. The rest of the work is the same for both.
  const bool inlineMasks = block->masksInline != 0;
  Paths masks;
  if (inlineMasks) {
    if (JRV_STATUS rc = InlineMasks(reinterpret_cast<const uint8_t*>(block), length, &masks))
      return rc;
  } else {
    const void* custom = CustomListStore::GetCustomList(block->writerListId);
    const bool systemState = (block->target.flags & VDB_VSS_SYSTEM_STATE) != 0;
    if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_GetBackupVssFileMasks(systemState, custom, &masks))
      return rc;
  }
  // The partitions are the manager's and the list only points at them, so it must not delete them
  // with itself.
  list->setNoDelete(true);
  for (const std::string& m : masks) {
    // A mask that is neither a local path nor a symbolic link adds no partition, but it still
    // counts among the masks stored in the action.
    if (EnginePaths::IsWin32PathLocal(m.c_str()))
      AddOnce(list, PartOfLocalPath(man, m));
    else if (EnginePaths::IsWin32PathSymLink(m.c_str()) && man->GetComputer())
      AddOnce(list, man->GetComputer()->GetPartBySymLink(m.c_str(), nullptr));
  }
  // Inline masks are already part of the block, so only masks that were looked up are added.
  // Without any mask the action keeps its length.
  if (action && !inlineMasks && !masks.empty()) return AppendToAction(action, MaskBytes(masks));
  return JRV_OK;
}

}  // namespace

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_GetBackupVssPartList(CStubMan* man,
                                           const _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO* block,
                                           uint32_t length, PtrsList<CPartition>* list,
                                           _STUBACTION* action) {
  if (!man || !list || !block) return JRV_E_BAD_PARAMETER;
  // The fixed part must be complete before any of its fields is read; InlineMasks also starts
  // right behind it and counts on this.
  if (length < sizeof *block) return JRV_E_PARAM_TOO_SMALL;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL,
                 [&]() -> JRV_STATUS { return VssParts(man, block, length, list, action); });
}

}  // namespace VD_ArcSupp

namespace VD_ArcSuppHv {

JRV_STATUS VD_ArcSuppHv_GetPartList(CStubMan* man, PtrsList<CPartition>* list, const GUID* machine,
                                    bool snapshot, HV_MACHINE_ITEM_STATE state,
                                    _STUBACTION* action) {
  // The list and the action are both optional and independent of each other. The manager is needed
  // only to find partitions, so it may be null when no list is asked for.
  if (!machine || (list && !man)) return JRV_E_BAD_PARAMETER;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    Paths paths;
    if (JRV_STATUS rc = VD_ArcSuppHv_GetHvDrivePaths(machine, &paths)) return rc;
    if (list) {
      list->setNoDelete(true);
      for (const std::string& p : paths)
        if (EnginePaths::IsWin32PathLocal(p.c_str())) AddOnce(list, PartOfLocalPath(man, p));
    }
    // Every path goes into the stored data, including those that gave no partition. With no path
    // at all nothing is added, since machine data without paths is an error when read back.
    if (action && !paths.empty())
      return AppendToAction(action, VD_ArcSuppHv_MakeHvAddData(*machine, snapshot, state, paths));
    return JRV_OK;
  });
}

JRV_STATUS VD_ArcSuppHv_GetBackupPartList(CStubMan* man,
                                          const _BACKUP_HV_TO_VIRTUAL_DRIVES_INFO* block,
                                          uint32_t length, PtrsList<CPartition>* list,
                                          _STUBACTION* action) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof *block) return JRV_E_PARAM_TOO_SMALL;
  const GUID machine = block->machineGuid;
  _HV_MACHINE_ITEM_INFO item{};
  if (JRV_STATUS rc = VD_ArcSuppHv_GetHvMachineById(&machine, &item, nullptr)) return rc;
  // Matters only for the data stored in the action, so it stays false when there is none.
  const bool snapshot = action && item.snapshot != 0;
  // A block that asks for the paths not to be stored is served by passing no action on: the
  // partitions are still collected, but nothing is appended.
  return VD_ArcSuppHv_GetPartList(man, list, &machine, snapshot, item.state,
                                  block->pathsNotStored != 0 ? nullptr : action);
}

JRV_STATUS VD_ArcSuppHv_GetBackupIncrementPartList(
    CStubMan* man, const _BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
    PtrsList<CPartition>* list, _STUBACTION* action) {
  if (!man || !block) return JRV_E_BAD_PARAMETER;
  // The selector is the first part of the block, so this check also covers the copy made from it
  // below.
  if (length < sizeof *block) return JRV_E_PARAM_TOO_SMALL;
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  // A copy: the look-up may write into its selector.
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  std::memcpy(&selector, block, sizeof selector);
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, &selector, &rc, flags);
  std::memset(selector.password, 0, sizeof selector.password);
  // No item is a failure even when the lookup left `rc` at JRV_OK, so the caller never gets
  // success without a result.
  if (!item) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  if (!(item->arc->flags & VD_Arc::VDARC_HYPERV)) return JRV_E_INVALID_ARCHIVE;
  VD_ArcSupp::VDArcHvPtr hv;
  rc = VD_ArcSupp::VD_ArcSupp_GetArcInfo(man, item, nullptr, nullptr, nullptr, &hv, nullptr);
  if (rc != JRV_OK) return rc;
  // The record is an optional result of the call above, so success alone does not prove that there
  // is one.
  if (!hv) return JRV_E_INTERNAL;
  const GUID machine = hv->machineGuid;
  _HV_MACHINE_ITEM_INFO described{};
  GUID current{};
  // The archive names the machine or snapshot as it was backed up, while an increment reads the
  // disks in use now. The second GUID is therefore the current state, found by following the
  // snapshots' children, and the disk paths are asked for with that one.
  if ((rc = VD_ArcSuppHv_GetHvMachineById(&machine, &described, &current))) return rc;
  return VD_ArcSuppHv_GetPartList(man, list, &current, false, described.state,
                                  block->pathsNotStored != 0 ? nullptr : action);
}

}  // namespace VD_ArcSuppHv

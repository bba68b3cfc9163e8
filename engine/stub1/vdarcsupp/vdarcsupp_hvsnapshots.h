// SPDX-License-Identifier: GPL-2.0-or-later
// The snapshot tree of a Hyper-V machine, over a machine list the caller
// holds (action 849): the root reached from a machine or snapshot by its
// parents, then depth first every snapshot in the order of its creation,
// each followed by its own children, and after the snapshots of a level
// the machine's own state among them. The list comes from outside: a
// record is placed at most once and every walk ends, whatever parents the
// records name (a cycle, a record its own parent, a parent not listed).
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/actblocks_vdarchv.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

// The order of snapshots: true when a was made no earlier than b (equal
// times too, so that of two snapshots made at once the later listed comes
// first).
bool operator>(const _HV_MACHINE_ITEM_INFO& a, const _HV_MACHINE_ITEM_INFO& b);

namespace VD_ArcSuppHv {

// The index of the tree's root for a machine or snapshot: without an id, or
// with one no record has, the list's first record; else the record of the
// id followed up through the snapshots its parents name.
uint32_t VD_ArcSuppHv_GetRootSnapshot(const std::vector<_HV_MACHINE_ITEM_INFO>& list,
                                      const GUID* id);

// The tree under `parent` at `level`, appended to `tree` (depth first);
// `placed` marks the records already in the tree, one flag per record.
void VD_ArcSuppHv_GetSnapshotsListInternal(const std::vector<_HV_MACHINE_ITEM_INFO>& list,
                                           const GUID& parent, uint32_t level,
                                           std::vector<bool>* placed,
                                           std::vector<_HV_MACHINE_ITEM_INFO>* tree);

// The whole tree of the machine or snapshot `id`: its root at level 0 and
// what lies under it. An empty list has no tree: JRV_E_HV_MACHINE_INFO.
JRV_STATUS VD_ArcSuppHv_GetSnapshotsList(const std::vector<_HV_MACHINE_ITEM_INFO>& list,
                                         const GUID* id, std::vector<_HV_MACHINE_ITEM_INFO>* tree);

}  // namespace VD_ArcSuppHv

// SPDX-License-Identifier: GPL-2.0-or-later
// The partitions a stored Hyper-V or snapshot backup reads, as the
// operation manager asks them of a stored action (836, 837, 839): the
// volumes of the machine's disk files or of the snapshot backup's file
// masks. What the host told is kept with the action (its parameter block
// grows by the machine data or the masks), so that a replay finds it.
// Lengths of the blocks are checked before a field is read.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarchv.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

class CPartition;
class CStubMan;
struct _STUBACTION;
template <class T>
class PtrsList;

namespace VD_ArcSupp {

// 839: the partitions of the local or linked paths among the masks (inline
// in the block, or built by the snapshot service from the option bit and
// the custom list); each once.
JRV_STATUS VD_ArcSupp_GetBackupVssPartList(CStubMan* man,
                                           const _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO* block,
                                           uint32_t length, PtrsList<CPartition>* list,
                                           _STUBACTION* action);

}  // namespace VD_ArcSupp

namespace VD_ArcSuppHv {

// 836: the partitions of the machine's disk files.
JRV_STATUS VD_ArcSuppHv_GetBackupPartList(CStubMan* man,
                                          const _BACKUP_HV_TO_VIRTUAL_DRIVES_INFO* block,
                                          uint32_t length, PtrsList<CPartition>* list,
                                          _STUBACTION* action);

// 837: the partitions of the disk files of the current state of the
// machine an open Hyper-V archive backs up.
JRV_STATUS VD_ArcSuppHv_GetBackupIncrementPartList(
    CStubMan* man, const _BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
    PtrsList<CPartition>* list, _STUBACTION* action);

// The partitions of the local disk paths of a machine (list may be null);
// with an action and at least one path, the machine data is appended to
// the action's parameter block.
JRV_STATUS VD_ArcSuppHv_GetPartList(CStubMan* man, PtrsList<CPartition>* list, const GUID* machine,
                                    bool snapshot, HV_MACHINE_ITEM_STATE state,
                                    _STUBACTION* action);

}  // namespace VD_ArcSuppHv

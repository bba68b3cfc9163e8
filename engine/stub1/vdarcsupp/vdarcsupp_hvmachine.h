// SPDX-License-Identifier: GPL-2.0-or-later
// A Hyper-V machine or snapshot looked up by its GUID among the machines
// the host reports (action 848), and the record of a machine's backup made
// from that description.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/actblocks_vdarchv.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace VD_ArcSuppHv {

// The machines the host reports (at most kMaxHvMachines: a host that says
// it has more is not believed).
inline constexpr uint32_t kMaxHvMachines = 4096;
JRV_STATUS VD_ArcSuppHv_QueryHvMachines(std::vector<_HV_MACHINE_ITEM_INFO>* machines);

// The record of the machine or snapshot `id`, copied into *copy when asked;
// *current (when asked) gets the GUID of the machine's current state: from
// the record, as long as it is a snapshot, the first record whose parent
// it is. JRV_E_HV_MACHINE_INFO when no record has the id; the query's code
// when it fails (this platform: JRV_E_NOT_SUPPORTED).
JRV_STATUS VD_ArcSuppHv_GetHvMachineById(const GUID* id, _HV_MACHINE_ITEM_INFO* copy,
                                         GUID* current);

// What the record of a machine's backup is made of: its description and
// the paths of its disk files.
JRV_STATUS VD_ArcSuppHv_DescribeMachine(const GUID* id, VD_ArcHv::HvMachineSource* out);

}  // namespace VD_ArcSuppHv

// SPDX-License-Identifier: GPL-2.0-or-later
// What is known of an open archive kept in virtual disk containers: its
// record's fields, where it, its parent and its base lie, its place in the
// chain's tree and, for a Hyper-V machine, the machine record. The
// information actions answer from it, and the actions on a chain take the
// base archive and the tree from it.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "mirel/errorcodes.h"

class CLogFile;
class IVDArcHost;

namespace VD_Arc {
struct VDArcListItem;
}

namespace VD_ArcSupp {

// A machine record handed to a caller.
using VDArcHvPtr = std::unique_ptr<VD_Arc::VDArcHv, VD_Arc::RecordFree>;

// Fills `info` (null: a block of its own, dropped at the end) from the
// open archive `item`, and hands out what is asked for: the list entry of
// the chain's base archive (owned by the list), the chain's tree and the
// machine record. A call that asks for neither the tree nor the machine
// record also reads both into the block and scans the archived partitions
// for the best Windows installation. JRV_E_BAD_PARAMETER without an item;
// JRV_E_VD_BASE_NOT_OPEN when the base archive cannot be opened;
// JRV_E_INVALID_ARCHIVE for a base that is an increment or an archive
// missing from its own tree; the readers' codes otherwise. An archive
// whose references or machine record are of a format the engine does not
// read comes without them.
JRV_STATUS VD_ArcSupp_GetArcInfo(IVDArcHost* man, VD_Arc::VDArcListItem* item,
                                 _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info,
                                 VD_Arc::VDArcListItem** base, VDArcTreePtr* tree, VDArcHvPtr* hv,
                                 CLogFile* log);

// The better of two Windows detection words of archived partitions (the
// one found so far and the next one): true when `next` replaces `best`.
// Only a searched partition with a version counts; a higher version wins,
// then 64-bit, then a server edition.
bool VD_ArcSupp_IsBetterWindows(uint32_t next, uint32_t best);

}  // namespace VD_ArcSupp

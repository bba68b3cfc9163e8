// SPDX-License-Identifier: GPL-2.0-or-later
// Merging an archive of a chain into its parent, and deleting or merging
// whole chains of archives kept in virtual disk containers.
//
// The merge never works on the parent's containers in place: it builds
// their replacements in a temporary folder beside them, and only when every
// replacement is complete are the old containers moved aside, the new ones
// moved in and the old ones deleted. Anything that fails before the new
// containers are all in place leaves the parent's containers as they were.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;
struct _VIRTUAL_DRIVES_ARCHIVE_SELECTOR;

namespace VD_ArcSupp {

// The folder beside the parent's containers that the merge builds in.
inline constexpr char kVDArcMergeTmpDir[] = "$arc_tmp_dir";

// Folds the containers of `arc` (index file `indexPath`, inside `part` or a
// host path with `credentials`) into those of its parent: each parent
// container is rebuilt as a copy of the merged archive's container over
// the parent's, then replaces the parent's own. The child's containers
// (when `childArc` is given) are then linked to the rebuilt parent
// containers. `password` opens every container of the three archives and
// protects the new ones; the credentials serve all three archives. `log`
// may be null. `safe` is accepted for callers that pass it; the merge
// always works the safe way.
//
// A parent without containers, or a parent whose containers do not pair
// one to one with the merged archive's, is refused with
// JRV_E_INVALID_ARCHIVE before anything changes.
JRV_STATUS VD_ArcSupp_MergeVDArc(CStubMan* man, VD_Arc::VDArc* arc, CPartition* part,
                                 const char* indexPath, const char* password,
                                 const _NetCredentials* credentials, VD_Arc::VDArc* parentArc,
                                 CPartition* parentPart, const char* parentIndexPath,
                                 VD_Arc::VDArc* childArc, CPartition* childPart,
                                 const char* childIndexPath, CLogFile* log, bool safe);

// Deletes (`deleteArcs`) or merges the chain the selected archive lies in:
// from an increment, its own chain from its last archive back towards the
// base; from a base archive, every chain on it (and for a delete, the base
// itself once no increment is left). A refusal of the chain's tree part
// way (a pinned or undeletable archive, one that cannot be merged) ends the
// walk and is the result: a chain only partly deleted or merged is not
// reported as done.
JRV_STATUS VD_ArcSupp_DeleteMergeVDArcChain(CStubMan* man, bool deleteArcs,
                                            const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                                            CLogFile* log);

// One walk of the above over `tree`: from the last archive of the chain
// below `item` towards the base, one parent at a time.
JRV_STATUS VD_ArcSupp_DeleteMergeVDArcTreeItemChain(CStubMan* man, bool deleteArcs,
                                                    _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree,
                                                    _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* item,
                                                    const char* password, CLogFile* log);

}  // namespace VD_ArcSupp

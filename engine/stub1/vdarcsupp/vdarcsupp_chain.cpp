// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting and merging whole chains of archives (vdarcsupp_mergevdarc.h):
// the single-archive management run over the archives of a chain, from
// its last archive back towards the base.
#include <cstring>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_managevdarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_mergevdarc.h"

namespace VD_ArcSupp {

namespace archain {

constexpr int kProgressTextKind = 0;
// The delete texts are sent with the archive's increment number, the merge texts with that number
// and its parent's.
enum : uint32_t {
  kMsgDeleting = 1080,
  kMsgDeleted = 1081,
  kMsgDeleteFailed = 1082,
  kMsgDeletePinned = 1083,
  kMsgMerging = 1084,
  kMsgMerged = 1085,
  kMsgMergeFailed = 1086,
};

VD_Arc::VDArcOpenFlags LookupFlags() {
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = flags.reread = flags.password = true;
  return flags;
}

// Turns a position stored in a tree item into the item itself. "No parent" and a position past the
// item count both give null, which ends the walk in VD_ArcSupp_DeleteMergeVDArcTreeItemChain.
_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* At(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, uint32_t position) {
  if (position == kVDTreeNone || position >= tree->itemCount) return nullptr;
  return VDArcTreeItems(tree) + position;
}

// Deletes or merges one archive of the walk.
JRV_STATUS Act(CStubMan* man, bool deleteArcs, _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree,
               _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* item, const char* password, bool first,
               CLogFile* log) {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  VD_ArcSupp_CreateArcSelector(&selector, &item->file, password);
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* open =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, &selector, &rc, LookupFlags());
  // The selector holds the password, so it is cleared as soon as the lookup is over, before the
  // failure return below.
  std::memset(selector.password, 0, sizeof selector.password);
  // A lookup that gives no item but reports JRV_OK must still fail here, or the walk would go on
  // as if this archive were done.
  if (!open) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  // Asked once per walk, before its first change: a connected or mounted archive refuses the walk
  // while it is still whole. Later steps skip the question.
  if (first) {
    if (VD_ArcSuppIsVDArcConnected(man, tree, open)) return JRV_E_VD_ARC_CONNECTED;
    if (VD_ArcSuppIsVDArcMounted(man, tree, open)) return JRV_E_VD_ARC_MOUNTED;
  }
  // Copied before the management call, so that the texts sent after it do not read the item again.
  const uint32_t incr = item->incrNumber, parent = item->parentIncrNumber;
  if (deleteArcs) {
    CStub1Teletype(kProgressTextKind, kMsgDeleting, incr);
    // A pinned archive gets its own text, but its code is returned like any other failure and
    // stops the walk.
    rc = VD_ArcSupp_ManageVDArc(man, open, VDArcManage_Delete, log, false, nullptr);
    if (rc == JRV_OK)
      CStub1Teletype(kProgressTextKind, kMsgDeleted, incr);
    else
      CStub1Teletype(kProgressTextKind,
                     rc == JRV_E_VD_ARC_PINNED ? kMsgDeletePinned : kMsgDeleteFailed, incr);
  } else {
    CStub1Teletype(kProgressTextKind, kMsgMerging, incr, parent);
    rc = VD_ArcSupp_ManageVDArc(man, open, VDArcManage_Merge, log, false, nullptr);
    CStub1Teletype(kProgressTextKind, rc == JRV_OK ? kMsgMerged : kMsgMergeFailed, incr, parent);
  }
  return rc;
}

// Whether the walk ends before acting on `next`, the parent of the archive
// just done.
bool StopAt(bool deleteArcs, const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree,
            const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* next) {
  // With base, A on it and B on A, a delete of the only chain takes B, A and the base, while a
  // merge ends before the base. With two chains, a delete ends before the base and a merge already
  // before A, whose parent is the base that the other chain also stands on. The count is the one
  // from when the tree was read; it does not drop as archives go.
  const uint32_t chains = tree->chainCount;
  if (next->parentPosition == kVDTreeNone) return !deleteArcs || chains > 1;
  if (next->parentPosition == 0 && !deleteArcs) return chains > 1;
  return false;
}

// The walks of a base archive: each chain on it, then for a delete the
// base itself once nothing is left on it.
JRV_STATUS WalkBase(CStubMan* man, bool deleteArcs,
                    const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector, VDArcTreePtr& tree,
                    const char* password, CLogFile* log) {
  JRV_STATUS rc = JRV_OK;
  const uint32_t chains = tree->chainCount;
  if (chains != 0) {
    // Each level 1 item stands for one chain on the base. The first failure ends the loop and
    // leaves the remaining chains as they are.
    for (uint32_t i = 0; i < tree->itemCount && rc == JRV_OK; ++i) {
      _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* item = VDArcTreeItems(tree.get()) + i;
      if (item->level == 1)
        rc = VD_ArcSupp_DeleteMergeVDArcTreeItemChain(man, deleteArcs, tree.get(), item, password,
                                                      log);
    }
  }
  // With exactly one chain, its delete walk has already gone on to the base, as StopAt lets it.
  // With none or several, the base is still there and is handled below.
  if (!deleteArcs || rc != JRV_OK || chains == 1) return rc;
  VD_Arc::VDArcListItem* base =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, selector, &rc, LookupFlags());
  if (!base) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  // The first tree still lists the archives deleted above, so the base is looked up and read
  // again. If anything besides the base is left, the base stays, and that alone is no failure.
  VDArcTreePtr fresh;
  rc = VD_ArcSupp_GetArcInfo(man, base, nullptr, nullptr, &fresh, nullptr, log);
  if (rc != JRV_OK || !fresh || fresh->itemCount != 1) return rc;
  _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* only = VDArcTreeItems(fresh.get());
  if (only->incrNumber != 0) return JRV_E_INTERNAL;
  // This is a new walk, so the connected and mounted questions are asked again, now for the base.
  return VD_ArcSupp_DeleteMergeVDArcTreeItemChain(man, deleteArcs, fresh.get(), only, password,
                                                  log);
}

}  // namespace archain

// Works from the end of the chain, since later archives depend on earlier ones. The walk does not
// end at `item`: it goes on towards the base until StopAt, a missing parent or a failure ends it.
// No tree or no item counts as nothing to do.
JRV_STATUS VD_ArcSupp_DeleteMergeVDArcTreeItemChain(CStubMan* man, bool deleteArcs,
                                                    _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree,
                                                    _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* item,
                                                    const char* password, CLogFile* log) {
  using namespace archain;
  if (!tree || !item) return JRV_OK;
  _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* current = VD_ArcSupp_GetVDArcTreeChainLastItem(tree, item);
  // Lets a base without a chain be deleted. For a merge `current` stays null here, the loop does
  // not run and the answer is JRV_OK.
  if (!current && deleteArcs && item->level == 0) current = item;
  JRV_STATUS rc = JRV_OK;
  for (bool first = true; current; first = false) {
    // A refusal part way (a pinned archive, one the tree does not let go)
    // ends the walk as a failure: the chain is not what was asked for.
    rc = Act(man, deleteArcs, tree, current, password, first, log);
    if (rc != JRV_OK) break;
    // The parent is found in the tree as it was read before the walk, so the entry of an archive
    // just deleted can still be used.
    _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* next = At(tree, current->parentPosition);
    if (!next || StopAt(deleteArcs, tree, next)) break;
    current = next;
  }
  return rc;
}

// Runs one chain when the selector names an increment, all chains when it names a base. Reads the
// tree once up front, and reports progress around the whole run.
JRV_STATUS VD_ArcSupp_DeleteMergeVDArcChain(CStubMan* man, bool deleteArcs,
                                            const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                                            CLogFile* log) {
  using namespace archain;
  if (!man || !selector) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, selector, &rc, LookupFlags());
  if (!item) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  // The walks look archives up anew and may drop this item from the list:
  // what is needed of it is copied first.
  char password[sizeof selector->password] = {};
  // Copies one byte less than the field; the array starts zeroed, so the text is ended even when
  // the field is full.
  std::memcpy(password, item->selector.password, sizeof password - 1);
  const bool increment = (item->arc->flags & VD_Arc::VDARC_INCREMENT) != 0;
  const uint32_t incrNumber = item->arc->incrNumber;

  bool created = false, enabled = false, forced = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  const uint32_t operation = Code(deleteArcs ? ActCode::deleteVirtualDrivesArchiveChain
                                             : ActCode::mergeVirtualDrivesArchiveChain);
  // Opens the progress that the call at the end closes with the same variables. Steps in between
  // must put their failure into `rc` and not return, or the progress would stay open and the
  // password uncleared.
  man->OpenCloseProgress(true, &created, &enabled, &forced, &list, 0, operation);
  VDArcTreePtr tree;
  rc = VD_ArcSupp_GetArcInfo(man, item, nullptr, nullptr, &tree, nullptr, log);
  if (rc == JRV_OK && !tree) rc = JRV_E_INVALID_ARCHIVE;
  if (rc == JRV_OK && increment) {
    // The item is searched in the new tree by the number copied above. An increment its own tree
    // does not list is reported as an invalid archive.
    _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* own = VD_ArcSupp_GetVDArcTreeItem(tree.get(), incrNumber);
    rc = own ? VD_ArcSupp_DeleteMergeVDArcTreeItemChain(man, deleteArcs, tree.get(), own, password,
                                                        log)
             : JRV_E_INVALID_ARCHIVE;
  } else if (rc == JRV_OK) {
    rc = WalkBase(man, deleteArcs, selector, tree, password, log);
  }
  std::memset(password, 0, sizeof password);
  man->OpenCloseProgress(false, &created, &enabled, &forced, &list, rc, operation);
  return rc;
}

}  // namespace VD_ArcSupp

// SPDX-License-Identifier: GPL-2.0-or-later
// The management of one archive of a chain (vdarcsupp_managevdarc.h).
//
// Order of the writes of a delete or a merge, and what a cut after each
// leaves (the tree is read from the references of the base's index file):
//   1. the child's reference names the removed archive's parent as its
//      own: the removed archive is still listed, now as a second branch
//      of that parent, and every reference names a listed parent;
//   2. the child's archive record says the same;
//   3. (merge) the parent's reference takes the pin and the creation time
//      of the merged archive, then its database row, then its archive
//      record the time: each is whole on its own;
//   4. the archive's own reference is marked deleted: from here on the
//      tree no longer lists it, and nothing names it as a parent;
//   5. its files, its database rows and its list entry go.
// A cut never leaves a reference whose parent is marked deleted, which is
// what writing the archive's own reference first would leave after it.
// Pin and label write the reference first; the database row (pin) and the
// archive record (label) follow and only repeat what the reference says.
#include "engine/stub1/vdarcsupp/vdarcsupp_managevdarc.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcref.h"
#include "engine/stub1/vdarc/vdarcsupp_deletevdarc.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_mergevdarc.h"

namespace VD_ArcSupp {

namespace manage {

using VD_Arc::RecordFree;
using VD_Arc::VDArc;
using VD_Arc::VDArcListItem;
using VD_Arc::VDArcRef;

using ArcPtr = std::unique_ptr<VDArc, RecordFree>;

// Where an archive's index file lies: its file record in the form its
// volume needs now, and the partition when the record names one.
struct IndexPlace {
  std::unique_ptr<_STUB_FILE_INFO> file;
  CPartition* part = nullptr;

  ~IndexPlace() {
    if (file) explicit_bzero(&file->credentials, sizeof file->credentials);
  }
  const char* Path() const { return file->path; }
  _NetCredentials* Credentials() const { return &file->credentials; }
};

JRV_STATUS Locate(CStubMan* man, const _STUB_FILE_INFO& from, IndexPlace* out) {
  out->file.reset(new (std::nothrow) _STUB_FILE_INFO);
  if (!out->file) return JRV_E_NO_MEMORY;
  std::memcpy(out->file.get(), &from, sizeof from);
  out->file->path[sizeof out->file->path - 1] = '\0';
  man->SFI_CheckPath(out->file.get());
  uint32_t error = 0;
  out->part = man->SFI_GetOmvlPart(out->file.get(), &error);
  return error;
}

// A neighbour of the archive in its chain (parent or child), read from its
// own index file.
struct Neighbour {
  bool present = false;
  uint32_t incr = 0;
  IndexPlace place;
  ArcPtr arc;
};

JRV_STATUS ReadNeighbour(CStubMan* man, uint32_t incr, const _STUB_FILE_INFO& file, Neighbour* out,
                         CLogFile* log) {
  if (incr == kVDTreeNone) return JRV_OK;
  out->present = true;
  out->incr = incr;
  JRV_STATUS rc = Locate(man, file, &out->place);
  if (rc != JRV_OK) return rc;
  VDArc* arc = nullptr;
  rc = VD_Arc::VD_Arc_ReadUpdateVDArc(man, &arc, out->place.part, out->place.Path(),
                                      out->place.Credentials(), false, log);
  out->arc.reset(arc);
  return rc;
}

// Reads the reference of increment `incr` from the base's index file,
// lets `change` edit it and writes it back in place.
template <class Change>
JRV_STATUS RewriteRef(CStubMan* man, const IndexPlace& base, uint32_t incr, CLogFile* log,
                      Change change) {
  VDArcRef* read = nullptr;
  JRV_STATUS rc = VD_Arc::VD_Arc_ReadUpdateVDArcRef(man, &read, incr, base.part, base.Path(),
                                                    base.Credentials(), false, log);
  std::unique_ptr<VDArcRef> ref(read);
  if (rc != JRV_OK) return rc;
  if (!ref) return JRV_E_INTERNAL;
  change(*ref);
  VDArcRef* update = ref.get();
  return VD_Arc::VD_Arc_ReadUpdateVDArcRef(man, &update, incr, base.part, base.Path(),
                                           base.Credentials(), true, log);
}

// Writes an archive record anew into its own index file. The list entry of
// that archive is dropped by the writer, so that the next look-up reads
// the new copy.
JRV_STATUS RewriteArc(CStubMan* man, VDArc* arc, const IndexPlace& place, CLogFile* log) {
  return VD_Arc::VD_Arc_ReadUpdateVDArc(man, &arc, place.part, place.Path(), place.Credentials(),
                                        true, log);
}

ArcPtr CopyArc(const VDArc* arc) {
  const uint32_t length = arc->length;
  if (length < VD_Arc::kVDArcFixedSize) return nullptr;
  ArcPtr copy(static_cast<VDArc*>(std::malloc(length)));
  if (copy) std::memcpy(copy.get(), arc, length);
  return copy;
}

bool IsPinned(const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO& info) {
  const uint32_t flags =
      info.flags[0] | (uint32_t{info.flags[1]} << 8) | (uint32_t{info.flags[2]} << 16);
  return (flags & VDINFO_PINNED) != 0;
}

// Everything one run holds, released on every path.
struct Run {
  CStubMan* man = nullptr;
  VDArcListItem* item = nullptr;
  VDArcManage_Action action = VDArcManage_Delete;
  CLogFile* log = nullptr;
  IndexPlace own;
  IndexPlace base;
  std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> info;
  VDArcTreePtr tree;
  const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* treeItem = nullptr;
  Neighbour parent;
  Neighbour child;
  bool removeFiles = false;

  bool DeleteOrMerge() const { return action == VDArcManage_Delete || action == VDArcManage_Merge; }
};

JRV_STATUS Prepare(Run& run) {
  JRV_STATUS rc = Locate(run.man, run.item->selector.file, &run.own);
  if (rc != JRV_OK) return rc;
  run.info.reset(new (std::nothrow) _GET_VIRTUAL_DRIVES_ARCHIVE_INFO);
  if (!run.info) return JRV_E_NO_MEMORY;
  std::memset(run.info.get(), 0, sizeof *run.info);
  VDArcListItem* base = nullptr;
  rc = VD_ArcSupp_GetArcInfo(run.man, run.item, run.info.get(), &base, &run.tree, nullptr, run.log);
  if (rc != JRV_OK) return rc;
  if (!base || !run.tree) return JRV_E_INVALID_ARCHIVE;
  return Locate(run.man, base->selector.file, &run.base);
}

JRV_STATUS Refusals(Run& run, bool refuseConnected) {
  if (refuseConnected) {
    if (VD_ArcSuppIsVDArcConnected(run.man, run.tree.get(), run.item))
      return JRV_E_VD_ARC_CONNECTED;
    if (VD_ArcSuppIsVDArcMounted(run.man, run.tree.get(), run.item)) return JRV_E_VD_ARC_MOUNTED;
  }
  const uint32_t permissions = run.info->permissions;
  if (run.action == VDArcManage_Merge && !(permissions & VDTREE_CAN_MERGE)) {
    LogPrint(run.log, "!!!Error: Merge selected archive to the parent is not possible\n");
    return JRV_E_VD_CANT_MERGE;
  }
  if (run.action == VDArcManage_Delete && !(permissions & VDTREE_CAN_DELETE)) {
    if (IsPinned(*run.info)) {
      LogPrint(run.log, "!!!Error:  Delete pinned archive is not possible\n");
      return JRV_E_VD_ARC_PINNED;
    }
    LogPrint(run.log, "!!!Error: Delete selected archive is not possible\n");
    return JRV_E_VD_CANT_DELETE;
  }
  run.removeFiles = true;
  return JRV_OK;
}

// Whether any increment of the tree names `incr` as its parent (a base's
// item names none of its children).
bool HasChild(const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE& tree, uint32_t incr) {
  const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* items = VDArcTreeItems(&tree);
  const uint32_t count = tree.itemCount;
  for (uint32_t i = 0; i < count; ++i) {
    const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM& other = items[i];
    if ((other.flags & VDTREE_ITEM_INCREMENT) && other.incrNumber != incr &&
        other.parentIncrNumber == incr)
      return true;
  }
  return false;
}

// The archive's item in its chain's tree, and what the chain forbids.
JRV_STATUS ChainRefusal(Run& run) {
  run.treeItem = VD_ArcSupp_GetVDArcTreeItem(run.tree.get(), run.item->arc->incrNumber);
  if (!run.treeItem) return JRV_E_INVALID_ARCHIVE;
  // The containers of a child are differences over this archive's: a
  // delete would leave them without their parent, whatever the tree
  // allows. Only a merge, which folds the data into the parent first,
  // takes an archive out of the middle of a chain.
  if (run.action == VDArcManage_Delete && HasChild(*run.tree, run.treeItem->incrNumber)) {
    LogPrint(run.log, "!!!Error: Delete selected archive is not possible\n");
    return JRV_E_VD_CANT_DELETE;
  }
  return JRV_OK;
}

JRV_STATUS ReadNeighbours(Run& run) {
  if (!run.DeleteOrMerge()) return JRV_OK;
  const uint32_t childIncr = run.treeItem->childIncrNumber;
  JRV_STATUS rc = ReadNeighbour(run.man, childIncr, run.treeItem->childFile, &run.child, run.log);
  if (rc != JRV_OK || run.action != VDArcManage_Merge) return rc;
  return ReadNeighbour(run.man, run.treeItem->parentIncrNumber, run.treeItem->parentFile,
                       &run.parent, run.log);
}

// The data of the archive folded into its parent's containers, its
// child's containers linked to them.
JRV_STATUS MergeData(Run& run) {
  if (!run.parent.present || !run.parent.arc) return JRV_E_INVALID_ARCHIVE;
  VDArcListItem* item = run.item;
  char password[sizeof item->selector.password];
  std::memcpy(password, item->selector.password, sizeof password);
  password[sizeof password - 1] = '\0';
  const bool child = run.child.present && run.child.arc;
  const JRV_STATUS rc = VD_ArcSupp_MergeVDArc(
      run.man, item->arc, run.own.part, run.own.Path(), password, run.own.Credentials(),
      run.parent.arc.get(), run.parent.place.part, run.parent.place.Path(),
      child ? run.child.arc.get() : nullptr, child ? run.child.place.part : nullptr,
      child ? run.child.place.Path() : nullptr, run.log, true);
  explicit_bzero(password, sizeof password);
  return rc;
}

JRV_STATUS Pin(Run& run, bool pinned) {
  if (IsPinned(*run.info) == pinned) return JRV_OK;
  VDArc* arc = run.item->arc;
  JRV_STATUS rc = RewriteRef(run.man, run.base, arc->incrNumber, run.log, [&](VDArcRef& ref) {
    if (pinned)
      ref.flags = ref.flags | VD_Arc::VDREF_PINNED;
    else
      ref.flags = ref.flags & ~VD_Arc::VDREF_PINNED;
  });
  if (rc != JRV_OK) return rc;
  // The database only repeats what the reference says: its answer is not
  // the action's.
  VD_ArcSupp_ArchiveDB_AddVDArc(arc, run.own.part, run.own.Path(), run.own.Credentials(), true,
                                pinned, nullptr, 0);
  return JRV_OK;
}

// The archive's new label is written into its reference and its own
// record. The record's writer drops the list entry; the entry is made
// again from the new record, so that the archive stays open.
JRV_STATUS ChangeLabel(Run& run, const char* label) {
  VDArcListItem* item = run.item;
  JRV_STATUS rc = RewriteRef(run.man, run.base, item->arc->incrNumber, run.log, [&](VDArcRef& ref) {
    std::memcpy(ref.comment, label, kVDArcLabelBytes);
  });
  if (rc != JRV_OK) return rc;
  ArcPtr updated = CopyArc(item->arc);
  if (!updated) return JRV_E_NO_MEMORY;
  std::memcpy(updated->comment, label, kVDArcLabelBytes);
  // What the entry needs again, kept before the writer drops it.
  auto file = std::make_unique<_STUB_FILE_INFO>(item->selector.file);
  char password[sizeof item->selector.password];
  std::memcpy(password, item->selector.password, sizeof password);
  password[sizeof password - 1] = '\0';
  const uint64_t size = item->size;
  const VD_Arc::_VDGuid guid = item->arc->ownId.guid;
  rc = RewriteArc(run.man, updated.get(), run.own, run.log);
  if (rc == JRV_OK && !VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr) &&
      VD_Arc::VD_Arc_VDArcList_AddItem(run.man, updated.get(), file.get(), password, size))
    static_cast<void>(updated.release());  // the list holds it now
  explicit_bzero(password, sizeof password);
  explicit_bzero(&file->credentials, sizeof file->credentials);
  run.item = nullptr;
  return rc;
}

// Steps 1 to 4 of the order at the top of this file.
JRV_STATUS Unlink(Run& run) {
  const VDArc* arc = run.item->arc;
  JRV_STATUS rc = JRV_OK;
  // The reference of the archive, read before anything changes: its
  // parent is what the child takes over.
  VDArcRef* read = nullptr;
  rc = VD_Arc::VD_Arc_ReadUpdateVDArcRef(run.man, &read, arc->incrNumber, run.base.part,
                                         run.base.Path(), run.base.Credentials(), false, run.log);
  std::unique_ptr<VDArcRef> own(read);
  if (rc != JRV_OK) return rc;
  if (run.child.present) {
    rc = RewriteRef(run.man, run.base, run.child.incr, run.log, [&](VDArcRef& ref) {
      ref.parentIncrNumber = own->parentIncrNumber;
      std::memcpy(&ref.parentId, &own->parentId, sizeof ref.parentId);
    });
    if (rc != JRV_OK) return rc;
    run.child.arc->parentIncrNumber = own->parentIncrNumber;
    std::memcpy(&run.child.arc->parentId, &own->parentId, sizeof run.child.arc->parentId);
    rc = RewriteArc(run.man, run.child.arc.get(), run.child.place, run.log);
    if (rc != JRV_OK) return rc;
  }
  if (run.action == VDArcManage_Merge && run.parent.present) {
    const bool pinned = (run.treeItem->flags & VDTREE_ITEM_PINNED) != 0;
    const int64_t created = arc->createTime;
    rc = RewriteRef(run.man, run.base, run.parent.incr, run.log, [&](VDArcRef& ref) {
      if (pinned) ref.flags = ref.flags | VD_Arc::VDREF_PINNED;
      ref.createTime = created;
    });
    if (rc != JRV_OK) return rc;
    VD_ArcSupp_ArchiveDB_AddVDArc(run.parent.arc.get(), run.parent.place.part,
                                  run.parent.place.Path(), run.parent.place.Credentials(), true,
                                  true, nullptr, 0);
    run.parent.arc->createTime = created;
    rc = RewriteArc(run.man, run.parent.arc.get(), run.parent.place, run.log);
    if (rc != JRV_OK) return rc;
  }
  return RewriteRef(run.man, run.base, arc->incrNumber, run.log, [](VDArcRef& ref) {
    ref.flags = (ref.flags | VD_Arc::VDREF_DELETED) & ~VD_Arc::VDREF_PINNED;
  });
}

JRV_STATUS Change(Run& run, const char* label) {
  switch (run.action) {
    case VDArcManage_Pin:
      return Pin(run, true);
    case VDArcManage_Unpin:
      return Pin(run, false);
    case VDArcManage_ChangeLabel:
      return label ? ChangeLabel(run, label) : JRV_E_BAD_PARAMETER;
    case VDArcManage_Merge: {
      JRV_STATUS rc = MergeData(run);
      return rc != JRV_OK ? rc : Unlink(run);
    }
    case VDArcManage_Delete:
      return Unlink(run);
  }
  return JRV_E_BAD_PARAMETER;
}

// The archive's files, its database rows and the list entries it leaves.
JRV_STATUS Finish(Run& run) {
  VDArcListItem* item = run.item;
  if (!item) return JRV_OK;  // relabelled: the entry was made anew
  if (run.removeFiles && !VD_ArcSupp_DeleteVDArcFiles(item->arc, run.own.part, run.own.Path(),
                                                      run.own.Credentials(), run.log))
    return JRV_E_OPERATION_FAILED;
  const VD_Arc::_VDGuid own = item->arc->ownId.guid;
  if (run.DeleteOrMerge()) VD_ArcSupp_ArchiveDB_RemoveVDArc(item->arc);
  if (run.action == VDArcManage_Merge) {
    const VD_Arc::_VDGuid parent = item->arc->parentId.guid;
    VD_Arc::VD_Arc_VDArcList_DeleteItem(&parent);
  }
  VD_Arc::VD_Arc_VDArcList_DeleteItem(&own);
  return JRV_OK;
}

// The run prepared and every refusal of the action checked, before anything
// is written: what a management action and a replacement both ask first.
JRV_STATUS Checked(Run& run, CStubMan* man, VD_Arc::VDArcListItem* item, VDArcManage_Action action,
                   CLogFile* log, bool refuseConnected) {
  run.man = man;
  run.item = item;
  run.action = action;
  run.log = log;
  JRV_STATUS rc = Prepare(run);
  if (rc == JRV_OK && run.DeleteOrMerge()) rc = Refusals(run, refuseConnected);
  if (rc == JRV_OK) rc = ChainRefusal(run);
  return rc;
}

}  // namespace manage

JRV_STATUS VD_ArcSupp_ManageVDArc(CStubMan* man, VD_Arc::VDArcListItem* item,
                                  VDArcManage_Action action, CLogFile* log, bool refuseConnected,
                                  const char* label) {
  if (!man || !item || !item->arc) return JRV_E_BAD_PARAMETER;
  manage::Run run;
  JRV_STATUS rc = manage::Checked(run, man, item, action, log, refuseConnected);
  if (rc == JRV_OK) rc = manage::ReadNeighbours(run);
  if (rc == JRV_OK) rc = manage::Change(run, label);
  if (rc == JRV_OK) rc = manage::Finish(run);
  return rc;
}

JRV_STATUS VD_ArcSupp_ManageVDArcRefusal(CStubMan* man, VD_Arc::VDArcListItem* item,
                                         VDArcManage_Action action, CLogFile* log,
                                         bool refuseConnected) {
  if (!man || !item || !item->arc) return JRV_E_BAD_PARAMETER;
  manage::Run run;
  return manage::Checked(run, man, item, action, log, refuseConnected);
}

}  // namespace VD_ArcSupp

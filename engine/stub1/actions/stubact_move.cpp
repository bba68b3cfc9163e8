// SPDX-License-Identifier: GPL-2.0-or-later
// Where partitions lie and how the space is divided between them: a
// partition moved and/or resized (513) and the dry run of that move in a
// throw-away step (514); the merge of two partitions (299) and the split
// of one (304, with its limits query 191). The disk model does the work;
// the handlers resolve the objects and check what they can.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/engineswitches.h"

namespace {

using blockfield::Get;
using blockfield::Put;

constexpr uint32_t kMoveHandleAt = offsetof(_MOVE_PARTITION_INFO, handle);
constexpr uint32_t kMoveIdAt = offsetof(_MOVE_PARTITION_INFO, id);
// The split block: the partition at 0/8, the lists from 222 on.
constexpr uint32_t kSplitBlockSize = 223;
constexpr uint32_t kMergeBlockSize = sizeof(_MERGE_PARTITIONS_INFO) + 1;

JRV_STATUS Move513(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_MOVE_PARTITION_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, kMoveHandleAt, true, &rc);
  if (!part) return rc;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_BAD_PARTITION_ID;
  // The disk reads the partition from the block; the handle is cleared
  // afterwards so that a block sent again must name its partition anew.
  Put<uint64_t>(block, kMoveHandleAt, HandleOf(part));
  rc = CPartitionMove(*disk).Run(static_cast<_MOVE_PARTITION_INFO*>(block),
                                 MoveOptions{.dropSmallShift = true, .correctRegistry = true});
  Put<uint64_t>(block, kMoveHandleAt, 0);
  return rc;
}

// The move run in a child step that is closed again: the real model, the
// disks and the action log are left as they were.
JRV_STATUS CheckMove514(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_MOVE_PARTITION_INFO));
      rc != JRV_OK)
    return rc;
  if (const uint64_t handle = Get<uint64_t>(block, kMoveHandleAt); handle != 0) {
    ObjID_tag id{};
    if (CStubManBase::GetObjID(handle, &id) == JRV_OK) Put<ObjID_tag>(block, kMoveIdAt, id);
    Put<uint64_t>(block, kMoveHandleAt, 0);
  }
  return man->DryRun(ActCode::movePartition, block, length);
}

// A partition in the plain form: the handle, or only when it is 0 the
// identifier; one that is then not valid is an invalid partition.
CPartition* PlainPartition(CActionContext* man, const void* block, uint32_t handleAt,
                           JRV_STATUS* error) {
  CPartition* part = man->PartitionIn(block, handleAt, false, error);
  if (part && !CBaseObj::Valid(part)) {
    *error = JRV_E_BAD_PARTITION_ID;
    return nullptr;
  }
  return part;
}

// The multi-string at `at` of the block (strings ended by an empty one),
// copied with its ending; false when it runs past the block.
bool MultiStringIn(const void* block, uint32_t length, uint32_t at, std::string* out) {
  const auto* bytes = static_cast<const char*>(block);
  for (uint32_t i = at; i < length; ++i) {
    if (bytes[i] == '\0' && (i == at || bytes[i - 1] == '\0')) {
      out->assign(bytes + at, i - at + 1);
      return true;
    }
  }
  return false;
}

JRV_STATUS Merge299(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kMergeBlockSize); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* first =
      PlainPartition(man, block, offsetof(_MERGE_PARTITIONS_INFO, firstHandle), &rc);
  if (!first) return rc;
  CPartition* second =
      PlainPartition(man, block, offsetof(_MERGE_PARTITIONS_INFO, secondHandle), &rc);
  if (!second) return rc;
  if (!first->GetDisk() || first->GetDisk() != second->GetDisk()) return JRV_E_BAD_PARTITION_ID;
  const auto* bytes = static_cast<const char*>(block);
  constexpr uint32_t kFolderAt = sizeof(_MERGE_PARTITIONS_INFO);
  const std::string folder(bytes + kFolderAt, strnlen(bytes + kFolderAt, length - kFolderAt));
  std::string masks;
  const uint32_t masksAt =
      Get<uint32_t>(block, offsetof(_MERGE_PARTITIONS_INFO, excludeMasksOffset));
  if (masksAt != 0 && !MultiStringIn(block, length, masksAt, &masks)) return JRV_E_BAD_PARAMETER;
  return first->GetDisk()->MergePartitions(first, second, folder.c_str(),
                                           masks.empty() ? nullptr : masks.data());
}

CPartition* SplitTarget(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored,
                        JRV_STATUS* error) {
  if ((*error = actdispatch::BlockRefusal(block, length, kSplitBlockSize)) != JRV_OK)
    return nullptr;
  PrepareStubActForCommit(stored);
  CPartition* part = man->PartitionIn(block, 0, true, error);
  if (part && !part->GetDisk()) {
    *error = part->GetLastError();
    return nullptr;
  }
  return part;
}

// The split block's lists: the exclude masks right behind the record
// (none when fileListAt is 0), the file list fileListAt bytes past them
// when hasFileList is set.
bool SplitListsIn(const void* block, uint32_t length, std::string* moving, std::string* leftOut) {
  constexpr uint32_t kListsAt = sizeof(_SPLIT_PARTITION_INFO);
  const uint32_t fileListAt = Get<uint32_t>(block, offsetof(_SPLIT_PARTITION_INFO, fileListAt));
  if (fileListAt != 0 && !MultiStringIn(block, length, kListsAt, leftOut)) return false;
  if (Get<uint32_t>(block, offsetof(_SPLIT_PARTITION_INFO, hasFileList)) == 0) return true;
  const uint64_t filesAt = uint64_t{kListsAt} + fileListAt;
  return filesAt < length && MultiStringIn(block, length, static_cast<uint32_t>(filesAt), moving);
}

JRV_STATUS Split304(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = SplitTarget(man, block, length, stored, &rc);
  if (!part) return rc;
  std::string moving, leftOut;
  if (!SplitListsIn(block, length, &moving, &leftOut)) return JRV_E_BAD_PARAMETER;
  CPartition* made = nullptr;
  rc = part->GetDisk()->SplitPartition(
      part, &made, Get<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, firstSize)),
      Get<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, usedInFirst)),
      moving.empty() ? nullptr : moving.data(), leftOut.empty() ? nullptr : leftOut.data());
  if (rc == JRV_OK && made)
    Put<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, newHandle), HandleOf(made));
  return rc;
}

// The split's limits, in sectors like the split's own request, and
// nothing changed: the least the first part may keep, the partition's
// size, and the least and the most the new part may take. The library
// estimates the two parts in bytes.
JRV_STATUS SplitLimits191(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = SplitTarget(man, block, length, nullptr, &rc);
  if (!part) return rc;
  std::string moving, leftOut;
  if (!SplitListsIn(block, length, &moving, &leftOut)) return JRV_E_BAD_PARAMETER;
  _PARTITION_INFO info{};
  if ((rc = part->GetInfo(&info)) != JRV_OK) return rc;
  uint64_t stays = 0, moves = 0;
  rc = part->GetEstimateSplitMinSize(moving.empty() ? nullptr : moving.data(),
                                     leftOut.empty() ? nullptr : leftOut.data(), &stays, &moves);
  if (rc != JRV_OK) return rc;
  const uint64_t sector = part->GetSectorSize() ? part->GetSectorSize() : 512;
  const uint64_t least = part->GetDisk()->GetMinimalPartitionSize();
  const uint64_t size = info.Size;
  uint64_t first = std::max((stays + sector - 1) / sector, least);
  uint64_t second = std::max((moves + sector - 1) / sector, least);
  if (first > size) first = size;
  second = std::max<uint64_t>(second, info.minFsSize);
  const uint64_t most = size - first;
  if (second > most) second = most;
  Put<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, usedInFirst), first);
  Put<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, partSize), size);
  Put<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, minNewSize), second);
  Put<uint64_t>(block, offsetof(_SPLIT_PARTITION_INFO, maxNewSize), most);
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kMoveHandlers[] = {
    {ActCode::movePartition, &Move513},
    {ActCode::checkMovePartition, &CheckMove514},
    {ActCode::mergePartitions, &Merge299},
    {ActCode::splitPartition, &Split304},
    {ActCode::splitWithoutRecord, &SplitLimits191},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_move_handlers;
constinit const actdispatch::HandlerRows vx_stub1_move_handlers{kMoveHandlers};

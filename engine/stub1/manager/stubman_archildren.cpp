// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: what an archive holds and needs, as callers ask it: its child
// archives (directly, or every partition archive below it ordered by disk
// and start) and the partitions a restored system on it depends on.
//
// Archives cross the action interface as ids of the engine-wide handle
// table, checked for their kind without being touched; every answer is
// written inside the caller's block, whose length is checked first.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_arcquery.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/manager/stubman.h"

namespace {

constexpr uint32_t kChildrenAt = offsetof(_GET_ARCHIVE_CHILDREN, children);
constexpr uint32_t kItemsAt = offsetof(_GET_ARCHIVE_PART_DEPENDENCES, items);

// The length callers are told to give for `count` handles: the whole
// fixed record (with its first slot) and 8 bytes for each, as they size
// it; a count no block could hold reads as the largest length.
uint32_t ChildrenBlockLength(uint32_t count) {
  const uint64_t needed = uint64_t{sizeof(_GET_ARCHIVE_CHILDREN)} + uint64_t{8} * count;
  return static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
}

// The disks' lists of one walk and the walk's visited archives; only the
// lists go, the archives stay in the list of open archives.
struct DiskLists {
  explicit DiskLists(CStubMan* man) : visited(man) {}
  ~DiskLists() {
    for (CArcList* list : slots) delete list;
  }
  CArcList* slots[CStubMan::kArcDiskSlots] = {};
  CArcList visited;
};

}  // namespace

JRV_STATUS CStubMan::ArcGetChildrenNumber(CArchive* archive, uint32_t* count) {
  if (!archive || !count) return JRV_E_BAD_PARAMETER;
  return archive->GetChildrenNum(count);
}

JRV_STATUS CStubMan::ArcGetChildren(CArchive* archive, uint64_t** table, uint32_t* count,
                                    uint32_t keep) {
  if (!archive) return JRV_E_BAD_PARAMETER;
  return archive->GetChildren(table, count, keep);
}

JRV_STATUS CStubMan::ArcGetChildrenEx(CArchive* archive, uint64_t** table, uint32_t* count) {
  if (!archive || !table || !count) return JRV_E_BAD_PARAMETER;
  *table = nullptr;
  auto lists = std::make_unique<DiskLists>(this);
  JRV_STATUS rc = ArcCollectPartitions(archive, lists->slots, &lists->visited);
  uint32_t total = 0;
  for (CArcList* list : lists->slots) {
    if (rc != JRV_OK) break;
    if (!list) continue;
    rc = list->SortPartitionsByStart();
    total += list->GetEntries();
  }
  if (rc != JRV_OK) return rc;
  std::unique_ptr<uint64_t[]> handles(new (std::nothrow) uint64_t[total]);
  *count = total;
  if (!handles) return JRV_E_NO_MEMORY;
  uint32_t at = 0;
  for (CArcList* list : lists->slots) {
    if (!list) continue;
    for (auto it = list->GetFirstItem(); it.isValid(); it++) handles[at++] = HandleOf(it->archive);
  }
  *table = handles.release();
  return JRV_OK;
}

// Action 280. The block is at least 25 bytes (the dispatcher's rule); the
// handles go in only when all of them fit, else offset 0 says how much is
// needed.
JRV_STATUS CStubMan::ArcGetChildren(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kChildrenAt) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_GET_ARCHIVE_CHILDREN*>(block);
  query->count = 0;
  CArchive* archive = CArchive::FromHandle(query->archive);
  // A pipe can be read only once: while a step is recorded it is not read.
  if (archive && !CBaseObj::IsWriteEnable() && archive->UseNoAccessFile()) return JRV_OK;
  if (archive) {
    if (const JRV_STATUS rc = archive->Open(1, 1); rc != JRV_OK) return rc;
  }
  const bool all = query->all != 0;
  if (!all) {
    uint32_t count = 0;
    if (const JRV_STATUS rc = ArcGetChildrenNumber(archive, &count); rc != JRV_OK) return rc;
    query->count = count;
    if (ChildrenBlockLength(count) > length) {
      query->length = ChildrenBlockLength(count);
      return JRV_E_NO_MEMORY;
    }
  }
  uint64_t* table = nullptr;
  uint32_t count = 0;
  const JRV_STATUS rc =
      all ? ArcGetChildrenEx(archive, &table, &count) : ArcGetChildren(archive, &table, &count, 1);
  std::unique_ptr<uint64_t[]> owned(table);
  if (rc != JRV_OK) return rc;
  query->count = count;
  if (ChildrenBlockLength(count) > length) {
    query->length = ChildrenBlockLength(count);
    return JRV_E_NO_MEMORY;
  }
  auto* out = static_cast<uint8_t*>(block) + kChildrenAt;
  for (uint32_t i = 0; i < count; ++i, out += sizeof(le::U64)) {
    le::U64 handle;
    handle = owned[i];
    std::memcpy(out, &handle, sizeof handle);
  }
  return JRV_OK;
}

// Action 337: the archive's own list ends with an all-zero item.
JRV_STATUS CStubMan::ArcQueryPartDependences(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_GET_ARCHIVE_PART_DEPENDENCES)) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_GET_ARCHIVE_PART_DEPENDENCES*>(block);
  const uint64_t handle = query->archive;
  if (handle == 0) return JRV_E_BAD_PARAMETER;
  CArchive* archive = CArchive::FromHandle(handle);
  if (!archive) return JRV_E_INVALID_ARCHIVE;
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> list(archive->GetArcPartDependences());
  if (!list) return JRV_OK;
  const auto* items = static_cast<const _ARCHIVE_PART_DEPENDENCES_ITEM*>(list.get());
  static constexpr _ARCHIVE_PART_DEPENDENCES_ITEM kEnd{};
  uint32_t n = 0;
  while (std::memcmp(&items[n], &kEnd, sizeof kEnd) != 0) ++n;
  if (n == 0) return JRV_OK;
  query->count = n;
  if (uint64_t{length} < kItemsAt + uint64_t{sizeof kEnd} * n) return JRV_E_PARAM_TOO_SMALL;
  std::memcpy(static_cast<uint8_t*>(block) + kItemsAt, items, sizeof kEnd * n);
  return JRV_OK;
}

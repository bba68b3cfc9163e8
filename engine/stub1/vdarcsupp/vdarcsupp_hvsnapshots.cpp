// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_hvsnapshots.h"

#include <cstring>
#include <map>
#include <string>

bool operator>(const _HV_MACHINE_ITEM_INFO& a, const _HV_MACHINE_ITEM_INFO& b) {
  return static_cast<uint64_t>(a.createTime) >= static_cast<uint64_t>(b.createTime);
}

namespace VD_ArcSuppHv {
namespace {

bool NoGuid(const GUID& g) { return prim::IsEmptyGUID(&g); }

std::string GuidKey(const GUID& g) {
  return std::string(reinterpret_cast<const char*>(&g), sizeof g);
}

// The records of each parent, in list order.
using Children = std::map<std::string, std::vector<uint32_t>>;

Children ChildrenOf(const std::vector<_HV_MACHINE_ITEM_INFO>& list) {
  Children children;
  for (uint32_t i = 0; i < list.size(); ++i)
    if (!NoGuid(list[i].parentGuid)) children[GuidKey(list[i].parentGuid)].push_back(i);
  return children;
}

// One level of the walk: its records in the order they are placed, the
// next to look at, and the machine's own state met among them.
struct Level {
  std::vector<uint32_t> order;
  size_t next = 0;
  uint32_t level = 0;
  int64_t ownState = -1;
};

// The children of parent not yet placed, by rising creation time: each goes
// before the first already taken that was made no earlier.
Level TakeLevel(const std::vector<_HV_MACHINE_ITEM_INFO>& list, const Children& children,
                const GUID& parent, uint32_t level, std::vector<bool>* placed) {
  Level out;
  out.level = level;
  const auto found = children.find(GuidKey(parent));
  if (found == children.end()) return out;
  for (uint32_t i : found->second) {
    if ((*placed)[i]) continue;
    auto at = out.order.begin();
    while (at != out.order.end() && !(list[*at] > list[i])) ++at;
    out.order.insert(at, i);
  }
  // Taken now, so that a record is placed once however often it is named.
  for (uint32_t i : out.order) (*placed)[i] = true;
  return out;
}

void Place(const _HV_MACHINE_ITEM_INFO& record, uint32_t level,
           std::vector<_HV_MACHINE_ITEM_INFO>* tree) {
  tree->push_back(record);
  tree->back().level = level;
}

}  // namespace

uint32_t VD_ArcSuppHv_GetRootSnapshot(const std::vector<_HV_MACHINE_ITEM_INFO>& list,
                                      const GUID* id) {
  if (!id || NoGuid(*id)) return 0;
  uint32_t at = 0;
  while (at < list.size() && !prim::AreGUIDsEqual(&list[at].guid, id)) ++at;
  if (at == list.size()) return 0;
  // At most one step per record: parents that name each other end here.
  for (size_t steps = 0; steps < list.size() && !NoGuid(list[at].parentGuid); ++steps) {
    uint32_t parent = 0;
    while (parent < list.size() && !(list[parent].snapshot != 0 &&
                                     prim::AreGUIDsEqual(&list[parent].guid, &list[at].parentGuid)))
      ++parent;
    if (parent == list.size()) break;
    at = parent;
  }
  return at;
}

void VD_ArcSuppHv_GetSnapshotsListInternal(const std::vector<_HV_MACHINE_ITEM_INFO>& list,
                                           const GUID& parent, uint32_t level,
                                           std::vector<bool>* placed,
                                           std::vector<_HV_MACHINE_ITEM_INFO>* tree) {
  const Children children = ChildrenOf(list);
  // Depth first without recursion: a long chain of snapshots is as deep
  // as the list is long.
  std::vector<Level> stack;
  stack.push_back(TakeLevel(list, children, parent, level, placed));
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next < top.order.size()) {
      const uint32_t i = top.order[top.next++];
      if (list[i].snapshot == 0) {
        if (top.ownState < 0) top.ownState = i;
        continue;
      }
      Place(list[i], top.level, tree);
      const uint32_t below = top.level + 1;
      stack.push_back(TakeLevel(list, children, list[i].guid, below, placed));
      continue;
    }
    if (top.ownState >= 0) Place(list[static_cast<size_t>(top.ownState)], top.level, tree);
    stack.pop_back();
  }
}

JRV_STATUS VD_ArcSuppHv_GetSnapshotsList(const std::vector<_HV_MACHINE_ITEM_INFO>& list,
                                         const GUID* id, std::vector<_HV_MACHINE_ITEM_INFO>* tree) {
  if (!tree) return JRV_E_BAD_PARAMETER;
  tree->clear();
  if (list.empty()) return JRV_E_HV_MACHINE_INFO;
  const uint32_t root = VD_ArcSuppHv_GetRootSnapshot(list, id);
  std::vector<bool> placed(list.size(), false);
  placed[root] = true;
  Place(list[root], 0, tree);
  VD_ArcSuppHv_GetSnapshotsListInternal(list, list[root].guid, 1, &placed, tree);
  return JRV_OK;
}

}  // namespace VD_ArcSuppHv

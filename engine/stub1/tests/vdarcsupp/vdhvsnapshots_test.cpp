// SPDX-License-Identifier: GPL-2.0-or-later
// The snapshot tree of action 849 over machine lists made by hand: the root
// found through the parents, snapshots by creation time (equal times in
// reverse list order), each followed by its children, the machine's own
// state after the snapshots of its level; an output area too small, lists
// that do not fit their block, and parents that name each other or no one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarchv.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/vdarcsupp/hvhost_double.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace vdhvsnapshots_test {
namespace {

using hvtest::Id;
using hvtest::Item;

constexpr uint32_t kItem = sizeof(_HV_MACHINE_ITEM_INFO);
constexpr uint32_t kTreeAt = 24;

// A block of 849: the asked id, room for `room` tree records, then the list.
struct Block {
  std::vector<uint8_t> bytes;
  uint32_t listAt = 0;

  Block(const std::vector<_HV_MACHINE_ITEM_INFO>& list, uint8_t id, uint32_t room) {
    listAt = kTreeAt + room * kItem;
    bytes.assign(listAt + 4 + list.size() * kItem, 0);
    GUID g = Id(id);
    std::memcpy(bytes.data(), &g, sizeof g);
    le::put<uint32_t>(&bytes[16], listAt);
    le::put<uint32_t>(&bytes[listAt], static_cast<uint32_t>(list.size()));
    if (!list.empty()) std::memcpy(&bytes[listAt + 4], list.data(), list.size() * kItem);
  }
  JRV_STATUS Ask() {
    return CStubMan::VD_QueryHvMachineSnapshots(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  uint32_t Count() const { return le::u32(&bytes[20]); }
  // The tree as "name:level" words.
  std::string Tree() const {
    std::string out;
    for (uint32_t i = 0; i < Count() && kTreeAt + (i + 1) * kItem <= listAt; ++i) {
      _HV_MACHINE_ITEM_INFO r;
      std::memcpy(&r, &bytes[kTreeAt + i * kItem], kItem);
      out += std::string(out.empty() ? "" : " ") + r.name + ":" +
             std::to_string(static_cast<uint32_t>(r.level));
    }
    return out;
  }
};

std::vector<_HV_MACHINE_ITEM_INFO> Family() {
  // r is the snapshot root; s1 and s2 its children (s2 made first), s1a a
  // child of s1, and the machine's own state m below s1a. Listed out of
  // order on purpose.
  return {Item("m", 9, 4, false, 50), Item("s1", 2, 1, true, 20), Item("r", 1, 0, true, 5),
          Item("s1a", 4, 2, true, 30), Item("s2", 3, 1, true, 10)};
}

TEST(HvSnapshotTree, RootThenSnapshotsByTimeEachFollowedByItsChildren) {
  Block b(Family(), 9, 8);
  ASSERT_EQ(b.Ask(), JRV_OK);
  EXPECT_EQ(b.Count(), 5u);
  EXPECT_EQ(b.Tree(), "r:0 s2:1 s1:1 s1a:2 m:3");
  // The caller's list is left as it was.
  EXPECT_EQ(le::u32(&b.bytes[b.listAt]), 5u);
}

TEST(HvSnapshotTree, TheOwnStateComesAfterTheSnapshotsOfItsLevelAndOnlyOnce) {
  // Two own-state records under r: the first by creation time is kept.
  Block b({Item("r", 1, 0, true, 5), Item("m2", 8, 1, false, 7), Item("m1", 9, 1, false, 6),
           Item("s", 2, 1, true, 40)},
          1, 8);
  ASSERT_EQ(b.Ask(), JRV_OK);
  EXPECT_EQ(b.Tree(), "r:0 s:1 m1:1");
}

TEST(HvSnapshotTree, EqualTimesComeOutInReverseListOrder) {
  Block b({Item("r", 1, 0, true, 5), Item("a", 2, 1, true, 10), Item("b", 3, 1, true, 10),
           Item("c", 4, 1, true, 10), Item("early", 5, 1, true, 9)},
          0, 8);
  ASSERT_EQ(b.Ask(), JRV_OK);
  EXPECT_EQ(b.Tree(), "r:0 early:1 c:1 b:1 a:1");
}

TEST(HvSnapshotTree, CreationTimesCompareUnsigned) {
  Block b({Item("r", 1, 0, true, 5), Item("late", 2, 1, true, 0x8000000000000000ull),
           Item("soon", 3, 1, true, 1)},
          0, 8);
  ASSERT_EQ(b.Ask(), JRV_OK);
  EXPECT_EQ(b.Tree(), "r:0 soon:1 late:1");
}

TEST(HvSnapshotTree, AnIdNoRecordHasGivesTheTreeOfTheFirstRecord) {
  Block b(Family(), 0x77, 8);
  ASSERT_EQ(b.Ask(), JRV_OK);
  // m is first: a machine whose parent is not walked into from below.
  EXPECT_EQ(b.Tree(), "m:0");
  Block r({Item("r", 1, 0, true, 5), Item("s", 2, 1, true, 6)}, 0x77, 8);
  ASSERT_EQ(r.Ask(), JRV_OK);
  EXPECT_EQ(r.Tree(), "r:0 s:1");
}

TEST(HvSnapshotTree, AnOutputAreaTooSmallStillGetsTheCount) {
  Block b(Family(), 9, 2);
  const std::vector<uint8_t> before = b.bytes;
  EXPECT_EQ(b.Ask(), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(b.Count(), 5u);
  // Nothing but the count was written.
  for (size_t i = 0; i < before.size(); ++i)
    if (i < 20 || i >= 24) {
      ASSERT_EQ(b.bytes[i], before[i]) << i;
    }
}

TEST(HvSnapshotTree, ParentsThatNameEachOtherOrNoOneEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<_HV_MACHINE_ITEM_INFO> list;
    uint8_t id;
    const char* tree;
  };
  const Case cases[] = {
      {"a cycle of two", {Item("a", 1, 2, true, 1), Item("b", 2, 1, true, 2)}, 1, "a:0 b:1"},
      {"its own parent", {Item("a", 1, 1, true, 1), Item("b", 2, 1, true, 2)}, 1, "a:0 b:1"},
      {"a cycle of three below a root",
       {Item("r", 9, 0, true, 0), Item("a", 1, 3, true, 1), Item("b", 2, 1, true, 2),
        Item("c", 3, 2, true, 3), Item("d", 4, 9, true, 4)},
       9,
       "r:0 d:1"},
      {"a parent not listed", {Item("a", 1, 7, true, 1), Item("b", 2, 1, true, 2)}, 2, "a:0 b:1"},
      {"a parent that is no snapshot",
       {Item("m", 1, 0, false, 1), Item("s", 2, 1, true, 2)},
       2,
       "s:0"},
      {"the same GUID twice",
       {Item("r", 1, 0, true, 1), Item("x", 2, 1, true, 2), Item("y", 2, 1, true, 3)},
       1,
       "r:0 x:1 y:1"},
  };
  for (const Case& c : cases) {
    Block b(c.list, c.id, 8);
    ASSERT_EQ(b.Ask(), JRV_OK) << c.what;
    EXPECT_EQ(b.Tree(), c.tree) << c.what;
    EXPECT_LE(b.Count(), c.list.size()) << c.what;
  }
}

TEST(HvSnapshotTree, AChainAsLongAsItsListIsWalkedWithoutRecursion) {
  std::vector<_HV_MACHINE_ITEM_INFO> chain;
  const uint32_t n = 200;
  for (uint32_t i = 0; i < n; ++i) {
    _HV_MACHINE_ITEM_INFO r = Item("s", 0, 0, true, i);
    le::put<uint32_t>(reinterpret_cast<uint8_t*>(&r.guid), i + 1);
    if (i) le::put<uint32_t>(reinterpret_cast<uint8_t*>(&r.parentGuid), i);
    chain.push_back(r);
  }
  Block b(chain, 0, n);
  ASSERT_EQ(b.Ask(), JRV_OK);
  ASSERT_EQ(b.Count(), n);
  _HV_MACHINE_ITEM_INFO last;
  std::memcpy(&last, &b.bytes[kTreeAt + (n - 1) * kItem], kItem);
  EXPECT_EQ(static_cast<uint32_t>(last.level), n - 1);
}

TEST(HvSnapshotTree, BlocksAreCheckedBeforeARecordIsRead) {
  struct Case {
    const char* what;
    uint32_t length;  // 0: the block's own
    int64_t listAt;   // -1: the block's own
    int64_t count;    // -1: the list's own
    JRV_STATUS want;
  };
  const Case cases[] = {
      {"one byte short of the fixed part", 1391, -1, -1, JRV_E_PARAM_TOO_SMALL},
      {"no list offset", 0, 0, -1, JRV_E_BAD_PARAMETER},
      {"a list inside the head", 0, 20, -1, JRV_E_BAD_PARAMETER},
      {"a list past the block", 0, 0xFFFFFFF0, -1, JRV_E_BAD_PARAMETER},
      {"a count past the block", 0, -1, 3, JRV_E_PARAM_TOO_SMALL},
      {"a count that wraps 32 bits", 0, -1, 0x00BF0000, JRV_E_PARAM_TOO_SMALL},
      {"an empty list", 0, -1, 0, JRV_E_HV_MACHINE_INFO},
  };
  for (const Case& c : cases) {
    Block b({Item("r", 1, 0, true, 5), Item("s", 2, 1, true, 6)}, 1, 1);
    if (c.listAt >= 0) le::put<uint32_t>(&b.bytes[16], static_cast<uint32_t>(c.listAt));
    if (c.count >= 0) le::put<uint32_t>(&b.bytes[b.listAt], static_cast<uint32_t>(c.count));
    const uint32_t length = c.length ? c.length : static_cast<uint32_t>(b.bytes.size());
    EXPECT_EQ(CStubMan::VD_QueryHvMachineSnapshots(b.bytes.data(), length), c.want) << c.what;
  }
  EXPECT_EQ(CStubMan::VD_QueryHvMachineSnapshots(nullptr, 4096), JRV_E_BAD_PARAMETER);
}

}  // namespace
}  // namespace vdhvsnapshots_test

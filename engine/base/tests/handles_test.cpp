// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/handles.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/base/container.h"

namespace {

TEST(HandlesTest, NullAndUnknownResolveToNothing) {
  EXPECT_EQ(HandleOf(nullptr), 0u);
  EXPECT_EQ(ObjectFromHandle(0), nullptr);
  handles_testing::SetNextHandleId(0x30000000);
  EXPECT_EQ(ObjectFromHandle(0x30000000), nullptr);  // not handed out yet
}

TEST(HandlesTest, LiveObjectRoundTripsThroughItsHandle) {
  CBaseObj obj(OBJ_TYPE_DISK);
  CContainer box(OBJ_TYPE_COMPUTER);
  uint64_t h = HandleOf(&obj);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h >> 32, 0u);
  EXPECT_EQ(ObjectFromHandle(h), &obj);
  EXPECT_NE(HandleOf(&box), h);
  EXPECT_EQ(ObjectFromHandle(HandleOf(&box)), static_cast<CBaseObj*>(&box));
}

TEST(HandlesTest, ValuesWithHighBitsNeverResolve) {
  CBaseObj obj(OBJ_TYPE_DISK);
  uint64_t h = HandleOf(&obj);
  for (uint64_t high : {1ull, 0x80000000ull, 0xFFFFFFFFull})
    EXPECT_EQ(ObjectFromHandle((high << 32) | h), nullptr) << high;
}

TEST(HandlesTest, StaleHandleResolvesToNull) {
  auto* obj = new CBaseObj(OBJ_TYPE_DISK);
  uint64_t h = HandleOf(obj);
  const CBaseObj* dangling = obj;
  delete obj;
  EXPECT_EQ(ObjectFromHandle(h), nullptr);
  EXPECT_EQ(HandleOf(dangling), 0u);  // looked up without touching the object
}

TEST(HandlesTest, IdsAreNotReusedAfterAnObjectDies) {
  handles_testing::SetNextHandleId(0x20000000);
  auto* a = new CBaseObj(OBJ_TYPE_DISK);
  uint64_t ha = HandleOf(a);
  delete a;
  CBaseObj b(OBJ_TYPE_DISK);
  EXPECT_EQ(ha, 0x20000000u);
  EXPECT_EQ(HandleOf(&b), ha + 1);
  EXPECT_EQ(ObjectFromHandle(ha), nullptr);
}

TEST(HandlesTest, CounterWrapSkipsZeroAndIdsInUse) {
  handles_testing::SetNextHandleId(1);
  CBaseObj holder(OBJ_TYPE_DISK);  // takes 1 unless a live object has it
  uint64_t held = HandleOf(&holder);
  handles_testing::SetNextHandleId(0xFFFFFFFF);
  CBaseObj last(OBJ_TYPE_DISK);
  CBaseObj wrapped(OBJ_TYPE_DISK);
  EXPECT_EQ(HandleOf(&last), 0xFFFFFFFFu);
  uint64_t hw = HandleOf(&wrapped);
  EXPECT_NE(hw, 0u);
  EXPECT_NE(hw, held);
  EXPECT_EQ(ObjectFromHandle(hw), &wrapped);
  EXPECT_EQ(ObjectFromHandle(held), &holder);

  // Pointing the counter at a live id must not hand it out twice.
  handles_testing::SetNextHandleId(static_cast<uint32_t>(held));
  CBaseObj again(OBJ_TYPE_DISK);
  EXPECT_NE(HandleOf(&again), held);
  EXPECT_EQ(ObjectFromHandle(held), &holder);
  handles_testing::SetNextHandleId(0x40000000);
}

TEST(HandlesTest, ManyObjectsHaveDistinctHandles) {
  std::vector<std::unique_ptr<CBaseObj>> objs;
  std::set<uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    objs.push_back(std::make_unique<CBaseObj>(OBJ_TYPE_DISK));
    EXPECT_TRUE(seen.insert(HandleOf(objs.back().get())).second);
  }
  for (auto& o : objs) EXPECT_EQ(ObjectFromHandle(HandleOf(o.get())), o.get());
}

}  // namespace

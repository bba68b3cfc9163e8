// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "testsupport/failnew.h"

namespace {

class Child : public CBaseObj {
 public:
  static int alive;
  explicit Child(int key) : CBaseObj(OBJ_TYPE_BASIC_VOLUME), key(key) { ++alive; }
  ~Child() override { --alive; }
  CContainer* Container() const { return m_container; }
  int key;
};
int Child::alive;

std::vector<CBaseObj*> Forward(CContainer& c) {
  std::vector<CBaseObj*> v;
  for (CBaseObj* o = c.GetHead(); o; o = c.GetNextObj(o)) v.push_back(o);
  return v;
}

std::vector<CBaseObj*> Backward(CContainer& c) {
  std::vector<CBaseObj*> v;
  for (CBaseObj* o = c.GetTail(); o; o = c.GetPrevObj(o)) v.push_back(o);
  std::reverse(v.begin(), v.end());
  return v;
}

// Every way of walking agrees with the expected order.
void ExpectOrder(CContainer& c, const std::vector<CBaseObj*>& want) {
  EXPECT_EQ(c.GetEntries(), want.size());
  EXPECT_EQ(Forward(c), want);
  EXPECT_EQ(Backward(c), want);
  std::vector<CBaseObj*> byItem;
  for (_LIST_ITEM* it = c.GetNextItem(nullptr); it; it = c.GetNextItem(it))
    byItem.push_back(c.GetObjectByItem(it));
  EXPECT_EQ(byItem, want);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(c.GetObjNumber(want[i]), static_cast<int32_t>(i));
    EXPECT_EQ(c.GetObjectByNumber(static_cast<uint32_t>(i)), want[i]);
    EXPECT_EQ(c.GetItem(want[i])->obj, want[i]);
  }
  EXPECT_EQ(c.GetObjectByNumber(static_cast<uint32_t>(want.size())), nullptr);
  EXPECT_EQ(c.GetHead(), want.empty() ? nullptr : want.front());
  EXPECT_EQ(c.GetTail(), want.empty() ? nullptr : want.back());
  EXPECT_EQ(c.GetNextItem(nullptr) == nullptr, want.empty());
  EXPECT_EQ(c.GetPrevItem(nullptr) == nullptr, want.empty());
}

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { Child::alive = 0; }
};

TEST_F(ContainerTest, FirstChildIsHeadAndTail) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1);
  EXPECT_EQ(c.AddAfter(&a, nullptr), JRV_OK);
  EXPECT_EQ(a.Container(), &c);
  ExpectOrder(c, {&a});
  EXPECT_EQ(c.RemoveEntry(&a), JRV_OK);
}

TEST_F(ContainerTest, AddAfterPlacesBehindTheAnchor) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1), b(2), x(3), y(4);
  c.AddTail(&a);
  c.AddTail(&b);
  EXPECT_EQ(c.AddAfter(&x, &b), JRV_OK);  // behind the last: new last
  EXPECT_EQ(c.AddAfter(&y, &a), JRV_OK);  // into the middle
  ExpectOrder(c, {&a, &y, &b, &x});
  c.RemoveAllEntries();
}

TEST_F(ContainerTest, AddWithForeignAnchorOrNullObjectAddsNothing) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1), stranger(2), x(3);
  c.AddTail(&a);
  EXPECT_EQ(c.AddAfter(&x, &stranger), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(c.AddBefore(&x, &stranger), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(c.AddAfter(nullptr, &a), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(c.AddHead(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(x.Container(), nullptr);
  ExpectOrder(c, {&a});
  c.RemoveAllEntries();
}

TEST_F(ContainerTest, AddBeforeFirstPrependsAndNullAnchorAppends) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1), b(2), front(0), back(9), mid(5);
  c.AddTail(&a);
  c.AddTail(&b);
  EXPECT_EQ(c.AddBefore(&front, &a), JRV_OK);
  EXPECT_EQ(c.AddBefore(&back, nullptr), JRV_OK);
  EXPECT_EQ(c.AddBefore(&mid, &b), JRV_OK);
  ExpectOrder(c, {&front, &a, &mid, &b, &back});
  c.RemoveAllEntries();
}

TEST_F(ContainerTest, NavigationAroundStrangersAndEnds) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1), b(2), stranger(3);
  c.AddTail(&a);
  c.AddTail(&b);
  EXPECT_EQ(c.GetNextObj(nullptr), &a);
  EXPECT_EQ(c.GetPrevObj(nullptr), &b);
  EXPECT_EQ(c.GetNextObj(&b), nullptr);
  EXPECT_EQ(c.GetPrevObj(&a), nullptr);
  EXPECT_EQ(c.GetLastError(), JRV_OK);  // running off an end is no error
  EXPECT_EQ(c.GetNextObj(&stranger), nullptr);
  EXPECT_EQ(c.GetLastError(), JRV_E_BAD_PARAMETER);
  CContainer d(OBJ_TYPE_PART_HOLDER);
  d.AddTail(&stranger);  // a child of another container is still a stranger here
  EXPECT_EQ(c.GetPrevObj(&stranger), nullptr);
  EXPECT_EQ(c.GetObjNumber(&stranger), -1);
  EXPECT_EQ(c.GetObjNumber(nullptr), -1);
  EXPECT_EQ(c.GetItem(&stranger), nullptr);
  EXPECT_EQ(c.GetObjectByItem(nullptr), nullptr);
  EXPECT_EQ(c.GetObjNumber(&b), static_cast<int32_t>(c.GetEntries()) - 1);
  d.RemoveAllEntries();
  c.RemoveAllEntries();
}

TEST_F(ContainerTest, RemovingTheOnlyChildEmptiesTheList) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1);
  c.AddHead(&a);
  EXPECT_EQ(c.RemoveEntry(&a), JRV_OK);
  EXPECT_EQ(a.Container(), nullptr);
  EXPECT_EQ(Child::alive, 1);
  ExpectOrder(c, {});
  EXPECT_EQ(c.RemoveEntry(&a), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(c.RemoveEntry(nullptr), JRV_E_BAD_PARAMETER);
}

TEST_F(ContainerTest, DeleteEntryDestroysOnlyItsOwnChildren) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  auto* a = new Child(1);
  auto* b = new Child(2);
  Child stranger(3);
  c.AddTail(a);
  c.AddTail(b);
  EXPECT_EQ(c.DeleteEntry(&stranger), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Child::alive, 3);
  EXPECT_EQ(c.DeleteEntry(a), JRV_OK);
  EXPECT_EQ(Child::alive, 2);
  ExpectOrder(c, {b});
  EXPECT_EQ(c.DeleteAllEntries(), 0u);
  EXPECT_EQ(Child::alive, 1);
  ExpectOrder(c, {});
}

TEST_F(ContainerTest, RemoveAllLeavesChildrenAliveAndUnlinked) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1), b(2), d(3);
  c.AddTail(&a);
  c.AddTail(&b);
  c.AddTail(&d);
  EXPECT_EQ(c.RemoveAllEntries(), 0u);
  ExpectOrder(c, {});
  for (Child* ch : {&a, &b, &d}) EXPECT_EQ(ch->Container(), nullptr);
  EXPECT_EQ(Child::alive, 3);
}

TEST_F(ContainerTest, DestroyedContainerLeavesChildrenAlive) {
  Child a(1), b(2);
  {
    CContainer c(OBJ_TYPE_PART_HOLDER);
    c.AddTail(&a);
    c.AddTail(&b);
  }
  EXPECT_EQ(Child::alive, 2);
  EXPECT_EQ(a.Container(), nullptr);
  EXPECT_EQ(b.Container(), nullptr);
  EXPECT_TRUE(a.Valid());
}

TEST_F(ContainerTest, ContainersNest) {
  CContainer computer(OBJ_TYPE_COMPUTER);
  auto* disk = new CContainer(OBJ_TYPE_DISK);
  auto* part = new Child(1);
  computer.AddTail(disk);
  disk->AddTail(part);
  EXPECT_EQ(computer.GetObjNumber(disk), 0);
  EXPECT_EQ(part->Container(), disk);
  disk->DeleteAllEntries();
  computer.DeleteAllEntries();
  EXPECT_EQ(Child::alive, 0);
}

TEST_F(ContainerTest, ItemAllocationFailureAddsNothing) {
  CContainer c(OBJ_TYPE_PART_HOLDER);
  Child a(1), x(2);
  c.AddTail(&a);
  FailNothrowNewAfter(0);
  JRV_STATUS st = c.AddAfter(&x, &a);
  FailNothrowNewAfter(-1);
  EXPECT_EQ(st, JRV_E_NO_MEMORY);
  EXPECT_EQ(x.Container(), nullptr);
  ExpectOrder(c, {&a});
  c.RemoveAllEntries();
}

// Random adds and removes against a plain vector.
TEST_F(ContainerTest, RandomOperationsMatchAModel) {
  std::mt19937 rng(2024);
  std::vector<Child*> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(new Child(i));
  CContainer c(OBJ_TYPE_PART_HOLDER);
  std::vector<CBaseObj*> model;
  auto inModel = [&](CBaseObj* o) {
    return std::find(model.begin(), model.end(), o) != model.end();
  };
  for (int step = 0; step < 2000; ++step) {
    Child* o = pool[rng() % pool.size()];
    CBaseObj* anchor = model.empty() || rng() % 5 == 0 ? nullptr : model[rng() % model.size()];
    if (inModel(o)) {
      ASSERT_EQ(c.RemoveEntry(o), JRV_OK);
      model.erase(std::find(model.begin(), model.end(), o));
      continue;
    }
    auto at = [&](CBaseObj* a) { return std::find(model.begin(), model.end(), a); };
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(c.AddHead(o), JRV_OK);
        model.insert(model.begin(), o);
        break;
      case 1:
        ASSERT_EQ(c.AddTail(o), JRV_OK);
        model.push_back(o);
        break;
      case 2:
        ASSERT_EQ(c.AddAfter(o, anchor), JRV_OK);
        model.insert(anchor ? at(anchor) + 1 : model.begin(), o);
        break;
      default:
        ASSERT_EQ(c.AddBefore(o, anchor), JRV_OK);
        model.insert(anchor ? at(anchor) : model.end(), o);
        break;
    }
  }
  ExpectOrder(c, model);
  c.RemoveAllEntries();
  for (Child* p : pool) delete p;
}

}  // namespace

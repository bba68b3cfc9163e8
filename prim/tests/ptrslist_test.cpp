// SPDX-License-Identifier: GPL-2.0-or-later
#include "prim/ptrslist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "testsupport/failnew.h"

namespace {

// Exercises PtrsList with items that count how many of them are alive, so that ownership shows up
// as a number. The fixture zeroes that count before each test and demands zero after it, when the
// test's locals, the list included, are gone. Keys() and KeysBackwards() turn a list into plain
// vectors, and ExpectConsistent() compares the two walks with the stored count after changes to
// the links. The tests cover positions, insertion, removal, the no-delete flag and failed node
// allocation.
struct Item {
  static int alive;
  explicit Item(int k, int tag = 0) : key(k), tag(tag) { ++alive; }
  ~Item() { --alive; }
  int key;
  int tag;
};
int Item::alive;

// sortedInsert needs this operator. It looks at key alone, so items with equal keys can carry
// different tags that reveal their order.
bool operator>(const Item& a, const Item& b) { return a.key > b.key; }

using List = PtrsList<Item>;

// A copied list would hold the same pointers, and both owners would delete them.
static_assert(!std::is_copy_constructible_v<List>);
static_assert(!std::is_copy_assignable_v<List>);

std::vector<int> Keys(const List& l) {
  std::vector<int> v;
  for (List::Iterator it = l.begin(); it.isValid(); it++) v.push_back(it->key);
  return v;
}

std::vector<int> KeysBackwards(const List& l) {
  std::vector<int> v;
  // Starts on the last node, since end() is a real position, and stops when the first node's null
  // prev makes the iterator invalid.
  for (List::Iterator it = l.end(); !!it; it--) v.push_back(it.get()->key);
  return v;
}

// Checks the links both ways against the stored count.
void ExpectConsistent(const List& l) {
  // A wrong prev link leaves the forward walk intact, so only the comparison with the reversed
  // backward walk exposes it.
  std::vector<int> fwd = Keys(l), back = KeysBackwards(l);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(fwd, back);
  EXPECT_EQ(fwd.size(), l.getCount());
  EXPECT_EQ(l.isEmpty(), l.getCount() == 0);
  EXPECT_EQ(l.begin().isValid(), !l.isEmpty());
  EXPECT_EQ(l.end().isValid(), !l.isEmpty());
  // isFirst() and isLast() read through the node pointer, which is null in an empty list.
  if (!l.isEmpty()) {
    EXPECT_TRUE(l.begin().isFirst());
    EXPECT_TRUE(l.end().isLast());
  }
}

class PtrsListTest : public ::testing::Test {
 protected:
  void SetUp() override { Item::alive = 0; }
  // A positive rest means an item leaked, a negative one that an item was destroyed twice.
  void TearDown() override { EXPECT_EQ(Item::alive, 0); }
};

TEST_F(PtrsListTest, EmptyListHasNoPositions) {
  List l;
  int steps = 0;
  for (List::Iterator it = l.begin(); it.isValid(); it++) ++steps;
  EXPECT_EQ(steps, 0);
  EXPECT_FALSE(l.begin().isValid());
  EXPECT_FALSE(l.end().isValid());
  EXPECT_TRUE(!l.getAt(0));
  EXPECT_EQ(l.getAt(0).get(), nullptr);
  EXPECT_TRUE(l.isEmpty());
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, OnlyNodeIsFirstAndLastAndItsRemovalEmptiesTheList) {
  List l;
  Item* a = new Item(1);
  List::Iterator it = l.addToTail(a);
  ASSERT_TRUE(it.isValid());
  EXPECT_TRUE(it.isFirst());
  EXPECT_TRUE(it.isLast());
  EXPECT_EQ(l.begin().get(), a);
  EXPECT_EQ(l.end().get(), a);
  EXPECT_EQ(l.remove(it), a);
  // remove() moved the iterator to the node's successor, and the only node has none.
  EXPECT_FALSE(it.isValid());
  EXPECT_EQ(l.getCount(), 0u);
  ExpectConsistent(l);
  delete a;  // removal by iterator handed the item back
}

TEST_F(PtrsListTest, RemoveByIteratorAtEitherEnd) {
  List l;
  for (int k = 1; k <= 3; ++k) l.addToTail(new Item(k));
  // remove() takes the iterator by non-const reference, so it needs a named variable, not the
  // temporary that end() returns.
  List::Iterator last = l.end();
  Item* removed = l.remove(last);
  EXPECT_EQ(removed->key, 3);
  EXPECT_FALSE(last.isValid());
  EXPECT_EQ(l.end()->key, 2);
  EXPECT_TRUE(l.end().isLast());
  delete removed;

  List::Iterator first = l.begin();
  removed = l.remove(first);
  EXPECT_EQ(removed->key, 1);
  ASSERT_TRUE(first.isValid());
  EXPECT_EQ(first->key, 2);
  EXPECT_TRUE(first.isFirst());
  delete removed;
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, RemoveWhileWalkingDoesNotAdvance) {
  List l;
  for (int k = 0; k < 10; ++k) l.addToTail(new Item(k));
  // The loop header has no step because remove() already moves to the next node; a further it++
  // would skip one item. Keys 0, 3, 6 and 9 go, and removing 9, the last, leaves the iterator
  // invalid and ends the loop.
  for (List::Iterator it = l.begin(); it.isValid();) {
    if (it->key % 3 == 0)
      delete l.remove(it);
    else
      it++;
  }
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 2, 4, 5, 7, 8}));
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, InsertBeforeInvalidFirstAndMiddle) {
  List l;
  List::Iterator none;
  l.insertBefore(none, new Item(5));  // empty list, invalid position: append
  l.insertBefore(none, new Item(9));  // still an append
  List::Iterator first = l.begin();
  l.insertBefore(first, new Item(1));
  EXPECT_EQ(first->key, 5);  // position still at the same item
  List::Iterator nine = l.end();
  // The position has a predecessor here, so this takes the branch that links a node between two
  // others, not the one that falls back to addToHead.
  List::Iterator added = l.insertBefore(nine, new Item(7));
  EXPECT_EQ(added->key, 7);
  EXPECT_EQ(nine->key, 9);
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 5, 7, 9}));
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, SortedInsertIsStableAndAscending) {
  List l;
  l.sortedInsert(new Item(5, 1));
  l.sortedInsert(new Item(5, 2));
  l.sortedInsert(new Item(1));  // smaller than all: first
  l.sortedInsert(new Item(9));  // larger than all: last
  // The walk passes 1, 5 and 5, as none is greater than 5, and stops at 9, so tag 3 lands behind
  // tags 1 and 2.
  l.sortedInsert(new Item(5, 3));
  std::vector<int> tags;
  for (List::Iterator it = l.begin(); it.isValid(); it++)
    if (it->key == 5) tags.push_back(it->tag);
  EXPECT_EQ(tags, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 5, 5, 5, 9}));
}

TEST_F(PtrsListTest, SortedInsertMatchesAStableSort) {
  // The fixed seed makes every run insert the same keys. With 300 items over 20 possible keys,
  // ties are certain.
  std::mt19937 rng(12345);
  List l;
  std::vector<std::pair<int, int>> model;
  for (int i = 0; i < 300; ++i) {
    int key = static_cast<int>(rng() % 20);
    // The tag is the insertion number, so comparing pairs checks the order among equal keys as
    // well.
    l.sortedInsert(new Item(key, i));
    model.emplace_back(key, i);
  }
  std::stable_sort(model.begin(), model.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<int, int>> got;
  for (List::Iterator it = l.begin(); it.isValid(); it++) got.emplace_back(it->key, it->tag);
  EXPECT_EQ(got, model);
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, GetAtCountsFromZero) {
  List l;
  for (int k = 10; k < 15; ++k) l.addToTail(new Item(k));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(l.getAt(i)->key, 10 + static_cast<int>(i));
  EXPECT_TRUE(l.getAt(4).isLast());
  EXPECT_FALSE(l.getAt(5).isValid());
  // The index is checked against the count before the walk starts, so even the largest one follows
  // no link.
  EXPECT_FALSE(l.getAt(0xFFFFFFFFu).isValid());
}

TEST_F(PtrsListTest, PostfixStepsYieldTheMovedIterator) {
  List l;
  for (int k = 1; k <= 3; ++k) l.addToTail(new Item(k));
  List::Iterator it = l.begin();
  // Unlike a built-in postfix step, the result is the new position: from 1 to 2, back to 1, then
  // off the front to an invalid iterator.
  EXPECT_EQ((it++)->key, 2);
  EXPECT_EQ(it->key, 2);
  EXPECT_EQ((it--)->key, 1);
  EXPECT_FALSE((it--).isValid());
}

TEST_F(PtrsListTest, AddToHeadPrepends) {
  List l;
  for (int k = 1; k <= 3; ++k) l.addToHead(new Item(k));
  EXPECT_EQ(Keys(l), (std::vector<int>{3, 2, 1}));
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, IsInListComparesPointersNotValues) {
  List l;
  Item* a = new Item(4);
  l.addToTail(a);
  Item twin(4);
  EXPECT_TRUE(l.isInList(a));
  // The twin has the same key as the listed item but another address.
  EXPECT_FALSE(l.isInList(&twin));
  EXPECT_FALSE(l.isInList(nullptr));
}

TEST_F(PtrsListTest, NoDeleteListLeavesItemsAliveButRemoveByPointerDeletes) {
  Item* items[3] = {new Item(1), new Item(2), new Item(3)};
  {
    List l;
    l.setNoDelete(true);
    for (Item* p : items) l.addToTail(p);
    // The count drops from 3 to 2, and items[1] now dangles, which is why only the other two are
    // added again below.
    EXPECT_TRUE(l.remove(items[1]));  // deletes even here
    EXPECT_EQ(Item::alive, 2);
    // With the flag set, clear() frees the nodes and leaves the items to the test.
    l.clear();
    EXPECT_EQ(Item::alive, 2);
    EXPECT_EQ(l.getCount(), 0u);
    l.addToTail(items[0]);
    l.addToTail(items[2]);
  }  // destruction with the flag still set
  EXPECT_EQ(Item::alive, 2);
  delete items[0];
  delete items[2];
}

TEST_F(PtrsListTest, FlagIsReadWhenTheListIsCleared) {
  Item* kept = new Item(1);
  {
    List l;
    l.setNoDelete(true);
    l.addToTail(kept);
    // Ownership is a state of the list, not of each entry: an item added under the no-delete flag
    // is still deleted if the flag is off when clear() runs.
    l.setNoDelete(false);
  }
  EXPECT_EQ(Item::alive, 0);  // owning again at destruction: deleted
}

TEST_F(PtrsListTest, RemoveByPointerOfAStrangerChangesNothing) {
  List l;
  l.addToTail(new Item(1));
  // Its key equals the listed item's, so a search by value would match and delete an object that
  // lives on the stack.
  Item stranger(1);
  EXPECT_FALSE(l.remove(&stranger));
  EXPECT_EQ(l.getCount(), 1u);
}

TEST_F(PtrsListTest, RemoveByPointerTakesTheFirstMatch) {
  List l;
  // Needed for the teardown: b is a local object, and one node keeps the pointer to the deleted a.
  // Clearing an owning list would delete both wrongly.
  l.setNoDelete(true);
  Item* a = new Item(1);
  Item b(2);
  l.addToTail(&b);
  l.addToTail(a);
  l.addToTail(&b);
  l.addToTail(a);
  EXPECT_TRUE(l.remove(a));  // deletes a; the second node still names it
  EXPECT_EQ(l.getCount(), 3u);
  EXPECT_EQ(l.getAt(0).get(), &b);
  EXPECT_EQ(l.getAt(1).get(), &b);
}

TEST_F(PtrsListTest, ClearSkipsNullItems) {
  List l;
  l.addToTail(nullptr);
  l.addToTail(new Item(1));
  l.addToTail(nullptr);
  EXPECT_EQ(l.getCount(), 3u);
  // A null here comes from a valid position holding a null item, so get() alone cannot tell that
  // from an invalid iterator.
  EXPECT_EQ(l.getAt(0).get(), nullptr);
  l.clear();
  EXPECT_TRUE(l.isEmpty());
  // Checked only after clear(), because the key walks read through each item and would dereference
  // the null ones.
  ExpectConsistent(l);
}

TEST_F(PtrsListTest, NodeAllocationFailureLeavesTheListUnchanged) {
  List l;
  l.addToTail(new Item(1));
  l.addToTail(new Item(3));
  Item* extra = new Item(2);
  List::Iterator first = l.begin();
  List::Iterator second = l.getAt(1);
  // Calls FailNothrowNewAfter(0) again before each insertion, so that every path meets its own
  // failure.
  auto failing = [](auto add) {
    FailNothrowNewAfter(0);
    return add();
  };
  List::Iterator a = failing([&] { return l.addToTail(extra); });
  List::Iterator b = failing([&] { return l.addToHead(extra); });
  // Being first, this position goes through addToHead; the next call, at the second node, reaches
  // insertBefore's own allocation.
  List::Iterator c = failing([&] { return l.insertBefore(first, extra); });
  List::Iterator d = failing([&] { return l.insertBefore(second, extra); });
  List::Iterator e = failing([&] { return l.sortedInsert(extra); });
  FailNothrowNewAfter(-1);
  EXPECT_FALSE(a.isValid());
  EXPECT_FALSE(b.isValid());
  EXPECT_FALSE(c.isValid());
  EXPECT_FALSE(d.isValid());
  EXPECT_FALSE(e.isValid());
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 3}));
  ExpectConsistent(l);
  // A failed insertion does not take the item over, so it still belongs to the test.
  delete extra;
}

}  // namespace

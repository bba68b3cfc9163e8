// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/archlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archtable/tablefield.h"

using ArchiveDirectory::ARC_GUID;
using ArchiveDirectory::CTableField;
using ArchiveDirectory::list;

namespace {

template <class T>
std::vector<T> Items(const list<T>& l) {
  std::vector<T> out;
  for (const T& x : l) out.push_back(x);
  return out;
}

// Elements of a pool of their own, whose node storage can be made to fail.
struct Token {
  int value;
  bool operator==(const Token& o) const { return value == o.value; }
};
bool g_failTokenNodes = false;

}  // namespace

// The node allocator of Token lists fails on request: the list must stay
// whole and only its size shows the shortage.
template <>
class ArchiveDirectory::Allocator<ArchiveDirectory::list_node_of<Token>> {
 public:
  using Node = ArchiveDirectory::list_node_of<Token>;
  Node* allocate(size_t n) {
    return g_failTokenNodes ? nullptr : static_cast<Node*>(std::calloc(n, sizeof(Node)));
  }
  void deallocate(Node* p) { std::free(p); }
  static size_t init_page_size() { return 2; }
  static size_t max_size() { return 1; }
};

TEST(ArchList, NewListIsEmptyAndCleanChangesNothing) {
  list<int> l;
  EXPECT_TRUE(l.begin() == l.end());
  EXPECT_EQ(l.size(), 0u);
  EXPECT_TRUE(l.empty());
  l.clean();
  EXPECT_TRUE(l.begin() == l.end());
  EXPECT_TRUE(l.is_end(l.begin()));
}

TEST(ArchList, PushBackFrontAndChainedAppend) {
  list<int> back, front, chained;
  for (int x : {1, 2, 3}) back.push_back(x);
  for (int x : {1, 2, 3}) front.push_front(x);
  chained << 1 << 2;
  EXPECT_EQ(Items(back), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Items(front), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Items(chained), (std::vector<int>{1, 2}));
  EXPECT_EQ(back.front(), 1);
  EXPECT_EQ(back.back(), 3);
}

TEST(ArchList, FieldBuffersHoldSevenNodesAndFreedNodesComeBackFirst) {
  using L = list<CTableField>;
  ASSERT_EQ(L::live_lists(), 0u) << "another list of fields is alive";
  EXPECT_EQ(L::buffer_size(), 7u);
  L l;  // its sentinel is the first node of the first buffer
  for (int i = 0; i < 6; ++i) l.push_back(CTableField(ArchiveDirectory::Location, "x"));
  L::list_node* firstBuffer = l.begin().node() - 1;
  for (auto it = l.begin(); it != l.end(); ++it) {
    EXPECT_GE(it.node(), firstBuffer);
    EXPECT_LT(it.node(), firstBuffer + 7);
  }
  // The seventh element needs a second buffer.
  auto seventh = l.insert(l.end(), CTableField(ArchiveDirectory::Location, "y"));
  EXPECT_TRUE(seventh.node() < firstBuffer || seventh.node() >= firstBuffer + 7);
  // A node freed by erase is the next one handed out.
  auto second = ++l.begin();
  L::list_node* freed = second.node();
  l.erase(second);
  EXPECT_EQ(l.insert(l.end(), CTableField(ArchiveDirectory::Location, "z")).node(), freed);
}

TEST(ArchList, LastListOfATypeReturnsEveryBuffer) {
  using L = list<ARC_GUID>;
  ASSERT_EQ(L::live_lists(), 0u);
  {
    L a;
    a.push_back(ARC_GUID{1, 2});
    {
      L b;
      b.push_back(ARC_GUID{3, 4});
      EXPECT_EQ(L::live_lists(), 2u);
    }
    EXPECT_TRUE(L::has_buffers()) << "one list still lives: no buffer goes back";
  }
  EXPECT_EQ(L::live_lists(), 0u);
  EXPECT_FALSE(L::has_buffers());
  L fresh;
  EXPECT_TRUE(L::has_buffers());
}

TEST(ArchList, AssignmentReusesNodesAndTrimsOrExtends) {
  list<int> five, two, one, four;
  for (int x : {1, 2, 3, 4, 5}) five.push_back(x);
  two << 8 << 9;
  one << 7;
  for (int x : {1, 2, 3, 4}) four.push_back(x);

  auto* firstOfTwo = two.begin().node();
  two = five;
  EXPECT_EQ(Items(two), Items(five));
  EXPECT_EQ(two.begin().node(), firstOfTwo) << "existing nodes take the values";

  auto* firstOfFour = four.begin().node();
  four = one;
  EXPECT_EQ(Items(four), (std::vector<int>{7}));
  EXPECT_EQ(four.begin().node(), firstOfFour);

  const list<int>& self = five;
  five = self;
  EXPECT_EQ(Items(five), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ArchList, UniqueShrinksOnlyAdjacentRuns) {
  const ARC_GUID a{1, 1}, b{2, 2};
  list<ARC_GUID> guids;
  guids << a << a << b << a << a;
  guids.unique();
  ASSERT_EQ(guids.size(), 3u);
  auto it = guids.begin();
  EXPECT_TRUE(*it++ == a);
  EXPECT_TRUE(*it++ == b);
  EXPECT_TRUE(*it++ == a);

  // Fields of one column that differ only in letter case count as equal.
  list<CTableField> fields;
  fields << CTableField(ArchiveDirectory::Location, "Disk")
         << CTableField(ArchiveDirectory::Location, "disk");
  fields.unique();
  EXPECT_EQ(fields.size(), 1u);
  EXPECT_STREQ(fields.front().asString(), "Disk");
}

TEST(ArchList, ErasingTheOnlyElementLeavesAnEmptyRing) {
  list<int> l;
  l << 5;
  l.erase(l.begin());
  EXPECT_TRUE(l.empty());
  auto* sentinel = l.end().node();
  EXPECT_EQ(sentinel->next, sentinel);
  EXPECT_EQ(sentinel->prev, sentinel);
  // Erasing the end position, or popping an empty list, keeps the ring.
  l.erase(l.end());
  l.pop_back();
  l.pop_front();
  EXPECT_EQ(sentinel->next, sentinel);
}

TEST(ArchList, PointerListsNeverTouchWhatTheyPointTo) {
  std::string kept = "still here";
  {
    list<std::string*> l;
    l << &kept << &kept;
  }
  EXPECT_EQ(kept, "still here");
}

TEST(ArchList, TransferSplicesWithoutCopying) {
  list<int> l;
  for (int x : {1, 2, 3, 4, 5}) l.push_back(x);
  auto first = ++l.begin();  // 2
  auto last = first;
  ++ ++last;  // 4
  l.transfer(l.end(), first, last);
  EXPECT_EQ(Items(l), (std::vector<int>{1, 4, 5, 2, 3}));
  EXPECT_EQ(l.size(), 5u);
}

TEST(ArchList, NoNodeLeavesTheListUnchanged) {
  list<Token> l;
  l << Token{1};  // the sentinel and this node fill the first buffer
  g_failTokenNodes = true;
  l.push_back(Token{2});
  l.push_front(Token{3});
  EXPECT_FALSE(l.insert(l.end(), Token{4}).node());
  g_failTokenNodes = false;
  EXPECT_EQ(l.size(), 1u);
  EXPECT_EQ(l.front().value, 1);
  // The pool tries again once memory is back.
  l.push_back(Token{5});
  EXPECT_EQ(l.size(), 2u);
  EXPECT_EQ(l.back().value, 5);

  // A list that could not get its sentinel is an empty list that takes
  // nothing.
  // The filler's sentinel takes the free node of that buffer, its two
  // elements a buffer of their own: nothing is left over.
  list<Token> filler;
  filler << Token{6} << Token{8};
  g_failTokenNodes = true;
  list<Token> none;
  none.push_back(Token{7});
  g_failTokenNodes = false;
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.begin() == none.end());
}

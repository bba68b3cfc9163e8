// SPDX-License-Identifier: GPL-2.0-or-later
#include "prim/autoptr.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// Counts destructor runs and which operator delete gave the memory back,
// so the tests see whether delete or delete[] was used.
struct Tracked {
  // Shared by every Tracked object, so the counts run on from test to test until Reset() zeroes
  // them.
  static int dtors, singleFrees, arrayFrees;
  static void Reset() { dtors = singleFrees = arrayFrees = 0; }
  ~Tracked() { ++dtors; }
  // The delete expression in AutoPtr finds this overload through the class, after the destructor
  // has run. It must forward to the global form, because new Tracked takes its memory from the
  // global operator new.
  static void operator delete(void* p) {
    ++singleFrees;
    ::operator delete(p);
  }
  static void operator delete[](void* p) {
    ++arrayFrees;
    ::operator delete[](p);
  }
  int value = 0;
};
int Tracked::dtors, Tracked::singleFrees, Tracked::arrayFrees;

class AutoPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { Tracked::Reset(); }
};

static_assert(!std::is_copy_constructible_v<AutoPtr<Tracked>>);
static_assert(!std::is_copy_assignable_v<AutoPtr<Tracked>>);

TEST_F(AutoPtrTest, DestructionFreesWithTheFormTheFlagNames) {
  {
    AutoPtr<Tracked> one(new Tracked);
    AutoPtr<Tracked> many(new Tracked[3], true);
    AutoPtr<Tracked> none;
    EXPECT_TRUE(!none);
    EXPECT_FALSE(!one);
  }
  // One single object and three array elements make 4 destructor runs, while the array counts as
  // one free. The null holder adds nothing.
  EXPECT_EQ(Tracked::dtors, 4);
  EXPECT_EQ(Tracked::singleFrees, 1);
  EXPECT_EQ(Tracked::arrayFrees, 1);
}

TEST_F(AutoPtrTest, ResetWithTheHeldPointerChangesNothing) {
  Tracked* arr = new Tracked[2];
  {
    AutoPtr<Tracked> p(arr, true);
    // Same pointer, other flag: neither freed nor re-flagged.
    EXPECT_EQ(p.reset(arr, false), arr);
    EXPECT_EQ(Tracked::dtors, 0);
    EXPECT_EQ(p.get(), arr);
  }
  // The flag given at construction still rules: one delete[] that destroys both elements. Had
  // reset() taken the false, singleFrees would have moved instead.
  EXPECT_EQ(Tracked::arrayFrees, 1);
  EXPECT_EQ(Tracked::singleFrees, 0);
  EXPECT_EQ(Tracked::dtors, 2);
}

TEST_F(AutoPtrTest, AssignFreesOldByOldFlagAndHoldsNewAsSingle) {
  auto* single = new Tracked;
  {
    AutoPtr<Tracked> p(new Tracked[2], true);
    EXPECT_EQ(p = single, single);
    // The old flag must still be in place when the old pointer is freed; operator= stores false
    // only afterwards.
    EXPECT_EQ(Tracked::arrayFrees, 1);
    EXPECT_EQ(Tracked::dtors, 2);
    EXPECT_EQ(p.get(), single);
  }
  EXPECT_EQ(Tracked::singleFrees, 1);
  EXPECT_EQ(Tracked::arrayFrees, 1);
  EXPECT_EQ(Tracked::dtors, 3);
}

TEST_F(AutoPtrTest, ResetToOtherPointerTakesTheNewFlag) {
  {
    AutoPtr<Tracked> p(new Tracked);
    EXPECT_NE(p.reset(new Tracked[4], true), nullptr);
    EXPECT_EQ(Tracked::singleFrees, 1);
    EXPECT_EQ(p.reset(nullptr, false), nullptr);
    EXPECT_EQ(Tracked::arrayFrees, 1);
    EXPECT_TRUE(!p);
  }
  // 1 for the single object plus 4 for the array. The last reset left null, so leaving the scope
  // adds none.
  EXPECT_EQ(Tracked::dtors, 5);
}

TEST_F(AutoPtrTest, ReleaseHandsOwnershipOver) {
  Tracked* raw = new Tracked;
  {
    AutoPtr<Tracked> p(raw);
    EXPECT_EQ(p.release(), raw);
    EXPECT_TRUE(!p);
    EXPECT_EQ(p.get(), nullptr);
  }
  EXPECT_EQ(Tracked::dtors, 0);
  // After release() the test owns the object and must delete it itself.
  delete raw;
}

TEST_F(AutoPtrTest, AccessorsReachTheHeldObject) {
  AutoPtr<Tracked> p(new Tracked);
  p->value = 7;
  EXPECT_EQ((*p).value, 7);
  Tracked* asT = p;
  // Picks operator void*, which matches exactly, over operator T* followed by a pointer
  // conversion.
  void* asVoid = p;
  EXPECT_EQ(asT, p.get());
  EXPECT_EQ(asVoid, static_cast<void*>(p.get()));
}

}  // namespace

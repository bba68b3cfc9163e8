// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/questioncodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/writeswitch.h"

namespace stubman_test {

namespace {

// A manager without a model, for what this class answers by itself.
class BareMan : public CStubMan {
 public:
  // Without a parent the manager is a root; with one it is a step, which counts as virtual until
  // physical mode is forced.
  explicit BareMan(CStubMan* parent = nullptr) : CStubMan(parent) {}
};

// The path needs two backslashes and then a character that is not a backslash; forward slashes do
// not count, and null is answered with false.
TEST(StubMan, IsWin32PathUnc) {
  struct Case {
    const char* path;
    bool unc;
  } cases[] = {
      {"\\\\server\\share", true},
      {"\\\\s", true},
      {"\\\\", false},
      {"\\\\\\x", false},
      {"\\server", false},
      {"//server", false},
      {"c:\\x", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CStubMan::IsWin32PathUnc(c.path), c.unc) << (c.path ? c.path : "(null)");
}

// The object root asks its manager through the base class the manager fills in.
TEST(StubMan, ObjectsArePhysicalOnlyUnderAPhysicalManager) {
  CBaseObj o(OBJ_TYPE_DISK);
  EXPECT_FALSE(o.IsPhysical());  // no manager

  BareMan root(nullptr);
  BareMan step(&root);
  o.SetStubMan(&root);
  EXPECT_TRUE(o.IsPhysical());
  o.SetStubMan(&step);
  EXPECT_FALSE(o.IsPhysical());  // a step's copy of the model
  step.SetForcePhysical(1);
  EXPECT_TRUE(o.IsPhysical());
  // The object was declared before both managers and so outlives them; it must let go of its
  // manager first.
  o.SetStubMan(nullptr);
}

TEST(StubMan, PhysicalActions) {
  int count = 0;
  // The total over codes 0 to 1999 catches a code added or dropped anywhere, while the lists below
  // probe the edges of ranges, such as 833 and 839 inside, 832 and 840 outside.
  for (uint32_t code = 0; code < 2000; ++code) count += CStubMan::IsActPhysical(code);
  EXPECT_EQ(count, 92);
  for (uint32_t code : {1u, 36u, 130u, 192u, 269u, 375u, 513u, 544u, 548u, 769u, 781u, 833u, 839u})
    EXPECT_TRUE(CStubMan::IsActPhysical(code)) << code;
  for (uint32_t code : {0u, 7u, 8u, 17u, 258u, 262u, 543u, 782u, 832u, 840u, 0xFFFFFFFFu})
    EXPECT_FALSE(CStubMan::IsActPhysical(code)) << code;
}

TEST(StubMan, ValidAndVirtual) {
  BareMan root;
  BareMan step(&root);
  EXPECT_TRUE(root.Valid());
  EXPECT_TRUE(CStubMan::Valid(&step));
  EXPECT_FALSE(CStubMan::Valid(nullptr));
  EXPECT_EQ(root.GetObjType(), 3u);
  EXPECT_FALSE(root.IsVirtual());
  EXPECT_TRUE(step.IsVirtual());
  step.SetForcePhysical(1);
  EXPECT_FALSE(step.IsVirtual());
  EXPECT_TRUE(step.IsForcePhysical());
  step.SetForcePhysical(0);
  EXPECT_TRUE(step.IsVirtual());
}

TEST(StubMan, WriteAndLockSwitches) {
  // The lock switch is a counter shared by the whole process, so the checks are relative to its
  // value on entry. Enabling writes also raises it by one, and disabling them takes that one back.
  const int lock = CBaseObj::m_lockEnable;
  WriteSwitch::EnableWrite();
  EXPECT_EQ(CBaseObj::m_writeEnable, 1);
  EXPECT_EQ(CBaseObj::m_lockEnable, lock + 1);
  WriteSwitch::DisableWrite();
  EXPECT_EQ(CBaseObj::m_writeEnable, 0);
  EXPECT_EQ(CBaseObj::m_lockEnable, lock);
  EXPECT_EQ(WriteSwitch::EnableLock(), lock + 1);
  EXPECT_EQ(WriteSwitch::DisableLock(), lock);
}

TEST(StubMan, GetManByHandle) {
  // Handle 0 stands for the root manager, so this needs m_pMan to be still null when the test
  // starts.
  EXPECT_EQ(stubGetMan(0), nullptr);  // not started
  {
    BareMan root;
    BareMan step(&root);
    CStubMan::m_pMan = &root;
    EXPECT_EQ(stubGetMan(0), &root);
    EXPECT_EQ(stubGetMan(HandleOf(&step)), &step);
    EXPECT_EQ(stubGetMan(0xDEAD), nullptr);
    // A live handle is not enough: the object behind it must be a manager, and this one is a plain
    // container.
    CContainer notAManager(4);
    EXPECT_EQ(stubGetMan(HandleOf(&notAManager)), nullptr);
    const uint64_t stale = HandleOf(&step);
    EXPECT_NE(stale, 0u);
  }
  // The root went away with its object.
  EXPECT_EQ(CStubMan::m_pMan, nullptr);
  EXPECT_EQ(stubGetMan(0), nullptr);
}

TEST(StubGlobals, FlushSwitchAndQuestions) {
  EXPECT_EQ(IsFlushEnabled(), 1);
  DisableFlush();
  EXPECT_EQ(IsFlushEnabled(), 0);
  // The switch is global, so it is turned back on for the tests that follow.
  EnableFlush();
  EXPECT_EQ(IsFlushEnabled(), 1);
  EXPECT_STREQ(g_RestartLogName, "restart.log");

  // The callback is global too; it is saved here and put back at the end. With none set, the call
  // answers 0.
  CRITANS_PROC saved = CritAns;
  CritAns = nullptr;
  EXPECT_EQ(CallCritAns(CRITANS_BREAK, nullptr), 0);
  // Returning the code plus one shows that both the code and the answer pass through: 273 comes
  // back as 274.
  CritAns = [](uint32_t code, void*) -> int32_t { return static_cast<int32_t>(code) + 1; };
  EXPECT_EQ(CallCritAns(CRITANS_MESSAGE_BOX, nullptr), 274);
  CritAns = saved;
}

}  // namespace

}  // namespace stubman_test

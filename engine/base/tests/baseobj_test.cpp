// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/baseobj.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/base/container.h"

#include "testsupport/failnew.h"

namespace {

// Exposes the links that the base keeps for derived classes.
class Probe : public CBaseObj {
 public:
  explicit Probe(uint32_t type = OBJ_TYPE_DISK) : CBaseObj(type) {}
  CContainer* Container() const { return m_container; }
  uint32_t Reserved() const { return m_reserved; }
  _OBJECT_COMMENT* Held(bool second) { return (second ? m_comment2 : m_comment).GetObjComment(); }
};

_OBJECT_COMMENT Rec(const std::string& s, uint32_t kind, uint32_t id = 0x99) {
  _OBJECT_COMMENT r{};
  r.IdLow = id;
  r.IdHigh = id;
  r.Data = const_cast<char*>(s.data());
  r.Kind = kind;
  r.Length = static_cast<uint32_t>(s.size());
  return r;
}

// The comment as text, or "<empty>".
std::string Read(CBaseObj& o, bool second, uint32_t* kind = nullptr) {
  _OBJECT_COMMENT r{};
  JRV_STATUS st = second ? o.GetComment2(&r) : o.GetComment(&r);
  if (st == JRV_OK && r.Length == 0) return "<empty>";
  std::string buf(r.Length, '\0');
  r.Data = buf.data();
  st = second ? o.GetComment2(&r) : o.GetComment(&r);
  if (st != JRV_OK) return "<error>";
  if (kind) *kind = r.Kind;
  return buf;
}

TEST(BaseObjTest, FirstObjectOfTheProcessGetsIdOne) {
  // A fresh process: the death-test child is a new run of this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CBaseObj first(OBJ_TYPE_DISK);
        CBaseObj second(OBJ_TYPE_DISK);
        std::exit(first.GetOriginalID() == 1 && second.GetOriginalID() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BaseObjTest, NewObjectStartsBare) {
  Probe before;
  Probe obj(OBJ_TYPE_BASIC_VOLUME);
  EXPECT_TRUE(obj.Valid());
  EXPECT_EQ(obj.GetObjType(), OBJ_TYPE_BASIC_VOLUME);
  EXPECT_EQ(obj.GetLastError(), JRV_OK);
  EXPECT_EQ(obj.GetStubMan(), nullptr);
  EXPECT_EQ(obj.Container(), nullptr);
  EXPECT_EQ(obj.Reserved(), 0u);
  EXPECT_EQ(obj.GetOriginalObject(), &obj);
  EXPECT_EQ(obj.GetOriginalID(), before.GetOriginalID() + 1);
  EXPECT_EQ(g_IDsCounter, obj.GetOriginalID() + 1);
  EXPECT_EQ(Read(obj, false), "<empty>");
  EXPECT_EQ(Read(obj, true), "<empty>");
}

TEST(BaseObjTest, ValidIsFalseForNullAndAfterDestruction) {
  EXPECT_FALSE(CBaseObj::Valid(nullptr));
  alignas(CBaseObj) unsigned char storage[sizeof(CBaseObj)];
  auto* obj = new (storage) CBaseObj(OBJ_TYPE_DISK);
  EXPECT_TRUE(CBaseObj::Valid(obj));
  uint32_t marker;
  std::memcpy(&marker, storage + sizeof(void*), sizeof marker);
  EXPECT_EQ(marker, 0x4A424F56u);
  EXPECT_EQ(std::memcmp(storage + sizeof(void*), "VOBJ", 4), 0);
  obj->~CBaseObj();
  std::memcpy(&marker, storage + sizeof(void*), sizeof marker);
  EXPECT_EQ(marker, 0u);
  EXPECT_FALSE(CBaseObj::Valid(reinterpret_cast<CBaseObj*>(storage)));
}

TEST(BaseObjTest, TypeTestsCoverTheirCodesOnly) {
  for (uint32_t t = 0; t <= 20; ++t) {
    EXPECT_EQ(CBaseObj::IsCompObj(t), t == 4) << t;
    EXPECT_EQ(CBaseObj::IsDiskObj(t), t == 5) << t;
    EXPECT_EQ(CBaseObj::IsPartObj(t), t >= 6 && t <= 8) << t;
    EXPECT_EQ(CBaseObj::IsVolumeObj(t), t == 7) << t;
    CBaseObj o(t);
    EXPECT_EQ(o.IsCompObj(), CBaseObj::IsCompObj(t)) << t;
    EXPECT_EQ(o.IsDiskObj(), CBaseObj::IsDiskObj(t)) << t;
    EXPECT_EQ(o.IsPartObj(), CBaseObj::IsPartObj(t)) << t;
    EXPECT_EQ(o.IsVolumeObj(), CBaseObj::IsVolumeObj(t)) << t;
  }
  EXPECT_FALSE(CBaseObj::IsPartObj(0xFFFFFFFFu));
}

TEST(BaseObjTest, BaseAnswersNotSupportedWithoutTouchingOutputs) {
  CBaseObj o(OBJ_TYPE_DISK);
  EXPECT_EQ(o.Wipe(static_cast<_WIPEPARAMS*>(nullptr)), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(o.Wipe(static_cast<_WIPE_PARAMETERS*>(nullptr)), JRV_E_NOT_SUPPORTED);
  long long t = 1234;
  EXPECT_EQ(o.GetWipeEstimationTime(nullptr, t), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(t, 1234);
  EXPECT_EQ(o.ArcRestore(nullptr, 0.f, 100.f), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(o.ArcBackup(nullptr, nullptr, 0.f, 100.f), JRV_E_NOT_SUPPORTED);

  unsigned char id[64];
  std::memset(id, 0xA5, sizeof id);
  auto* rec = reinterpret_cast<ObjID_tag*>(id);
  EXPECT_EQ(o.GetID(rec), JRV_E_NOT_SUPPORTED);
  for (unsigned char b : id) ASSERT_EQ(b, 0xA5);
  EXPECT_EQ(o.GetLastError(), JRV_OK);
  EXPECT_EQ(o.GetObjByID(rec), nullptr);
  EXPECT_EQ(o.GetLastError(), JRV_E_NOT_SUPPORTED);

  EXPECT_EQ(o.CheckLock(0x181), JRV_OK);
  EXPECT_EQ(o.GetBackupSizeBytes(nullptr), 0u);
  EXPECT_EQ(o.ArcPredictArchiveSize(1, 1, nullptr), 0u);
}

TEST(BaseObjTest, ProcessWideSwitches) {
  const int savedLock = CBaseObj::m_lockEnable, savedWrite = CBaseObj::m_writeEnable;
  CBaseObj o(OBJ_TYPE_DISK);
  for (int v : {-1, 0, 1, 2}) {
    CBaseObj::m_lockEnable = v;
    EXPECT_EQ(o.IsLockEnable(), v > 0) << v;
  }
  for (int v : {0, 1}) {
    CBaseObj::m_writeEnable = v;
    EXPECT_EQ(CBaseObj::IsWriteEnable(), v);
  }
  CBaseObj::m_lockEnable = savedLock;
  CBaseObj::m_writeEnable = savedWrite;
}

TEST(BaseObjTest, LinksAndOriginalIdentity) {
  CBaseObj src(OBJ_TYPE_DISK);
  Probe copy;
  copy.SetOriginalID(src.GetOriginalID());
  copy.SetOriginalObject(&src);
  EXPECT_EQ(copy.GetOriginalID(), src.GetOriginalID());
  EXPECT_EQ(copy.GetOriginalObject(), &src);

  auto* man = reinterpret_cast<CStubMan*>(0x1000);  // never dereferenced
  copy.SetStubMan(man);
  EXPECT_EQ(copy.GetStubMan(), man);
  CContainer box(OBJ_TYPE_PART_HOLDER);
  copy.SetContainer(&box);
  EXPECT_EQ(copy.Container(), &box);
  EXPECT_EQ(box.GetEntries(), 0u);  // the link alone does not make a child
  copy.SetContainer(nullptr);
}

TEST(BaseObjTest, CommentsAreIndependent) {
  CBaseObj o(OBJ_TYPE_DISK);
  std::string a = "one", b = "two!";
  _OBJECT_COMMENT ra = Rec(a, 2), rb = Rec(b, 3);
  EXPECT_EQ(o.SetComment(&ra), JRV_OK);
  EXPECT_EQ(o.SetComment2(&rb), JRV_OK);
  uint32_t k1 = 0, k2 = 0;
  EXPECT_EQ(Read(o, false, &k1), "one");
  EXPECT_EQ(Read(o, true, &k2), "two!");
  EXPECT_EQ(k1, 2u);
  EXPECT_EQ(k2, 3u);
}

TEST(BaseObjTest, CopyCommentsCopiesBothWithIdentifierZero) {
  CBaseObj src(OBJ_TYPE_DISK);
  Probe dst;
  std::string a = "first comment", b = "second";
  _OBJECT_COMMENT ra = Rec(a, 2, 0x1234), rb = Rec(b, 4, 0x5678);
  src.SetComment(&ra);
  src.SetComment2(&rb);
  EXPECT_EQ(dst.CopyComments(&src), JRV_OK);
  uint32_t k1 = 0, k2 = 0;
  EXPECT_EQ(Read(dst, false, &k1), a);
  EXPECT_EQ(Read(dst, true, &k2), b);
  EXPECT_EQ(k1, 2u);
  EXPECT_EQ(k2, 4u);
  for (bool second : {false, true}) {
    ASSERT_NE(dst.Held(second), nullptr);
    EXPECT_EQ(dst.Held(second)->IdLow, 0u);
    EXPECT_EQ(dst.Held(second)->IdHigh, 0u);
  }
}

TEST(BaseObjTest, CopyCommentsFromAnObjectWithoutCommentsClearsBoth) {
  CBaseObj src(OBJ_TYPE_DISK), dst(OBJ_TYPE_DISK);
  std::string a = "x", b = "y";
  _OBJECT_COMMENT ra = Rec(a, 2), rb = Rec(b, 2);
  dst.SetComment(&ra);
  dst.SetComment2(&rb);
  EXPECT_EQ(dst.CopyComments(&src), JRV_OK);
  EXPECT_EQ(Read(dst, false), "<empty>");
  EXPECT_EQ(Read(dst, true), "<empty>");
}

TEST(BaseObjTest, CopyCommentsSecondPassRunsAfterAFailedFirst) {
  CBaseObj src(OBJ_TYPE_DISK), dst(OBJ_TYPE_DISK);
  std::string a = "aaaa", b = "bbbb", old = "old";
  _OBJECT_COMMENT ra = Rec(a, 2), rb = Rec(b, 2), ro = Rec(old, 2);
  src.SetComment(&ra);
  src.SetComment2(&rb);
  dst.SetComment(&ro);
  FailNothrowNewAfter(0);  // the first pass's buffer
  JRV_STATUS st = dst.CopyComments(&src);
  FailNothrowNewAfter(-1);
  EXPECT_EQ(st, JRV_OK);
  EXPECT_EQ(Read(dst, false), "old");
  EXPECT_EQ(Read(dst, true), "bbbb");

  FailNothrowNewAfter(3);  // the second pass's buffer
  st = dst.CopyComments(&src);
  FailNothrowNewAfter(-1);
  EXPECT_EQ(st, JRV_E_NO_MEMORY);
  EXPECT_EQ(Read(dst, false), "aaaa");
}

TEST(BaseObjTest, CopyCommentsFromNullIsRefused) {
  CBaseObj dst(OBJ_TYPE_DISK);
  std::string a = "keep";
  _OBJECT_COMMENT ra = Rec(a, 2);
  dst.SetComment(&ra);
  EXPECT_EQ(dst.CopyComments(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Read(dst, false), "keep");
}

}  // namespace

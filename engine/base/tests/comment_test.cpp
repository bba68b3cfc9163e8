// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/comment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "testsupport/failnew.h"

namespace comment_test {

namespace {

struct ArmedFailure {
  explicit ArmedFailure(int after) { FailNothrowNewAfter(after); }
  ~ArmedFailure() { FailNothrowNewAfter(-1); }
};

_OBJECT_COMMENT Rec(const std::string& text, uint32_t kind = 2, uint32_t lo = 0x11,
                    uint32_t hi = 0x22) {
  _OBJECT_COMMENT r{};
  r.IdLow = lo;
  r.IdHigh = hi;
  r.Data = const_cast<char*>(text.data());
  r.Kind = kind;
  r.Length = static_cast<uint32_t>(text.size());
  return r;
}

TEST(CommentTest, SetKeepsAnOwnCopyOfRecordAndBytes) {
  std::string text = "hello";
  CComment c;
  _OBJECT_COMMENT in = Rec(text, 2, 0xAABBCCDD, 0x01020304);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  text[0] = 'J';  // the caller's buffer is not shared

  _OBJECT_COMMENT* held = c.GetObjComment();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held->Data, in.Data);
  EXPECT_EQ(held->IdLow, 0xAABBCCDDu);
  EXPECT_EQ(held->IdHigh, 0x01020304u);
  EXPECT_EQ(held->Kind, 2u);
  EXPECT_EQ(held->Length, 5u);
  EXPECT_EQ(std::memcmp(held->Data, "hello", 5), 0);
}

TEST(CommentTest, SetWithLengthZeroEmptiesAndGetOnEmptyGivesLengthZero) {
  std::string text = "abc";
  CComment c;
  _OBJECT_COMMENT in = Rec(text);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  _OBJECT_COMMENT empty{};
  EXPECT_EQ(c.Set(&empty), JRV_OK);
  EXPECT_EQ(c.GetObjComment(), nullptr);

  char buf[8];
  _OBJECT_COMMENT out{};
  out.Data = buf;
  out.Length = sizeof buf;
  out.Kind = 77;
  EXPECT_EQ(c.Get(&out), JRV_OK);
  EXPECT_EQ(out.Length, 0u);
  EXPECT_EQ(out.Kind, 77u);  // only the length speaks for an empty comment
}

// The caller's buffer size against the stored length, and a missing buffer.
TEST(CommentTest, GetAgainstCallerBufferSizes) {
  const std::string text = "0123456789";
  struct Case {
    uint32_t bufLen;
    bool nullData;
    JRV_STATUS want;
    bool copied;
  } cases[] = {
      {0, false, JRV_E_NO_MEMORY, false},
      {9, false, JRV_E_NO_MEMORY, false},  // one byte short
      {10, false, JRV_OK, true},
      {64, false, JRV_OK, true},
      {64, true, JRV_E_BAD_PARAMETER, false},
  };
  CComment c;
  _OBJECT_COMMENT in = Rec(text, 5);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  for (const Case& k : cases) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    _OBJECT_COMMENT out{};
    out.IdLow = 0x5555;
    out.IdHigh = 0x6666;
    out.Data = k.nullData ? nullptr : buf;
    out.Length = k.bufLen;
    EXPECT_EQ(c.Get(&out), k.want) << k.bufLen;
    EXPECT_EQ(out.Length, 10u) << k.bufLen;
    EXPECT_EQ(out.Kind, 5u) << k.bufLen;
    EXPECT_EQ(out.IdLow, 0x5555u);
    EXPECT_EQ(out.IdHigh, 0x6666u);
    EXPECT_EQ(out.Data, k.nullData ? nullptr : static_cast<void*>(buf));
    if (k.copied)
      EXPECT_EQ(std::string(buf, 10), text);
    else
      EXPECT_EQ(buf[0], '#') << k.bufLen;
    EXPECT_EQ(buf[10], '#');
  }
}

TEST(CommentTest, MeasureThenFetch) {
  const std::string text = "a comment of some length";
  CComment c;
  _OBJECT_COMMENT in = Rec(text);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  _OBJECT_COMMENT out{};
  ASSERT_EQ(c.Get(&out), JRV_E_NO_MEMORY);
  std::string buf(out.Length, '\0');
  out.Data = buf.data();
  ASSERT_EQ(c.Get(&out), JRV_OK);
  EXPECT_EQ(buf, text);
}

TEST(CommentTest, NullRecordsAreRefusedAndChangeNothing) {
  std::string text = "keep";
  CComment c;
  _OBJECT_COMMENT in = Rec(text);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  EXPECT_EQ(c.Set(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(c.Get(nullptr), JRV_E_BAD_PARAMETER);
  ASSERT_NE(c.GetObjComment(), nullptr);
  EXPECT_EQ(std::memcmp(c.GetObjComment()->Data, "keep", 4), 0);
}

// Bytes announced without a buffer would be read from address 0.
TEST(CommentTest, SetWithLengthButNoDataIsRefusedAndKeepsTheOldComment) {
  std::string text = "old";
  CComment c;
  _OBJECT_COMMENT in = Rec(text);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  _OBJECT_COMMENT bad{};
  bad.Length = 4;
  EXPECT_EQ(c.Set(&bad), JRV_E_BAD_PARAMETER);
  ASSERT_NE(c.GetObjComment(), nullptr);
  EXPECT_EQ(c.GetObjComment()->Length, 3u);
}

TEST(CommentTest, SetReplacesAndClearEmpties) {
  std::string a = "first", b = "second one";
  CComment c;
  _OBJECT_COMMENT ra = Rec(a, 1), rb = Rec(b, 2);
  ASSERT_EQ(c.Set(&ra), JRV_OK);
  ASSERT_EQ(c.Set(&rb), JRV_OK);
  char buf[32] = {};
  _OBJECT_COMMENT out{};
  out.Data = buf;
  out.Length = sizeof buf;
  ASSERT_EQ(c.Get(&out), JRV_OK);
  EXPECT_EQ(std::string(buf, out.Length), b);
  EXPECT_EQ(out.Kind, 2u);
  c.Clear();
  EXPECT_EQ(c.GetObjComment(), nullptr);
  c.Clear();  // twice is harmless
}

TEST(CommentTest, RecordAllocationFailureLeavesTheCommentEmpty) {
  std::string text = "xyz";
  CComment c;
  _OBJECT_COMMENT in = Rec(text);
  ASSERT_EQ(c.Set(&in), JRV_OK);
  {
    ArmedFailure fail(0);
    EXPECT_EQ(c.Set(&in), JRV_E_NO_MEMORY);
  }
  EXPECT_EQ(c.GetObjComment(), nullptr);
}

TEST(CommentTest, BufferAllocationFailureKeepsARecordThatReadsAsEmpty) {
  std::string text = "xyz";
  CComment c;
  _OBJECT_COMMENT in = Rec(text);
  {
    ArmedFailure fail(1);
    EXPECT_EQ(c.Set(&in), JRV_E_NO_MEMORY);
  }
  ASSERT_NE(c.GetObjComment(), nullptr);
  EXPECT_EQ(c.GetObjComment()->Data, nullptr);
  _OBJECT_COMMENT out{};
  out.Length = 99;
  EXPECT_EQ(c.Get(&out), JRV_OK);
  EXPECT_EQ(out.Length, 0u);
}

}  // namespace

}  // namespace comment_test

// SPDX-License-Identifier: GPL-2.0-or-later
// The message handler that re-encodes names in the library's 8-bit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compat/omvl/services/omvl_services.h"
#include "engine/platform/omvl/msghandler_nonutf8.h"
#include "engine/platform/tests/msghandler_fixture.h"
#include "testsupport/command.h"

namespace {

// An 8-bit code of Latin-1: every byte is the code point of the same value.
class Latin1Strings : public OMVL::CStrings {
 public:
  // Widens each source byte to one char16_t, so 0xE9 becomes U+00E9. dstLen and count are in
  // char16_t units, and no terminator is written, so the caller has to rely on count.
  uint32_t Convert(uint32_t type, const void* src, int32_t srcLen, void* dst, uint32_t dstLen,
                   uint32_t* count) override {
    // Counted before the failure checks, so refused conversions are included; the
    // failed-conversion test expects exactly one.
    ++converts;
    if (fail) return 0xA0000101;
    if (type != OMVL::STR_TYPE_8BIT) return 0xA0000101;
    const auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<char16_t*>(dst);
    uint32_t n = 0;
    // A negative srcLen means the text ends at its zero byte. The length is tested before s[n] is
    // read, so a counted source is not read past its end. A full destination cuts the text and
    // still returns success.
    while ((srcLen < 0 || n < uint32_t(srcLen)) && s[n] && n < dstLen) {
      d[n] = char16_t(s[n]);
      ++n;
    }
    if (count) *count = n;
    return 0;
  }
  uint32_t strlen(uint32_t, const void* s) override {
    return uint32_t(std::strlen(static_cast<const char*>(s)));
  }
  uint32_t MatchnMask(uint32_t, const void*, const void*, uint32_t, bool) override { return 0; }
  void* strcpy(uint32_t, void* d, const void*) override { return d; }
  void* strncpy(uint32_t, void* d, const void*, uint32_t) override { return d; }
  uint16_t toupper(uint16_t c) override { return c; }
  int32_t strcmp(uint32_t, const void*, const void*) override { return 0; }
  int32_t strcasecmp(uint32_t, const void*, const void*) override { return 0; }
  int32_t strncasecmp(uint32_t, const void*, const void*, uint32_t) override { return 0; }
  int32_t strncmp(uint32_t, const void*, const void*, uint32_t) override { return 0; }
  void* strcat(uint32_t, void* d, const void*) override { return d; }
  // Searches bytes and returns a pointer into the caller's text. The cast drops const only because
  // the interface returns a plain void pointer.
  void* strstr(uint32_t type, const void* text, const void* pattern) override {
    if (type != OMVL::STR_TYPE_8BIT) return nullptr;
    return const_cast<char*>(
        std::strstr(static_cast<const char*>(text), static_cast<const char*>(pattern)));
  }
  void* strchr(uint32_t, const void*, uint32_t) override { return nullptr; }
  void* strrchr(uint32_t, const void*, uint32_t) override { return nullptr; }
  uint32_t MatchMask(uint32_t, const void*, const void*, bool) override { return 0; }

  bool fail = false;
  int converts = 0;
};

// Python's codecs: Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(const std::string& bytes) {
  // The bytes travel as hex in both directions, so quotes and bytes above 0x7F pass the shell
  // unharmed. 0xE9 goes in as "e9", comes back as "c3a9" and ends up as two bytes.
  std::string hex;
  char two[3];
  // The loop variable must be unsigned: where char is signed, 0xE9 would be widened to ffffffe9
  // and be cut to "ff" in the buffer.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof(two), "%02x", c);
    hex += two;
  }
  const std::string cmd = "python3 -c \"import sys; sys.stdout.write(bytes.fromhex('" + hex +
                          "').decode('latin-1').encode('utf-8').hex())\"";
  const std::string out = vxtest::RunShell(cmd);
  std::string raw;
  for (size_t i = 0; i + 1 < out.size(); i += 2)
    raw += char(std::stoi(out.substr(i, 2), nullptr, 16));
  return raw;
}

// Handlers are locals of the test bodies, so they are destroyed before the stat and strings
// objects whose addresses they are given.
class NonUtf8HandlerTest : public ::testing::Test {
 protected:
  HandlerStateGuard guard;
  RecordingStat stat;
  Latin1Strings strings;
};

}  // namespace

TEST_F(NonUtf8HandlerTest, InsertedNamesBecomeUtf8) {
  OMVLNonUTF8MessagesHandler h(&strings, 0);
  h.Init(nullptr, true, &stat, QuestionLog::Callback);
  const std::string name = "caf\xE9 \xC6sir \xFF";
  const std::string want = "Copying " + Latin1ToUtf8(name) + " (2)";
  // Checks the reference text before it is used, so a Python run that gave nothing fails here. The
  // three bytes above 0x7F take two bytes each in UTF-8, hence the 3, and " (2)" is the 4: 8 + 11
  // + 3 + 4 = 26.
  ASSERT_EQ(want.size(), std::string("Copying ").size() + name.size() + 3 + 4);
  EXPECT_EQ(h.PutMessage(OMVL::MSG_NORMAL, "Copying %s (%d)", name.c_str(), 2), want.size());
  ASSERT_EQ(stat.texts.size(), 1u);
  EXPECT_EQ(stat.texts[0].text, want);
}

TEST_F(NonUtf8HandlerTest, FormatsWithoutAStringStayAsTheyAre) {
  OMVLNonUTF8MessagesHandler h(&strings, 0);
  h.Init(nullptr, true, &stat, QuestionLog::Callback);
  // The format itself holds a raw 0xE9. With only a %d to fill in, the string service is not
  // called and that byte reaches the teletype unchanged.
  h.PutMessage(OMVL::MSG_NORMAL, "%d files \xE9", 3);
  EXPECT_EQ(strings.converts, 0);
  ASSERT_EQ(stat.texts.size(), 1u);
  EXPECT_EQ(stat.texts[0].text, "3 files \xE9");
}

TEST_F(NonUtf8HandlerTest, NoServiceOrFailedConversionKeepsTheText) {
  // The first handler has no string service and the second has one that fails. Both must deliver
  // the raw bytes instead of losing the message. Only the second can raise the converts counter,
  // so 1 is expected at the end.
  OMVLNonUTF8MessagesHandler bare(nullptr, 0);
  bare.Init(nullptr, true, &stat, QuestionLog::Callback);
  bare.PutMessage(OMVL::MSG_NORMAL, "%s", "\xE9t\xE9");
  strings.fail = true;
  OMVLNonUTF8MessagesHandler failing(&strings, 0);
  failing.Init(nullptr, true, &stat, QuestionLog::Callback);
  failing.PutMessage(OMVL::MSG_NORMAL, "%s", "\xE9t\xE9");
  ASSERT_EQ(stat.texts.size(), 2u);
  EXPECT_EQ(stat.texts[0].text, "\xE9t\xE9");
  EXPECT_EQ(stat.texts[1].text, "\xE9t\xE9");
  EXPECT_EQ(strings.converts, 1);
}

TEST_F(NonUtf8HandlerTest, TooLongTextIsDropped) {
  OMVLNonUTF8MessagesHandler h(&strings, 0);
  h.Init(nullptr, true, &stat, QuestionLog::Callback);
  // With no room left for the terminator, the text is dropped as a whole and not cut: the result
  // is 0 and nothing reaches the teletype.
  const std::string huge(OMVLBasicMessagesHandler::kMaxFormatBuffer, 'x');
  EXPECT_EQ(h.PutMessage(OMVL::MSG_NORMAL, "%s", huge.c_str()), 0u);
  EXPECT_TRUE(stat.texts.empty());
}

TEST_F(NonUtf8HandlerTest, FillsTheWholeRange) {
  OMVLNonUTF8MessagesHandler h(&strings, 2);
  h.Init(nullptr, true, &stat, QuestionLog::Callback);
  EXPECT_EQ(h.SubOperationsNumber(), 2);
  h.NewProgress(0, 10, nullptr);
  h.NewProgress(0, 10, nullptr);
  // Drops whatever the two NewProgress calls reported, so the size check below counts the report
  // of SetPos alone.
  stat.oper.clear();
  h.SetPos(5);
  ASSERT_EQ(stat.oper.size(), 1u);
  EXPECT_FLOAT_EQ(stat.oper[0].percent, 75.0f);  // (2*100 + 50 - 100) / 2
}

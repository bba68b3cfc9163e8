// SPDX-License-Identifier: GPL-2.0-or-later
// The memory logger's ring: appending across blocks, overrun, clearing by
// identifier and collecting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/memlogger.h"
#include "logtest_env.h"

namespace {

using Logger::CMemLoggerImpl;

// Each test gets a fresh logger on the heap, so block counts and ring indexes start from zero in
// every case.
class MemLoggerTest : public ::testing::Test {
 protected:
  std::unique_ptr<CMemLoggerImpl> log_ = std::make_unique<CMemLoggerImpl>();

  // Reads the whole log in two steps: a null buffer of size 0 only measures, then the second call
  // fills a string of that size. The size includes the closing zero, which the resize drops:
  // "hello world" measures 12 and comes back as 11 characters. The identifier range 0 to
  // 0xFFFFFFFF takes in every block.
  std::string All() {
    uint32_t needed = 0;
    EXPECT_EQ(log_->collect(nullptr, 0, &needed, 0, 0xFFFFFFFFu), 0u);
    std::string text(needed, '\0');
    EXPECT_EQ(log_->collect(text.data(), needed, &needed, 0, 0xFFFFFFFFu), 0u);
    text.resize(needed - 1);
    return text;
  }
};

// The count has to be checked before currentBlock(), because that call is what takes the first
// block.
TEST_F(MemLoggerTest, FreshLoggerTakesBlockZeroOnDemand) {
  EXPECT_EQ(log_->count(), 0u);
  EXPECT_EQ(log_->size(), 1024u);
  ASSERT_NE(log_->currentBlock(), nullptr);
  EXPECT_EQ(log_->count(), 1u);
  EXPECT_EQ(log_->newestIndex(), 0u);
  EXPECT_EQ(log_->currentBlock()->size(), 4096u);
}

TEST_F(MemLoggerTest, TextSplitsAtBlockBoundary) {
  const std::string text(5000, 'x');
  // 5000 bytes fill block 0 with 4096 and leave 904 for block 1; collecting joins them again
  // without a gap.
  log_->add(text.c_str(), 5000, false);
  ASSERT_EQ(log_->count(), 2u);
  EXPECT_EQ(log_->blockAt(0)->count(), 4096u);
  EXPECT_EQ(log_->blockAt(1)->count(), 904u);
  EXPECT_LT(log_->blockAt(0)->id(), log_->blockAt(1)->id());
  EXPECT_EQ(All(), text);
}

TEST_F(MemLoggerTest, LengthStopsAtZeroByte) {
  // The length is an upper limit: 5 is given, but the zero byte ends the text after "ab". The next
  // call is held to 1 byte and adds just "e".
  log_->add("ab\0cd", 5, false);
  log_->add("ef", 1, false);
  EXPECT_EQ(All(), "abe");
}

TEST_F(MemLoggerTest, NewBlockFlag) {
  log_->add("", true);  // the current block is empty: no new block
  EXPECT_EQ(log_->count(), 0u);
  log_->add("a", false);
  log_->add("b", true);
  EXPECT_EQ(log_->count(), 2u);
  log_->add(nullptr, true);  // only the new-block step: "b" is left behind
  EXPECT_EQ(log_->count(), 3u);
  EXPECT_EQ(All(), "ab");
}

TEST_F(MemLoggerTest, OverrunDropsOldestBlock) {
  const std::string block(4096, 'a');
  // Fills every slot of the ring exactly, so that the next byte needs a slot that is already in
  // use.
  for (int i = 0; i < 1024; ++i) log_->add(block.c_str(), 4096, false);
  ASSERT_EQ(log_->count(), 1024u);
  const uint32_t oldest = log_->blockAt(0)->id();
  // Slot 0 is reused for "tail", so the newest index wraps to 0 and the oldest moves to 1.
  // blockAt() counts by age, not by slot, so blockAt(0) now gives a block with a higher
  // identifier.
  log_->add("tail", false);
  EXPECT_EQ(log_->count(), 1024u);
  EXPECT_GT(log_->blockAt(0)->id(), oldest);
  EXPECT_EQ(log_->oldestIndex(), 1u);
  EXPECT_EQ(log_->newestIndex(), 0u);
  const std::string all = All();
  EXPECT_EQ(all.size(), 1023u * 4096 + 4);
  EXPECT_EQ(all.substr(all.size() - 4), "tail");
}

TEST_F(MemLoggerTest, ClearToId) {
  for (int i = 0; i < 3; ++i) log_->add("x", true);
  ASSERT_EQ(log_->count(), 3u);
  const uint32_t second = log_->blockAt(1)->id();
  // The given identifier is the first one kept: the block before it goes, the block itself stays.
  log_->clearToId(second);
  EXPECT_EQ(log_->count(), 2u);
  EXPECT_EQ(log_->blockAt(0)->id(), second);
  log_->clearToId(0xFFFFFFFFu);
  EXPECT_EQ(log_->count(), 0u);
  EXPECT_EQ(log_->oldestIndex(), 0u);
  EXPECT_EQ(log_->newestIndex(), 0u);
}

TEST_F(MemLoggerTest, CollectMeasuresAndReportsShortBuffer) {
  log_->add("hello ", false);
  log_->add("world", true);
  uint32_t needed = 0;
  EXPECT_EQ(log_->collect(nullptr, 0, &needed, 0, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(needed, 12u);
  char small[11];
  // One byte short of the 12 needed: the buffer still gets 10 characters and a closing zero, and
  // needed reports the full size so that the caller can try again.
  EXPECT_EQ(log_->collect(small, sizeof(small), &needed, 0, 0xFFFFFFFFu), JRV_E_NO_MEMORY);
  EXPECT_STREQ(small, "hello worl");
  EXPECT_EQ(needed, 12u);
  // A range of identifiers: only the second block.
  const uint32_t second = log_->blockAt(1)->id();
  char buf[32];
  EXPECT_EQ(log_->collect(buf, sizeof(buf), &needed, second, second), 0u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(needed, 6u);
}

// A buffer and its size must be given together or left out together, and the place for the needed
// size is required even when only measuring.
TEST_F(MemLoggerTest, CollectRejectsBadArguments) {
  uint32_t needed = 0;
  EXPECT_EQ(log_->collect(nullptr, 5, &needed, 0, 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(log_->collect(nullptr, 0, nullptr, 0, 1), JRV_E_BAD_PARAMETER);
  char buf[1];
  EXPECT_EQ(log_->collect(buf, 0, &needed, 0, 1), JRV_E_BAD_PARAMETER);
}

TEST_F(MemLoggerTest, PrintfCapsOnePiece) {
  const std::string big(5000, 'z');
  // The formatted text would be 5002 characters, "7-" and 5000 letters, and is cut to 4095.
  // rfind() with position 0 is a plain test of the prefix.
  log_->printf("%d-%s", 7, big.c_str());
  const std::string all = All();
  EXPECT_EQ(all.size(), 4095u);
  EXPECT_EQ(all.rfind("7-zz", 0), 0u);
}

class MemLoggerDumpTest : public logtest::LogEnv {};

TEST_F(MemLoggerDumpTest, DumpWritesLoggerTxtInLogsFolder) {
  CMemLoggerImpl log;
  log.add("first\n", false);
  log.add("second\n", true);
  log.dump();
  EXPECT_EQ(LogText("logger.txt"), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(::stat(logs_.file("logger.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MemLoggerDumpTest, DumpDoesNotFollowALink) {
  const std::string target = logs_.file("elsewhere.txt");
  // The link's target does not exist, so a dump that opened through the link for creation would
  // make it appear.
  ASSERT_EQ(::symlink(target.c_str(), logs_.file("logger.txt").c_str()), 0);
  CMemLoggerImpl log;
  log.add("secret", false);
  log.dump();
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// The wiper over a disk in memory: what lands on the free sectors, what the
// kept ones keep, the verification and its question, the break, estimates.
#include "engine/wiper/wiper.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/platform/omvl/msghandler.h"
#include "engine/wiper/tests/wipe_doubles.h"
#include "engine/wiper/wipefactory.h"
#include "mirel/errorcodes.h"

namespace {

using wipetest::Host;
using wipetest::HostScope;
using wipetest::KeptSectorsBitmap;
using wipetest::MemoryBlock;

bool SectorIs(const MemoryBlock& block, uint64_t n, const std::vector<uint8_t>& pattern) {
  const uint8_t* s = block.Sector(n);
  for (uint32_t i = 0; i < MemoryBlock::kSector; ++i)
    if (s[i] != pattern[i % pattern.size()]) return false;
  return true;
}

// A disk of 20000 sectors (more than two chunks of 8192) with kept sectors
// at the start, in a run inside a chunk and at the end.
constexpr uint64_t kSectors = 20000;
const std::set<uint64_t> kKept = {0, 8191, 8192, 8193, 12000, kSectors - 1};

std::unique_ptr<IWiper> Standard(int32_t id, MemoryBlock& block, IWipeBitmap& bitmap,
                                 uint8_t verify) {
  IWiper* w = nullptr;
  EXPECT_EQ(CreateWiper(id, &block, &bitmap, 0, verify, &w), 0u);
  return std::unique_ptr<IWiper>(w);
}

TEST(Wiper, EveryFreeSectorEndsWithTheLastPatternAndKeptSectorsAreUntouched) {
  HostScope host;
  struct Case {
    int32_t id;
    std::vector<uint8_t> last;
  } const cases[] = {
      {4, {0xAA}},
      {8, {}},  // random: only "changed"
      {9, {0xAA}},
      {2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    MemoryBlock block(kSectors);
    KeptSectorsBitmap bitmap(kSectors, kKept);
    auto wiper = Standard(c.id, block, bitmap, 100);
    ASSERT_EQ(wiper->Wipe(), 0u);
    for (uint64_t n = 0; n < kSectors; ++n) {
      if (kKept.count(n)) {
        ASSERT_TRUE(SectorIs(block, n, {0x5A})) << n;
      } else if (!c.last.empty()) {
        ASSERT_TRUE(SectorIs(block, n, c.last)) << n;
      } else {
        ASSERT_FALSE(SectorIs(block, n, {0x5A})) << n;
      }
    }
    EXPECT_TRUE(Host::questions.empty());
  }
}

TEST(Wiper, ACustomWiperWritesItsPatternsInOrder) {
  HostScope host;
  MemoryBlock block(kSectors);
  KeptSectorsBitmap bitmap(kSectors, kKept);
  const uint8_t patterns[] = {0x00, 0xC3};
  const uint32_t passes[] = {2, 1};
  IWiper* w = nullptr;
  ASSERT_EQ(CreateWiperEx(&block, &bitmap, 2, patterns, passes, 100, &w), 0u);
  std::unique_ptr<IWiper> wiper(w);
  ASSERT_EQ(wiper->Wipe(), 0u);
  EXPECT_TRUE(SectorIs(block, 1, {0xC3}));
  EXPECT_TRUE(SectorIs(block, kSectors - 2, {0xC3}));
  EXPECT_TRUE(SectorIs(block, 8192, {0x5A}));
}

TEST(Wiper, AVerificationMismatchIsLoggedByRunAndAskedOnce) {
  for (int32_t answer : {1, 0}) {
    SCOPED_TRACE(answer);
    HostScope host;
    Host::answer = answer;
    MemoryBlock block(kSectors);
    KeptSectorsBitmap bitmap(kSectors, kKept);
    // Two adjacent liars and a third further on, in the same chunk.
    block.liars = {10, 11, 40};
    auto wiper = Standard(4, block, bitmap, 100);
    const uint32_t rc = wiper->Wipe();
    // One question for the chunk, whatever the number of differing runs.
    ASSERT_EQ(Host::questions.size(), 1u);
    EXPECT_EQ(Host::questions[0], static_cast<uint32_t>(CRITANS_MESSAGE_BOX));
    EXPECT_EQ(rc, answer ? 0u : static_cast<uint32_t>(JRV_E_BROKEN_BY_USER));
  }
}

TEST(Wiper, VerificationReadsBackOnlyItsShare) {
  HostScope host;
  MemoryBlock block(kSectors);
  KeptSectorsBitmap bitmap(kSectors, {});
  // A liar in the second half of the first chunk: 50 per cent never reads it.
  block.liars = {6000};
  auto half = Standard(4, block, bitmap, 50);
  EXPECT_EQ(half->Wipe(), 0u);
  EXPECT_TRUE(Host::questions.empty());
  auto whole = Standard(4, block, bitmap, 100);
  EXPECT_EQ(whole->Wipe(), 0u);
  EXPECT_EQ(Host::questions.size(), 1u);
}

TEST(Wiper, NoVerificationWritesAndNeverReads) {
  HostScope host;
  MemoryBlock block(kSectors);
  KeptSectorsBitmap bitmap(kSectors, kKept);
  block.liars = {10};
  auto wiper = Standard(4, block, bitmap, 0);  // seven patterns, the last one verified
  ASSERT_EQ(wiper->Wipe(), 0u);
  EXPECT_EQ(block.reads, 0u);
  EXPECT_TRUE(SectorIs(block, 10, {0xAA}));
  EXPECT_TRUE(Host::questions.empty());
}

TEST(Wiper, ABreakStopsBeforeTheNextFullChunk) {
  HostScope host;
  MemoryBlock block(kSectors);
  KeptSectorsBitmap bitmap(kSectors, {});
  Host::breakAfter = 1;  // the first chunk goes, the second is refused
  auto wiper = Standard(4, block, bitmap, 0);
  EXPECT_EQ(wiper->Wipe(), static_cast<uint32_t>(JRV_E_BROKEN_BY_USER));
  EXPECT_TRUE(SectorIs(block, 0, {0x00}));
  EXPECT_TRUE(SectorIs(block, 8191, {0x00}));
  EXPECT_TRUE(SectorIs(block, 8192, {0x5A}));
}

TEST(Wiper, ABitmapWithoutFreeSectorsWritesNothing) {
  HostScope host;
  MemoryBlock block(64);
  std::set<uint64_t> all;
  for (uint64_t n = 0; n < 64; ++n) all.insert(n);
  KeptSectorsBitmap bitmap(64, all);
  auto wiper = Standard(7, block, bitmap, 100);
  EXPECT_EQ(wiper->Wipe(), 0u);
  EXPECT_EQ(block.writes, 0u);
}

TEST(Wiper, TheEstimateFollowsTheMeasuredSpeed) {
  MemoryBlock block(kSectors);
  KeptSectorsBitmap bitmap(kSectors, {});
  int64_t slow = -1;
  int64_t fast = -1;
  const RWBLOCK_PERFORMANCE_INFO slowDisk{100, 200};
  const RWBLOCK_PERFORMANCE_INFO fastDisk{1000, 2000};
  // GOST: one random pass, read (for the changing mask) and write.
  auto a = Standard(6, block, bitmap, 0);
  ASSERT_EQ(a->GetEstimationTime(&slowDisk, slow), 0u);
  auto b = Standard(6, block, bitmap, 0);
  ASSERT_EQ(b->GetEstimationTime(&fastDisk, fast), 0u);
  // One write pass at 100 sectors a second over 20000 sectors: 200 s.
  EXPECT_EQ(slow, 200);
  EXPECT_EQ(fast, 20);
  // Gutmann writes 35 times.
  int64_t gutmann = -1;
  auto g = Standard(7, block, bitmap, 0);
  ASSERT_EQ(g->GetEstimationTime(&fastDisk, gutmann), 0u);
  EXPECT_GT(gutmann, 20 * 30);

  int64_t none = -1;
  const RWBLOCK_PERFORMANCE_INFO unmeasured{0, 2000};
  auto c = Standard(6, block, bitmap, 0);
  EXPECT_EQ(c->GetEstimationTime(&unmeasured, none), static_cast<uint32_t>(JRV_E_INTERNAL));
  EXPECT_EQ(none, 0);
  EXPECT_EQ(c->GetEstimationTime(nullptr, none), static_cast<uint32_t>(JRV_E_INTERNAL));
}

TEST(WipeBitmapRuns, AQueryInsideARunAnswersTheWholeRun) {
  KeptSectorsBitmap bitmap(100, {0, 50, 51, 99});
  uint64_t start = 7, count = 7;
  EXPECT_EQ(bitmap.GetContinuesBlock(30, start, count, IWipeBitmap::Free), 0u);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(count, 49u);
  EXPECT_EQ(bitmap.GetContinuesBlock(50, start, count, IWipeBitmap::Free), 0u);
  EXPECT_EQ(start, 52u);
  EXPECT_EQ(count, 47u);
  start = count = 7;
  EXPECT_EQ(bitmap.GetContinuesBlock(100, start, count, IWipeBitmap::Free), 1u);
  EXPECT_EQ(start, 7u);
  EXPECT_EQ(bitmap.GetContinuesBlock(99, start, count, IWipeBitmap::Free), 1u);
  EXPECT_EQ(bitmap.GetElementsNumber(IWipeBitmap::Free), 96u);
  EXPECT_EQ(bitmap.GetElementsNumber(IWipeBitmap::Used), 4u);
}

}  // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// The stage lists of the algorithms against the table the user sees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/wiper/tests/wipe_doubles.h"
#include "engine/wiper/wipefactory.h"
#include "engine/wiper/wipemasks.h"
#include "engine/wiper/wiperalgorithms.h"
#include "mirel/errorcodes.h"

namespace {

using WIPER::CWiper;
using WIPER::StageList;

// "F", "V" or "FV" of each stage, and the masks' descriptions.
struct Expanded {
  // Parallel to masks: entry i of both describes stage i.
  std::vector<std::string> kinds;
  std::vector<std::string> masks;
};

// Bit 0 is a fill and bit 1 a verification, so 3 is a stage that does both. Any other value gives
// "?", which matches no expected list.
std::string Kind(uint32_t flags) {
  return flags == 1 ? "F" : flags == 2 ? "V" : flags == 3 ? "FV" : "?";
}

// Goes through the concrete CWiper, because the stage list is not reached through IWiper here. The
// descriptions are copied into strings, so the result does not depend on the stage list, which
// ends with this call.
Expanded StagesOf(IWiper* wiper, bool expand) {
  auto* engine = dynamic_cast<CWiper*>(wiper);
  EXPECT_NE(engine, nullptr);
  StageList stages;
  EXPECT_EQ(engine->GetStages(stages), 0u);
  // VerifyStages rewrites the list in place according to the wiper's verify setting; without it
  // the list shows the algorithm as defined.
  if (expand) {
    EXPECT_EQ(engine->VerifyStages(stages), 0u);
  }
  Expanded out;
  for (auto it = stages.begin(); it.isValid(); it++) {
    out.kinds.push_back(Kind(it->Flags()));
    out.masks.push_back(it->Mask()->GetDescription());
  }
  return out;
}

// verify runs from 0 (no verification) to 100; the factory refuses 101. The caller owns the wiper
// returned.
std::unique_ptr<IWiper> Made(int32_t id, wipetest::MemoryBlock& block, IWipeBitmap& bitmap,
                             uint8_t verify) {
  IWiper* w = nullptr;
  EXPECT_EQ(CreateWiper(id, &block, &bitmap, 0, verify, &w), 0u);
  return std::unique_ptr<IWiper>(w);
}

TEST(WipeAlgorithms, TheTableListsTenAlgorithmsWhosePassesMatchTheirStages) {
  _WIPE_ALGORITHM* table = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(GetAvailableWipeMethods(&table, count), 0u);
  // Fatal on a mismatch, since the loop below indexes the table and the expected rows up to 9.
  ASSERT_EQ(count, 10u);
  struct Row {
    const char* name;
    int verified, passes;
  } const expected[] = {
      {"US DoD 5220.22-M", 1, 3},
      {"US Navy NAVSO P-5239-26 for RLL", 3, 3},
      {"US Navy NAVSO P-5239-26 for MFM", 3, 3},
      {"British HMG Infosec Standard No.5 (Enhanced)", 1, 3},
      {"German VSltR Standard", 1, 7},
      {"Australian ASCI 33", 2, 5},
      {"Russian GOST R 50739-95", 0, 1},
      {"Peter Gutmann's algorithm", 0, 35},
      {"Bruce Schneier's algorithm", 0, 7},
      {"Halvern's algorithm", 1, 4},
  };
  // Sixteen sectors are enough: the tests here create wipers and list their stages, but start no
  // wipe.
  wipetest::MemoryBlock block(16);
  wipetest::KeptSectorsBitmap bitmap(16, {});
  for (int32_t id = 0; id < 10; ++id) {
    SCOPED_TRACE(id);
    // The row is packed: its fields are copied out, since the checks take
    // references, which a misaligned field cannot give.
    const int32_t rowId = table[id].id;
    const char* const name = table[id].name;
    const char* const description = table[id].description;
    EXPECT_EQ(rowId, id);
    EXPECT_STREQ(name, expected[id].name);
    EXPECT_NE(std::string(description), "");
    EXPECT_EQ(table[id].verifiedPasses, expected[id].verified);
    EXPECT_EQ(table[id].passes, expected[id].passes);
    // Unexpanded, every stage is one pass; the verified ones are FV or V.
    auto wiper = Made(id, block, bitmap, 100);
    const Expanded stages = StagesOf(wiper.get(), false);
    EXPECT_EQ(static_cast<int>(stages.kinds.size()), expected[id].passes);
    int verified = 0;
    // Algorithm 1 has three FV stages and counts 3; algorithm 6 has a single F and counts 0.
    for (const auto& k : stages.kinds) verified += k != "F";
    EXPECT_EQ(verified, expected[id].verified);
  }
  _WIPE_ALGORITHM* again = nullptr;
  uint32_t againCount = 0;
  ASSERT_EQ(GetAvailableWipeMethods(&again, againCount), 0u);
  // Both calls hand out the same table, not a fresh copy for each caller.
  EXPECT_EQ(again, table);
  EXPECT_EQ(againCount, 10u);
}

// Algorithms with fixed patterns are compared as whole lists, so order and length count as well as
// content. The longest, algorithm 7, is 4 random passes, 27 fixed ones and 4 random again, which
// gives the 35 of the table. Algorithms 0, 3 and 5 draw a character, so only the relation between
// their first two masks can be checked.
TEST(WipeAlgorithms, PatternsOfEachAlgorithm) {
  wipetest::MemoryBlock block(16);
  wipetest::KeptSectorsBitmap bitmap(16, {});
  // The description tells only that a pass is random; the bytes it would write are not looked at.
  const std::string R = "pseudo-random string";
  struct Case {
    int32_t id;
    std::vector<std::string> masks;  // "c" and "~c" stand for the drawn character
  } const cases[] = {
      {1, {"0x55", "0x27ffffff", R}},
      {2, {"0x55", "0x7fffffff", R}},
      {4, {"0x0", "0xff", "0x0", "0xff", "0x0", "0xff", "0xaa"}},
      {6, {R}},
      {8, {"0xffffffff", "0x00000000", R, R, R, R, R}},
      {9, {R, "complement to disk data", R, "0xaa"}},
      {7,
       {R,
        R,
        R,
        R,
        "0x55",
        "0xaa",
        "0x92,0x49,0x24,",
        "0x49,0x24,0x92,",
        "0x24,0x92,0x49,",
        "0x0",
        "0x11",
        "0x22",
        "0x33",
        "0x44",
        "0x55",
        "0x66",
        "0x77",
        "0x88",
        "0x99",
        "0xaa",
        "0xbb",
        "0xcc",
        "0xdd",
        "0xee",
        "0xff",
        "0x92,0x49,0x24,",
        "0x49,0x24,0x92,",
        "0x24,0x92,0x49,",
        "0x6D,0xB6,0xDB,",
        "0xB6,0xDB,0x6D,",
        "0xDB,0x6D,0xB6,",
        R,
        R,
        R,
        R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto wiper = Made(c.id, block, bitmap, 100);
    EXPECT_EQ(StagesOf(wiper.get(), false).masks, c.masks);
  }
  for (int32_t id : {0, 3, 5}) {
    SCOPED_TRACE(id);
    auto wiper = Made(id, block, bitmap, 100);
    const auto masks = StagesOf(wiper.get(), false).masks;
    ASSERT_GE(masks.size(), 3u);
    // The drawn character and its complement.
    const unsigned c = std::stoul(masks[0], nullptr, 16);
    // The complement is taken in a full unsigned, so the upper bits have to be cut off: 0x55
    // becomes 0xFFFFFFAA, and the mask leaves 0xAA.
    EXPECT_EQ(std::stoul(masks[1], nullptr, 16), (~c) & 0xFFu);
  }
}

// At 100 each FV stage turns into a fill followed by its own verification, so three stages become
// six. At 0 the verifying half is dropped and three plain fills remain.
TEST(WipeAlgorithms, ExpansionSplitsVerifiedPassesAndNoVerificationDropsThem) {
  wipetest::MemoryBlock block(16);
  wipetest::KeptSectorsBitmap bitmap(16, {});
  auto navy = Made(1, block, bitmap, 100);
  EXPECT_EQ(StagesOf(navy.get(), true).kinds,
            (std::vector<std::string>{"F", "V", "F", "V", "F", "V"}));
  auto unverified = Made(1, block, bitmap, 0);
  EXPECT_EQ(StagesOf(unverified.get(), true).kinds, (std::vector<std::string>{"F", "F", "F"}));
}

TEST(WipeAlgorithms, ACustomWiperWritesEachPatternItsPassesAndVerifiesTheLast) {
  wipetest::MemoryBlock block(16);
  wipetest::KeptSectorsBitmap bitmap(16, {});
  const uint8_t patterns[] = {0x00, 0xFF};
  // Runs parallel to patterns: 0x00 is written twice, then 0xFF once.
  const uint32_t passes[] = {2, 1};
  for (uint8_t verify : {10, 0}) {
    IWiper* w = nullptr;
    ASSERT_EQ(CreateWiperEx(&block, &bitmap, 2, patterns, passes, verify, &w), 0u);
    std::unique_ptr<IWiper> wiper(w);
    const Expanded stages = StagesOf(wiper.get(), false);
    if (verify) {
      // The verification is a stage of its own, not an FV, and carries the mask of the last fill,
      // as only that pattern is still on the disk.
      EXPECT_EQ(stages.kinds, (std::vector<std::string>{"F", "F", "F", "V"}));
      EXPECT_EQ(stages.masks, (std::vector<std::string>{"0x0", "0x0", "0xff", "0xff"}));
    } else {
      EXPECT_EQ(stages.kinds, (std::vector<std::string>{"F", "F", "F"}));
    }
    _WIPE_ALGORITHM row{};
    // A wiper built from the caller's patterns has no row in the algorithm table to report.
    EXPECT_EQ(wiper->GetWiperAlgorithmInfo(row), JRV_E_NOT_SUPPORTED);
  }
}

TEST(WipeAlgorithms, FactoryRefusals) {
  wipetest::MemoryBlock block(16);
  wipetest::KeptSectorsBitmap bitmap(16, {});
  // A marker that is compared but never dereferenced. One check after all the refusals is enough,
  // because a store by any of them, even of null, would replace it.
  IWiper* w = reinterpret_cast<IWiper*>(0x1);
  // Valid ids are 0 to 9, so 10 and -1 lie just outside either end.
  EXPECT_EQ(CreateWiperObject(10, &w, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateWiperObject(-1, &w, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateWiperObject(0, nullptr, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateWiper(0, nullptr, &bitmap, 0, 0, &w), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateWiper(0, &block, &bitmap, 0, 101, &w), JRV_E_BAD_PARAMETER);
  const uint8_t pattern = 0;
  const uint32_t pass = 1;
  // The arrays are valid here; the pattern count of 0 is what gets refused.
  EXPECT_EQ(CreateWiperEx(&block, &bitmap, 0, &pattern, &pass, 0, &w), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateWiperSSDTrim(nullptr, &bitmap, 0, &w), JRV_E_BAD_PARAMETER);
  // Nothing is stored on a failed creation.
  EXPECT_EQ(w, reinterpret_cast<IWiper*>(0x1));
  // Destroying null has to be harmless.
  DestroyWiper(nullptr);

  const ENCODING_TYPE* encodings = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(GetSupportedDiskEncodings(&encodings, count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(encodings[2].name, "Modified Frequency Modulation");
}

}  // namespace

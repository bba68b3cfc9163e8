// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/wipemasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WIPER::WIPEMASKS;

namespace {

// Checks the byte streams that masks produce, their descriptions and the two properties a wipe
// pass asks about. Take draws the next n bytes into a zeroed buffer, so successive calls on one
// mask show whether its position carries over. The complement is called directly instead, because
// its result depends on what the buffer already holds.
std::vector<uint8_t> Take(IMaskBuilder& mask, uint32_t n) {
  std::vector<uint8_t> out(n);
  EXPECT_EQ(mask.GetMask(reinterpret_cast<char*>(out.data()), n), 0u);
  return out;
}

TEST(WipeMasks, APatternContinuesAcrossCallsWithoutASeam) {
  const uint8_t p[] = {0x92, 0x49, 0x24};
  CRepeatedMask mask(p, 3);
  EXPECT_EQ(Take(mask, 4), (std::vector<uint8_t>{0x92, 0x49, 0x24, 0x92}));
  // Four bytes into a 3-byte pattern the position is 4 mod 3 = 1, so this call starts at 0x49.
  EXPECT_EQ(Take(mask, 4), (std::vector<uint8_t>{0x49, 0x24, 0x92, 0x49}));
  mask.Reset();
  EXPECT_EQ(Take(mask, 2), (std::vector<uint8_t>{0x92, 0x49}));
}

TEST(WipeMasks, AWordIsWrittenLittleEndian) {
  CRepeatedMask mask(0x27FFFFFFu);
  EXPECT_EQ(Take(mask, 6), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x27, 0xFF, 0xFF}));
}

TEST(WipeMasks, DescriptionsAndKinds) {
  const uint8_t p[] = {0x92, 0x49, 0x24};
  struct Case {
    IMaskBuilder* mask;
    std::string description;
    bool changes;
  } cases[] = {
      {new CRepeatedMask(static_cast<uint8_t>(0x00)), "0x0", false},
      {new CRepeatedMask(static_cast<uint8_t>(0xFF)), "0xff", false},
      {new CRepeatedMask(static_cast<uint8_t>(0x55)), "0x55", false},
      {new CRepeatedMask(0x00000000u), "0x00000000", false},
      {new CRepeatedMask(0x27FFFFFFu), "0x27ffffff", false},
      {new CRepeatedMask(p, 3), "0x92,0x49,0x24,", true},
      {new CComplementMask(), "complement to disk data", true},
      {new CRandomMask(7), "pseudo-random string", true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.mask->GetDescription(), c.description);
    EXPECT_EQ(c.mask->IsMaskChanges(), c.changes) << c.description;
    // The table owns its masks; the checks above are non-fatal, so each one is deleted.
    delete c.mask;
  }
  CRandomMask random(7);
  EXPECT_FALSE(random.IsFilledBufferRequired());
  CComplementMask complement;
  EXPECT_TRUE(complement.IsFilledBufferRequired());
}

TEST(WipeMasks, TheComplementTwiceRestoresTheData) {
  std::vector<uint8_t> data{0x00, 0x5A, 0xFF, 0x81};
  const auto original = data;
  CComplementMask mask;
  const uint32_t n = 4;
  mask.GetMask(reinterpret_cast<char*>(data.data()), n);
  EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xA5, 0x00, 0x7E}));
  mask.GetMask(reinterpret_cast<char*>(data.data()), n);
  EXPECT_EQ(data, original);
}

TEST(WipeMasks, ARandomMaskRepeatsItsStreamAfterAReset) {
  CRandomMask mask(1234);
  const auto first = Take(mask, 4096);
  // Leaves the stream 4196 bytes in, so Reset has to rewind it to the start.
  Take(mask, 100);
  mask.Reset();
  EXPECT_EQ(Take(mask, 4096), first);
  // An equal seed gives an equal stream, which lets a verification produce the bytes of a random
  // fill again.
  CRandomMask twin(1234);
  EXPECT_EQ(Take(twin, 4096), first);
}

}  // namespace

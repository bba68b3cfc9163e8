// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"

namespace core_registry_test {

namespace {

using namespace omvltest;

// Checks that the block device layer turns byte offsets and lengths into sector transfers without
// disturbing other bytes, and that driver lookup ends cleanly when no driver matches. The device
// tests work on a memory block whose bytes they compare directly, so a write is judged by what
// reached the storage and not only by reading it back.
TEST(CoreBlockDev, UnalignedTransfersKeepNeighbouringBytes) {
  MemBlock mem(8 * 512);
  for (size_t i = 0; i < mem.data.size(); ++i) mem.data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> before = mem.data;
  omvl::BlockDev dev(&mem);
  ASSERT_EQ(dev.size(), 8u * 512);
  std::vector<uint8_t> pattern(1500, 0xEE);
  ASSERT_EQ(dev.write(300, pattern.data(), pattern.size()), 0u);
  // The range 300 to 1800 starts inside sector 0 and ends inside sector 3, so both end sectors
  // must keep their other bytes.
  for (size_t i = 0; i < mem.data.size(); ++i) {
    bool inside = i >= 300 && i < 1800;
    EXPECT_EQ(mem.data[i], inside ? 0xEE : before[i]) << i;
  }
  std::vector<uint8_t> back(1500);
  ASSERT_EQ(dev.read(300, back.data(), back.size()), 0u);
  EXPECT_EQ(back, pattern);
}

TEST(CoreBlockDev, ABlockSizeChangedLaterStillAddressesBytes) {
  MemBlock mem(64 * 512);
  // The i / 512 term makes neighbouring sectors differ; i * 13 alone repeats every 256 bytes and
  // would hide a read from the wrong sector.
  for (size_t i = 0; i < mem.data.size(); ++i) mem.data[i] = static_cast<uint8_t>(i * 13 + i / 512);
  omvl::BlockDev dev(&mem);
  mem.SetBlockSize(4096);
  std::vector<uint8_t> got(3000);
  ASSERT_EQ(dev.read(5000, got.data(), got.size()), 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), mem.data.begin() + 5000));
  std::vector<uint8_t> put(700, 0x5A);
  // Bytes 8190 to 8889 cross the 4096-byte block boundary at 8192.
  ASSERT_EQ(dev.write(8190, put.data(), put.size()), 0u);
  EXPECT_EQ(mem.data[8189], static_cast<uint8_t>(8189 * 13 + 8189 / 512));
  EXPECT_EQ(mem.data[8190], 0x5A);
  EXPECT_EQ(mem.data[8889], 0x5A);
  EXPECT_EQ(mem.data[8890], static_cast<uint8_t>(8890 * 13 + 8890 / 512));
}

TEST(CoreBlockDev, RangesOutsideTheVolumeAreRefused) {
  MemBlock mem(4 * 512);
  omvl::BlockDev dev(&mem);
  uint8_t b[16] = {};
  EXPECT_EQ(dev.read(4 * 512 - 8, b, 16), OMVL::OMVL_E_BAD_PARAMETER);
  // Offset plus length wraps round to 11 here, so comparing a plain sum with the size would let it
  // through.
  EXPECT_EQ(dev.write(UINT64_MAX - 4, b, 16), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(dev.read(4 * 512 - 16, b, 16), 0u);
  MemBlock ro(4 * 512, 512, true);
  omvl::BlockDev rodev(&ro);
  EXPECT_EQ(rodev.write(0, b, 16), OMVL::OMVL_E_ACCESS_DENIED);
  omvl::BlockDev none(nullptr);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.read(0, b, 1), OMVL::OMVL_E_NO_DEVICE);
}

TEST(CoreRegistry, RecogniserProbesLastAndNothingOnAnEmptyVolume) {
  const auto& drivers = omvl::Drivers();
  ASSERT_FALSE(drivers.empty());
  EXPECT_STREQ(drivers.back()->name, "signature");
  MemBlock mem(1 << 20);
  omvl::BlockDev dev(&mem);
  // Starts as a real kind so that Unknown below proves the failed lookup set it.
  omvl::FsKind kind = omvl::FsKind::Fat32;
  EXPECT_EQ(omvl::FindDriver(dev, &kind), nullptr);
  EXPECT_EQ(kind, omvl::FsKind::Unknown);
}

}  // namespace

}  // namespace core_registry_test

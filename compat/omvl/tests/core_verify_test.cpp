// SPDX-License-Identifier: GPL-2.0-or-later
// The surface test: unreadable sectors come back as ranges, in order, the
// list ended by a zero count; a sound range gives no list.
#include <gtest/gtest.h>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/testutil.h"

namespace core_verify_test {

namespace {

using omvltest::MemBlock;
using omvltest::Mm;

// Reads of sectors inside the bad ranges fail.
class BadBlock : public MemBlock {
 public:
  // 4 MiB is 8192 sectors of 512 bytes, so 8191 is the last sector the cases below can name.
  BadBlock() : MemBlock(4 << 20) {}
  std::vector<std::pair<uint64_t, uint64_t>> bad;  // [first, end) in sectors
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t per = GetBlockSize() / 512;
    // Blocks are scaled to 512-byte sectors before the overlap test. One bad sector fails the
    // whole read: with {10, 11} bad, a read of sectors 8..15 fails and one of 11..15 succeeds.
    for (const auto& [lo, hi] : bad)
      if (first * per < hi && (first + count) * per > lo) return OMVL::OMVL_E_READ_DATA;
    return MemBlock::ReadBlocks(first, buffer, count);
  }
};

TEST(CoreVerify, UnreadableSectorsComeBackAsRanges) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> bad;
    uint64_t first, count;
    // Unlike bad, which holds an end, this holds a length: bad {250, 262} is wanted as {250, 12}.
    std::vector<std::pair<uint64_t, uint64_t>> want;  // first, count
  };
  const Case cases[] = {
      {"sound", {}, 0, 8192, {}},
      {"eight at 0x100", {{0x100, 0x108}}, 0, 8192, {{0x100, 8}}},
      {"two, one across a piece border", {{10, 11}, {250, 262}}, 0, 8192, {{10, 1}, {250, 12}}},
      {"outside the range asked", {{10, 20}}, 100, 1000, {}},
      {"the last sector", {{8191, 8192}}, 0, 8192, {{8191, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BadBlock block;
    block.bad = c.bad;
    // A junk pointer, so that the null expected for a sound range must have been written by the
    // call.
    OMVL::BadSectorRange* list = reinterpret_cast<OMVL::BadSectorRange*>(1);
    ASSERT_EQ(VerifySectors(c.first, c.count, &block, Mm(), nullptr, 0, &list), 0u);
    if (c.want.empty()) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    size_t n = 0;
    // The bound is checked before want is indexed, so a surplus range or a lost terminator ends
    // the test here; too few ranges show in the count after the loop.
    for (; list[n].count != 0; ++n) {
      ASSERT_LT(n, c.want.size());
      EXPECT_EQ(static_cast<uint64_t>(list[n].first), c.want[n].first);
      EXPECT_EQ(static_cast<uint64_t>(list[n].count), c.want[n].second);
    }
    EXPECT_EQ(n, c.want.size());
    Mm()->Free(list);
  }
  BadBlock block;
  OMVL::BadSectorRange* list = nullptr;
  // 8000 + 500 = 8500 runs past the 8192 sectors of the block.
  EXPECT_EQ(VerifySectors(8000, 500, &block, Mm(), nullptr, 0, &list), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(list, nullptr);
}

}  // namespace

}  // namespace core_verify_test

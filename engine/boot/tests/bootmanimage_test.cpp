// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's sector and program image as bytes: the checksum
// against a value worked out by hand outside the engine, the checksum
// surviving a table change, the alternate-start marker's search bound,
// the alternate settings in the program's units and the option flags.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/boot/bootmanimage.h"
#include "prim/byteorder.h"

namespace bootmanimage_test {

using namespace bootman;

namespace {

std::vector<uint8_t> Sector() {
  std::vector<uint8_t> b(512);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

TEST(BootManImage, TheChecksumSkipsItsWordsAndTheTable) {
  std::vector<uint8_t> s = Sector();
  // Worked out with a few lines of Python: add each little-endian word,
  // rotate left by one, with bytes 424..431 and 446..509 as zero.
  EXPECT_EQ(MBRCheckSum(s.data()), 0x3503ca68u);
  for (size_t i : {size_t{424}, size_t{428}, size_t{446}, size_t{470}, size_t{509}}) {
    std::vector<uint8_t> t = s;
    t[i] ^= 0xFF;
    EXPECT_EQ(MBRCheckSum(t.data()), 0x3503ca68u) << i;
  }
  for (size_t i : {size_t{0}, size_t{423}, size_t{432}, size_t{440}, size_t{510}}) {
    std::vector<uint8_t> t = s;
    t[i] ^= 0x01;
    EXPECT_NE(MBRCheckSum(t.data()), 0x3503ca68u) << i;
  }
  EXPECT_EQ(s, Sector()) << "the sector is left as it was";
}

TEST(BootManImage, TheMarkerIsFoundOnlyWhereItsBlockFits) {
  struct Case {
    size_t at;
    bool found;
  } cases[] = {{0, true}, {1000, true}, {20386, true}, {20387, false}, {20472, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> image(kBootProgramBytes, 0);
    std::memcpy(image.data() + c.at, kAltMarker, sizeof kAltMarker);
    const uint8_t* block = Get_BOOTMAN_ALT_PARAMS_location(image.data());
    EXPECT_EQ(block != nullptr, c.found) << c.at;
    if (block) {
      EXPECT_EQ(block, image.data() + c.at + 8);
    }
  }
  // The first of two markers wins; a marker cut short is none.
  std::vector<uint8_t> image(kBootProgramBytes, 0);
  std::memcpy(image.data() + 100, kAltMarker, 7);
  std::memcpy(image.data() + 300, kAltMarker, 8);
  std::memcpy(image.data() + 500, kAltMarker, 8);
  EXPECT_EQ(Get_BOOTMAN_ALT_PARAMS_location(image.data()), image.data() + 308);
}

TEST(BootManImage, AlternateSettingsGoInTicksAndComeBackInSeconds) {
  struct Case {
    uint16_t sec;
    uint16_t ticks;
    uint16_t back;
    const char* message;
  } cases[] = {
      {0, 0, 0, ""},
      {5, 90, 5, "Press F5"},
      {3640, 65520, 3640, "x"},
      // 3,641 seconds do not fit 16 bits of ticks: they wrap.
      {3641, static_cast<uint16_t>(3641u * 18u),
       static_cast<uint16_t>((3641u * 18u % 65536u) / 18u), ""},
  };
  for (const Case& c : cases) {
    __BOOTMAN_ALT_PARAMS in{};
    in.AltSec = c.sec;
    in.AltShift = 0x0102;
    in.AltKey = 0x3F;
    std::memset(in.AltMes, 'Z', sizeof in.AltMes);
    std::strncpy(in.AltMes, c.message, sizeof in.AltMes);
    if (!*c.message) std::memset(in.AltMes + 1, 'Q', sizeof in.AltMes - 1);
    uint8_t block[kAltBlockBytes];
    std::memset(block, 0xEE, sizeof block);
    PutAltParams(block, in);
    EXPECT_EQ(le::u16(block), c.ticks) << c.sec;
    EXPECT_EQ(le::u16(block + 2), 0x0102);
    EXPECT_EQ(block[4], 0x3F);
    if (!*c.message) {
      // An empty message is 80 zero bytes, whatever the buffer held.
      EXPECT_EQ(std::vector<uint8_t>(block + 5, block + 85), std::vector<uint8_t>(80, 0));
    } else {
      EXPECT_EQ(0, std::memcmp(block + 5, in.AltMes, 80));
    }
    __BOOTMAN_ALT_PARAMS out{};
    GetAltParams(block, &out);
    EXPECT_EQ(out.AltSec, c.back);
    EXPECT_EQ(out.AltShift, 0x0102);
    EXPECT_EQ(out.AltKey, 0x3F);
  }
}

TEST(BootManImage, TriStatesSetClearOrLeaveTheirBits) {
  _BOOTMANAGER_OPTIONS o{};
  o.Opt0002 = BM_OPTION_SET;
  o.Opt0010 = BM_OPTION_CLEAR;
  o.Opt0004 = 0;
  o.Opt0020 = 3;
  o.Opt0001 = BM_OPTION_SET;
  o.Opt0040 = -1;
  o.Opt0400 = BM_OPTION_CLEAR;
  uint16_t flags = 0x0010 | 0x0004 | 0x0400 | 0x8000;
  InitBootManFlags(o, flags);
  EXPECT_EQ(flags, 0x0002 | 0x0004 | 0x0001 | 0x8000);

  _BOOTMANAGER_OPTIONS r{};
  GetBootManFlags(0x0002 | 0x0040, &r);
  EXPECT_EQ(int32_t{r.Opt0002}, BM_OPTION_SET);
  EXPECT_EQ(int32_t{r.Opt0040}, BM_OPTION_SET);
  for (int32_t v : {int32_t{r.Opt0010}, int32_t{r.Opt0004}, int32_t{r.Opt0020}, int32_t{r.Opt0001},
                    int32_t{r.Opt0400}})
    EXPECT_EQ(v, BM_OPTION_CLEAR);
}

}  // namespace

}  // namespace bootmanimage_test

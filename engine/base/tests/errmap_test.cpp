// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/errmap.h"
#include "mirel/errorcodes.h"

namespace {

struct Pair {
  uint32_t in;
  uint32_t out;
};

TEST(MapOMVLError, WholeTable) {
  const Pair cases[] = {
      // the driver library's own family
      {0xA0000101, 0x1100A},
      {0xA0000106, 0x10013},
      {0xA0000111, 0x10013},
      {0xA0000107, 0x1001A},
      {0xA0000108, 0x11020},
      {0xA000010C, 0x11020},
      {0xA0000109, 0x12004},
      {0xA000010A, 0x10023},
      {0xA000010B, 0x10023},
      {0xA000010E, 0x10023},
      {0xA000010F, 0x10023},
      {0xA0000113, 0x10023},
      {0xA000010D, 0x11025},
      {0xA0000125, 0x11025},
      {0xA000011C, 0x10018},
      {0xA0000120, 0x1005A},
      {0xA0000123, 0x11115},
      {0xA0000124, 0x100A4},
      {0xA0000128, 0x10091},
      {0xA000012B, 0x100A5},
      {0xA0000131, 0x11122},
      {0xA0000132, 0x12003},
      {0xFFFFFFFF, 0x11018},
      // in the family without an entry: unchanged
      {0xA0000100, 0xA0000100},
      {0xA0000102, 0xA0000102},
      {0xA0000133, 0xA0000133},
      {0xA00001FF, 0xA00001FF},
      // dynamic-disk family
      {0x8004041A, 0x11031},
      {0x8004041B, 0x11031},
      {0x8004041C, 0x11031},
      {0x8004041D, 0x11031},
      {0x8004041E, 0x11031},
      {0x80040420, 0x11031},
      {0x8004042A, 0x10003},
      {0x8004042B, 0x11041},
      {0x8004041F, 0x10022},
      {0x80040421, 0x10022},
      {0x80040400, 0x10022},
      {0x80040419, 0x10022},
      {0x800407FF, 0x10022},
      // bit 0x400 clear: outside that family
      {0x8004001A, 0x8004001A},
      {0x80040020, 0x80040020},
      // host system codes
      {19, 0x12000},
      {87, 0x1100A},
      {120, 0x100A4},
      // everything else unchanged, engine codes included
      {0, 0},
      {1, 1},
      {18, 18},
      {20, 20},
      {121, 121},
      {0x10022, 0x10022},
      {0x1100A, 0x1100A},
      {0xA0000E01, 0xA0000E01},
  };
  for (const Pair& p : cases) EXPECT_EQ(MapOMVLError(p.in), p.out) << std::hex << p.in;
}

// A device write that fails under the file-system library reaches the
// user as a failed write, as the image layers' do: not as the check's
// finding of cross-linked files, whose text sends the user to the
// system's own checker in the middle of a move.
TEST(MapOMVLError, AFailedDeviceWriteIsToldAsAWriteFailure) {
  EXPECT_EQ(MapOMVLError(OMVL::OMVL_E_WRITE), MapVIMError(0xA0000E31));
  EXPECT_EQ(MapOMVLError(OMVL::OMVL_E_WRITE), JRV_E_WRITE_FILE);
  EXPECT_EQ(MapOMVLError(OMVL::OMVL_E_CROSS_LINKED), JRV_E_FS_ALLOCATION);
}

TEST(MapVIMError, WholeTable) {
  const Pair cases[] = {
      {0xA0000E01, 0x1001A},
      {0xA0000E02, 0x1100A},
      {0xA0000E03, 0x100A4},
      {0xA0000E04, 0x11009},
      {0xA0000E05, 0x10023},
      {0xA0000E33, 0x10023},
      {0xA0000E06, 0x12020},
      {0xA0000E07, 0x1001B},
      {0xA0000E09, 0x1201C},
      {0xA0000E0C, 0x10091},
      {0xA0000E0D, 0x12000},
      {0xA0000E0F, 0x10018},
      {0xA0000E10, 0x10036},
      {0xA0000E12, 0x1002F},
      {0xA0000E30, 0x11020},
      {0xA0000E31, 0x11025},
      {0xA0000E32, 0x11025},
      {0xA0000E35, 0x11025},
      // unknown in the family, and outside it: unchanged
      {0xA0000E08, 0xA0000E08},
      {0xA0000E00, 0xA0000E00},
      {0xA0000E34, 0xA0000E34},
      {0xA0000101, 0xA0000101},
      {0x00000E01, 0x00000E01},
      {0, 0},
      {0x10023, 0x10023},
  };
  for (const Pair& p : cases) EXPECT_EQ(MapVIMError(p.in), p.out) << std::hex << p.in;
}

TEST(MapVSSError, Table) {
  const Pair cases[] = {
      {0, 0},
      {0x80042306, 0x11111},
      {0x8004230C, 0x11113},
      {50, 0x11113},
      {0x8004231F, 0x11123},
      {0xCEBABACE, 0x11143},
      {1, 0x11112},
      {0x80042300, 0x11112},
      {0x20000, 0x11112},
      {0x10000, 0x11112},
      {0x10023, 0x10023},
      {0x1FFFF, 0x1FFFF},
      {0x10001, 0x10001},  // the first engine code passes too
  };
  for (const Pair& p : cases) EXPECT_EQ(MapVSSError(p.in), p.out) << std::hex << p.in;
}

TEST(ErrorClasses, HotBackupAndSnapshotCodes) {
  EXPECT_FALSE(IsHBError(0x12009));
  for (uint32_t e = 0x1200A; e <= 0x1200E; ++e) EXPECT_TRUE(IsHBError(e)) << std::hex << e;
  EXPECT_FALSE(IsHBError(0x1200F));
  for (uint32_t e : {0x11111u, 0x11112u, 0x11113u, 0x11123u}) EXPECT_TRUE(IsVSSError(e));
  for (uint32_t e : {0u, 0x11110u, 0x11114u, 0x11122u, 0x11124u}) EXPECT_FALSE(IsVSSError(e));
  EXPECT_EQ(IsHBSupported(), 0);
}

}  // namespace

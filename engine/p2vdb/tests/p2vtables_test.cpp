// SPDX-License-Identifier: GPL-2.0-or-later
// The tables compiled into the engine: the action log's names, the
// configuration writer of a format, the first-row search, and the
// display names that come from the message library.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/p2vvalues.h"
#include "engine/p2vdb/p2vtables.h"

namespace {

// Calls the table look-ups with identifiers that have a row and with ones that have none, and
// compares the results with fixed texts, numbers and row positions. A miss is reported differently
// by each function: empty text, a zero kind, or false with the index set to 0. Because some rows
// are checked by position, inserting or moving a row changes what is expected here.
struct LogTxtCase {
  uint32_t kind, id, subtype;
  const char* want;
};

TEST(P2vTables, LogTextNamesTheTableRowNeverTheMessage) {
  // The first number picks the table: 0 targets, 1 formats, 2 systems, 3 devices, 4 subtypes. Only
  // the last needs both identifiers, and an unknown subtype gives empty text rather than the name
  // of its device.
  const LogTxtCase cases[] = {
      {4, VIRTUAL_MACHINE_DEVICE_SCSI, VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGICSAS, "lsilogic SAS"},
      {2, VIRTUAL_MACHINE_OS_WINXP_64, 0, "Windows XP x64"},  // not the message's longer text
      {3, VIRTUAL_MACHINE_DEVICE_OTHER, 0, "Unknown"},
      {3, VIRTUAL_MACHINE_DEVICE_CDROM, 0, "CD-ROM"},
      {0, VIRTUAL_MACHINE_TARGET_ESX, 0, "VMware ESX Server"},
      {0, VIRTUAL_MACHINE_TARGET_HYPERV_2012, 0, "Microsoft Hyper-V 2012"},
      {1, VIRTUAL_MACHINE_OVF_10, 0, "OVF 1.0"},
      {2, VIRTUAL_MACHINE_OS_NONE, 0, "None"},
      {4, VIRTUAL_MACHINE_DEVICE_NETWORK, VIRTUAL_MACHINE_DEVICE_NETWORK_E10000, "E10000"},
      // Nothing matches: always the empty text, never null.
      {5, VIRTUAL_MACHINE_TARGET_VMWARE, 1, ""},
      {1, 0x3, 0, ""},
      {0, 0x400, 0, ""},
      {2, 0x6, 0, ""},
      {4, VIRTUAL_MACHINE_DEVICE_MEMORY, 1, ""},   // a type without subtypes
      {4, VIRTUAL_MACHINE_DEVICE_SCSI, 0x10, ""},  // a subtype the type lacks
      {4, 0x200, 1, ""},                           // no such type
      {6, 0, 0, ""},
      {0xFFFFFFFF, 1, 1, ""},
  };
  for (const LogTxtCase& c : cases) {
    const char* got = P2V_GetLogTxt(c.kind, c.id, c.subtype);
    ASSERT_NE(got, nullptr) << c.kind << " " << c.id;
    EXPECT_STREQ(got, c.want) << "kind " << c.kind << " id " << c.id << " subtype " << c.subtype;
  }
}

TEST(P2vTables, ConvertFormatGivesTheWriterAndTheOvfVersion) {
  struct {
    uint32_t format, kind, ovf;
  } const cases[] = {
      {VIRTUAL_MACHINE_OVF_10, 4, 2},
      {VIRTUAL_MACHINE_OVF_09, 4, 1},
      {VIRTUAL_MACHINE_HYPERV, 8, 0},
      {VIRTUAL_MACHINE_EXP, 16, 0},
      {VIRTUAL_MACHINE_VBOX, 32, 0},
      {VIRTUAL_MACHINE_VMX, 1, 0},
      {0x80, 0, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from 77 shows that the version is written for every format, as 0 when the format is
    // not OVF or is unknown.
    uint32_t ovf = 77;
    EXPECT_EQ(P2V_ConvertFormat(c.format, &ovf), c.kind) << c.format;
    EXPECT_EQ(ovf, c.ovf) << c.format;
    // The version pointer is optional, and leaving it out does not change the returned kind.
    EXPECT_EQ(P2V_ConvertFormat(c.format, nullptr), c.kind) << c.format;
  }
}

TEST(P2vTables, SearchFindsTheFirstRowOrSetsZero) {
  uint32_t at = 99;
  EXPECT_TRUE(SearchItem_P2VOSes(VIRTUAL_MACHINE_OS_WIN2015_64, &at));
  EXPECT_EQ(at, 22u);
  // NONE really is in row 0, the same index a miss leaves behind, so only the return value tells
  // the two apart.
  EXPECT_TRUE(SearchItem_P2VOSes(VIRTUAL_MACHINE_OS_NONE, &at));
  EXPECT_EQ(at, 0u);
  at = 99;
  EXPECT_FALSE(SearchItem_P2VTargets(0x400, &at));
  EXPECT_EQ(at, 0u);
  EXPECT_TRUE(SearchItem_P2VDevices(VIRTUAL_MACHINE_DEVICE_CDROM, &at));
  EXPECT_EQ(g_P2VDevices[at].slot, 8u);
  at = 99;
  EXPECT_FALSE(SearchItem_P2VFormats(0x3, &at));
  EXPECT_EQ(at, 0u);
  EXPECT_TRUE(SearchItem_P2VFormats(VIRTUAL_MACHINE_HYPERV, &at));
  EXPECT_EQ(at, 6u);
}

TEST(P2vTables, EveryRowWithAMessageHasItsTextInTheLibrary) {
  EXPECT_STREQ(P2vMessageText(g_P2VOSes[0].message), "Unknown");
  EXPECT_STREQ(P2vMessageText(g_P2VOSes[4].message), "Windows XP x64 Edition");
  EXPECT_STREQ(P2vMessageText(g_P2VTargets[1].message), "VMware ESX");
  EXPECT_STREQ(P2vMessageText(g_P2VDevices[6].message), "Network adapter");
  EXPECT_STREQ(P2vMessageText(g_P2VDevices[9].message), "CDROM");
  EXPECT_STREQ(P2vMessageText(kP2vNoMessage), "");
  // The system and target tables are walked in full, so a new row without a message text fails
  // here. Of the device table, only the two rows above are checked.
  for (const P2vOsRow& r : g_P2VOSes) EXPECT_STRNE(P2vMessageText(r.message), "") << r.name;
  for (const P2vTargetRow& r : g_P2VTargets) EXPECT_STRNE(P2vMessageText(r.message), "") << r.name;
}

}  // namespace

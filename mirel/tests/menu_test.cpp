// SPDX-License-Identifier: GPL-2.0-or-later
// The text-mode menu: rows by position, markers, command numbers.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirel/mirel.h"

namespace {

// Compares the text-mode menu table with a written copy of its layout, then checks that positions
// and command numbers lead to each other. A single position counter runs through the menu bar, the
// blocks and the closing markers, so one row too many or too few shifts everything behind it and
// shows up. Separators and ends are small numbers returned in place of text pointers, which is why
// they are compared by value and not read as strings.
const char* const SEP = "<separator>";
// SEP and ANY are recognised by address, so a block must use these constants and not a literal
// with the same words. ANY accepts any wording, but the row must still be a real item with a
// command number in range.
const char* const ANY = "<any>";

// The blocks after the menu bar, texts as a caller sees them.
const std::vector<std::vector<const char*>> kBlocks = {
    {"Show Archive Info...", "Show VD Archive Info...", "Show CD/DVD/BD Burners...", SEP,
     "Generate Script...", SEP, "Settings...\tF4", SEP, "Exit\tAlt-X"},
    {"Show Disk Map", "Show Task Bar", "Enable Drag'n'Drop\tCtrl-Tilde"},
    {"Disk Map on Top\tCtrl-PgUp", "Disk Map on Bottom\tCtrl-PgDn"},
    {"Task Bar on Left\tCtrl-Home", "Task Bar on Right\tCtrl-End", "Hide Task Bar\tCtrl-Del"},
    {"View Changes...", SEP, "Apply Changes...\tCtrl-A", "Undo last operation\tCtrl-Z",
     "Discard All Changes", SEP, "Reload Disk Info\tF5"},
    {"Back Up Hard Disk...\tCtrl-B",
     "Burn Hard Disk on CD/DVD/BD...",
     "Restore Hard Disk...\tCtrl-R",
     SEP,
     "Copy Hard Disk...\tCtrl-C",
     "Wipe Hard Disk...\tCtrl-W",
     "Update MBR\tCtrl-E",
     "Change Primary Slots...",
     "Online",
     SEP,
     "Convert to Basic MBR...",
     "Convert to Basic GPT...",
     "Convert to Hybrid GPT...",
     SEP,
     "Test Surface...",
     "Edit/View Sectors...\tCtrl-F3",
     SEP,
     "Correct 'boot.ini' files...",
     "Correct BCD files...",
     "Adjust Hard Disk to boot on new hardware...",
     "Adjust Hard Disk for UEFI boot...",
     SEP,
     "Connect a Virtual Disk",
     "Disconnect Virtual Disk",
     SEP,
     "Properties...\tCtrl-I"},
    {"Back Up Partition...\tAlt-B",
     "Burn Partition on CD/DVD/BD...",
     "Restore Partition...\tAlt-R",
     SEP,
     "Copy Partition...\tAlt-C",
     "Copy Partition by Files...",
     "Format Partition...\tAlt-F",
     "Create Partition...\tAlt-N",
     "Delete Partition...\tAlt-D",
     SEP,
     "Move/Resize Partition...\tAlt-Z",
     "Convert File System in Place...",
     "Mount...",
     SEP,
     "Wipe Partition...\tAlt-W",
     "Clear Free Space...",
     SEP,
     "Modify",
     SEP,
     "Check File System Integrity",
     "Dump File System...",
     "Undelete Partition...",
     SEP,
     "Test Surface...",
     "Edit/View Sectors\tF3",
     SEP,
     "Browse Partition...\tCtrl-F4",
     "Properties\tAlt-Enter"},
    {"Hide", "Set active", SEP, "Change Cluster Size...", "Change Volume Label...",
     "Change Serial Number...", "Change Partition ID...", "Change Partition GPT Type...", SEP,
     "Make primary", "Merge partitions...", "Split partition...", SEP, "Defragmentation...",
     "$MFT Defragmentation...", "Compact $MFT...", SEP, "Correct Boot Record...",
     "Adjust to boot on new hardware..."},
    {"Backup Wizard",
     "Restore Wizard",
     "Simple Backup/Restore",
     SEP,
     "Hyper-V Backup Wizard",
     "Backup to VD Wizard",
     "Incremental Backup to VD Wizard",
     "Restore from VD Wizard",
     "Export VD Archive Wizard",
     SEP,
     "Copy Hard Disk",
     "One Button Copy Wizard",
     "Undelete Partitions",
     "Wipe Wizard",
     "Express Resize Wizard",
     ANY,
     SEP,
     "File Transfer Wizard",
     "Boot Corrector",
     "Password Cleaner",
     "Registry editor",
     "Network Configurator",
     "Install Windows OS utility"},
    {"Help\tF1", SEP, "Send Log Files", "About"},
    {"Load Hive...\tCtrl-O", "Unload Hive...", "Hive Properties...\tCtrl-I", SEP,
     "Run Registry Search Wizard", SEP, "Exit\tAlt-X"},
    {"Modify...", "Modify Binary Data...", SEP, "New", SEP, "Delete\tDel", "Rename", SEP,
     "Find in Hive...\tCtrl-F", "Find from current point\tF3"},
    {"Key", SEP, "String Value", "Binary Value", "DWORD (32-bit) Value", "QWORD (64-bit) Value",
     "Multi-String Value", "Expandable String Value"},
    {"Help\tF1"},
};

// Gives a marker number the pointer type that getDosMenuItemText returns. The result points to no
// text and serves only for comparison.
const char* Marker(uintptr_t m) { return reinterpret_cast<const char*>(m); }

TEST(Menu, RowsInDisplayOrderWithTheirMarkers) {
  const char* bar[] = {"&General", "&View", "Ch&anges", "&Hard Disk", "&Partition",
                       "W&izards", "H&elp", "&File",    "&Edit",      "&Help"};
  // Bar entries have command numbers of their own, with item numbers in between: 10 is the first
  // bar entry and 11 the first item.
  const uint32_t barKeys[] = {10, 20, 40, 60, 90, 170, 195, 200, 210, 230};
  // Declared outside the loop because the count goes on through the blocks.
  uint32_t pos = 0;
  for (; pos < 10; ++pos) {
    EXPECT_STREQ(getDosMenuItemText(pos), bar[pos]);
    EXPECT_EQ(getDosMenuItemID(pos), barKeys[pos]);
  }
  // Position 10 closes the bar, and the increment leaves pos at 11, the first row of the first
  // block.
  EXPECT_EQ(getDosMenuItemText(pos++), Marker(MENU_BLOCK_END));

  for (size_t b = 0; b < kBlocks.size(); ++b) {
    for (const char* item : kBlocks[b]) {
      SCOPED_TRACE("block " + std::to_string(b + 1) + " row " + std::to_string(pos));
      const char* text = getDosMenuItemText(pos);
      if (item == SEP) {
        EXPECT_EQ(text, Marker(MENU_SEPARATOR));
        EXPECT_EQ(getDosMenuItemID(pos), 0u);
      } else {
        // A value up to MENU_BLOCK_END is a marker, not an address. The test stops here before
        // EXPECT_STREQ could read it as text.
        ASSERT_GT(reinterpret_cast<uintptr_t>(text), MENU_BLOCK_END);
        if (item != ANY) {
          EXPECT_STREQ(text, item);
        }
        EXPECT_GE(getDosMenuItemID(pos), 11u);
        EXPECT_LE(getDosMenuItemID(pos), 231u);
      }
      ++pos;
    }
    EXPECT_EQ(getDosMenuItemText(pos++), Marker(MENU_BLOCK_END)) << "block " << b + 1;
  }
  EXPECT_EQ(getDosMenuItemText(pos), Marker(MENU_END));
  // 11 rows for the bar with its end, 118 items, 32 separators and 14 block ends make 175, so the
  // menu's end marker stands at position 175. The table's end row follows at 176, which gives the
  // size of 177.
  EXPECT_EQ(pos, 175u);
  EXPECT_EQ(DosMenuItemsSize, 177u);
}

TEST(Menu, MarkersAndCommandNumbers) {
  EXPECT_EQ(getDosMenuItemText(10), Marker(MENU_BLOCK_END));
  // The first block starts at 11, and its fourth row, 11 + 3, is a separator.
  EXPECT_EQ(getDosMenuItemText(14), Marker(MENU_SEPARATOR));
  // Command numbers and positions are separate: command 199 is the ninth row of the first block,
  // 11 + 8 = 19.
  EXPECT_EQ(getDosMenuItemByID(199), 19);
  EXPECT_STREQ(getDosMenuItemText(19), "Exit\tAlt-X");
  // -1 reports an unknown command, which is why the result is signed while positions elsewhere are
  // unsigned.
  EXPECT_EQ(getDosMenuItemByID(999), -1);
  EXPECT_EQ(getDosMenuItemByID(11), 11);
  EXPECT_STREQ(getDosMenuItemText(11), "Show Archive Info...");
  // Positions 174 and 175 hold the last block end and the menu end.
  EXPECT_EQ(getDosMenuItemID(173), 231u);  // the last item
  // Key 0 finds the first row without a command: the end of the menu bar.
  EXPECT_EQ(getDosMenuItemByID(0), 10);
}

TEST(Menu, CommandNumbersAreUniqueAndFoundWhereTheyStand) {
  std::set<uint32_t> seen;
  // The bound leaves out the end row, whose key is no command.
  for (uint32_t pos = 0; pos + 1 < DosMenuItemsSize; ++pos) {
    const uint32_t key = getDosMenuItemID(pos);
    // Separators and end markers share key 0, so they are left out of the uniqueness check.
    if (key == 0) continue;
    EXPECT_TRUE(seen.insert(key).second) << "key " << key << " twice";
    // The search returns the first row with the key, so this round trip works only while no
    // command number occurs twice.
    EXPECT_EQ(getDosMenuItemByID(key), static_cast<int32_t>(pos));
  }
  // 128 of the 176 rows before the end row carry a command; the other 48 are markers.
  EXPECT_EQ(seen.size(), 10u + 118u);  // menu bar and items
}

TEST(Menu, PositionsOutsideTheTable) {
  EXPECT_EQ(getDosMenuItemText(DosMenuItemsSize - 1), emptyStr);  // the end row
  EXPECT_EQ(getDosMenuItemText(DosMenuItemsSize), emptyStr);
  // The largest position, where adding one in 32 bits would wrap to 0 and could slip past a bounds
  // check.
  EXPECT_EQ(getDosMenuItemText(0xFFFFFFFF), emptyStr);
  // Outside the table the number is MSG_END_KEY, not 0, so it differs from that of a separator.
  EXPECT_EQ(getDosMenuItemID(DosMenuItemsSize), MSG_END_KEY);
}

}  // namespace

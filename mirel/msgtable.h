// SPDX-License-Identifier: GPL-2.0-or-later
// The form of libmirel's message tables.
//
// Each table is an array of rows ended by the row {MSG_END_KEY, emptyStr, 0}
// and has an exported count (the table's name with "Size" appended) that
// includes the end row. A text may start with 0x07 bytes that keep alike
// texts apart as translation keys; every look-up skips them.
#pragma once
#include <cstdint>

struct MessageRow {
  uint32_t key;
  const char* text;  // UTF-8; in DosMenuItems also a marker value 0, 1 or 2
  uint32_t owned;    // 1 once the library put a text of its own making here
};

constexpr uint32_t MSG_END_KEY = 0xFFFFFFFFu;

// Marker values that a DosMenuItems row with key 0 holds in place of a text.
enum : uintptr_t {
  MENU_END = 0,        // ends the whole menu (the row before the end row)
  MENU_SEPARATOR = 1,  // a separator line
  MENU_BLOCK_END = 2,  // ends the menu bar, a pull-down menu or a submenu
};

extern "C" {
extern const char emptyStr[];

extern MessageRow ResMessages[];
extern const uint32_t ResMessagesSize;
extern MessageRow ActCodes[];
extern const uint32_t ActCodesSize;
extern MessageRow GlobalErrors[];
extern const uint32_t GlobalErrorsSize;
extern MessageRow ScriptErrors[];
extern const uint32_t ScriptErrorsSize;
extern MessageRow DosMenuItems[];
extern const uint32_t DosMenuItemsSize;
extern MessageRow ActCodeParams[];
extern const uint32_t ActCodeParamsSize;
extern MessageRow ArchiveTypeNames[];
extern const uint32_t ArchiveTypeNamesSize;
extern MessageRow FSTypeNames[];
extern const uint32_t FSTypeNamesSize;
extern MessageRow FTypeNames[];
extern const uint32_t FTypeNamesSize;
}

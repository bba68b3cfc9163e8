// SPDX-License-Identifier: GPL-2.0-or-later
// Menu rows by position.
#include <cstdint>

#include "mirel/mirel.h"

namespace {

bool IsMarkerRow(const MessageRow& row) {
  return row.key == 0 && reinterpret_cast<uintptr_t>(row.text) <= MENU_BLOCK_END;
}

}  // namespace

extern "C" {

const char* getDosMenuItemText(uint32_t index) {
  if (!translationLoaded) loadTranslatedStrings();
  // Callers walk the menu by position; one that overshoots reads no further
  // than the table.
  if (index >= DosMenuItemsSize) return emptyStr;
  const MessageRow& row = DosMenuItems[index];
  if (IsMarkerRow(row)) return row.text;
  return row.text ? RemoveA(row.text) : emptyStr;
}

uint32_t getDosMenuItemID(uint32_t index) {
  if (index >= DosMenuItemsSize) return MSG_END_KEY;
  return DosMenuItems[index].key;
}

int32_t getDosMenuItemByID(uint32_t key) {
  if (!translationLoaded) loadTranslatedStrings();
  for (uint32_t i = 0; i < DosMenuItemsSize; ++i) {
    const MessageRow& row = DosMenuItems[i];
    if (row.key == MSG_END_KEY) break;
    if (row.key == 0 && reinterpret_cast<uintptr_t>(row.text) == MENU_END) break;
    if (row.key == key) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // extern "C"

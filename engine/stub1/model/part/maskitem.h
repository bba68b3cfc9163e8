// SPDX-License-Identifier: GPL-2.0-or-later
// One exclusion mask of a user's list, as the file-system library takes
// masks: a path inside the volume, and whether it reaches into folders.
#pragma once
#include <string>

struct MaskItem {
  MaskItem(const char* text, size_t length, int recursive)
      : text(text, length), recursive(recursive) {}
  std::string text;
  int recursive = 0;
};

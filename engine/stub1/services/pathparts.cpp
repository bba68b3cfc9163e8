// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/pathparts.h"

bool HasParentComponent(const char* path) {
  if (!path) return false;
  const char* start = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
      if (*p == '\0') return false;
      start = p + 1;
    }
  }
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/vdarclist.h"

namespace vdarclist {
namespace {
// Holds one function at a time: Install replaces it, and a null one makes Clear do nothing again.
ClearFunction g_clear = nullptr;
}

void Clear(bool keepArchives) {
  if (g_clear) g_clear(keepArchives);
}

ClearFunction Install(ClearFunction clear) {
  const ClearFunction old = g_clear;
  g_clear = clear;
  return old;
}

}  // namespace vdarclist

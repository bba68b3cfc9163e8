// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/platformlink.h"

#include "mirel/errorcodes.h"

constinit PlatformLink g_platformLink;

namespace platform_link {

int GetBreakFlags() { return g_platformLink.getBreakFlags ? g_platformLink.getBreakFlags() : 0; }

void SetBreak() {
  if (g_platformLink.setBreak) g_platformLink.setBreak();
}

void MarkBroken() {
  if (g_platformLink.markBroken) g_platformLink.markBroken();
}

int IsSystemFreezed() {
  return g_platformLink.isSystemFreezed ? g_platformLink.isSystemFreezed() : 0;
}

uint32_t IsPathOnSystemVolume(const char* path, int* onSystem) {
  if (!g_platformLink.isPathOnSystemVolume) return JRV_E_SYSTEM;
  return g_platformLink.isPathOnSystemVolume(path, onSystem);
}

OMVL::CMemoryManager* MemoryManager() {
  return g_platformLink.memoryManager ? g_platformLink.memoryManager() : nullptr;
}

OMVL::CTime* TimeService() {
  return g_platformLink.timeService ? g_platformLink.timeService() : nullptr;
}

CNAFile* CreateVolumeFile(OMVL::CRWBlock* block) {
  return g_platformLink.createVolumeFile ? g_platformLink.createVolumeFile(block) : nullptr;
}

}  // namespace platform_link

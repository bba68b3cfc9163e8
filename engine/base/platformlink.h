// SPDX-License-Identifier: GPL-2.0-or-later
// What the foundation asks of the disk layer (engine/platform), which is
// built on it: the user-break state, the state of the system volume, the
// services the engine lends the file-system driver library (memory and
// time), and files inside a partition's volume. The disk layer fills in
// its answers when it is linked in (engine/platform/baselink.cpp); until
// then every question gets the answer of a process without one: no break,
// nothing frozen, no services, no files in volumes.
#pragma once
#include <cstdint>

class CNAFile;
namespace OMVL {
class CMemoryManager;
class CRWBlock;
class CTime;
}  // namespace OMVL

struct PlatformLink {
  int (*getBreakFlags)() = nullptr;
  void (*setBreak)() = nullptr;
  void (*markBroken)() = nullptr;  // the current operation was broken
  int (*isSystemFreezed)() = nullptr;
  uint32_t (*isPathOnSystemVolume)(const char* path, int* onSystem) = nullptr;
  OMVL::CMemoryManager* (*memoryManager)() = nullptr;
  OMVL::CTime* (*timeService)() = nullptr;
  CNAFile* (*createVolumeFile)(OMVL::CRWBlock* block) = nullptr;
};

// The answers the disk layer filled in.
extern PlatformLink g_platformLink;

namespace platform_link {

// The user-break flags; 0 without the disk layer.
int GetBreakFlags();
void SetBreak();
void MarkBroken();
// 1 while the system volume is frozen.
int IsSystemFreezed();
// BIO_IsPathOnSystemVolume; JRV_E_SYSTEM (cannot be asked, onSystem left
// alone) without the disk layer.
uint32_t IsPathOnSystemVolume(const char* path, int* onSystem);
OMVL::CMemoryManager* MemoryManager();
OMVL::CTime* TimeService();
// A file object over the volume on an RW block, or null.
CNAFile* CreateVolumeFile(OMVL::CRWBlock* block);

}  // namespace platform_link

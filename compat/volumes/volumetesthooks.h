// SPDX-License-Identifier: GPL-2.0-or-later
// Settings that tests use to watch or replace what the volume stand-in
// asks of the system: the waits between retries and the file-system
// control calls, a partition of an image shown as mounted, and the
// disk-management service that this platform lacks. Nothing sets them in the product.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "compat/volumes/diskmanagement.h"

namespace compat::volumes::testhooks {

// Called instead of sleeping, with the wait in microseconds.
using PauseHook = std::function<void(uint64_t microseconds)>;
void SetPauseHook(PauseHook hook);

// Called instead of the file-system control stand-in; answers as it does
// (0, or -1 with errno set).
using FsctlHook = std::function<int(const char* path, unsigned long request, void* data)>;
void SetFsctlHook(FsctlHook hook);

// Answers the CoreStorage requests of the disk-management service
// (diskmanagement.h) in its place, so that the engine's stack resize can
// run against a test's own fake of a working service. Not owned.
class DiskManagementService {
 public:
  virtual ~DiskManagementService() = default;
  virtual bool CoreStoragePresent() = 0;
  virtual int ResizeLogicalAndPhysicalStack(const std::string& lvUuid, uint64_t size,
                                            const std::string& pvUuid,
                                            dm::ClientDelegate* delegate) = 0;
  virtual int ResizeLimitsForCoreStorageLogicalVolume(const std::string& lvUuid,
                                                      uint64_t* minForStack) = 0;
};
void SetDiskManagementService(DiskManagementService* service);

// Shows partition `number` of the image file `image` as a volume the
// system holds: its device is `device` (a file the test made, which no
// lock can take) and the mount table has it at `mountPoint`. Only one at a
// time; an empty image forgets it.
struct MountedImagePartition {
  std::string image;
  uint32_t number = 0;
  std::string device, mountPoint;
};
void SetMountedImagePartition(const MountedImagePartition& mounted);

// Forgets every hook.
void ClearAll();

}  // namespace compat::volumes::testhooks

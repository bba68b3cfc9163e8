// SPDX-License-Identifier: GPL-2.0-or-later
#include <string>

#include "compat/disks/diskdev.h"
#include "compat/disks/diskprops.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "mirel/errorcodes.h"

uint32_t SysRw(uint32_t flags, uint32_t SysDrv, uint64_t sector, uint32_t count,
               uint32_t sectorSize, void* data) {
  _BIOTrace("SysRw(%ld)\n", 2671L);
  const uint32_t high = SysDrv >> 8;
  if (high == 0 || high - 1 >= DPrs_Count || !DPrs[high - 1] || !data) return ABSRW_DEVICE_FAILURE;
  std::string device;
  GuardedVoid(
      [&] { device = compat::disks::PartitionDevice(DPrs[high - 1]->mediaPath, SysDrv & 0xFF); });
  if (device.empty()) return ABSRW_DEVICE_FAILURE;

  const bool write = (flags & ABSRW_WRITE) != 0;
  const int fd = compat::disks::OpenDisk(device, write);
  if (fd < 0) return ABSRW_DEVICE_FAILURE;
  // A partition's sectors are the disk's: its writes count as the disk's.
  if (write) ++DPrs[high - 1]->writes;
  const uint64_t bytes = static_cast<uint64_t>(count) * sectorSize;
  uint32_t result = ABSRW_DEVICE_FAILURE;
  if (sectorSize == 0 || sector <= UINT64_MAX / sectorSize - count) {
    const uint64_t offset = sector * sectorSize;
    const uint64_t moved = write ? compat::disks::WriteAt(fd, data, bytes, offset)
                                 : compat::disks::ReadAt(fd, data, bytes, offset);
    // A partition's writes are durable when this returns, as with a
    // device opened for synchronous writes.
    if (moved == bytes && (!write || compat::disks::FlushDisk(fd))) result = JRV_OK;
  }
  compat::disks::CloseDisk(fd);
  return result;
}

void Flush() {
  _BIOTrace("Flush(%ld)\n", 2717L);
  // The engine's own disks, not every file system of the machine: a sync
  // would wait for whatever else the machine is writing.
  for (uint32_t i = 0; i < DPrs_Count; ++i)
    if (DPrs[i]) BIO_FlushDisk(&DPrs[i]->prm);
}

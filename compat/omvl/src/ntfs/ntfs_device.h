// SPDX-License-Identifier: GPL-2.0-or-later
// libntfs-3g reaches the volume through its device-operations hook; these
// operations turn its byte-addressed calls into reads and writes of the
// engine's RW block, so that any block (a partition of a disk or an image,
// a file) carries an NTFS volume without a kernel mount.
#pragma once
#include <cstdint>

struct ntfs_device;
struct _ntfs_volume;

namespace omvl {

class BlockDev;

// A device over dev; writes are refused when readOnly. Null when out of
// memory. Release with NtfsDeviceFree unless a mount took it over; a
// mounted volume is released with NtfsUnmount, which frees its device.
ntfs_device* NtfsDeviceAlloc(BlockDev& dev, bool readOnly);
void NtfsDeviceFree(ntfs_device* device);
// 0, or -1 with errno when the volume could not be written back cleanly
// (it is released all the same).
int NtfsUnmount(_ntfs_volume* vol);

// Installs the library's log handler once: messages are kept (the last
// error text is what NtfsLastLibraryError answers) instead of reaching the
// process's stderr or syslog.
void NtfsLibraryInit();
const char* NtfsLastLibraryError();

}  // namespace omvl

// SPDX-License-Identifier: GPL-2.0-or-later
// libntfs-3g reaches the volume through its device-operations hook; these
// operations turn its byte-addressed calls into reads and writes of the
// engine's RW block, so that any block (a partition of a disk or an image,
// a file) carries an NTFS volume without a kernel mount.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// A write the device keeps back instead of passing it to the volume, in
// the order the library made it.
struct NtfsHeldWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// From now on the writes `keep` picks stay in memory (reads see them), and
// any write that touches one kept stays too, so that no later byte reaches
// the volume before an earlier one it overlaps. NtfsDeviceRelease hands
// them over, in order, and writes pass again.
using NtfsHoldRule = std::function<bool(uint64_t offset, size_t length, const void* bytes)>;
void NtfsDeviceHold(ntfs_device* device, NtfsHoldRule keep);
std::vector<NtfsHeldWrite> NtfsDeviceRelease(ntfs_device* device);
// Bytes that reads see in place of the volume's, never written: the
// mends a volume opened for reading shows without making them.
void NtfsDeviceOverlay(ntfs_device* device, uint64_t offset, std::vector<uint8_t> bytes);
// Whether the device keeps writes back now.
bool NtfsDeviceHolding(ntfs_device* device);

// Installs the library's log handler once: messages are kept (the last
// error text is what NtfsLastLibraryError answers) instead of reaching the
// process's stderr or syslog.
void NtfsLibraryInit();
const char* NtfsLastLibraryError();

}  // namespace omvl

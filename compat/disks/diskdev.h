// SPDX-License-Identifier: GPL-2.0-or-later
// Raw access to a whole disk or a partition: an image file or a block
// device, read and written at byte offsets with plain descriptors.
#pragma once
#include <cstdint>
#include <string>

namespace compat::disks {

// Opens a disk for reading, or for reading and writing. Only regular files
// and block devices are accepted, so a misnamed path cannot reach a pipe or
// a terminal. Returns the descriptor (close-on-exec), or -errno.
int OpenDisk(const std::string& path, bool writable);

// Takes a shared advisory lock without waiting. False when another program
// holds the disk exclusively.
bool LockShared(int fd);

void CloseDisk(int fd);

// Size in bytes: the device's size, or the image file's length.
bool DiskSize(int fd, uint64_t* bytes);

// Logical sector size: the device's, 512 for an image file.
bool DiskBlockSize(int fd, uint32_t* bytes);

// Moves len bytes between buf and the disk at offset, in as few system calls
// as the kernel allows. Returns the number of bytes moved from the start;
// less than len means the transfer failed (errno tells why). Reads stop at
// the end of the disk; writes never extend an image file.
uint64_t ReadAt(int fd, void* buf, uint64_t len, uint64_t offset);

// As ReadAt. The data is in the system's cache when the count is returned,
// where every later read of the disk finds it; it is durable only after
// FlushDisk. A writer that needs an order on the disk (a record before the
// data it describes) flushes between the two, and only there: a flush
// after every write would cost more than the writes.
uint64_t WriteAt(int fd, const void* buf, uint64_t len, uint64_t offset);

// Makes every write made so far to the disk's file durable: its data and
// what is needed to read it back (fdatasync: on a block device the drive's
// own cache is flushed too). False when the system reports a failure, after
// which earlier writes may be lost; then every later flush of the same
// descriptor is false too (errno EIO), since the system answers a retried
// flush with success although the failed writes are gone. Only a new
// descriptor, after what was written is read back, starts clean.
bool FlushDisk(int fd);

// Drops the clean cached blocks of a block device, so that its readers see
// what reached the disk another way (a loop device whose image file was
// written directly). Nothing to do for an image file. False when refused
// (it needs CAP_SYS_ADMIN).
bool DropCachedBlocks(int fd);

// True when a test watches or faults the transfers of the disk's file
// (disktesthooks.h): they must then all pass through ReadAt and WriteAt.
bool TransfersWatched(int fd);

}  // namespace compat::disks

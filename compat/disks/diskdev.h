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

// As ReadAt. On a block device the data has reached the device (cache
// flushed and dropped) before the count is returned; when that cannot be
// made sure the result is 0.
uint64_t WriteAt(int fd, const void* buf, uint64_t len, uint64_t offset);

}  // namespace compat::disks

// SPDX-License-Identifier: GPL-2.0-or-later
// Claiming a device for this process, so that no one else mounts or
// re-reads it while the engine works on it. A partition, or a loop device
// over one partition's bytes of an image file (loops.h), is claimed by an
// exclusive open (the kernel then refuses to mount it and refuses other
// exclusive opens, while plain opens still read and write it). A whole
// disk is claimed with an exclusive flock, the lock that the system's
// device manager honours before probing a disk: an exclusive open of a
// whole disk would fail while one of its partitions is mounted.
#pragma once
#include <string>

#include "compat/volumes/status.h"

namespace compat::volumes {

// Claims the device at path (a block device, or an image file standing
// for a whole disk). Exclusive when someone else holds it.
Status ClaimDevice(const std::string& path);

// Gives up this process's claim; Failed when it still holds one.
Status UnclaimDevice(const std::string& path);

// True while this process holds a claim on path.
bool IsDeviceClaimed(const std::string& path);

// Turns the flock that an open descriptor holds into an exclusive one, so
// that the descriptor itself is the claim and its own reads and writes do
// not conflict with it. On failure the descriptor keeps a shared lock.
bool LockDescriptorExclusive(int fd);

// Drops the descriptor's flock.
bool UnlockDescriptor(int fd);

}  // namespace compat::volumes

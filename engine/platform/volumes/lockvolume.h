// SPDX-License-Identifier: GPL-2.0-or-later
// Taking a partition or a whole disk away from the system while the engine
// writes to it: the partition's volume is unmounted and the partition
// claimed, so that nothing mounts it again until it is unlocked; a whole
// disk is claimed while the disk object commits a new layout.
#pragma once
#include <cstdint>

struct dprms_;

// Locks the partition device at path ("/dev/sdb2"); force asks for a
// forced unmount. 0 locked; JRV_E_NO_SUCH_DISK the device does not exist; JRV_E_RESTART_NEEDED not
// possible now (frozen system volume, engine not started, not a block
// device, or the volume would not unmount); JRV_E_CANNOT_CLAIM unmounted but someone
// else holds the device (the volume is mounted back).
uint32_t LockForWrite(const char* path, uint32_t force);

// Exactly LockForWrite.
uint32_t LockForRead(const char* path, uint32_t force);

// Gives up the claim of a partition, mounts its volume back and forgets the
// lock. Failures are traced, never returned.
void Unlock(const char* path);

// Claims the whole disk of params' drive code: 1 locked, 0 not. The disk's
// own descriptor holds the claim, so the engine's own writes go on.
int LockFullDisk(const dprms_* params);

// Releases a whole disk locked by LockFullDisk; the disk stays open
// read-only.
void UnlockFullDisk(const dprms_* params);

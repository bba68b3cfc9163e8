// SPDX-License-Identifier: GPL-2.0-or-later
// The RW block of an opened virtual drive (a local image file or archive
// set, a disk of an ESX host, a remote agent's disk). The virtual-drive
// back-ends make them; the image drive list wraps each one in a disk RW
// block of the engine's. Block operations answer codes of the file-system
// library's family; the drive's own operations engine codes.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"
#include "mirel/errorcodes.h"

struct _VIRTUAL_DRIVE_BASIC_INFO;
struct _VIRTUAL_DRIVE_LOCATOR;

class VIMRWBlock : public FDISK::CDiskRWBlock {
 public:
  // The drive kind, as a locator names it: VDL_FILE (an image file or an
  // archive set), VDL_ESX, VDL_REMOTE_AGENT.
  virtual uint32_t GetType() = 0;
  // Writes out what the drive holds only in memory (a drive created but
  // not yet written).
  virtual JRV_STATUS Commit() = 0;
  // Copies the drive's description; nothing for a null pointer.
  virtual void GetInfo(_VIRTUAL_DRIVE_BASIC_INFO* info) = 0;
  // The locator that names this drive, the rest of the record zero.
  virtual void GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) = 0;
  virtual bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) = 0;
  // The granularity of QueryAllocatedBlocks in bytes; 0 when the drive
  // cannot tell.
  virtual uint32_t GetAllocationBlockSize() = 0;
  // From `first`, the length of the run of sectors (at most count) that
  // are all allocated or all free, and which of the two.
  virtual JRV_STATUS QueryAllocatedBlocks(uint64_t first, uint64_t count, uint64_t* run,
                                          int* allocated) = 0;
  // Verifies the container.
  virtual JRV_STATUS Check() = 0;
  // Releases the device and everything the drive owns; a second call does
  // nothing.
  virtual uint32_t Close() = 0;

 protected:
  virtual ~VIMRWBlock() = default;
};

// A disk of an ESX host (drive kind VDL_ESX): nothing beyond the drive's.
class EsxVIMRWBlock : public VIMRWBlock {
 protected:
  ~EsxVIMRWBlock() override = default;
};

// A disk of the remote agent (drive kind VDL_REMOTE_AGENT), which also
// locks and unlocks the volume at a byte offset of the disk.
class QrmVIMRWBlock : public VIMRWBlock {
 public:
  virtual JRV_STATUS LockVolume(uint64_t offset, bool flag) = 0;
  virtual JRV_STATUS UnlockVolume(uint64_t offset) = 0;

 protected:
  ~QrmVIMRWBlock() override = default;
};

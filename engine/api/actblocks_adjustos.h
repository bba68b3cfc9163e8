// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter block of the adaptation of Windows installations to new
// physical or virtual hardware (actions 355 and 356). The block crosses the
// engine API unchanged. Objects are named by handles of the engine's
// handle table or by their identifiers, never by addresses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// The device types whose subtype masks the block carries, in block order.
inline constexpr uint32_t kAdjustOsSubtypeMasks = 6;

struct _ADJUST_OS_INFO {
  // The handler's object, a disk or a partition: +0 handle, +8 identifier.
  le::U64 object;
  ObjID_tag objectId;
  // The virtual machine's target bit (one VIRTUAL_MACHINE_TARGET_ value or
  // kP2vTargetLinuxKvm); also copied into each installation's report item.
  le::U32 target;
  // The partition that holds the driver image: a handle when not 0, else
  // the identifier; only when imagePartitionGiven is nonzero.
  uint8_t imagePartitionGiven;
  le::U64 imagePartition;
  ObjID_tag imagePartitionId;
  char imagePath[1024];  // the driver image's path, zero-terminated
  le::U32 deviceMask;    // VIRTUAL_MACHINE_DEVICE_ bits
  // Subtype masks of processor, memory, IDE, SCSI, SATA and network.
  le::U32 subtypeMasks[kAdjustOsSubtypeMasks];
  uint8_t reserved[12];
  uint8_t customDriversGiven;
  // Pairs of zero-terminated texts (device identifier, action file path on
  // the host), ended by an empty text; the list runs on past the record,
  // to the end of the block.
  char customDrivers[1];
};

#pragma pack(pop)

static_assert(sizeof(_ADJUST_OS_INFO) == 1399);
static_assert(offsetof(_ADJUST_OS_INFO, objectId) == 8);
static_assert(offsetof(_ADJUST_OS_INFO, target) == 164);
static_assert(offsetof(_ADJUST_OS_INFO, imagePartitionGiven) == 168);
static_assert(offsetof(_ADJUST_OS_INFO, imagePartition) == 169);
static_assert(offsetof(_ADJUST_OS_INFO, imagePartitionId) == 177);
static_assert(offsetof(_ADJUST_OS_INFO, imagePath) == 333);
static_assert(offsetof(_ADJUST_OS_INFO, deviceMask) == 1357);
static_assert(offsetof(_ADJUST_OS_INFO, subtypeMasks) == 1361);
static_assert(offsetof(_ADJUST_OS_INFO, customDriversGiven) == 1397);
static_assert(offsetof(_ADJUST_OS_INFO, customDrivers) == 1398);

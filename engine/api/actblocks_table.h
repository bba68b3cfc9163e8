// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the actions that change a disk's partition table or
// the state of a disk: the boot code put into sector 0, the conversion to
// MBR and its query, the preparation for a new Windows, the alignment of a
// partition to a geometry and the throttle switch. They cross the engine
// API unchanged: packed little-endian fields, checked below. Each starts
// with the object's handle (an id of the engine-wide handle table) and its
// identifier.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// New boot code for sector 0 (20): of the 512-byte image only the first
// 440 bytes (the code) are used; the table and the signature stay.
struct _SUBSTITUTE_MBR_INFO {
  le::U64 handle;
  ObjID_tag id;
  uint8_t mbr[512];
};

// GPT to MBR (341: the number of primary partitions the conversion keeps;
// 349: receives the smallest number it needs).
struct _GPT_TO_MBR_INFO {
  le::U64 handle;
  ObjID_tag id;
  uint8_t primaryCount;
};

// A disk made ready for a new Windows (346).
struct _INSTALL_NEW_OS_INFO {
  le::U64 handle;
  ObjID_tag id;
  le::U32 keepMac;         // nonzero: the Mac partitions stay, the last HFS+ volume gives room
  le::U64 windowsSectors;  // size of the Windows partition, used only with keepMac
};

// A partition aligned to a geometry (187). The two policies replace the
// settings' values for the length of the call only.
struct _ALIGN_PARTITION_INFO {
  le::U64 handle;
  ObjID_tag id;
  le::U32 heads;
  le::U32 trackSize;
  le::U32 logicalSectorAlign;
  le::U32 optimize;
  le::U32 useWarmlix;
  uint8_t checkFsPolicy;  // 0 never, 1 once, 2 always
  uint8_t restartPolicy;  // fail-safe mode: 0 off, 1 on, 2 power-loss
};

// The throttle switch of a disk (22); the five words behind it are passed
// to the disk, which does not use them.
struct _THROTTLE_DISK_INFO {
  le::U64 handle;
  ObjID_tag id;
  le::U32 on;
  le::U32 passed[5];
};

// The engine's mode switch (524).
struct _SWITCHER_MODE {
  le::U32 mode;  // 2 default answers on, 1 off, anything else no change
};

#pragma pack(pop)

static_assert(sizeof(_SUBSTITUTE_MBR_INFO) == 676);
static_assert(offsetof(_SUBSTITUTE_MBR_INFO, mbr) == 164);
static_assert(sizeof(_GPT_TO_MBR_INFO) == 165);
static_assert(offsetof(_GPT_TO_MBR_INFO, primaryCount) == 164);
static_assert(sizeof(_INSTALL_NEW_OS_INFO) == 176);
static_assert(offsetof(_INSTALL_NEW_OS_INFO, windowsSectors) == 168);
static_assert(sizeof(_ALIGN_PARTITION_INFO) == 186);
static_assert(offsetof(_ALIGN_PARTITION_INFO, heads) == 164);
static_assert(offsetof(_ALIGN_PARTITION_INFO, checkFsPolicy) == 184);
static_assert(sizeof(_THROTTLE_DISK_INFO) == 188);
static_assert(offsetof(_THROTTLE_DISK_INFO, on) == 164);
static_assert(sizeof(_SWITCHER_MODE) == 4);

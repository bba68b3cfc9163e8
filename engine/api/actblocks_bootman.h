// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the boot manager: its install and removal (770,
// 771), its options (read 772, write 773) and the alternate-start
// settings they carry. In the options block the disk is named by handle or,
// for a handle of 0, by identifier. A tri-state field reads 1 when its
// flag bit is set and 2 when it is clear; on writing 1 sets the bit, 2
// clears it and any other value leaves it as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)
// The boot manager's alternate start in the caller's units.
struct __BOOTMAN_ALT_PARAMS {
  le::U16 AltSec;    // wait time in seconds
  le::U16 AltShift;  // shift-key state the start waits for
  uint8_t AltKey;    // BIOS scan code: 0x3B..0x44 F1..F10, 0x85/0x86 F11/F12
  char AltMes[80];   // message, zero-padded; empty when the first byte is 0
};

struct _BOOTMANAGER_OPTIONS {
  le::U64 hDisk;  // handle of the disk, or 0: find it by DiskID
  ObjID_tag DiskID;
  le::I32 Opt0002;
  le::I32 Opt0010;
  le::I32 Opt0004;
  le::I32 Opt0020;
  le::I32 Opt0001;
  le::I32 Opt0040;
  le::U32 StartMode;  // only the low 16 bits reach the disk
  le::I32 Opt0400;
  le::U32 MbrWord416;
  le::U32 MbrWord420;
  __BOOTMAN_ALT_PARAMS AltParams;
};

// Install (770) and removal (771) of the boot manager. Removal reads only
// hDisk.
struct _BM_INSTALL_INFO {
  _STUB_FILE_INFO Source;  // the folder that holds "mbr.com" and "boot.com"
  le::U64 hTargetPart;     // partition of the alternate start, or 0: by TargetPartID
  ObjID_tag TargetPartID;
  le::U64 hDisk;  // 0: the target partition's disk
  le::U32 useAltPrms;
  __BOOTMAN_ALT_PARAMS AltParams;
  le::U16 Flags;         // ORed into the boot manager's flags
  le::U32 FixedBootLba;  // nonzero: the boot program starts from sector 1
};
#pragma pack(pop)
static_assert(sizeof(__BOOTMAN_ALT_PARAMS) == 85);
static_assert(sizeof(_BOOTMANAGER_OPTIONS) == 289);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, DiskID) == 8);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, Opt0002) == 164);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, Opt0040) == 184);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, StartMode) == 188);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, Opt0400) == 192);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, MbrWord416) == 196);
static_assert(offsetof(_BOOTMANAGER_OPTIONS, AltParams) == 204);
static_assert(sizeof(_BM_INSTALL_INFO) == 2110);
static_assert(offsetof(_BM_INSTALL_INFO, hTargetPart) == 1843);
static_assert(offsetof(_BM_INSTALL_INFO, TargetPartID) == 1851);
static_assert(offsetof(_BM_INSTALL_INFO, hDisk) == 2007);
static_assert(offsetof(_BM_INSTALL_INFO, useAltPrms) == 2015);
static_assert(offsetof(_BM_INSTALL_INFO, AltParams) == 2019);
static_assert(offsetof(_BM_INSTALL_INFO, Flags) == 2104);
static_assert(offsetof(_BM_INSTALL_INFO, FixedBootLba) == 2106);

// Tri-state values of the option fields.
enum : int32_t { BM_OPTION_SET = 1, BM_OPTION_CLEAR = 2 };

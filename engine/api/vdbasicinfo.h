// SPDX-License-Identifier: GPL-2.0-or-later
// _VIRTUAL_DRIVE_BASIC_INFO: what a virtual drive's container is (its type,
// flags and format-specific fields) and the password a creating caller
// gives it. Part of the engine API; the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Container types (the first word).
enum : uint32_t {
  VD_CONTAINER_UNKNOWN = 0,
  VD_CONTAINER_FLAT = 2,
  VD_CONTAINER_VMDK = 3,
  VD_CONTAINER_VHD = 4,
  VD_CONTAINER_HDD = 5,
  VD_CONTAINER_VDI = 6,
  VD_CONTAINER_QVHD = 7,
  VD_CONTAINER_VHDX = 8,
  VD_CONTAINER_QBF = 33,
  VD_CONTAINER_ESX = 34,
  VD_CONTAINER_REMOTE_AGENT = 35,
};

// Flags (the second word).
enum : uint32_t {
  VD_FLAG_PREALLOCATED = 0x1,
  VD_FLAG_SPLIT = 0x2,
  VD_FLAG_READ_ONLY = 0x4,
  VD_FLAG_VMFS = 0x8,
  VD_FLAG_STREAM_OPTIMIZED = 0x10,
  VD_FLAG_FORMAT_FIELDS = 0x200,
};

inline constexpr size_t kVirtualDrivePasswordSize = 257;

#pragma pack(push, 1)
struct _VIRTUAL_DRIVE_BASIC_INFO {
  le::U32 containerType;  // VD_CONTAINER_*
  le::U32 flags;          // VD_FLAG_*, and the VHD creator family bits
  uint8_t guid[16];
  le::U32 vmdkTargetKind;
  le::U32 vmdkTargetIndex;
  le::U32 vmdkBus;    // 4 IDE, 8 SCSI
  le::U32 vmdkModel;  // SCSI: 1 BusLogic, 2 LSI Logic, 4 LSI Logic SAS, 8 paravirtual
  uint8_t label[64];  // QVHD: the label; VHDX: u32 block size in MiB
  le::U64 qvhdPartSize;
  le::U32 qvhdSectorSize;
  le::U32 qvhdBlockSize;
  le::U32 qvhdFlags;
  le::U32 qvhdCompression;
  le::U32 qvhdCompression2;
  le::U32 qvhdCipher;
  char password[kVirtualDrivePasswordSize];
};
#pragma pack(pop)

static_assert(sizeof(_VIRTUAL_DRIVE_BASIC_INFO) == 393);
static_assert(offsetof(_VIRTUAL_DRIVE_BASIC_INFO, guid) == 8);
static_assert(offsetof(_VIRTUAL_DRIVE_BASIC_INFO, vmdkTargetKind) == 24);
static_assert(offsetof(_VIRTUAL_DRIVE_BASIC_INFO, label) == 40);
static_assert(offsetof(_VIRTUAL_DRIVE_BASIC_INFO, qvhdPartSize) == 104);
static_assert(offsetof(_VIRTUAL_DRIVE_BASIC_INFO, qvhdCipher) == 132);
static_assert(offsetof(_VIRTUAL_DRIVE_BASIC_INFO, password) == 136);

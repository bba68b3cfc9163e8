// SPDX-License-Identifier: GPL-2.0-or-later
// The blocks of the P2V hardware database's action codes (801-810): what a
// virtual machine built from a physical Windows system may hold. Every
// field is 32-bit unless said, little-endian and packed, so that the
// blocks keep the lengths their callers have always passed (8, 4, 20, 24,
// 68, 48, 40, more than 188, more than 56, 12).
//
// Texts are never addresses here: a display name, a version name or a
// disk location is a P2vTextId, which the database turns into its text
// (TwlP2VDB::GetText). Texts a caller gives (808's folder and file name)
// lie in the block after the record, named by their offset from its start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_vdrive.h"  // _VIRTUAL_MACHINE_DEVICE, one record for both
#include "prim/byteorder.h"

// A text of the database's answers.
//  - 0: no text;
//  - below kP2vTextEmpty: a message of the message library by its number
//    (display names);
//  - kP2vTextEmpty: the empty text;
//  - kP2vTextVersionName | hypervisor position << 12 | version position:
//    the name of a hypervisor version in the loaded database;
//  - kP2vTextLocation | serial: a disk location that 808 made, until it is
//    released.
using P2vTextId = uint32_t;
inline constexpr P2vTextId kP2vTextNone = 0;
inline constexpr P2vTextId kP2vTextEmpty = 0x01000000;
inline constexpr P2vTextId kP2vTextVersionName = 0x02000000;
inline constexpr P2vTextId kP2vTextLocation = 0x03000000;
inline constexpr P2vTextId kP2vTextKindMask = 0xFF000000;

#pragma pack(push, 1)

// 801: the targets that offer any of the wizard targets.
struct _VIRTUAL_MACHINE_TARGETS {
  le::U32 wizardTargets;  // in: VIRTUAL_MACHINE_TARGETS_* mask; out: the query's status
  le::U32 targets;        // out: VIRTUAL_MACHINE_TARGET_* mask
};

// 802 is one 32-bit field: the mask of the OSes the database knows.
struct _VIRTUAL_MACHINE_OSES {
  le::U32 oses;
};

// 803
struct _VIRTUAL_MACHINE_OS_INFO {
  le::U32 os;           // in: one VIRTUAL_MACHINE_OS_* value
  le::U32 displayName;  // out: P2vTextId
  le::U32 minMemory;
  le::U32 recMemory;
  le::U32 maxMemory;
};

// 804
struct _VIRTUAL_MACHINE_TARGET_INFO {
  le::U32 target;       // in
  le::U32 os;           // in: one OS, or 0 for any
  le::U32 displayName;  // out: P2vTextId
  le::U32 firstVersion;
  le::U32 versionCount;
  le::U32 recommendedVersion;
};

// 805
struct _VIRTUAL_MACHINE_TARGET_VERSION_INFO {
  le::U32 target;       // in
  le::U32 version;      // in: the position in the target's versions
  le::U32 os;           // in
  le::U32 versionName;  // out: P2vTextId; the empty text when the version does not exist
  le::U32 minMemory;
  le::U32 maxMemory;
  le::U32 maxProcessors;
  le::U32 machineFlags;
  le::U32 configFormats;
  le::U32 recommendedConfigFormat;
  le::U32 deviceTypes;
  le::U32 defaultDeviceTypes;
  le::U32 bootDiskController;
  le::U32 networkTypes;
  le::U32 recommendedNetworkType;
  le::U32 diskTemplate1;
  le::U32 diskTemplate2;
};

// 806
struct _VIRTUAL_MACHINE_DEVICE_INFO {
  le::U32 target;        // in
  le::U32 version;       // in
  le::U32 configFormat;  // in: written to the log only
  le::U32 deviceType;    // in
  le::U32 os;            // in
  le::U32 displayName;   // out: P2vTextId
  le::U32 subtypes;
  le::U32 defaultSubtype;
  le::U32 maximalSlots;
  le::U32 slots;
  le::U32 minimalQuantity;
  le::U32 maximalQuantity;
};

// 807
struct _VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS {
  le::U32 diskTemplate;  // in
  le::U32 vendor;
  le::U64 minimalSize;
  le::U64 maximalSize;
  le::U32 wizardOptions;
  le::U32 attributes;
  le::U32 intermediaryVendor;
  le::U32 intermediaryAttributes;
};

// 808: where the disk file of a new machine goes, and whether it exists.
// The folder and the file name are zero-terminated texts inside the block
// after the record; the location is released with action 348 (the
// engine's memory release) or FreeDriveLocation.
struct _VIRTUAL_MACHINE_DRIVE_LOCATION {
  le::U32 target;
  le::U32 version;
  le::U32 configFormat;
  uint8_t reserved;   // the caller's; not read
  le::U32 partition;  // handle of the partition that holds the folder; 0 for the host
  uint8_t area[156];  // the caller's; not read
  le::U32 folder;     // in: offset of the folder text from the start of the block
  le::U32 fileName;   // in: offset of the file name text
  le::U32 location;   // out: P2vTextId
  le::U32 flags;      // out: bit 0 when a file already exists at the location
};
inline constexpr uint32_t kP2vLocationExists = 0x1;

// 809: the machine description follows the head at descriptionOffset.
struct _VIRTUAL_MACHINE_VM_ADJUST_INFO {
  le::U32 target;
  le::U32 version;
  le::U32 configFormat;           // written to the log only
  le::U32 descriptionOffset;      // from the start of the block to the _VIRTUAL_MACHINE
  le::U32 deviceTypes;            // out
  le::U32 subtypeBySlot[9];       // out: processor, memory, IDE, SCSI, SATA, network, floppy,
                                  // hard disk, CD-ROM
  uint8_t controllerNeedsDriver;  // out: 1 or 0
};

// The machine description 809 reads: a head, then the devices starting
// deviceOffset bytes after the head (_VIRTUAL_MACHINE_DEVICE, the record the
// virtual drive actions describe a machine with; the processor count in its
// value).
struct _VIRTUAL_MACHINE {
  le::U32 os;
  le::U32 flags;
  le::U32 deviceCount;
  le::U32 deviceOffset;
  le::U32 more[3];
};

// 810: needs no database file.
struct _VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO {
  le::U32 deviceType;   // in
  le::U32 subtype;      // in
  le::U32 displayName;  // out: P2vTextId, kP2vTextNone when the table has no such subtype
};

#pragma pack(pop)

static_assert(sizeof(_VIRTUAL_MACHINE_TARGETS) == 8);
static_assert(sizeof(_VIRTUAL_MACHINE_OSES) == 4);
static_assert(sizeof(_VIRTUAL_MACHINE_OS_INFO) == 20);
static_assert(sizeof(_VIRTUAL_MACHINE_TARGET_INFO) == 24);
static_assert(sizeof(_VIRTUAL_MACHINE_TARGET_VERSION_INFO) == 68);
static_assert(sizeof(_VIRTUAL_MACHINE_DEVICE_INFO) == 48);
static_assert(sizeof(_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS) == 40);
static_assert(offsetof(_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS, minimalSize) == 8);
static_assert(sizeof(_VIRTUAL_MACHINE_DRIVE_LOCATION) == 189);
static_assert(offsetof(_VIRTUAL_MACHINE_DRIVE_LOCATION, partition) == 13);
static_assert(offsetof(_VIRTUAL_MACHINE_DRIVE_LOCATION, folder) == 173);
static_assert(offsetof(_VIRTUAL_MACHINE_DRIVE_LOCATION, flags) == 185);
static_assert(sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO) == 57);
static_assert(offsetof(_VIRTUAL_MACHINE_VM_ADJUST_INFO, controllerNeedsDriver) == 56);
static_assert(sizeof(_VIRTUAL_MACHINE) == 28);
static_assert(sizeof(_VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO) == 12);

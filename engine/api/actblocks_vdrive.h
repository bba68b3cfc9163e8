// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the virtual-drive actions: open or create an image
// (339), connect or create one (350), disconnect (351), connect several
// (352), delete (354), machine configuration (358), the capacity a new
// image needs (360), copy (362), convert (363), merge differencing images
// (368) and make bootable (369). The blocks cross the engine API unchanged; the
// fields that no reader uses yet stay bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "prim/byteorder.h"

struct _VIRTUAL_DRIVE_BASIC_INFO;

enum : uint32_t {
  VDOP_CONNECT = 1,
  VDOP_CREATE = 2,
};

// Connect: bit 0 read-only, bit 1 flat (352 reads the same bits).
enum : uint32_t {
  VDF_READONLY = 0x1,
  VDF_FLAT = 0x2,
};

enum : uint32_t {
  VDC_FLAT = 2,
  VDC_VMDK = 3,
  VDC_VHD = 4,
  VDC_HDD = 5,
  VDC_VDI = 6,
  VDC_QVHD = 7,
  VDC_VHDX = 8,
};

// Device and adapter types of images and machine configurations.
enum : uint32_t {
  VDDEV_PROCESSOR = 1,
  VDDEV_MEMORY = 2,
  VDDEV_IDE = 4,
  VDDEV_SCSI = 8,
  VDDEV_SATA = 16,
  VDDEV_NETWORK = 32,
  VDDEV_FLOPPY = 64,
  VDDEV_HARDDISK = 128,
  VDDEV_CDROM = 256,
};

// No parent device, no limit, no name: all bits set.
constexpr uint32_t kVdNone32 = 0xFFFFFFFFu;
constexpr uint64_t kVdNone64 = ~uint64_t{0};

#pragma pack(push, 1)

struct _VIRTUAL_DRIVE_INFO {
  le::U32 operation;  // VDOP_*
  le::U32 flags;
  char password[257];
  le::U32 containerKind;  // VDC_*
  le::U32 attributes;
  uint8_t unused1[24];
  le::U32 adapterKind;  // VDDEV_IDE, VDDEV_SCSI, VDDEV_SATA
  le::U32 adapterSubtype;
  char label[64];
  le::U64 maxFileSize;  // bytes; kVdNone64: no limit
  uint8_t unused2[12];
  le::U32 compressionLevel;  // 0 none, 1 fast, 2 normal, 3 best
  uint8_t unused3[4];
  le::U32 cipherKind;  // 2, 3, 4: AES-128, -192, -256; else the engine's own
  char imagePassword[33];
  uint8_t unused4[224];
  le::U64 size;                 // bytes
  le::U64 sizeLimit;            // bytes of each file; only carried into the stored action
  le::U64 totalFileSize;        // output: bytes of all the container's files (local drives)
  uint8_t pluginReport[532];    // filled by the handler when a plug-in fails
  _VIRTUAL_DRIVE_LOCATOR base;  // kind VDL_NONE: not a differencing image
  _VIRTUAL_DRIVE_LOCATOR path;
};

struct _VIRTUAL_DRIVE_REMOVE_INFO {
  le::U64 diskHandle;
  ObjID_tag diskId;
  _VIRTUAL_DRIVE_LOCATOR locator;  // kind VDL_NONE: the drive is named by diskId
};

// 265 bytes and one locator per drive; the record holds the first.
struct _VIRTUAL_DRIVES_INFO {
  le::U32 flags;  // VDF_*
  char password[257];
  le::U32 count;
  _VIRTUAL_DRIVE_LOCATOR locators[1];
};
constexpr size_t kVirtualDrivesHead = 265;

struct _VIRTUAL_DRIVE_DELETE_INFO {
  uint8_t flat;
  char password[257];
  _VIRTUAL_DRIVE_LOCATOR locator;
};

struct _VIRTUAL_DRIVE_COPY_INFO {
  le::U32 flags;
  char sourcePassword[257];
  char targetPassword[257];
  _VIRTUAL_DRIVE_LOCATOR source;
  _VIRTUAL_DRIVE_LOCATOR target;
};

// Copy: the source's open bits passed through, and a move.
enum : uint32_t {
  VDCOPY_NO_ARCHIVE = 0x08,
  VDCOPY_KEEP_ACCESS = 0x80,
  VDCOPY_MOVE = 0x100,
};

// Merge: delete the drive made redundant; merge the drive into its parent
// (clear: the parent into the drive).
enum : uint32_t {
  VDMERGE_DELETE = 0x1,
  VDMERGE_INTO_PARENT = 0x2,
};

struct _VIRTUAL_DRIVE_MERGE_INFO {
  le::U32 flags;  // VDMERGE_*
  char password[257];
  le::U32 level;  // the open mode of the parent
  _VIRTUAL_DRIVE_LOCATOR locator;
  _VIRTUAL_DRIVE_LOCATOR child;  // re-linked after a merge into the parent
};

struct _VIRTUAL_DRIVE_CONVERT_INFO {
  _VIRTUAL_DRIVE_LOCATOR source;
  char sourcePassword[257];
  uint8_t unused[4];
  char targetPassword[257];
  _VIRTUAL_DRIVE_BASIC_INFO target;
  _VIRTUAL_DRIVE_LOCATOR targetLocator;  // a local file only
};

// What a container needs for a set of partitions; the handles follow.
struct _VIRTUAL_DRIVE_CAPACITY {
  le::U64 capacity;      // bytes, out
  le::U64 extendedSize;  // bytes the logical partitions need, out
  _VIRTUAL_DRIVE_BASIC_INFO info;
  le::U32 count;
  le::U64 handles[1];  // partition handles; 0 entries are skipped
};
constexpr size_t kVirtualDriveCapacityHead = 413;

struct _VIRTUAL_DRIVE_BOOTFIX_INFO {
  _VIRTUAL_DRIVE_LOCATOR locator;
  _STUB_FILE_INFO index;  // empty path: no index file
};

enum : uint32_t { VMCFG_NAME_GUIDS = 0x2 };

// The fixed part; the machine description lies at descriptionOffset.
struct _VIRTUAL_MACHINE_CREATE_CONFIG {
  le::U32 options;  // VMCFG_*
  le::U32 format;   // the machine format codes of the adaptation block
  le::U32 version;  // selector within the format
  le::U32 configType;
  le::U32 descriptionOffset;  // from the start of the block
  _STUB_FILE_INFO folder;
};

// The machine description's head; its offsets count from its end.
struct _VIRTUAL_MACHINE_DESCRIPTION {
  le::U32 osCode;     // one bit per Windows version
  le::U32 bootFlags;  // bit 0 EFI, bit 1 BIOS
  le::U32 deviceCount;
  le::U32 devicesOffset;
  le::U32 unused;
  le::U32 namesOffset;  // a list of (u32 length, bytes) entries
  le::U32 nameOffset;   // kVdNone32: no name; the name ends with a NUL
};

struct _VIRTUAL_MACHINE_DEVICE {
  le::U32 type;  // VDDEV_*
  le::U32 subtype;
  le::U32 parent;  // index; kVdNone32: none
  le::U32 value;   // processors, memory, connection or container kind, by type
  le::U32 fileIndex;
  le::U64 capacity;
  uint8_t guid[16];
};

#pragma pack(pop)

// The block of _VIRTUAL_DRIVES_INFO: the head and `count` locators.
constexpr uint64_t VirtualDrivesBlockLength(uint32_t count) {
  return kVirtualDrivesHead + uint64_t{count} * sizeof(_VIRTUAL_DRIVE_LOCATOR);
}

// The locators of a block lie one after the other past the head; the
// record declares only the first, so the others are reached by offset.
inline _VIRTUAL_DRIVE_LOCATOR* VirtualDrivesLocator(_VIRTUAL_DRIVES_INFO* drives, uint32_t index) {
  return reinterpret_cast<_VIRTUAL_DRIVE_LOCATOR*>(reinterpret_cast<uint8_t*>(drives) +
                                                   VirtualDrivesBlockLength(index));
}
inline const _VIRTUAL_DRIVE_LOCATOR* VirtualDrivesLocator(const _VIRTUAL_DRIVES_INFO* drives,
                                                          uint32_t index) {
  return VirtualDrivesLocator(const_cast<_VIRTUAL_DRIVES_INFO*>(drives), index);
}

// The description of the container lies at the offset of containerKind:
// the record spells its first fields out, the drive layer reads it whole.
inline _VIRTUAL_DRIVE_BASIC_INFO* VirtualDriveBasicInfo(_VIRTUAL_DRIVE_INFO* info) {
  return reinterpret_cast<_VIRTUAL_DRIVE_BASIC_INFO*>(reinterpret_cast<uint8_t*>(info) +
                                                      offsetof(_VIRTUAL_DRIVE_INFO, containerKind));
}
inline const _VIRTUAL_DRIVE_BASIC_INFO* VirtualDriveBasicInfo(const _VIRTUAL_DRIVE_INFO* info) {
  return VirtualDriveBasicInfo(const_cast<_VIRTUAL_DRIVE_INFO*>(info));
}

// The plug-in's error record (532 bytes) that a remote drive fills.
inline void* VirtualDriveExternalError(_VIRTUAL_DRIVE_INFO* info) { return info->pluginReport; }

static_assert(sizeof(_VIRTUAL_DRIVE_INFO) == 4924);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, sizeLimit) == 666);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, totalFileSize) == 674);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, path) + kVdLocatorDiskHandleAt == 4916);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, password) == 8);
// The whole description (engine/api/vdbasicinfo.h) fits before the size.
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, size) - offsetof(_VIRTUAL_DRIVE_INFO, containerKind) ==
              393);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, containerKind) == 265);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, attributes) == 269);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, adapterKind) == 297);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, label) == 305);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, maxFileSize) == 369);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, compressionLevel) == 389);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, cipherKind) == 397);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, imagePassword) == 401);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, size) == 658);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, pluginReport) == 682);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, base) == 1214);
static_assert(offsetof(_VIRTUAL_DRIVE_INFO, path) == 3069);
static_assert(sizeof(_VIRTUAL_DRIVE_REMOVE_INFO) == 2019);
static_assert(offsetof(_VIRTUAL_DRIVE_REMOVE_INFO, locator) == 164);
static_assert(sizeof(_VIRTUAL_DRIVES_INFO) == 2120);
static_assert(offsetof(_VIRTUAL_DRIVES_INFO, count) == 261);
static_assert(offsetof(_VIRTUAL_DRIVES_INFO, locators) == kVirtualDrivesHead);
static_assert(sizeof(_VIRTUAL_DRIVE_DELETE_INFO) == 2113);
static_assert(offsetof(_VIRTUAL_DRIVE_DELETE_INFO, locator) == 258);
static_assert(sizeof(_VIRTUAL_DRIVE_COPY_INFO) == 4228);
static_assert(offsetof(_VIRTUAL_DRIVE_COPY_INFO, source) == 518);
static_assert(offsetof(_VIRTUAL_DRIVE_COPY_INFO, target) == 2373);
static_assert(sizeof(_VIRTUAL_DRIVE_MERGE_INFO) == 3975);
static_assert(offsetof(_VIRTUAL_DRIVE_MERGE_INFO, level) == 261);
static_assert(offsetof(_VIRTUAL_DRIVE_MERGE_INFO, locator) == 265);
static_assert(offsetof(_VIRTUAL_DRIVE_MERGE_INFO, child) == 2120);
static_assert(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) == 4621);
static_assert(offsetof(_VIRTUAL_DRIVE_CONVERT_INFO, sourcePassword) == 1855);
static_assert(offsetof(_VIRTUAL_DRIVE_CONVERT_INFO, targetPassword) == 2116);
static_assert(offsetof(_VIRTUAL_DRIVE_CONVERT_INFO, target) == 2373);
static_assert(offsetof(_VIRTUAL_DRIVE_CONVERT_INFO, targetLocator) == 2766);
static_assert(sizeof(_VIRTUAL_DRIVE_CAPACITY) == 421);
static_assert(offsetof(_VIRTUAL_DRIVE_CAPACITY, info) == 16);
static_assert(offsetof(_VIRTUAL_DRIVE_CAPACITY, count) == 409);
static_assert(offsetof(_VIRTUAL_DRIVE_CAPACITY, handles) == kVirtualDriveCapacityHead);
static_assert(sizeof(_VIRTUAL_DRIVE_BOOTFIX_INFO) == 3698);
static_assert(offsetof(_VIRTUAL_DRIVE_BOOTFIX_INFO, index) == 1855);
static_assert(sizeof(_VIRTUAL_MACHINE_CREATE_CONFIG) == 1863);
static_assert(offsetof(_VIRTUAL_MACHINE_CREATE_CONFIG, folder) == 20);
static_assert(sizeof(_VIRTUAL_MACHINE_DESCRIPTION) == 28);
static_assert(sizeof(_VIRTUAL_MACHINE_DEVICE) == 44);

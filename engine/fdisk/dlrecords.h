// SPDX-License-Identifier: GPL-2.0-or-later
// The flat records in which the partition-table library hands partition
// tables to its callers and takes them back. They cross the library
// boundary as buffers whose byte sizes callers compute, so every offset is
// binding: packed little-endian fields, 64-bit values on any byte boundary.
//
// The entry arrays are open-ended; reach entry i through Entry(i), never by
// indexing PartitionEntry past 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"
#include "prim/guid.h"

namespace FDISK {

enum : uint32_t {
  PARTITION_STYLE_MBR = 0,
  PARTITION_STYLE_GPT = 1,
  PARTITION_STYLE_APT = 128,  // Apple partition map; any other value is a raw disk
};

enum : uint8_t {
  PARTITION_ENTRY_UNUSED = 0x00,
  PARTITION_EXTENDED = 0x05,
  PARTITION_XINT13_EXTENDED = 0x0F,
  PARTITION_GPT_PROTECTIVE = 0xEE,
};

inline bool IsContainerPartition(uint8_t type) {
  return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED;
}

#pragma pack(push, 1)

// One slot of a partition table sector, MBR view.
struct PARTITION_INFORMATION {
  le::U64 StartingOffset;   // bytes from the start of the disk
  le::U64 PartitionLength;  // bytes
  le::U32 HiddenSectors;    // the slot's relative start sector
  le::U32 PartitionNumber;  // 1, 2, ... over used non-extended slots; 0 otherwise
  uint8_t PartitionType;    // 0: empty slot
  uint8_t BootIndicator;
  uint8_t RecognizedPartition;
  uint8_t RewritePartition;  // the writer must store this slot
  uint8_t Reserved[4];
};

// The MBR view: the four MBR slots, then four per extended boot record in
// chain order.
struct DRIVE_LAYOUT_INFORMATION {
  le::U32 PartitionCount;
  le::U32 Signature;
  PARTITION_INFORMATION PartitionEntry[1];

  PARTITION_INFORMATION& Entry(uint32_t i) {
    return reinterpret_cast<PARTITION_INFORMATION*>(reinterpret_cast<uint8_t*>(this) + 8)[i];
  }
  const PARTITION_INFORMATION& Entry(uint32_t i) const {
    return reinterpret_cast<const PARTITION_INFORMATION*>(reinterpret_cast<const uint8_t*>(this) +
                                                          8)[i];
  }
};

struct PARTITION_INFORMATION_MBR {
  uint8_t PartitionType;
  uint8_t BootIndicator;
  uint8_t RecognizedPartition;
  uint8_t Reserved;
  le::U32 HiddenSectors;
  uint8_t Unused[104];
};

struct PARTITION_INFORMATION_GPT {
  GUID PartitionType;  // all zero: a free slot
  GUID PartitionId;
  le::U64 Attributes;
  le::U16 Name[36];  // UTF-16LE, zero-padded
};

// The fields of an Apple partition map entry, in host byte order.
struct PARTITION_INFORMATION_APT {
  char Name[32];
  char Type[32];
  le::U32 LgDataStart;
  le::U32 DataCnt;
  le::U32 PartStatus;
  le::U32 LgBootStart;
  le::U32 BootSize;
  le::U32 BootAddr;
  le::U32 BootEntry;
  le::U32 BootCksum;
  char Processor[16];
};

struct PARTITION_INFORMATION_EX {
  le::U32 PartitionStyle;
  le::U64 StartingOffset;
  le::U64 PartitionLength;
  le::U32 PartitionNumber;
  uint8_t RewritePartition;
  uint8_t Reserved[3];
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
    PARTITION_INFORMATION_APT Apt;
  };
};

struct DRIVE_LAYOUT_INFORMATION_MBR {
  le::U32 Signature;
  uint8_t Unused[32];
};

struct DRIVE_LAYOUT_INFORMATION_GPT {
  GUID DiskId;
  le::U64 StartingUsableOffset;  // bytes
  le::U64 UsableLength;          // bytes
  le::U32 MaxPartitionCount;
};

struct DRIVE_LAYOUT_INFORMATION_APT {
  le::U64 DiskSize;  // bytes, as block 0 of the map records it
  uint8_t Unused[28];
};

// The style-independent view.
struct DRIVE_LAYOUT_INFORMATION_EX {
  le::U32 PartitionStyle;
  le::U32 PartitionCount;
  union {
    DRIVE_LAYOUT_INFORMATION_MBR Mbr;
    DRIVE_LAYOUT_INFORMATION_GPT Gpt;
    DRIVE_LAYOUT_INFORMATION_APT Apt;
  };
  PARTITION_INFORMATION_EX PartitionEntry[1];

  PARTITION_INFORMATION_EX& Entry(uint32_t i) {
    return reinterpret_cast<PARTITION_INFORMATION_EX*>(reinterpret_cast<uint8_t*>(this) + 44)[i];
  }
  const PARTITION_INFORMATION_EX& Entry(uint32_t i) const {
    return reinterpret_cast<const PARTITION_INFORMATION_EX*>(
        reinterpret_cast<const uint8_t*>(this) + 44)[i];
  }
};

// What an MBR partition item reports: its entry and the primary slot that
// holds it (0 inside the extended partition).
struct MBR_PART_INFORMATION {
  PARTITION_INFORMATION Partition;
  le::U32 Slot;
};

// The GPT partitions that a hybrid MBR keeps, one per MBR slot; a zero GUID
// leaves the slot empty.
struct RETAIN_DISK {
  GUID PartitionId[4];
};

struct FDISK_EXTENT {
  le::U64 Start;   // bytes from the start of the disk
  le::U64 Length;  // bytes
};

// The disk areas that hold partitioning metadata. Count is the number found,
// which may exceed what the buffer holds.
struct FDISK_EXTENTS {
  le::U32 Count;
  le::U32 Reserved;
  FDISK_EXTENT Extents[1];

  FDISK_EXTENT& Extent(uint32_t i) {
    return reinterpret_cast<FDISK_EXTENT*>(reinterpret_cast<uint8_t*>(this) + 8)[i];
  }
  const FDISK_EXTENT& Extent(uint32_t i) const {
    return reinterpret_cast<const FDISK_EXTENT*>(reinterpret_cast<const uint8_t*>(this) + 8)[i];
  }
};

#pragma pack(pop)

static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(offsetof(PARTITION_INFORMATION, HiddenSectors) == 16);
static_assert(offsetof(PARTITION_INFORMATION, PartitionNumber) == 20);
static_assert(offsetof(PARTITION_INFORMATION, PartitionType) == 24);
static_assert(offsetof(PARTITION_INFORMATION, RewritePartition) == 27);
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8);

static_assert(sizeof(PARTITION_INFORMATION_MBR) == 112);
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112);
static_assert(sizeof(PARTITION_INFORMATION_APT) == 112);
static_assert(sizeof(PARTITION_INFORMATION_EX) == 140);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 4);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionLength) == 12);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 20);
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == 24);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 28);
static_assert(offsetof(PARTITION_INFORMATION_MBR, HiddenSectors) == 4);  // 32 in the entry
static_assert(offsetof(PARTITION_INFORMATION_GPT, PartitionId) == 16);   // 44
static_assert(offsetof(PARTITION_INFORMATION_GPT, Attributes) == 32);    // 60
static_assert(offsetof(PARTITION_INFORMATION_GPT, Name) == 40);          // 68
static_assert(offsetof(PARTITION_INFORMATION_APT, Type) == 32);          // 60
static_assert(offsetof(PARTITION_INFORMATION_APT, LgDataStart) == 64);   // 92
static_assert(offsetof(PARTITION_INFORMATION_APT, BootCksum) == 92);     // 120
static_assert(offsetof(PARTITION_INFORMATION_APT, Processor) == 96);     // 124

static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_MBR) == 36);
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_GPT) == 36);
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_APT) == 36);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_GPT, StartingUsableOffset) == 16);  // 24
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_GPT, MaxPartitionCount) == 32);     // 40
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Mbr) == 8);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 44);
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX) == 184);

static_assert(sizeof(MBR_PART_INFORMATION) == 36);
static_assert(sizeof(RETAIN_DISK) == 64);
static_assert(sizeof(FDISK_EXTENT) == 16);
static_assert(offsetof(FDISK_EXTENTS, Extents) == 8);

// Byte sizes of the open-ended records for n entries.
inline constexpr uint32_t DriveLayoutSize(uint32_t n) { return 8 + 32 * n; }
inline constexpr uint32_t DriveLayoutExSize(uint32_t n) { return 44 + 140 * n; }
inline constexpr uint32_t FdiskExtentsCapacity(uint32_t bytes) {
  return bytes < 8 ? 0 : (bytes - 8) / 16;
}

}  // namespace FDISK

// SPDX-License-Identifier: GPL-2.0-or-later
// The fixed structures of a dynamic-disk database: the private header of
// each disk, the TOC block, the VMDB header and the VBLK slot header.
// Positions and sizes in the private header and the TOC count device
// sectors; positions inside object records count 512-byte LDM sectors.
#pragma once
#include <cstdint>

#include "engine/fdisk/src/ldm/ldmcodec.h"
#include "prim/guid.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// Status codes of the dynamic-disk readers.
inline constexpr uint32_t LDM_E_NO_DATABASE = 0x80040410,  // no disk yielded a database
    LDM_E_BAD_PRIVHEAD = 0x80040411,  // no valid private header / LDM partitions
    LDM_E_NO_TOC = 0x80040412, LDM_E_BAD_VMDB = 0x80040413,
                          LDM_E_NO_CONTINUATION =
                              0x80040415,  // a record of a multi-record object is missing
    LDM_E_BAD_RECORD = 0x80040416,         // a slot or object record that does not decode
    LDM_E_NO_GROUP = 0x80040417, LDM_E_MANY_GROUPS = 0x80040418,
                          LDM_E_RAID_COLUMNS_MISSING = 0x8004041A,
                          LDM_E_DISK_NOT_CONNECTED = 0x8004041D,
                          LDM_E_NOT_CONNECTED =
                              0x8004041E,  // also: group not complete for a change
    LDM_E_SECTOR_SIZES = 0x8004041F, LDM_E_LINKED_TWICE = 0x8004042B;

// The source unit named in the failure traces of the database code.
inline constexpr char kLdmObjUnit[] = "jrv/fdisk/src/ldmobj, $Revision: 1.41 $";
inline constexpr char kLdmApiUnit[] = "jrv/fdisk/src/ldmapi, $Revision: 1.22 $";
inline constexpr char kLdmRwUnit[] = "jrv/fdisk/src/ldmrw, $Revision: 1.17 $";
inline constexpr char kDynItemUnit[] = "jrv/fdisk/src/dynitem, $Revision: 1.19 $";

// The private header as parsed (never written back).
struct VmDh {
  uint16_t Major;
  uint16_t Minor;
  uint64_t Value16;
  uint64_t Stamp;
  uint64_t InAreaOffset1;
  uint64_t InAreaOffset2;
  GUID DiskId;
  GUID HostId;
  GUID GroupId;
  char GroupName[32];
  uint32_t SizeValue;
  uint32_t Value275;
  uint16_t Value279;
  uint16_t Value281;
  uint64_t LogicalDiskStart;  // device sectors
  uint64_t LogicalDiskSize;
  uint64_t ConfigStart;
  uint64_t ConfigSize;
  uint64_t NumberOfTocs;
  uint64_t TocSize;
  uint32_t NumberOfLogs;
  uint32_t NumberOfConfigs;
  uint64_t Value339;
  uint64_t LogSize;
  uint32_t Value355;  // minor version 10 and up
  GUID Guid359;       // 11 and up
  GUID Guid375;
  GUID Guid391;  // 12 and up
  GUID Guid407;
  char Text423[32];

  // 0 or LDM_E_BAD_PRIVHEAD.
  uint32_t ParsePrivHead(const uint8_t* sector, uint32_t length, OMVL::CMemoryManager* mm);
};

// The VMDB header as parsed.
struct Vmdb {
  uint32_t NumberOfVblks;
  uint32_t VblkSize;
  uint32_t VblkOffset;  // bytes from the start of the area to slot 0
  uint16_t Status;
  uint16_t Major;
  uint16_t Minor;
  char GroupName[32];
  GUID GroupId;
  uint64_t CommittedSequence;
  uint64_t PendingSequence;
  uint32_t VolumeCount;
  uint32_t PlexCount;
  uint32_t PartitionCount;
  uint32_t DiskCount;
  uint32_t GroupCount;
  uint32_t Value153;
  uint32_t Value157;
  uint32_t VolumeCount2;
  uint32_t PlexCount2;
  uint32_t PartitionCount2;
  uint32_t Value173[4];
  uint64_t Value189;  // not compared between copies

  // From the 512-byte raw header: 0 or LDM_E_BAD_PRIVHEAD.
  uint32_t ParseVmdb(const uint8_t* raw, OMVL::CMemoryManager* mm);
  // Writes the 512-byte header: "VMDB", the fields, zeros.
  void FormatVmdb(uint8_t* out, OMVL::CMemoryManager* mm) const;
  // Every field but the last.
  bool IsEqual(const Vmdb& other) const;
};

// The TOC block fields that are read (host order after ConvertToc).
struct LdmToc {
  uint64_t Sequence;
  uint64_t VmdbStart;  // device sectors from the configuration start
  uint64_t VmdbSize;
  uint64_t LogStart;
  uint64_t LogSize;
};
void ConvertToc(const uint8_t* sector, LdmToc* toc);

// VBLK slot header fields, big-endian in the slot.
struct VblkHeader {
  uint32_t Sequence;
  uint32_t GroupNumber;   // 0: empty slot
  uint16_t RecordNumber;  // 0: main record
  uint16_t RecordCount;
  uint16_t Status;  // main record only
  uint8_t Flags;
  uint8_t Type;  // high nibble version, low nibble kind
  uint32_t DataLength;

  bool IsMain() const { return GroupNumber && RecordNumber == 0 && RecordCount; }
};
inline constexpr uint32_t kVblkMainHeader = 24;
inline constexpr uint32_t kVblkShortHeader = 16;
void ConvertVblk(const uint8_t* slot, VblkHeader* header);
void PutVblkDataLength(uint8_t* slot, uint32_t length);

// Record types the reader takes.
enum : uint8_t {
  VBLK_PLEX = 0x32,
  VBLK_PARTITION = 0x33,
  VBLK_DISK_V3 = 0x34,
  VBLK_DISK_V4 = 0x44,
  VBLK_GROUP_V3 = 0x35,
  VBLK_GROUP_V4 = 0x45,
  VBLK_VOLUME = 0x51,
};

inline constexpr uint32_t kLdmSector = 512;
inline constexpr uint64_t kLdmFreeGap = 2048;  // smallest gap shown as free space

}  // namespace FDISK

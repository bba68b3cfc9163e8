// SPDX-License-Identifier: GPL-2.0-or-later
// The archive record of a backup kept in virtual disk containers: the
// archive (`VDArc`), its disk records (`_VDArcDisk`) and their partition
// records (`_VDArcPart`), each carrying two frozen descriptions of the disk
// or partition (`_VDDiskHandle`, `_VDPartHandle`): the source as it was
// backed up and its copy inside the archive. The archive record is written
// unchanged as the payload of the "VDa:" index record, so every layout here
// is a file format: packed, little-endian, reserved bytes zero, checked
// below by size and offset.
//
// The records are variable length: an archive block holds its fixed part,
// its two mask lists and its disk records back to back; a disk record its
// fixed part and its partition records; a partition record its fixed part
// and three mask lists. Only the length fields link them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

namespace VD_Arc {

#pragma pack(push, 1)

// The identifier of an archive, a disk record or a partition record: one
// random 64-bit value; 0 means none.
struct _VDGuid {
  le::U32 low;
  le::U32 high;

  uint64_t Value() const { return (uint64_t{high} << 32) | low; }
  void Set(uint64_t v) {
    low = static_cast<uint32_t>(v);
    high = static_cast<uint32_t>(v >> 32);
  }
  bool IsNone() const { return low == 0 && high == 0; }
  friend bool operator==(const _VDGuid& a, const _VDGuid& b) {
    return a.low == b.low && a.high == b.high;
  }
};

// Where an archive lies: its index file, relative to the mount point of the
// partition named by `partId` (beginning with "/") when `partIdValid` is 1,
// else a full host or network path.
struct _VDArcID {
  _VDGuid guid;
  char path[1024];
  uint8_t partIdValid;
  uint8_t reserved1033[3];
  ObjID_tag partId;
};

// Bits of `_VDDiskHandle::flags`.
enum : uint8_t {
  VDDH_LVM = 0x01,
  VDDH_DYNAMIC = 0x02,
  VDDH_GPT = 0x04,
  VDDH_VIRTUAL = 0x08,    // disk flag bit 4
  VDDH_REMOVABLE = 0x10,  // disk flag bit 5
  VDDH_EMPTY = 0x20,      // disk flag bit 9
  VDDH_HAS_EXTENDED = 0x40,
  VDDH_MBR_ABSENT = 0x80,
};

// What a later restore needs to recreate or match a disk: fields of the
// engine's disk description, packed.
struct _VDDiskHandle {
  ObjID_tag id;  // the MBR signature is `id.mbrId`, handle offset 28
  le::U32 diskNumber;
  le::U64 cylinders;
  le::U32 heads;
  le::U32 sectorsPerTrack;
  le::U32 cylinderSize;
  le::U32 bytesPerSector;
  le::U64 chsSectors;
  le::U64 fullSectors;
  char serialNumber[20];
  char model[40];
  char firmware[40];
  le::U32 partitions;
  uint8_t flags;  // VDDH_*
  uint8_t reserved305[519];
  // GPT: the disk GUID and the low byte of the retained-GPT word; MBR: the
  // primary and logical partition counts (two 32-bit values).
  uint8_t styleInfo[17];
  uint8_t reserved841[495];
  // LVM: the 40-byte identity; LDM: the 16-byte disk-group identity and
  // the low byte of the retained-LDM word.
  uint8_t groupId[40];
  uint8_t reserved1376[984];
};

// What a later restore needs of a partition: fields of the engine's
// partition description, packed.
struct _VDPartHandle {
  ObjID_tag id;
  le::U32 diskNumber;
  le::U32 partNumber;
  le::U32 volumeNumber;
  le::U32 linuxNumber;
  uint8_t fsType;
  le::U64 size;
  le::U64 minSize;
  le::U64 minSizeKeepingFs;
  le::U64 volumeSize;
  le::U64 volumeFsSize;
  le::U64 volumeUsedSize;
  le::U64 firstSector;
  le::U64 lastSector;
  le::U64 firstCylinder;
  le::U32 firstHead;
  le::U32 firstSectorInTrack;
  le::U64 lastCylinder;
  le::U32 lastHead;
  le::U32 lastSectorInTrack;
  le::U32 bytesPerSector;
  le::U16 deviceCode;
  le::U32 reservedSectors;
  le::U32 rootEntries;
  le::U32 clusterSize;
  uint8_t fatCount;
  le::U64 usedSize;
  le::U64 fsSize;
  uint8_t reserved304[16];
  le::U16 ntfsVersion;
  le::U64 minimalPartSizeBytes;
  uint8_t serialNumber[16];
  uint8_t serialNumberBytes;
  char volumeLabel[259];
  uint8_t reserved606;
  uint8_t labelSymbols;
  le::U64 stateFlags;  // the partition description's PINFO_* word
  le::U32 windowsWord;
  uint8_t reserved620[512];
  uint8_t mbrType;
  uint8_t hiddenTypeByte;
  uint8_t reserved1134[64];
  GUID diskGuid;
  GUID partGuid;
  GUID gptType;
  uint8_t reserved1246[128];
  // Dynamic-volume data, only for members of a dynamic volume; its layout
  // depends on the volume kind (LVM or LDM).
  uint8_t dynamicInfo[220];
  uint8_t reserved1594[1316];
};

// Archive flags (`VDArc::flags`).
enum : uint16_t {
  VDARC_INCREMENT = 0x0001,
  VDARC_DIFF_MASK = 0x000E,  // the increment's difference method
  VDARC_DIFF_SHIFT = 1,
  VDARC_FILE_LEVEL = 0x0010,
  VDARC_DEDUP = 0x0020,
  VDARC_META_ONLY = 0x0040,
  VDARC_RAW_POLICY_MASK = 0x0300,
  VDARC_RAW_POLICY_SHIFT = 8,
  VDARC_INDEX_AFTERWARDS = 0x0400,
  VDARC_HYPERV = 0x0800,
  VDARC_SNAPSHOT = 0x1000,
};
// Difference methods of an increment.
enum : uint16_t { VDARC_DIFF_METADATA = 0, VDARC_DIFF_VOLUME = 1, VDARC_DIFF_FILES = 2 };
// Raw policies.
enum : uint16_t { VDARC_RAW_ASK = 0, VDARC_RAW_PROCESS = 1, VDARC_RAW_SKIP = 2 };

// `VDArc::typeOptions` of a QVHD archive (a VMDK archive keeps its adapter
// there instead: 4 IDE, 8 SCSI, 16 SATA).
enum : uint16_t {
  VDARC_QVHD_COMPRESSION_MASK = 0x0007,
  VDARC_QVHD_PASSWORD = 0x0100,
  VDARC_QVHD_METHOD_MASK = 0x7E00,
  VDARC_QVHD_METHOD_SHIFT = 9,
};

// The fixed part of an archive record; the mask lists and the disk records
// follow it in the same block.
struct VDArc {
  uint8_t head[32];       // the index record head; zero until written
  le::U32 length;         // the whole block
  le::U32 version;        // VD_ArcMakeVersion
  le::U32 engineVersion;  // VD_ArcPackEngineVersion
  uint8_t reserved44[128];
  le::U16 containerType;  // 3 VMDK, 4 VHD, 7 QVHD, 8 VHDX
  le::U32 containerProps;
  le::U16 typeOptions;  // VMDK adapter, or VDARC_QVHD_*
  le::U16 scsiType;     // VMDK: 1 BusLogic, 2 LSI Logic
  le::U32 qvhdValue;
  le::U64 partSize;  // QVHD: the largest part in bytes; all ones: no limit
  uint8_t passwordBlob[100];
  uint8_t reserved294[908];
  le::U16 flags;  // VDARC_*
  uint8_t reserved1204[66];
  _VDArcID ownId;
  _VDArcID parentId;
  _VDArcID baseId;
  char name[80];
  char comment[512];
  le::I64 createTime;  // seconds since 1970
  le::U32 incrNumber;
  le::U32 parentIncrNumber;  // all ones in a base archive
  uint8_t reserved5454[68];
  le::U32 maskListLength1;
  le::U32 maskListLength2;
  le::U32 diskCount;
  uint8_t reserved5534[512];
  // mask list 1, mask list 2, disk records
};

// Disk record flags.
enum : uint8_t {
  VDARCDISK_NO_DATA = 0x01,  // kept only to match the parent's records
  VDARCDISK_FILE_LEVEL = 0x02,
  VDARCDISK_DEDUP = 0x04,
};

struct _VDArcDisk {
  le::U32 length;  // the fixed part and all partition records
  uint8_t flags;   // VDARCDISK_*
  uint8_t reserved5[67];
  _VDDiskHandle srcHandle;
  _VDDiskHandle arcHandle;  // numbered by the disk's place in the archive
  char fileName[1024];      // the container file, without folder
  le::U32 partCount;
  _VDGuid guid;
  uint8_t reserved5828[512];
  // partition records
};

// Partition record flags.
enum : uint8_t {
  VDARCPART_NOT_COPIED = 0x01,
  VDARCPART_NOT_SAVED = 0x02,
  VDARCPART_RAW = 0x04,
  VDARCPART_FILE_LEVEL = 0x08,
  VDARCPART_DEDUP = 0x10,
  VDARCPART_SKIPPED = VDARCPART_NOT_COPIED | VDARCPART_NOT_SAVED,
};

struct _VDArcPart {
  le::U32 length;  // the fixed part and the three mask lists
  uint8_t flags;   // VDARCPART_*
  uint8_t reserved5[67];
  _VDPartHandle srcHandle;
  _VDPartHandle arcHandle;  // numbered by the disk's place in the archive
  le::U32 maskListLength1;
  le::U32 maskListLength2;
  _VDGuid guid;
  le::U32 maskListLength3;  // file-level partitions only
  uint8_t reserved5912[508];
  // the three mask lists
};

#pragma pack(pop)

// Sizes of the fixed parts.
inline constexpr uint32_t kVDArcFixedSize = 6046;
inline constexpr uint32_t kVDArcDiskFixedSize = 6340;
inline constexpr uint32_t kVDArcPartFixedSize = 6420;

// Format versions: major in bits 4-23, minor in bits 0-3. Readers accept a
// record by its major number alone.
constexpr uint32_t VD_ArcMakeVersion(uint32_t major, uint32_t minor) {
  return ((major & 0xFFFFF) << 4) | (minor & 0xF);
}
constexpr uint32_t VD_ArcVersionMajor(uint32_t version) { return (version >> 4) & 0xFFFFF; }
constexpr uint32_t VD_ArcVersionMinor(uint32_t version) { return version & 0xF; }
inline constexpr uint32_t kVDArcVersion = VD_ArcMakeVersion(5, 6);
inline constexpr uint32_t kVDArcVersionMajor = 5;

// The version of the engine that wrote a record: 4, 4, 8 and 16 bits from
// the top.
constexpr uint32_t VD_ArcPackEngineVersion(uint32_t first, uint32_t second, uint32_t third,
                                           uint32_t build) {
  return ((first & 0xF) << 28) | ((second & 0xF) << 24) | ((third & 0xFF) << 16) | (build & 0xFFFF);
}
constexpr uint32_t VD_ArcEngineVersionFirst(uint32_t v) { return v >> 28; }
constexpr uint32_t VD_ArcEngineVersionSecond(uint32_t v) { return (v >> 24) & 0xF; }
constexpr uint32_t VD_ArcEngineVersionThird(uint32_t v) { return (v >> 16) & 0xFF; }
constexpr uint32_t VD_ArcEngineVersionBuild(uint32_t v) { return v & 0xFFFF; }

static_assert(kVDArcVersion == 0x56);

static_assert(sizeof(_VDGuid) == 8);

static_assert(sizeof(_VDArcID) == 1192);
static_assert(offsetof(_VDArcID, path) == 8);
static_assert(offsetof(_VDArcID, partIdValid) == 1032);
static_assert(offsetof(_VDArcID, partId) == 1036);

static_assert(sizeof(_VDDiskHandle) == 2360);
static_assert(offsetof(_VDDiskHandle, id) + offsetof(ObjID_tag, mbrId) == 28);
static_assert(offsetof(_VDDiskHandle, diskNumber) == 156);
static_assert(offsetof(_VDDiskHandle, cylinders) == 160);
static_assert(offsetof(_VDDiskHandle, heads) == 168);
static_assert(offsetof(_VDDiskHandle, sectorsPerTrack) == 172);
static_assert(offsetof(_VDDiskHandle, cylinderSize) == 176);
static_assert(offsetof(_VDDiskHandle, bytesPerSector) == 180);
static_assert(offsetof(_VDDiskHandle, chsSectors) == 184);
static_assert(offsetof(_VDDiskHandle, fullSectors) == 192);
static_assert(offsetof(_VDDiskHandle, serialNumber) == 200);
static_assert(offsetof(_VDDiskHandle, model) == 220);
static_assert(offsetof(_VDDiskHandle, firmware) == 260);
static_assert(offsetof(_VDDiskHandle, partitions) == 300);
static_assert(offsetof(_VDDiskHandle, flags) == 304);
static_assert(offsetof(_VDDiskHandle, styleInfo) == 824);
static_assert(offsetof(_VDDiskHandle, reserved841) == 841);
static_assert(offsetof(_VDDiskHandle, groupId) == 1336);
static_assert(offsetof(_VDDiskHandle, reserved1376) == 1376);

static_assert(sizeof(_VDPartHandle) == 2910);
static_assert(offsetof(_VDPartHandle, diskNumber) == 156);
static_assert(offsetof(_VDPartHandle, partNumber) == 160);
static_assert(offsetof(_VDPartHandle, volumeNumber) == 164);
static_assert(offsetof(_VDPartHandle, linuxNumber) == 168);
static_assert(offsetof(_VDPartHandle, fsType) == 172);
static_assert(offsetof(_VDPartHandle, size) == 173);
static_assert(offsetof(_VDPartHandle, minSize) == 181);
static_assert(offsetof(_VDPartHandle, minSizeKeepingFs) == 189);
static_assert(offsetof(_VDPartHandle, volumeSize) == 197);
static_assert(offsetof(_VDPartHandle, volumeFsSize) == 205);
static_assert(offsetof(_VDPartHandle, volumeUsedSize) == 213);
static_assert(offsetof(_VDPartHandle, firstSector) == 221);
static_assert(offsetof(_VDPartHandle, lastSector) == 229);
static_assert(offsetof(_VDPartHandle, firstCylinder) == 237);
static_assert(offsetof(_VDPartHandle, firstHead) == 245);
static_assert(offsetof(_VDPartHandle, lastCylinder) == 253);
static_assert(offsetof(_VDPartHandle, lastHead) == 261);
static_assert(offsetof(_VDPartHandle, bytesPerSector) == 269);
static_assert(offsetof(_VDPartHandle, deviceCode) == 273);
static_assert(offsetof(_VDPartHandle, reservedSectors) == 275);
static_assert(offsetof(_VDPartHandle, rootEntries) == 279);
static_assert(offsetof(_VDPartHandle, clusterSize) == 283);
static_assert(offsetof(_VDPartHandle, fatCount) == 287);
static_assert(offsetof(_VDPartHandle, usedSize) == 288);
static_assert(offsetof(_VDPartHandle, fsSize) == 296);
static_assert(offsetof(_VDPartHandle, ntfsVersion) == 320);
static_assert(offsetof(_VDPartHandle, minimalPartSizeBytes) == 322);
static_assert(offsetof(_VDPartHandle, serialNumber) == 330);
static_assert(offsetof(_VDPartHandle, serialNumberBytes) == 346);
static_assert(offsetof(_VDPartHandle, volumeLabel) == 347);
static_assert(offsetof(_VDPartHandle, labelSymbols) == 607);
static_assert(offsetof(_VDPartHandle, stateFlags) == 608);
static_assert(offsetof(_VDPartHandle, windowsWord) == 616);
static_assert(offsetof(_VDPartHandle, mbrType) == 1132);
static_assert(offsetof(_VDPartHandle, hiddenTypeByte) == 1133);
static_assert(offsetof(_VDPartHandle, diskGuid) == 1198);
static_assert(offsetof(_VDPartHandle, partGuid) == 1214);
static_assert(offsetof(_VDPartHandle, gptType) == 1230);
static_assert(offsetof(_VDPartHandle, dynamicInfo) == 1374);
static_assert(offsetof(_VDPartHandle, reserved1594) == 1594);

static_assert(sizeof(VDArc) == kVDArcFixedSize);
static_assert(offsetof(VDArc, length) == 32);
static_assert(offsetof(VDArc, version) == 36);
static_assert(offsetof(VDArc, engineVersion) == 40);
static_assert(offsetof(VDArc, containerType) == 172);
static_assert(offsetof(VDArc, containerProps) == 174);
static_assert(offsetof(VDArc, typeOptions) == 178);
static_assert(offsetof(VDArc, scsiType) == 180);
static_assert(offsetof(VDArc, qvhdValue) == 182);
static_assert(offsetof(VDArc, partSize) == 186);
static_assert(offsetof(VDArc, passwordBlob) == 194);
static_assert(offsetof(VDArc, flags) == 1202);
static_assert(offsetof(VDArc, ownId) == 1270);
static_assert(offsetof(VDArc, parentId) == 2462);
static_assert(offsetof(VDArc, baseId) == 3654);
static_assert(offsetof(VDArc, name) == 4846);
static_assert(offsetof(VDArc, comment) == 4926);
static_assert(offsetof(VDArc, createTime) == 5438);
static_assert(offsetof(VDArc, incrNumber) == 5446);
static_assert(offsetof(VDArc, parentIncrNumber) == 5450);
static_assert(offsetof(VDArc, maskListLength1) == 5522);
static_assert(offsetof(VDArc, maskListLength2) == 5526);
static_assert(offsetof(VDArc, diskCount) == 5530);

static_assert(sizeof(_VDArcDisk) == kVDArcDiskFixedSize);
static_assert(offsetof(_VDArcDisk, flags) == 4);
static_assert(offsetof(_VDArcDisk, srcHandle) == 72);
static_assert(offsetof(_VDArcDisk, arcHandle) == 2432);
static_assert(offsetof(_VDArcDisk, fileName) == 4792);
static_assert(offsetof(_VDArcDisk, partCount) == 5816);
static_assert(offsetof(_VDArcDisk, guid) == 5820);

static_assert(sizeof(_VDArcPart) == kVDArcPartFixedSize);
static_assert(offsetof(_VDArcPart, flags) == 4);
static_assert(offsetof(_VDArcPart, srcHandle) == 72);
static_assert(offsetof(_VDArcPart, arcHandle) == 2982);
static_assert(offsetof(_VDArcPart, maskListLength1) == 5892);
static_assert(offsetof(_VDArcPart, maskListLength2) == 5896);
static_assert(offsetof(_VDArcPart, guid) == 5900);
static_assert(offsetof(_VDArcPart, maskListLength3) == 5908);

}  // namespace VD_Arc

// SPDX-License-Identifier: GPL-2.0-or-later
// The object model of Windows dynamic disks: one database per disk group,
// read from every member disk, with its volumes, plexes (copies of a
// volume), partitions (extents of one disk) and disk records, linked to the
// physical disks that were found.
//
// Everything is allocated from the memory manager given to InitLdmEx and
// tied together with intrusive lists; a groups object owns it all until
// CloseLdm. Nothing here takes locks: one caller at a time.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/layout/objlist.h"
#include "engine/fdisk/src/ldm/ldmformat.h"
#include "prim/guid.h"

namespace FDISK {

class CLdmDataBase;
class CLdmVolume;
class CLdmPlex;
class CLdmPartition;
class CLdmDisk;
class CLdmGroup;
class CDynDisk;

// The most LDM sectors whose byte count fits 64 bits: starts, sizes and
// offsets of records are handed out in bytes.
inline constexpr uint64_t kLdmMaxSectors = UINT64_MAX >> 9;

// Plex types.
enum : uint32_t {
  LDM_PLEX_UNKNOWN = 0,
  LDM_PLEX_INVALID = 1,
  LDM_PLEX_SIMPLE = 2,
  LDM_PLEX_SPANNED = 4,
  LDM_PLEX_STRIPED = 8,
  LDM_PLEX_RAID5 = 16,
};
// Group states and volume states.
enum : uint32_t {
  LDM_GROUP_OK = 1,
  LDM_GROUP_INCOMPLETE = 3,
  LDM_VOLUME_OK = 1,
  LDM_VOLUME_INCOMPLETE = 2,
};

struct LdmCommonRec {
  uint64_t Id;
  char Name[32];  // not terminated when 32 characters long
};

struct LdmVolumeRec {
  char TypeText[32];
  char Text17[17];
  uint8_t State[15];
  uint8_t KindByte;
  uint32_t Value3;
  uint32_t Value2;
  uint32_t PlexCount;
  uint64_t Commit;
  uint64_t Value8;
  int64_t Size;  // LDM sectors
  int64_t Value5;
  uint32_t PartitionType;
  GUID Guid;
  uint64_t Flag08;
  uint64_t Flag20;
  uint32_t Flag40;
  int64_t Flag80;
  uint32_t Flag10;
  char16_t* DriveHint;
};

struct LdmPlexRec {
  char State[15];
  uint8_t Layout;
  uint32_t Value2;
  uint32_t PartitionCount;
  uint64_t Commit;
  uint64_t Value8;
  uint64_t ParentId;
  uint64_t Value11;
  int64_t StripeSize;  // LDM sectors
  uint32_t Columns;
};

struct LdmPartitionRec {
  uint32_t Value2;
  uint64_t Commit;
  uint64_t Start;   // LDM sectors from the disk's logical disk start
  uint64_t Offset;  // LDM sectors into the volume (or column)
  uint64_t Size;
  uint64_t ParentId;
  uint64_t DiskId;
  uint32_t Column;
  uint64_t Flag20;
  uint32_t Flag40;
  int64_t Flag02;
  uint64_t Flag80;
};

struct LdmDiskRec {
  GUID Guid;
  GUID Guid2;
  char16_t* DeviceName;
  uint32_t Value2;
  uint64_t Commit;
};

struct LdmGroupRec {
  GUID Guid;
  GUID Guid2;
  uint32_t Value2;
  uint64_t Commit;
  uint32_t Flag08a;
  uint32_t Flag08b;
  uint32_t Flag10;
};

class CLdmObject : public OMVL::CMemBased {
 public:
  CLdmObject(OMVL::CMemoryManager* mm, CLdmDataBase* db);
  virtual ~CLdmObject();
  // Decodes the record data (size bytes) of a main slot whose header is
  // given; *end receives the position after the last field.
  virtual uint32_t Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                        const uint8_t** end) = 0;
  // Encodes the record into [out, outEnd); null when it does not fit.
  virtual uint8_t* Pack(uint8_t* out, const uint8_t* outEnd) = 0;

  // Grows the record buffer to size bytes, keeping its contents.
  bool Reserve(uint32_t size);

  uint64_t Id() const { return m_common.Id; }
  const char* Name() const { return m_common.Name; }
  // The name as a terminated text.
  void NameText(char* out, uint32_t size) const;

  CLdmDataBase* m_db;
  ObjLink<CLdmObject> m_kindLink;
  LdmCommonRec m_common;
  uint32_t m_recordOffset;  // main slot, bytes from the start of the VMDB area
  uint8_t* m_record;        // the record data as read (or as last written)
  uint32_t m_recordSize;
  uint32_t m_fieldsLength;  // bytes of it that the known fields take
  VblkHeader m_header;
  bool m_changed;
  bool m_deleted;

 protected:
  // The common part: copies the data, then id and name.
  const uint8_t* UnPack(const uint8_t* data, uint32_t size, const VblkHeader& header);
  uint8_t* PackCommon(uint8_t* out, const uint8_t* outEnd);
  uint8_t Version() const { return m_header.Type >> 4; }
};

class CLdmVolume final : public CLdmObject {
 public:
  CLdmVolume(OMVL::CMemoryManager* mm, CLdmDataBase* db);
  ~CLdmVolume() override;
  uint32_t Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                const uint8_t** end) override;
  uint8_t* Pack(uint8_t* out, const uint8_t* outEnd) override;

  uint32_t GetState();
  bool IsEqual(CLdmVolume* other);
  uint64_t Size() const { return static_cast<uint64_t>(m_rec.Size); }
  bool IsRaid5() const;

  uint32_t m_state;  // 0 until worked out
  ObjLink<CLdmVolume> m_groupLink;
  ObjList<CLdmPlex> m_plexes;
  CLdmGroup* m_group;
  LdmVolumeRec m_rec;
};

class CLdmPlex final : public CLdmObject {
 public:
  CLdmPlex(OMVL::CMemoryManager* mm, CLdmDataBase* db);
  ~CLdmPlex() override;
  uint32_t Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                const uint8_t** end) override;
  uint8_t* Pack(uint8_t* out, const uint8_t* outEnd) override;

  uint32_t GetType();
  bool IsEqual(CLdmPlex* other);

  uint32_t m_type;  // 0 until worked out
  // Set when a write reached other plexes of the volume but not this one:
  // its copy is out of date and is never read again.
  bool m_stale;
  ObjLink<CLdmPlex> m_volumeLink;
  ObjList<CLdmPartition> m_partitions;  // by column, then volume offset
  CLdmVolume* m_volume;
  LdmPlexRec m_rec;
};

class CLdmPartition final : public CLdmObject {
 public:
  CLdmPartition(OMVL::CMemoryManager* mm, CLdmDataBase* db);
  ~CLdmPartition() override;
  uint32_t Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                const uint8_t** end) override;
  uint8_t* Pack(uint8_t* out, const uint8_t* outEnd) override;

  bool IsFree() const { return m_plex == nullptr; }
  bool IsEqual(CLdmPartition* other);
  uint64_t Start() const { return m_rec.Start; }
  uint64_t Size() const { return m_rec.Size; }
  uint64_t Offset() const { return m_rec.Offset; }
  uint32_t Column() const { return m_rec.Column; }
  // The physical disk, when the partition's disk record found one.
  CDynDisk* Physical() const;
  // False when the extent leaves the data area of its physical disk (it
  // would reach the database or another area of the disk); true when it
  // lies inside, or when no disk is present to judge by.
  bool InsideDataArea() const;

  ObjLink<CLdmPartition> m_plexLink;
  CLdmPlex* m_plex;  // null: free space
  ObjLink<CLdmPartition> m_diskLink;
  CLdmDisk* m_disk;
  LdmPartitionRec m_rec;
  GUID m_retainedGuid;
  uint32_t m_retainedNumber;
  uint8_t m_retainedBoot;
  uint8_t m_retainedSlot;
  bool m_retained;
};

class CLdmDisk final : public CLdmObject {
 public:
  CLdmDisk(OMVL::CMemoryManager* mm, CLdmDataBase* db);
  ~CLdmDisk() override;
  uint32_t Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                const uint8_t** end) override;
  uint8_t* Pack(uint8_t* out, const uint8_t* outEnd) override;

  ObjList<CLdmPartition> m_partitions;  // used and free, by start
  LdmDiskRec m_rec;
  CDynDisk* m_physical;  // null: not present
};

class CLdmGroup final : public CLdmObject {
 public:
  CLdmGroup(OMVL::CMemoryManager* mm, CLdmDataBase* db);
  ~CLdmGroup() override;
  uint32_t Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                const uint8_t** end) override;
  uint8_t* Pack(uint8_t* out, const uint8_t* outEnd) override;
  bool IsEqual(CLdmGroup* other);

  ObjList<CLdmVolume> m_volumes;
  LdmGroupRec m_rec;
};

// One physical dynamic disk.
class CDynDisk final : public OMVL::CMemBased {
 public:
  explicit CDynDisk(OMVL::CMemoryManager* mm);
  ~CDynDisk();

  // Finds and parses the private header.
  uint32_t Init(CDiskRWBlock* disk, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                const DISK_INFORMATION* info, uint32_t diskIndex);
  bool IsGpt() const { return m_ldmData && m_ldmMeta; }
  uint32_t SectorSize() const { return 1u << m_sectorShift; }
  // The end of the LDM data area in LDM sectors from its start.
  uint64_t DataAreaSectors() const { return m_privHead.LogicalDiskSize << (m_sectorShift - 9); }
  // Retained partitions (dynamic partitions that the disk's own table
  // describes too).
  uint32_t ScanForRetainedEx(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  uint32_t Retain();
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t capacity);

  OMVL::CMemoryManager* m_mm;
  ObjLink<CDynDisk> m_groupLink;
  ObjLink<CDynDisk> m_orphanLink;
  uint32_t m_status;
  CDiskRWBlock* m_disk;
  uint32_t m_diskIndex;
  uint32_t m_sectorShift;
  uint64_t m_vmdbPosition;
  uint32_t m_headerCount;
  uint64_t m_headerPositions[3];
  DRIVE_LAYOUT_INFORMATION_EX* m_retained;
  PARTITION_INFORMATION_EX* m_ldmData;
  PARTITION_INFORMATION_EX* m_ldmMeta;
  VmDh m_privHead;
  CLdmDisk* m_ldmDisk;
  DISK_INFORMATION m_info;
};

// The database of one disk group.
class CLdmDataBase final : public OMVL::CMemBased {
 public:
  explicit CLdmDataBase(OMVL::CMemoryManager* mm);
  ~CLdmDataBase();

  uint32_t Init(CDynDisk* disk);
  uint32_t LoadTOC(CDynDisk* disk, uint32_t offset);
  uint32_t LoadVMDB(CDynDisk* disk);
  uint32_t ParseVBLK();
  uint32_t LinkLdmObjects();
  // Joined data of a multi-record object from mm (the caller frees it).
  uint32_t ReadAttributes(uint32_t mainSlot, uint8_t** data, uint32_t* size);
  int32_t GetChildVblk(uint32_t mainSlot, uint16_t recordNumber);
  int32_t GetVblkNum(const uint8_t* slot) const;
  uint32_t GetMainAttributeSize() const { return m_vmdb.VblkSize - kVblkMainHeader; }
  uint32_t GetChildAttributeSize() const { return m_vmdb.VblkSize - kVblkShortHeader; }
  uint8_t* Slot(uint32_t index) const {
    return m_vmdbBuffer + m_vmdb.VblkOffset + static_cast<uint64_t>(index) * m_vmdb.VblkSize;
  }

  bool IsEqual(CLdmDataBase* other);
  void Sync(CLdmDataBase* other);
  // Number of disk records without a physical disk, or LDM_E_LINKED_TWICE.
  uint32_t LinkToPhysicalDisk();
  uint32_t InsertFreePartitions();
  void DeleteObjects(bool all);
  uint32_t Update();
  void Trace();
  void TraceObjects();

  template <class T>
  static T* First(const ObjList<CLdmObject>& list) {
    return static_cast<T*>(list.First());
  }
  template <class T>
  static T* Next(const ObjList<CLdmObject>& list, T* object) {
    return static_cast<T*>(list.Next(object->m_kindLink));
  }

  OMVL::CMemoryManager* m_mm;
  ObjLink<CLdmDataBase> m_groupsLink;
  ObjList<CDynDisk> m_disks;
  CLdmGroup* m_group;
  uint32_t m_state;
  uint32_t m_tocOffset;
  uint8_t* m_tocBuffer;
  LdmToc m_toc;
  uint8_t* m_vmdbBuffer;
  uint32_t m_vmdbSize;
  Vmdb m_vmdb;
  uint32_t m_slotCount;
  ObjList<CLdmObject> m_free;
  ObjList<CLdmObject> m_volumes;
  ObjList<CLdmObject> m_plexes;
  ObjList<CLdmObject> m_partitions;
  ObjList<CLdmObject> m_ldmDisks;
  ObjList<CLdmObject> m_groups;

 private:
  CLdmObject* MakeObject(uint8_t type);
  void InsertByStart(CLdmDisk* disk, CLdmPartition* part);
};

// The result of a scan: every disk group found.
class CDynGroups final : public OMVL::CMemBased {
 public:
  explicit CDynGroups(OMVL::CMemoryManager* mm);
  ~CDynGroups();

  CLdmDataBase* FindDynGroup(const GUID& groupId);

  OMVL::CMemoryManager* m_mm;
  ObjList<CLdmDataBase> m_databases;  // newest first
  ObjList<CDynDisk> m_orphans;        // private header valid, database not
};

// Reads the groups of count disks; disks without block or layout are
// skipped. *groups receives the new set (null for count 0).
uint32_t InitLdmEx(CDiskRWBlock* const* disks, DRIVE_LAYOUT_INFORMATION_EX* const* layouts,
                   const DISK_INFORMATION* infos, uint32_t count, OMVL::CMemoryManager* mm,
                   CDynGroups** out);

// The two LDM partitions of a GPT dynamic disk as copies from mm.
uint32_t LookupLdmPartitions(const DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm,
                             PARTITION_INFORMATION_EX** data, PARTITION_INFORMATION_EX** meta);

void TracePrivHead(const VmDh& head, uint32_t diskIndex, uint32_t sectorShift);

}  // namespace FDISK

// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume: the partition object of every ordinary partition and free
// block: primaries and free blocks of MBR, GPT and Apple-map disks, and the
// logical partitions and free blocks inside an MBR extended partition.
#pragma once
#include "engine/stub1/model/part/part.h"

class CFloatRWBlock;
namespace OMVL {
class CMemoryManager;
class CStrings;
class CTime;
}  // namespace OMVL

class CBasicVolume : public CPartition {
 public:
  CBasicVolume();
  ~CBasicVolume() override = default;

  // A live object of a partition kind (6, 7 or 8).
  bool Valid() const;
  static bool Valid(const CBasicVolume* part) { return part && part->Valid(); }

  using CPartition::Create;
  using CPartition::CreateCopy;
  using CPartition::InitFDiskData;
  // On a dynamic disk a basic partition must lie outside the dynamic area.
  JRV_STATUS Create(CDisk* disk, tag_Partition* params) override;
  JRV_STATUS CreateCopy(CDisk* disk, CPartition* source) override;
  JRV_STATUS InitFileSystemData() override;
  // The MBR type byte and GPT type GUID from the file system (partbas_typeid.cpp).
  JRV_STATUS CorrectPartIDByFSType() override;
  // Formats with the request's FSType, label and cluster size
  // (partbas_format.cpp): recorded, the model only; applied, on disk.
  JRV_STATUS Format(_PARTITION_INFO* request, uint8_t versionClass,
                    const FormatOptions& options) override;
  // The logical forms: bound to the extended partition and its disk.
  virtual JRV_STATUS Create(CExtendedPartition* ext, tag_Partition* params);
  virtual JRV_STATUS InitFDiskData(CExtendedPartition* ext, FDISK::IFDiskItem* item,
                                   const FDISK::MBR_PART_INFORMATION& entry);
  virtual JRV_STATUS CreateCopy(CExtendedPartition* ext, CPartition* source);

  // Converts the volume in place to the request's FSType or ClusterSize
  // (partbas_convert.cpp): recorded, the checks and the model; applied,
  // through the file-system library. masks: the user's exclusions.
  JRV_STATUS ConvertFileSystem(_PARTITION_INFO* request, const char* masks) override;
  // After a whole wipe: type byte 6, no file system.
  void MarkUnformatted() override;

  // --- Lost partitions ---
  // Asks the file-system library whether a file system of the kinds a
  // candidate record names starts at its first sector (partbas_scan.cpp).
  class CScanSector {
   public:
    CScanSector() = default;
    ~CScanSector();
    CScanSector(const CScanSector&) = delete;
    CScanSector& operator=(const CScanSector&) = delete;
    // The free block to search; mbrCheck tells primaries from logicals by
    // where the file system starts.
    JRV_STATUS Initialize(CPartition* freeBlock, int mbrCheck);
    // The same over any partition of the disk, free or not: the window is
    // slid anywhere on the disk (the layout repair asks what volume starts
    // at a table entry's first sector). A volume the library knows but
    // cannot mount is no lost partition to tell the user of.
    JRV_STATUS InitializeAnywhere(CPartition* anyPartition);
    // r, in: sector size, NewStart, Size (to the range's end), formatTypes;
    // out, when true: what was found.
    bool operator()(_PARTITION_INFO* r);

   private:
    JRV_STATUS Open(CPartition* partition, int mbrCheck);
    uint64_t FileSystemSize(uint64_t totalClusters, uint32_t clusterBytes, uint32_t sectorSize);
    // The sectors a FAT or NTFS boot sector counts; 0 for other kinds.
    uint64_t BootSectorSize(uint32_t sectorSize);
    uint64_t FindHfsAlternateHeader(const _PARTITION_INFO* r, uint64_t fsSize);

    OMVL::CStrings* m_strings = nullptr;
    OMVL::CMemoryManager* m_memory = nullptr;
    OMVL::CTime* m_time = nullptr;
    OMVL::COMVL* m_volume = nullptr;
    CPartition* m_part = nullptr;
    CFloatRWBlock* m_window = nullptr;
    int m_mbrCheck = 0;
    bool m_quiet = false;      // no word of a volume that does not mount
    uint32_t m_foundKind = 0;  // the library's type bits of the last find
  };
  // Searches this free block for the next file system of a lost partition
  // (partbas_finddeleted.cpp): 0 with q's answer filled, or
  // JRV_E_SEARCH_ENDED. Only reads.
  JRV_STATUS FindDeletedPart(_PART_FIND_DELETED* q) override;
  // Puts the file system found in this free block, in u's range, back into
  // the table (partbas_undelete.cpp).
  JRV_STATUS Undelete(_PART_UNDEL* u) override;

 private:
  // The passes of Format.
  JRV_STATUS RecordFormat(_PARTITION_INFO* request, int confirm);
  JRV_STATUS ApplyFormat(_PARTITION_INFO* request, uint8_t versionClass, int quick);
  void ApplyBootAndHidden(const _PARTITION_INFO* request, CDisk* disk);
  // The passes of ConvertFileSystem.
  JRV_STATUS RecordConvert(_PARTITION_INFO* request, bool clusterOnly);
  JRV_STATUS ApplyConvert(_PARTITION_INFO* request, const char* masks);
};

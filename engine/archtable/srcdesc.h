// SPDX-License-Identifier: GPL-2.0-or-later
// Source descriptions: the text records that the archive database keeps
// for the disk or partition an archive was made from (disk{...} and
// part{...}, column SourceDescription) and for the archive's flags
// (arc{...}, column ArchiveFlags). Each helper is a view over one record of
// the engine API that it does not own; without a record every accessor
// gives 0, the empty text or no object.
//
// The current records are written for database version 8; older versions
// are only read. Every reader takes text from the database file, which is
// outside input: scans are width-limited and copies are cut to their
// fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/archtable/tablefield.h"

struct _DISK_INFO;
struct _PARTITION_INFO;
struct _GET_ARCHIVE_INFO;
struct _BACKUP_INFO;
struct ObjID_tag;
namespace polder {
struct imgref_;
}

namespace ArchiveDirectory {

// A disk record is 187 characters with texts that fit; the part record of
// a partition 203 plus its label.
inline constexpr size_t kDiskRecordLength = 187;

class CDiskInfoHelper {
 public:
  explicit CDiskInfoHelper(_DISK_INFO* info) : m_info(info) {}

  uint32_t Number() const;
  uint32_t GUID_() const;  // the MBR identifier of the disk object the record names
  uint64_t PhysicalSize() const;
  uint64_t LogicalSize() const;
  uint64_t Cylinders() const;
  uint32_t Heads() const;
  uint32_t Sectors() const;
  uint32_t CylinderSize() const;
  uint32_t Partitions() const;
  uint64_t Disk_Flags() const;
  // At most 19 and 39 characters, terminated, into the caller's buffers of
  // 20 and 40 bytes.
  void SerialNumber(char out[20]) const;
  void ModelNumber(char out[40]) const;

  // The current record into at most size bytes (terminated); its length,
  // cut to the buffer.
  size_t Describe3(char* buffer, size_t size) const;
  // Readers of versions 1, 2-3 and 4 onwards: the number of items the scan
  // converted; the record is changed only when it is positive.
  int Read(const char* text);
  int Read2(const char* text);
  int Read3(const char* text);

  static void TrimString(char* text, size_t width);

 private:
  int Store(int count, const uint64_t values[10], const char serial[20], const char model[40]);
  _DISK_INFO* m_info;
};

class CPartInfoHelper {
 public:
  explicit CPartInfoHelper(_PARTITION_INFO* info) : m_info(info), m_disk(nullptr) {}
  CPartInfoHelper(_PARTITION_INFO* info, _DISK_INFO* disk) : m_info(info), m_disk(disk) {}

  uint32_t SerialNumber() const;
  uint64_t StartSector() const;
  uint64_t Size() const;
  uint64_t FSSize() const;
  uint64_t UsedSize() const;
  uint64_t FreeSize() const;
  uint32_t BootSize() const;
  uint32_t RootSize() const;
  uint32_t ClusterSize() const;
  uint32_t BytesPerSector() const;
  uint8_t FSType() const;
  uint16_t NTFSVersion() const;
  uint16_t Letter() const { return 0x100; }  // no drive letters here
  uint8_t Type() const;
  uint64_t Partition_Flags() const;
  bool FlagExtended() const;
  bool FlagFormatted() const;
  const char* Label() const;

  // "%08x%08x-%08x%08x" of the type GUID into the helper's buffer.
  size_t PrintPartitionType();
  const char* PartitionType() const { return m_typeText; }
  void TrimLabel();
  // The disk record (when the helper has one) and the part record into at
  // most size bytes, terminated and cut to the buffer; the length written.
  size_t Describe7(char* buffer, size_t size);

  int Read(const char* text);
  int Read2(const char* text);
  int Read3(const char* text);
  int Read4(const char* text);
  int Read7(const char* text);

  static size_t LengthOfDescrWithoutLabel() { return 102; }
  static size_t LengthOfDescr2WithoutLabel() { return 105; }
  static size_t LengthOfDescr3WithoutLabel() { return 159; }
  static size_t LengthOfDescr4WithoutLabel() { return 168; }
  static size_t LengthOfDescr7WithoutLabel() { return 202; }

 private:
  struct Fields;
  int ReadWith(const char* text, int version);
  void Store(const Fields& f, int version);
  void TakeLabel(const char* record, size_t prefix);

  _PARTITION_INFO* m_info;
  _DISK_INFO* m_disk;
  char m_typeText[34] = {};
};

// The flags of an archive as the flag record carries them.
struct ARC_INFO {
  uint8_t increment;
  uint8_t encrypted;
  uint8_t compressed;
  uint8_t system;
  uint8_t excludeFiles;
  uint8_t virtualImage;
  uint8_t canIncrement;
  uint8_t flag7;
  uint8_t flag8;
  uint16_t files;
  uint8_t compressLevel;
};

class CArcInfoHelper {
 public:
  // The long comment travels beside the record; see _GET_ARCHIVE_INFO.
  explicit CArcInfoHelper(_GET_ARCHIVE_INFO* info, const char* longComment = nullptr)
      : m_info(info), m_longComment(longComment) {}

  bool Guid(ARC_GUID& out) const;
  bool BaseGuid(ARC_GUID& out) const;
  bool FlagIncrement() const;
  bool FlagEncrypted() const;
  bool FlagCompressed() const;
  bool FlagExcludeFiles() const;
  bool FlagVirtual() const;
  bool FlagCanIncrement() const;
  bool FlagSystem() const;
  uint32_t CompressLevel() const;
  uint32_t Files() const;
  uint64_t Size() const;
  const char* Label() const;
  const char* LongComment() const;
  uint32_t CreationTime() const;
  int ArcType() const;
  _PARTITION_INFO* PartInfo() const;
  _DISK_INFO* DiskInfo() const;

  int Describe(char* buffer, size_t size) const;
  static int Read(int version, const char* text, ARC_INFO* out);

 private:
  _GET_ARCHIVE_INFO* m_info;
  const char* m_longComment;
};

class CObjIdHelper {
 public:
  explicit CObjIdHelper(ObjID_tag* id = nullptr) : m_id(id) {}
  ObjID_tag* ID() const { return m_id; }
  uint32_t Type() const;
  bool IsPartition() const;
  void SetObjID(ObjID_tag* id) { m_id = id; }

 private:
  ObjID_tag* m_id;
};

class CBackupInfoHelper {
 public:
  explicit CBackupInfoHelper(_BACKUP_INFO* info) : m_info(info) {}
  bool FlagBurnToCD() const;
  // "obr://drive%u.burner%u" into at most size bytes; its length.
  int OBRPath(char* buffer, size_t size) const;
  uint16_t CD_Letter() const { return 0; }
  // The receiving volume's identifier, filled first from the target
  // partition's handle when its type is still 0; null when it stays 0.
  ObjID_tag* OMVLObjID() const;

 private:
  _BACKUP_INFO* m_info;
};

class CImgRefHelper {
 public:
  explicit CImgRefHelper(polder::imgref_* ref) : m_ref(ref) {}
  bool IsOMVL() const;
  // The identifier that follows the reference's first four bytes.
  ObjID_tag* OMVLObjID() const;

 private:
  polder::imgref_* m_ref;
};

// "arc{%04u,%02u,%08x}" through the bounded UTF-8 formatter.
int DescribeFlags(char* buffer, size_t size, uint16_t files, uint8_t level, uint32_t flags);

}  // namespace ArchiveDirectory

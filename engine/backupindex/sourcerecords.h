// SPDX-License-Identifier: GPL-2.0-or-later
// What an archive was made from: the partition and disk records that a
// backup writes into the handle area of the container header, so that the
// archive can still describe its source once that disk or partition is
// gone. Each record is a fixed projection of the engine's information
// records (_PARTITION_INFO, _DISK_INFO); archives of older formats hold a
// shorter legacy form, which is only ever read.
//
// The projection knows nothing of disks: what the reader derives from the
// partition model (type names, file-system limits, the FAT32 setting) it
// asks of a SourceModel that the operation layer answers, and an archive
// may give the measured minimum size through ArchiveMinSize.
//
// A handle area read from a header is untrusted: every reader checks the
// area's length against the record form before it reads a single field.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace SourceRecords {

inline constexpr size_t kPartRecordBytes = 23726;
inline constexpr size_t kPartRecordLegacyBytes = 457;
inline constexpr size_t kDiskRecordBytes = 21778;
inline constexpr size_t kDiskRecordLegacyBytes = 373;

// Which form a header's records have; the archive's header decides.
enum class RecordForm : uint8_t { Legacy, Current };

size_t PartRecordBytes(RecordForm form);
size_t DiskRecordBytes(RecordForm form);
// The form the records of a header of this format version have: formats
// above 0x2FFFF hold the current one.
RecordForm FormOfVersion(uint32_t version);

// Where the partition of a stored record lay on its disk: a primary
// partition, the extended partition, or (neither) a logical one. `record`
// holds at least PartRecordBytes(form) bytes.
struct PartPlace {
  bool primary = false;
  bool extended = false;
};
PartPlace StoredPartPlace(const uint8_t* record, RecordForm form);

// What reading a partition record asks of the partition model.
class SourceModel {
 public:
  // The MBR type byte with its hidden bit taken off.
  virtual uint8_t TypeUnHidden(uint8_t type) const = 0;
  // Whether the engine knows the MBR type byte.
  virtual bool IsSupportedType(uint8_t type) const = 0;
  // The largest file system of that kind, in sectors.
  virtual uint64_t MaxFsSize(bool formatted, uint8_t fsType, uint32_t sectorsPerCluster,
                             uint32_t sectorSize) const = 0;
  // Display texts; never null.
  virtual const char* GptTypeText(const GUID& type) const = 0;
  virtual const char* LdmTypeText(uint32_t layout) const = 0;
  // The setting that lets FAT file systems grow past 32 GiB.
  virtual bool FatAbove32GiB() const = 0;

 protected:
  ~SourceModel() = default;
};

// An archive that can measure the smallest size its partition's file
// system restores into: true with the sizes (in sectors) when it did; the
// second size is asked for only when secondSize is not null.
class ArchiveMinSize {
 public:
  virtual bool GetPartMinSize(uint64_t* minSize, uint64_t* secondSize) = 0;

 protected:
  ~ArchiveMinSize() = default;
};

// Writes the current form of the partition's record into record (size
// bytes, at least kPartRecordBytes): the buffer is zeroed and the mapped
// fields copied. JRV_E_BAD_PARAMETER for a null argument,
// JRV_E_PARAM_TOO_SMALL for a short buffer.
JRV_STATUS FillPartHandleFromInfo(uint8_t* record, size_t size, const _PARTITION_INFO* info);
// The same for the disk's record (kDiskRecordBytes).
JRV_STATUS FillDiskHandleFromInfo(uint8_t* record, size_t size, const _DISK_INFO* info);

struct PartReadOptions {
  RecordForm form = RecordForm::Current;
  const SourceModel* model = nullptr;  // required
  ArchiveMinSize* archive = nullptr;   // the archive the record belongs to, if any
};
// Fills out from a stored partition record of length bytes, with the
// values the reader derives. JRV_E_BAD_PARAMETER for a null record, output
// or model; JRV_E_INVALID_ARCHIVE when length is shorter than the form's
// record (out is then left zeroed).
JRV_STATUS FillPartInfoFromHandle(const uint8_t* record, size_t length, _PARTITION_INFO* out,
                                  const PartReadOptions& options);

struct DiskReadOptions {
  RecordForm form = RecordForm::Current;
  bool gptDisk = false;  // the archive says its disk had a GUID partition table
};
// Fills out from a stored disk record; errors as FillPartInfoFromHandle.
JRV_STATUS FillDiskInfoFromHandle(const uint8_t* record, size_t length, _DISK_INFO* out,
                                  const DiskReadOptions& options);

// The 24-bit disk flag field between the information record's bits and
// the stored bits; bits without a stored place are dropped.
uint32_t StoredDiskFlags(uint32_t infoFlags);
uint32_t InfoDiskFlags(uint32_t storedFlags);

}  // namespace SourceRecords

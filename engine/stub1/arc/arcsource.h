// SPDX-License-Identifier: GPL-2.0-or-later
// The source records of an archive's header from the live model: a backup
// describes the partition or disk it reads, as the information actions
// would describe it, so that the archive can name its source later. The
// byte layout of the records is the source-record projection's
// (engine/backupindex/sourcerecords.h); this side supplies the model's
// answers to it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/backupindex/sourcerecords.h"

class CPartition;
class CDisk;

// The partition model's answers that reading a stored partition record
// needs: type names, file-system limits, the FAT32 size setting.
class ArcSourceModel final : public SourceRecords::SourceModel {
 public:
  uint8_t TypeUnHidden(uint8_t type) const override;
  bool IsSupportedType(uint8_t type) const override;
  uint64_t MaxFsSize(bool formatted, uint8_t fsType, uint32_t sectorsPerCluster,
                     uint32_t sectorSize) const override;
  const char* GptTypeText(const GUID& type) const override;
  const char* LdmTypeText(uint32_t layout) const override;
  bool FatAbove32GiB() const override;
};

// The partition's record in its current form, into record (size bytes, at
// least SourceRecords::kPartRecordBytes). JRV_E_BAD_PARAMETER for a null
// partition or record; otherwise the projection's result.
JRV_STATUS ArcFillPartHandle(CPartition* part, uint8_t* record, size_t size);
// The disk's record (SourceRecords::kDiskRecordBytes); errors likewise.
JRV_STATUS ArcFillDiskHandle(CDisk* disk, uint8_t* record, size_t size);

// A stored partition record read back with the model's answers; archive,
// when given, measures the minimum size.
JRV_STATUS ArcFillPartInfoFromHandle(const uint8_t* record, size_t length, _PARTITION_INFO* out,
                                     SourceRecords::RecordForm form,
                                     SourceRecords::ArchiveMinSize* archive);

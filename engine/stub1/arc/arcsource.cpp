// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcsource.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

// Partition questions from the record projection are answered here by CPartition and the engine
// settings. Records are filled in two steps: the live partition or disk describes itself in an
// info structure, then SourceRecords lays that out as bytes. Reading a record back runs the other
// way, with an ArcSourceModel passed along to supply these answers.
uint8_t ArcSourceModel::TypeUnHidden(uint8_t type) const {
  return CPartition::GetTypeUnHidden(type);
}

bool ArcSourceModel::IsSupportedType(uint8_t type) const { return CPartition::IsSupported(type); }

uint64_t ArcSourceModel::MaxFsSize(bool formatted, uint8_t fsType, uint32_t sectorsPerCluster,
                                   uint32_t sectorSize) const {
  return CPartition::GetMaxFSSize(formatted ? 1 : 0, fsType, sectorsPerCluster, sectorSize);
}

// A type without a description gives an empty text, so the caller never receives null.
const char* ArcSourceModel::GptTypeText(const GUID& type) const {
  const char* text = CPartition::GetGptPartTypeDesc(&type);
  return text ? text : "";
}

const char* ArcSourceModel::LdmTypeText(uint32_t layout) const {
  const char* text = CPartition::GetLdmPartTypeDesc(layout);
  return text ? text : "";
}

bool ArcSourceModel::FatAbove32GiB() const {
  const t_Layout* layout = EngineSettings::GetLayout();
  // Without a loaded layout the answer is false, as if the flag were not set.
  return layout && layout->flag(LF_FAT32_OVER_32GB);
}

JRV_STATUS ArcFillPartHandle(CPartition* part, uint8_t* record, size_t size) {
  if (!part || !record) return JRV_E_BAD_PARAMETER;
  // The record describes the partition as far as it could be read: a
  // file system that fails to answer still leaves its table facts.
  _PARTITION_INFO info{};
  (void)part->GetInfo(&info, InfoOptions{.windowsCheck = true, .redistribution = true});
  return SourceRecords::FillPartHandleFromInfo(record, size, &info);
}

JRV_STATUS ArcFillDiskHandle(CDisk* disk, uint8_t* record, size_t size) {
  if (!disk || !record) return JRV_E_BAD_PARAMETER;
  // Zeroed first because the result of GetInfo is dropped: fields it leaves unset reach the record
  // as zero, and the returned status is the projection's alone.
  _DISK_INFO info{};
  (void)disk->GetInfo(&info);
  return SourceRecords::FillDiskHandleFromInfo(record, size, &info);
}

JRV_STATUS ArcFillPartInfoFromHandle(const uint8_t* record, size_t length, _PARTITION_INFO* out,
                                     SourceRecords::RecordForm form,
                                     SourceRecords::ArchiveMinSize* archive) {
  // One model serves every call, as it holds no data of its own.
  static const ArcSourceModel model;
  return SourceRecords::FillPartInfoFromHandle(record, length, out,
                                               {.form = form, .model = &model, .archive = archive});
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the layout and partition-table actions of the
// 256-511 range: style conversions, merge and split, the file-system
// integrity check of the main road and the Windows installation. A block
// of the wrong length, or an object that does not resolve where the code
// needs it, leaves the code's lines out; the entry then ends normally.
#include <cstddef>
#include <string>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

constexpr uint32_t kPathSize = 1024;

JRV_STATUS GptToMbr(Entry& e) {
  using R = _GPT_TO_MBR_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  CDisk* disk = e.DiskPlain(offsetof(R, handle), offsetof(R, id));
  if (!disk) return JRV_OK;
  e.DiskLines(disk);
  e.Num("PrimariesNumber", e.block.U8(offsetof(R, primaryCount)));
  return JRV_OK;
}

// A merge shows its two partitions by their numbers only.
void MergeSide(Entry& e, const char* title, CPartition* part, bool diskParams) {
  e.Title(title);
  e.Num("DiskNumber", part->GetDiskNumber());
  if (diskParams) e.log->PutDiskParams(part->GetDisk());
  e.Num("PartitionNumber", part->GetPartRelativeNumber());
  e.Flag("Primary", part->IsPrimary());
  e.log->PutLetter(part);
  e.Blank();
}

// Plain form without a validity test: whatever the handle or identifier
// names, as long as it is a partition of the model.
CPartition* MergePart(Entry& e, uint32_t handleAt) {
  CBaseObj* o = e.ObjectPlain(handleAt, handleAt + sizeof(uint64_t));
  return o && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

JRV_STATUS MergePartitions(Entry& e) {
  using R = _MERGE_PARTITIONS_INFO;
  // The record and the first byte of the folder's name.
  if (e.block.Length() < sizeof(R) + 1) return kShortBlock;
  CPartition* parent = MergePart(e, offsetof(R, firstHandle));
  CPartition* child = parent ? MergePart(e, offsetof(R, secondHandle)) : nullptr;
  if (!child) return JRV_OK;
  MergeSide(e, "[Parent]", parent, true);
  MergeSide(e, "[Child]", child, false);
  const uint32_t masksAt = e.block.U32(offsetof(R, excludeMasksOffset));
  e.TextAt("DIRECTORY", sizeof(R), kPathSize);
  if (masksAt != 0) {
    if (masksAt >= e.block.Length()) return kShortBlock;
    e.MasksInline("[Exclude masks]", masksAt, e.block.Length() - masksAt);
  }
  return JRV_OK;
}

JRV_STATUS DynamicToBasic(Entry& e) {
  using R = _DYNAMIC_TO_BASIC_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  CDisk* disk = e.DiskPlain(offsetof(R, handle), offsetof(R, id));
  if (!disk) return JRV_OK;
  e.DiskSection("[Source]", disk);
  e.Title("[Parameters]");
  e.Num("PrimaryNumber", e.block.U8(offsetof(R, primaryCount)));
  return JRV_OK;
}

JRV_STATUS SplitPartition(Entry& e) {
  using R = _SPLIT_PARTITION_INFO;
  constexpr uint32_t kMasksAt = sizeof(R);
  if (e.block.Length() < kMasksAt + 1) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true)) return JRV_OK;
  e.Num64("NewSize", e.block.U64(offsetof(R, firstSize)));
  const uint32_t letter = e.block.U16(offsetof(R, letter));
  if (letter >= 'C' && letter <= 'Z')
    e.Text("Child Letter", std::string(1, static_cast<char>(letter)));
  // The file list starts where the exclude list ends.
  const uint32_t excludeLength = e.block.U32(offsetof(R, fileListAt));
  const uint32_t splitLength = e.block.U32(offsetof(R, hasFileList));
  e.MasksInline("[Split masks]", uint64_t{kMasksAt} + excludeLength, splitLength);
  e.MasksInline("[Exclude masks]", kMasksAt, excludeLength);
  return JRV_OK;
}

JRV_STATUS CheckIntegrity(Entry& e) {
  using R = _FIX_FS_PARAMS;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(offsetof(R, handle), offsetof(R, id)), false)) return JRV_OK;
  const uint32_t f = e.block.U8(offsetof(R, options));
  e.Flag("fix errors", f & FIXFS_FIX_ERRORS);
  e.Flag("check for bad", f & FIXFS_CHECK_BAD);
  return JRV_OK;
}

JRV_STATUS InstallWindows(Entry& e) {
  using R = _INSTALL_NEW_OS_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  CDisk* disk = e.DiskPlain(offsetof(R, handle), offsetof(R, id));
  if (!disk) return JRV_OK;
  e.DiskSection("[Target]", disk);
  e.Title("[Parameters]");
  e.Flag("Keep mac", e.block.U32(offsetof(R, keepMac)));
  e.Num64("Windows partition size", e.block.U64(offsetof(R, windowsSectors)));
  return JRV_OK;
}

constexpr CodeRow kLayoutRows[] = {
    {ActCode::setPrimarySlots, WriteNothing},
    {ActCode::mergePartitions, MergePartitions},
    {ActCode::dynamic2basic, DynamicToBasic},
    {ActCode::splitPartition, SplitPartition},
    {ActCode::checkAndRepairFileSystem, CheckIntegrity},
    {ActCode::mbrDiskToGpt, WriteDiskInfo},
    {ActCode::deleteBK, WriteNothing},
    {ActCode::deleteAllPartitions, WriteDiskInfo},
    {ActCode::gptDiskToMbr, GptToMbr},
    {ActCode::gptDiskToRetainedGpt, WriteDiskInfo},
    {ActCode::installWindows, InstallWindows},
};

}  // namespace

CodeWriter FindLayoutCode(int32_t code) { return FindInRows(kLayoutRows, code); }

}  // namespace actlog

// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the layout and partition-table actions of the
// 256-511 range: style conversions, merge and split, the file-system
// integrity check of the main road and the Windows installation. A block
// of the wrong length, or an object that does not resolve where the code
// needs it, leaves the code's lines out; the entry then ends normally.
#include <string>

#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

constexpr uint32_t kPathSize = 1024;

JRV_STATUS GptToMbr(Entry& e) {
  if (e.block.Length() != 165) return kShortBlock;
  CDisk* disk = e.DiskPlain(0, 8);
  if (!disk) return JRV_OK;
  e.DiskLines(disk);
  e.Num("PrimariesNumber", e.block.U8(164));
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
  CBaseObj* o = e.ObjectPlain(handleAt, handleAt + 8);
  return o && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

JRV_STATUS MergePartitions(Entry& e) {
  if (e.block.Length() < 337) return kShortBlock;
  CPartition* parent = MergePart(e, 4);
  CPartition* child = parent ? MergePart(e, 168) : nullptr;
  if (!child) return JRV_OK;
  MergeSide(e, "[Parent]", parent, true);
  MergeSide(e, "[Child]", child, false);
  const uint32_t masksAt = e.block.U32(332);
  e.TextAt("DIRECTORY", 336, kPathSize);
  if (masksAt != 0) {
    if (masksAt >= e.block.Length()) return kShortBlock;
    e.MasksInline("[Exclude masks]", masksAt, e.block.Length() - masksAt);
  }
  return JRV_OK;
}

JRV_STATUS DynamicToBasic(Entry& e) {
  if (e.block.Length() < 172) return kShortBlock;
  CDisk* disk = e.DiskPlain(0, 16);
  if (!disk) return JRV_OK;
  e.DiskSection("[Source]", disk);
  e.Title("[Parameters]");
  e.Num("PrimaryNumber", e.block.U8(8));
  return JRV_OK;
}

JRV_STATUS SplitPartition(Entry& e) {
  constexpr uint32_t kMasksAt = 222;
  if (e.block.Length() < 223) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(0, 8), true)) return JRV_OK;
  e.Num64("NewSize", e.block.U64(174));
  const uint32_t letter = e.block.U16(172);
  if (letter >= 'C' && letter <= 'Z')
    e.Text("Child Letter", std::string(1, static_cast<char>(letter)));
  const uint32_t excludeLength = e.block.U32(218);
  const uint32_t splitLength = e.block.U32(214);
  e.MasksInline("[Split masks]", uint64_t{kMasksAt} + excludeLength, splitLength);
  e.MasksInline("[Exclude masks]", kMasksAt, excludeLength);
  return JRV_OK;
}

JRV_STATUS CheckIntegrity(Entry& e) {
  if (e.block.Length() != 168) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(0, 8), false)) return JRV_OK;
  const uint32_t f = e.block.U8(164);
  e.Flag("fix errors", f & 1);
  e.Flag("check for bad", f & 2);
  return JRV_OK;
}

JRV_STATUS InstallWindows(Entry& e) {
  if (e.block.Length() != 176) return kShortBlock;
  CDisk* disk = e.DiskPlain(0, 8);
  if (!disk) return JRV_OK;
  e.DiskSection("[Target]", disk);
  e.Title("[Parameters]");
  e.Flag("Keep mac", e.block.U32(164));
  e.Num64("Windows partition size", e.block.U64(168));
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

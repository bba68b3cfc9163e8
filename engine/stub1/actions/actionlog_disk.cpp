// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the disk actions (codes 1 to 36): disk copies and
// migrations, the disk description actions and the layout consistency
// check. The copy and migration codes end the call at once on a short
// block (no result section); the others leave their lines out.
#include <cstdio>

#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

constexpr uint32_t kDiskInfoSize = 3110;  // _DISK_INFO
constexpr uint32_t kCopyBlock = 8621, kMigrateBlock = 345, kSelectiveBlock = 6155;
constexpr uint32_t kLayoutCheckBlock = 168, kImportBlock = 168, kSubstituteBlock = 676;
constexpr uint32_t kRefSize = 164;  // object handle and identifier

// The block is shorter than the code needs: the call ends here.
JRV_STATUS EndCall(Entry& e) {
  e.endsCall = true;
  return kShortBlock;
}

// The source and target disks of a copy; false when either does not
// resolve (nothing more is written then).
bool TwoDisks(Entry& e, uint32_t sourceAt, uint32_t targetAt, CDisk** source, CDisk** target) {
  *source = e.DiskPlain(sourceAt, sourceAt + 8);
  *target = *source ? e.DiskPlain(targetAt, targetAt + 8) : nullptr;
  return *source && *target;
}

JRV_STATUS CopyDisk(Entry& e) {
  if (e.block.Length() < kCopyBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, 0, 164, &source, &target)) return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, true);
  const uint32_t f = e.block.U32(344);
  e.Title("[Parameters]");
  e.Num64("NewSize", e.block.U64(336));
  e.CopyFlags(f, 348);
  e.Flag("DeleteFreeSpaces", f & (1u << 5));
  e.Flag("DiskRawCopy", f & (1u << 6));
  static constexpr Entry::FlagBit kOnlyWhenSet[] = {
      {7, "HddIncrementCopy"}, {12, "NoBootFixups"},     {13, "bHddCopyMetaID"},
      {14, "bPartCopyMetaID"}, {30, "SaveDstIndexFile"}, {20, "AddCopyToEfiMenu"},
      {24, "KeepEncrypted"}};
  e.FlagsWhenSet(f, kOnlyWhenSet);
  if (f & (1u << 30)) e.FileSection("[Target index]", 2204);
  if (f & (1u << 23)) e.FileSection("[CopyTestFile]", 4063);
  e.MasksInline("[Exclude masks]", 8620, e.block.U32(8616));
  return JRV_OK;
}

JRV_STATUS MigrateOrNvram(Entry& e, bool migrate) {
  if (e.block.Length() < kMigrateBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, 0, 164, &source, &target)) return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, false);
  if (!migrate) return JRV_OK;
  const uint32_t f = e.block.U8(336);
  e.Blank();
  e.Title("[Parameters]");
  e.Flag("SurfaceTest", f & 0x01);
  e.Flag("Verify", f & 0x02);
  e.Flag("VSSCopy", f & 0x10);
  e.Num("HBOptions", e.block.U32(340));
  e.Flag("DeleteFreeSpaces", f & 0x04);
  e.Flag("bHddCopyMetaID", f & 0x08);
  e.Flag("Retain", f & 0x20);
  e.Num64("NewSize", e.block.U64(328));
  return JRV_OK;
}

JRV_STATUS MigrateDisk(Entry& e) { return MigrateOrNvram(e, true); }
JRV_STATUS AddNvramItem(Entry& e) { return MigrateOrNvram(e, false); }

// One item of a selective copy; false when the item lies outside the block.
void SelectiveItem(Entry& e, uint32_t index, uint64_t at) {
  e.Blank();
  char title[32];
  std::snprintf(title, sizeof title, "[Source %u]", index + 1);
  e.Title(title);
  CPartition* part = e.PartPlain(static_cast<uint32_t>(at), static_cast<uint32_t>(at + 8));
  if (!part) return;
  const uint32_t f = e.block.U16(at + 188);
  e.Num64("Size", e.block.U64(340));
  e.Flag("Autoresize", f & 0x01);
  e.Flag("SurfaceTest", f & 0x02);
  e.Flag("Verify", f & 0x04);
  e.Flag("PartRawCopy", f & 0x08);
  e.Flag("VSSCopy", f & 0x10);
  if (f & 0x20) e.Flag("PartFilesCopy", true);
  if (f & 0x80) e.Flag("KeepEncrypted", true);
  e.Blank();
  e.PartLines(part);
  e.MasksById("[Partition exclude masks]", static_cast<uint32_t>(at + 208));
  e.MasksById("[Partition exclude writers]", static_cast<uint32_t>(at + 216));
  e.MasksById("[Partition file masks]", static_cast<uint32_t>(at + 224));
}

JRV_STATUS SelectiveCopy(Entry& e) {
  constexpr uint32_t kItemsAt = 5923, kItemSize = 232;
  if (e.block.Length() < kSelectiveBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, 4, 168, &source, &target)) return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, true);
  const uint32_t f = e.block.U16(348);
  e.Title("[Parameters]");
  e.Num64("NewStart", e.block.U64(332));
  e.Num64("NewSize", e.block.U64(340));
  e.Flag("ResizeProportionaly", f & (1u << 0));
  e.Flag("SurfaceTest", f & (1u << 1));
  e.Flag("Verify", f & (1u << 2));
  e.Flag("DiskRawCopy", f & (1u << 3));
  e.Flag("VSSCopy", f & (1u << 5));
  e.Num("HBOptions", e.block.U32(352));
  e.Flag("KeepLayout", f & (1u << 6));
  static constexpr Entry::FlagBit kOnlyWhenSet[] = {
      {4, "HddIncrementCopy"}, {12, "NoBootFixups"},    {13, "bHddCopyMetaID"},
      {14, "bPartCopyMetaID"}, {9, "SaveDstIndexFile"}, {11, "AddCopyToEfiMenu"}};
  e.FlagsWhenSet(f, kOnlyWhenSet);
  const uint32_t count = e.block.U32(5919);
  e.Num("destinationAlignment", e.block.U8(357));
  e.Num("destinationSectorsPerTrack", e.block.U32(358));
  e.Num("destinationTracksPerCylinder", e.block.U32(362));
  e.Num("partitionsNumber", count);
  if (f & (1u << 9)) e.FileSection("[Target index]", 2209);
  if (f & (1u << 10)) e.FileSection("[CopyTestFile]", 4052);
  e.Blank();
  e.Title("[Source]");
  e.Num("Partitions number", count);
  // The count comes from the caller: the items end where the block does.
  JRV_STATUS status = JRV_OK;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = kItemsAt + uint64_t{kItemSize} * i;
    if (!e.block.Has(at, kItemSize)) {
      status = kShortBlock;
      break;
    }
    SelectiveItem(e, i, at);
  }
  e.MasksById("[Disk exclude masks]", 5895);
  e.MasksById("[Disk exclude writers]", 5911);
  return status;
}

JRV_STATUS CopyStyle(Entry& e) {
  if (e.block.Length() < kCopyBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, 0, 164, &source, &target)) return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, true);
  return JRV_OK;
}

JRV_STATUS ImportLdm(Entry& e) {
  if (e.block.Length() < kImportBlock) return EndCall(e);
  const uint32_t count = e.block.U32(0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 4 + uint64_t{kRefSize} * i;
    // The count comes from the caller: the list ends where the block does.
    if (!e.block.Has(at, kRefSize)) {
      e.endsCall = true;
      return kShortBlock;
    }
    CDisk* disk = e.DiskPlain(static_cast<uint32_t>(at), static_cast<uint32_t>(at + 8));
    if (!disk) break;
    e.DiskSection("[Source]", disk, true);
  }
  return JRV_OK;
}

JRV_STATUS LayoutCheck(Entry& e) {
  if (e.block.Length() < kLayoutCheckBlock) return EndCall(e);
  if (CDisk* disk = e.DiskPlain(0, 8)) e.DiskSection("[Source]", disk, true);
  return JRV_OK;
}

JRV_STATUS SubstituteMbr(Entry& e) {
  if (e.block.Length() != kSubstituteBlock) return kShortBlock;
  e.DiskLines(e.DiskPlain(0, 8));
  return JRV_OK;
}

constexpr CodeRow kRows[] = {
    {ActCode::diskCopy, CopyDisk},
    {ActCode::onlineDisk, WriteDiskInfo},
    {ActCode::updateMBR, WriteDiskInfo},
    {ActCode::preserveMBR, WriteDiskInfo},
    {ActCode::substituteMbr, SubstituteMbr},
    {ActCode::setDiskLayout, WriteNothing},
    {ActCode::migrateDisk, MigrateDisk},
    {ActCode::correctGptUefiBoot, WriteDiskInfo},
    {ActCode::correctGptUefiBootMenu, WriteDiskInfoNoLines},
    {ActCode::selectiveDiskCopy, SelectiveCopy},
    {ActCode::copyPartitioningStyle, CopyStyle},
    {ActCode::addUefiBootItem, AddNvramItem},
    {ActCode::importLdmGroups, ImportLdm},
    {ActCode::checkDiskLayout, LayoutCheck},
};

}  // namespace

// _DISK_INFO: exactly its size; the disk's lines with no title.
JRV_STATUS WriteDiskInfo(Entry& e) {
  if (e.block.Length() != kDiskInfoSize) return kShortBlock;
  e.DiskLines(e.DiskPlain(4, 12));
  return JRV_OK;
}

JRV_STATUS WriteDiskInfoNoLines(Entry& e) {
  return e.block.Length() == kDiskInfoSize ? JRV_OK : kShortBlock;
}

CodeWriter FindDiskCode(int32_t code) { return FindInRows(kRows, code); }

}  // namespace actlog

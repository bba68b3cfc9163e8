// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the disk actions (codes 1 to 36): disk copies and
// migrations, the disk description actions and the layout consistency
// check. The copy and migration codes end the call at once on a short
// block (no result section); the others leave their lines out.
#include <cstddef>
#include <cstdio>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_table.h"
#include "engine/api/diskinfo.h"
#include "engine/api/objid.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

// A copy request and the first byte of its lists.
constexpr uint32_t kCopyBlock = sizeof(_COPY_INFO) + 1;
// A selective copy with one partition.
constexpr uint32_t kSelectiveBlock = sizeof(ACT_COPY_DISK_IOSTRUCT) + sizeof(COPY_PARTITION_INFO);
// An object handle and identifier.
constexpr uint32_t kRefSize = sizeof(uint64_t) + sizeof(ObjID_tag);
// The LDM import: a count and the disks' references, at least one.
constexpr uint32_t kImportBlock = sizeof(uint32_t) + kRefSize;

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
  using R = _COPY_INFO;
  if (e.block.Length() < kCopyBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, offsetof(R, sourceHandle), offsetof(R, targetHandle), &source, &target))
    return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, true);
  const uint32_t f = e.block.U32(offsetof(R, flags));
  e.Title("[Parameters]");
  e.Num64("NewSize", e.block.U64(offsetof(R, size)));
  e.CopyFlags(f, offsetof(R, hotMode));
  e.Flag("DeleteFreeSpaces", f & (1u << 5));
  e.Flag("DiskRawCopy", f & (1u << 6));
  static constexpr Entry::FlagBit kOnlyWhenSet[] = {
      {7, "HddIncrementCopy"}, {12, "NoBootFixups"},     {13, "bHddCopyMetaID"},
      {14, "bPartCopyMetaID"}, {30, "SaveDstIndexFile"}, {20, "AddCopyToEfiMenu"},
      {24, "KeepEncrypted"}};
  e.FlagsWhenSet(f, kOnlyWhenSet);
  if (f & (1u << 30)) e.FileSection("[Target index]", offsetof(R, targetIndex));
  if (f & (1u << 23)) e.FileSection("[CopyTestFile]", offsetof(R, copyTestFile));
  e.MasksInline("[Exclude masks]", sizeof(R), e.block.U32(offsetof(R, excludeMasksLength)));
  return JRV_OK;
}

// The NVRAM item's block has the migration's layout.
JRV_STATUS MigrateOrNvram(Entry& e, bool migrate) {
  using R = _MIGRATE_DISK_INFO;
  if (e.block.Length() < sizeof(R)) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, offsetof(R, sourceHandle), offsetof(R, targetHandle), &source, &target))
    return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, false);
  if (!migrate) return JRV_OK;
  const uint32_t f = e.block.U8(offsetof(R, options));
  e.Blank();
  e.Title("[Parameters]");
  e.Flag("SurfaceTest", f & 0x01);
  e.Flag("Verify", f & 0x02);
  e.Flag("VSSCopy", f & 0x10);
  e.Num("HBOptions", e.block.U32(offsetof(R, hotMode)));
  e.Flag("DeleteFreeSpaces", f & 0x04);
  e.Flag("bHddCopyMetaID", f & 0x08);
  e.Flag("Retain", f & 0x20);
  e.Num64("NewSize", e.block.U64(offsetof(R, size)));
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
  using Item = COPY_PARTITION_INFO;
  CPartition* part = e.PartPlain(static_cast<uint32_t>(at + offsetof(Item, sourceHandle)),
                                 static_cast<uint32_t>(at + offsetof(Item, sourceId)));
  if (!part) return;
  const uint32_t f = e.block.U16(at + offsetof(Item, flags));
  // The size shown is the request's, not the item's.
  e.Num64("Size", e.block.U64(offsetof(ACT_COPY_DISK_IOSTRUCT, NewSize)));
  e.Flag("Autoresize", f & 0x01);
  e.Flag("SurfaceTest", f & 0x02);
  e.Flag("Verify", f & 0x04);
  e.Flag("PartRawCopy", f & 0x08);
  e.Flag("VSSCopy", f & 0x10);
  if (f & 0x20) e.Flag("PartFilesCopy", true);
  if (f & 0x80) e.Flag("KeepEncrypted", true);
  e.Blank();
  e.PartLines(part);
  e.MasksById("[Partition exclude masks]",
              static_cast<uint32_t>(at + offsetof(Item, excludeMasks)));
  e.MasksById("[Partition exclude writers]",
              static_cast<uint32_t>(at + offsetof(Item, excludeWriters)));
  e.MasksById("[Partition file masks]", static_cast<uint32_t>(at + offsetof(Item, fileMasks)));
}

JRV_STATUS SelectiveCopy(Entry& e) {
  using R = ACT_COPY_DISK_IOSTRUCT;
  constexpr uint32_t kItemsAt = sizeof(R), kItemSize = sizeof(COPY_PARTITION_INFO);
  if (e.block.Length() < kSelectiveBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, offsetof(R, sourceHandle), offsetof(R, targetHandle), &source, &target))
    return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, true);
  const uint32_t f = e.block.U16(offsetof(R, flags));
  e.Title("[Parameters]");
  e.Num64("NewStart", e.block.U64(offsetof(R, NewStart)));
  e.Num64("NewSize", e.block.U64(offsetof(R, NewSize)));
  e.Flag("ResizeProportionaly", f & (1u << 0));
  e.Flag("SurfaceTest", f & (1u << 1));
  e.Flag("Verify", f & (1u << 2));
  e.Flag("DiskRawCopy", f & (1u << 3));
  e.Flag("VSSCopy", f & (1u << 5));
  e.Num("HBOptions", e.block.U32(offsetof(R, HBOptions)));
  e.Flag("KeepLayout", f & (1u << 6));
  static constexpr Entry::FlagBit kOnlyWhenSet[] = {
      {4, "HddIncrementCopy"}, {12, "NoBootFixups"},    {13, "bHddCopyMetaID"},
      {14, "bPartCopyMetaID"}, {9, "SaveDstIndexFile"}, {11, "AddCopyToEfiMenu"}};
  e.FlagsWhenSet(f, kOnlyWhenSet);
  const uint32_t count = e.block.U32(offsetof(R, partitionsNumber));
  e.Num("destinationAlignment", e.block.U8(offsetof(R, destinationAlignment)));
  e.Num("destinationSectorsPerTrack", e.block.U32(offsetof(R, destinationSectorsPerTrack)));
  e.Num("destinationTracksPerCylinder", e.block.U32(offsetof(R, destinationTracksPerCylinder)));
  e.Num("partitionsNumber", count);
  if (f & (1u << 9)) e.FileSection("[Target index]", offsetof(R, targetIndex));
  // The test partition's flag, handle and identifier lie as a file record's.
  if (f & (1u << 10)) e.FileSection("[CopyTestFile]", offsetof(R, copyTestPartitionPresent));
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
  e.MasksById("[Disk exclude masks]", offsetof(R, diskExcludeMasks));
  e.MasksById("[Disk exclude writers]", offsetof(R, diskExcludeWriters));
  return status;
}

JRV_STATUS CopyStyle(Entry& e) {
  using R = _COPY_INFO;
  if (e.block.Length() < kCopyBlock) return EndCall(e);
  CDisk *source, *target;
  if (!TwoDisks(e, offsetof(R, sourceHandle), offsetof(R, targetHandle), &source, &target))
    return JRV_OK;
  e.DiskSection("[Source]", source, true);
  e.DiskSection("[Target]", target, true);
  return JRV_OK;
}

JRV_STATUS ImportLdm(Entry& e) {
  if (e.block.Length() < kImportBlock) return EndCall(e);
  const uint32_t count = e.block.U32(0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = sizeof(uint32_t) + uint64_t{kRefSize} * i;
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
  using R = _DISK_LAYOUT_CHECK;
  if (e.block.Length() < sizeof(R)) return EndCall(e);
  if (CDisk* disk = e.DiskPlain(offsetof(R, handle), offsetof(R, id)))
    e.DiskSection("[Source]", disk, true);
  return JRV_OK;
}

JRV_STATUS SubstituteMbr(Entry& e) {
  using R = _SUBSTITUTE_MBR_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  e.DiskLines(e.DiskPlain(offsetof(R, handle), offsetof(R, id)));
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
  if (e.block.Length() != sizeof(_DISK_INFO)) return kShortBlock;
  e.DiskLines(e.DiskPlain(offsetof(_DISK_INFO, handle), offsetof(_DISK_INFO, id)));
  return JRV_OK;
}

JRV_STATUS WriteDiskInfoNoLines(Entry& e) {
  return e.block.Length() == sizeof(_DISK_INFO) ? JRV_OK : kShortBlock;
}

CodeWriter FindDiskCode(int32_t code) { return FindInRows(kRows, code); }

}  // namespace actlog

// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the partition actions (codes 130 to 192). A block
// shorter than its code's minimum, or a partition that does not resolve
// where the code needs one, leaves the code's lines out; the entry then
// ends normally.
#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_mount.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "mirel/mirel.h"
#include "prim/guid.h"

namespace actlog {

namespace {

// Fields of the partition description that the log shows.
namespace pinfo {
using R = _PARTITION_INFO;
constexpr uint32_t kSize = sizeof(R);
constexpr uint32_t kHandle = offsetof(R, partHandle), kId = offsetof(R, partId);
constexpr uint32_t kFsType = offsetof(R, FSType), kPartSize = offsetof(R, Size);
constexpr uint32_t kNewStart = offsetof(R, NewStart);
constexpr uint32_t kReservedSectors = offsetof(R, ReservedSectors);
constexpr uint32_t kRootEntries = offsetof(R, RootEnries), kClusterSize = offsetof(R, ClusterSize);
constexpr uint32_t kFatCount = offsetof(R, FATCount);
// The low half of the state flags holds the bits shown.
constexpr uint32_t kFlags = offsetof(R, stateFlags);
constexpr uint32_t kSerial = offsetof(R, SerialNumber);
constexpr uint32_t kSerialLength = offsetof(R, serialNumberBytes);
constexpr uint32_t kLabel = offsetof(R, VolumeLabel), kLabelSize = sizeof(R::VolumeLabel);
constexpr uint32_t kMbrType = offsetof(R, PartMbrType), kGptType = offsetof(R, PartGptType);
constexpr uint32_t kHiddenBit = PINFO_HIDDEN, kBootableBit = PINFO_BOOTABLE;
}  // namespace pinfo

constexpr uint32_t kPartPathSize = 1024;
constexpr uint32_t kMessageMount = 193, kMessageUnmount = 271;

// The partition of a _PARTITION_INFO block under "[Source]" (no blank line
// after it); null when the block is short or the partition is gone.
CPartition* PartInfoSource(Entry& e) {
  if (e.block.Length() < pinfo::kSize) return nullptr;
  CPartition* part = e.PartChecked(pinfo::kHandle, pinfo::kId);
  if (!part) return nullptr;
  e.Title("[Source]");
  e.PartLines(part);
  return part;
}

JRV_STATUS ShortOrMissing(Entry& e) {
  return e.block.Length() < pinfo::kSize ? kShortBlock : JRV_OK;
}

// PartInfoSource, then the parameters' title after a blank line.
bool PartInfoThenParams(Entry& e) {
  if (!PartInfoSource(e)) return false;
  e.Blank();
  e.Title("[Parameters]");
  return true;
}

JRV_STATUS SetLabel(Entry& e) {
  if (!PartInfoThenParams(e)) return ShortOrMissing(e);
  e.TextAt("VolumeLabel", pinfo::kLabel, pinfo::kLabelSize);
  return JRV_OK;
}

// Serial numbers are shown as the volume tools show them: 16-bit words
// from the last to the first.
std::string FormatSerial(const EntryBlock& b) {
  const uint32_t length = b.U8(pinfo::kSerialLength);
  auto word = [&](uint32_t i) { return b.U16(pinfo::kSerial + 2 * i); };
  uint32_t order[8];
  uint32_t n = 0;
  if (length == 16) {
    for (uint32_t i = 8; i-- > 0;) order[n++] = i;
  } else if (length == 8) {
    for (uint32_t i = 4; i-- > 0;) order[n++] = i;
  } else {
    order[n++] = 1;
    order[n++] = 0;
  }
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04hX", static_cast<unsigned short>(word(order[i])));
    text += digits;
  }
  return text;
}

JRV_STATUS SetSerial(Entry& e) {
  if (!PartInfoThenParams(e)) return ShortOrMissing(e);
  e.Text("SerialNumber", FormatSerial(e.block));
  return JRV_OK;
}

JRV_STATUS SetPartId(Entry& e) {
  CPartition* part = PartInfoSource(e);
  if (!part) return ShortOrMissing(e);
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_OK;
  e.Blank();
  e.Title("[Parameters]");
  const uint32_t mbrType = e.block.U8(pinfo::kMbrType);
  if (mbrType != 0) {
    if ((disk->IsMBR() && !disk->IsDynamic()) || (disk->IsGPT() && disk->IsRetained()))
      e.Num("PartMbrType", mbrType);
  } else if (disk->IsGPT() && !disk->IsDynamic()) {
    e.log->PutGuid("PartGptType", e.block.Get<_GUID>(pinfo::kGptType));
  }
  return JRV_OK;
}

JRV_STATUS CopyToZip(Entry& e) {
  using R = _COPY_PARTITION_TO_ZIP_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, sourceHandle), offsetof(R, sourceId)), true,
                       "[Target]"))
    return JRV_OK;
  e.FileLocation(offsetof(R, archive), "Archive path", true);
  e.Blank();
  e.Title("[Parameters]");
  e.Num("CompressionLevel", e.block.U8(offsetof(R, level)));
  // Only whether the archive has a text there, never the text itself.
  e.Flag("Encrypted", e.block.U8(offsetof(R, archiveText)) != 0);
  e.TextAt("FileCopySrcSubDir", offsetof(R, sourceFolder), sizeof(R::sourceFolder));
  e.TextAt("FileCopyDstSubDir", offsetof(R, archiveFolder), sizeof(R::archiveFolder));
  e.MasksById("[Exclude masks]", offsetof(R, excludesList));
  e.MasksById("[Exclude writers]", offsetof(R, excludesList2));
  e.MasksById("[Copy masks]", offsetof(R, fileMasksList));
  return JRV_OK;
}

JRV_STATUS CopyPartition(Entry& e) {
  using R = _COPY_INFO;
  // The record and the first byte of its lists.
  constexpr uint32_t kMin = sizeof(R) + 1, kMasksAt = sizeof(R);
  if (e.block.Length() < kMin) return kShortBlock;
  CPartition* source = e.PartChecked(offsetof(R, sourceHandle), offsetof(R, sourceId));
  if (!source) return JRV_OK;
  e.PartBlock(source, true);
  CPartition* target = e.PartChecked(offsetof(R, targetHandle), offsetof(R, targetId));
  if (!target) return JRV_OK;
  e.PartBlock(target, false);
  const uint32_t f = e.block.U32(offsetof(R, flags));
  e.Title("[Parameters]");
  e.Num64("NewStart", e.block.U64(offsetof(R, position)));
  e.Num64("Size", e.block.U64(offsetof(R, size)));
  e.CopyFlags(f, offsetof(R, hotMode));
  e.Flag("Begin", !(f & (1u << 4)));
  static constexpr Entry::FlagBit kOnlyWhenSet[] = {
      {12, "NoBootFixups"},      {14, "bPartCopyMetaID"}, {21, "CopyOverDynamicPart"},
      {22, "CopyOverBasicPart"}, {24, "KeepEncrypted"},   {30, "SaveDstIndexFile"}};
  e.FlagsWhenSet(f, kOnlyWhenSet);
  const bool byFiles = f & (1u << 10);
  if (byFiles) {
    e.Flag("PartFilesCopy", true);
    e.Flag("PartFilesCopyKeepExisting", f & (1u << 11));
    e.TextAt("FileCopySrcSubDir", offsetof(R, sourceDirectory), sizeof(R::sourceDirectory));
    e.TextAt("FileCopyDstSubDir", offsetof(R, targetDirectory), sizeof(R::targetDirectory));
  }
  if (f & (1u << 30)) e.FileSection("[Target index]", offsetof(R, targetIndex));
  // Three inline lists, one after the other.
  const uint32_t excludeLength = e.block.U32(offsetof(R, excludeMasksLength));
  const uint32_t writersLength = e.block.U32(offsetof(R, excludeWritersLength));
  const uint32_t copyLength = e.block.U32(offsetof(R, fileMasksLength));
  e.MasksInline("[Exclude masks]", kMasksAt, excludeLength);
  e.MasksInline("[Exclude writers]", uint64_t{kMasksAt} + excludeLength, writersLength);
  if (byFiles)
    e.MasksInline("[Copy masks]", uint64_t{kMasksAt} + excludeLength + writersLength, copyLength);
  return JRV_OK;
}

JRV_STATUS MountPartition(Entry& e) {
  using R = _MOUNT_PARAMS;
  if (e.block.Length() < kMountParamsMinSize) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, partHandle), offsetof(R, partId)), true))
    return JRV_OK;
  const bool unmount = e.block.U8(offsetof(R, unmount)) != 0;
  const char* action = getMessage(unmount ? kMessageUnmount : kMessageMount);
  e.Text("Action", action ? action : "");
  if (unmount) return JRV_OK;
  e.Num("Flags", e.block.U32(offsetof(R, options)));
  const char* fsName = getFTypeName(e.block.U8(offsetof(R, fsHint)));
  e.Text("Mount as", fsName ? fsName : "");
  e.TextAt("Mount point", offsetof(R, mountPath), kPartPathSize);
  return JRV_OK;
}

JRV_STATUS Undelete(Entry& e) {
  using R = _PART_UNDEL;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.Title("[Parameters]");
  e.Num64("StartSector", e.block.U64(offsetof(R, firstSector)));
  e.Num64("EndSector", e.block.U64(offsetof(R, lastSector)));
  return JRV_OK;
}

JRV_STATUS SurfaceTest(Entry& e) {
  using R = _SURFACE_TEST_PARAMS;
  if (e.block.Length() < sizeof(R::level)) return kShortBlock;
  CBaseObj* o = e.ObjectPlain(offsetof(R, handle), offsetof(R, id));
  if (!o) return JRV_OK;
  switch (o->GetObjType()) {
    case OBJ_TYPE_DISK:
      if (!CDiskBase::Valid(static_cast<CDisk*>(o))) return JRV_OK;
      e.DiskSection("[Source]", static_cast<CDisk*>(o), false);
      break;
    case OBJ_TYPE_BASIC_VOLUME:
    case OBJ_TYPE_EXTENDED_PARTITION:
      if (!CPartitionBase::Valid(static_cast<CPartition*>(o))) return JRV_OK;
      e.Title("[Source]");
      e.PartLines(static_cast<CPartition*>(o));
      break;
    case OBJ_TYPE_DYNAMIC_VOLUME:
      if (!CDynamicVolume::Valid(static_cast<CDynamicVolume*>(o))) return JRV_OK;
      e.VolumeLines(static_cast<CPartition*>(o));
      break;
    default:
      return JRV_OK;
  }
  e.Blank();
  e.Title("[Parameters]");
  e.Num("Level", e.block.U32(offsetof(R, level)));
  return JRV_OK;
}

JRV_STATUS AlignPartition(Entry& e) {
  using R = _ALIGN_PARTITION_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(offsetof(R, handle), offsetof(R, id)), false)) return JRV_OK;
  e.Num("heads", e.block.U32(offsetof(R, heads)));
  e.Num("track size", e.block.U32(offsetof(R, trackSize)));
  e.Flag("optimize", e.block.U32(offsetof(R, optimize)));
  e.Flag("use warmlix", e.block.U32(offsetof(R, useWarmlix)));
  e.Flag("CheckFsPolicy", e.block.U8(offsetof(R, checkFsPolicy)));
  e.Flag("RestartPolicy", e.block.U8(offsetof(R, restartPolicy)));
  e.Num("logical sector align", e.block.U32(offsetof(R, logicalSectorAlign)));
  return JRV_OK;
}

JRV_STATUS DumpFileSystem(Entry& e) {
  using R = _DUMP_FILESYSTEM_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(offsetof(R, handle), offsetof(R, id)), false, "[Target]"))
    return JRV_OK;
  e.FileLocation(offsetof(R, target));
  return JRV_OK;
}

JRV_STATUS UnlockBitlocker(Entry& e) {
  using R = _BITLOCKER_PART_UNLOCK_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.PartBlock(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true);
  return JRV_OK;
}

constexpr CodeRow kPartRows[] = {
    {ActCode::setLabel, SetLabel},
    {ActCode::deletePartition, WritePartInfoParams},
    {ActCode::setPartitionFlags, WritePartInfoParams},
    {ActCode::copyPartitionToZip, CopyToZip},
    {ActCode::copyPartition, CopyPartition},
    {ActCode::mountPartition, MountPartition},
    {ActCode::makePartitionPrimary, WritePartInfoParams},
    {ActCode::makePartitionLogical, WritePartInfoParams},
    {ActCode::getPartitionSerial, SetSerial},
    {ActCode::undeletePartition, Undelete},
    {ActCode::checkFilesystem, WritePartInfoParams},
    {ActCode::testSurface, SurfaceTest},
    {ActCode::setPartitionType, SetPartId},
    {ActCode::alignPartitionStart, AlignPartition},
    {ActCode::dumpFilesystem, DumpFileSystem},
    {ActCode::unlockBitLocker, UnlockBitlocker},
};

}  // namespace

// The partition and its description's fields, for the actions that carry
// a whole partition description (delete, flags, primary or logical, file
// system check, boot record correction).
JRV_STATUS WritePartInfoParams(Entry& e) {
  if (!PartInfoThenParams(e)) return ShortOrMissing(e);
  const uint32_t flags = e.block.U32(pinfo::kFlags);
  e.Flag("Bootable", flags & pinfo::kBootableBit);
  e.Flag("Hidden", flags & pinfo::kHiddenBit);
  e.Num64("Size", e.block.U64(pinfo::kPartSize));
  e.Num("FSType", e.block.U8(pinfo::kFsType));
  e.Num("FATCount", e.block.U8(pinfo::kFatCount));
  e.Num("ReservedSectors", e.block.U32(pinfo::kReservedSectors));
  e.Num("RootEnries", e.block.U32(pinfo::kRootEntries));
  e.Num("ClusterSize", e.block.U32(pinfo::kClusterSize));
  e.Num64("NewStart", e.block.U64(pinfo::kNewStart));
  e.TextAt("VolumeLabel", pinfo::kLabel, pinfo::kLabelSize);
  return JRV_OK;
}

CodeWriter FindPartCode(int32_t code) { return FindInRows(kPartRows, code); }

}  // namespace actlog

// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the partition actions (codes 130 to 192). A block
// shorter than its code's minimum, or a partition that does not resolve
// where the code needs one, leaves the code's lines out; the entry then
// ends normally.
#include <cstdio>
#include <string>

#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "mirel/mirel.h"
#include "prim/guid.h"

namespace actlog {

namespace {

// Fields of the partition description (_PARTITION_INFO) that the log shows.
namespace pinfo {
constexpr uint32_t kSize = 2589;
constexpr uint32_t kHandle = 4, kId = 12;
constexpr uint32_t kFsType = 368, kPartSize = 385, kNewStart = 449;
constexpr uint32_t kReservedSectors = 1047, kRootEntries = 1051, kClusterSize = 1055;
constexpr uint32_t kFatCount = 1059, kFlags = 1126;
constexpr uint32_t kSerial = 1170, kSerialLength = 1186;
constexpr uint32_t kLabel = 1187, kLabelSize = 259;
constexpr uint32_t kMbrType = 1451, kGptType = 1485;
constexpr uint32_t kHiddenBit = 1u << 2, kBootableBit = 1u << 3;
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
  constexpr uint32_t kMin = 4337, kLocation = 164;
  if (e.block.Length() < kMin) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(0, 8), true, "[Target]")) return JRV_OK;
  e.FileLocation(kLocation, "Archive path", true);
  e.Blank();
  e.Title("[Parameters]");
  e.Num("CompressionLevel", e.block.U8(2264));
  // The archive's password: only whether there is one.
  e.Flag("Encrypted", e.block.U8(2007) != 0);
  e.TextAt("FileCopySrcSubDir", 2265, kPartPathSize);
  e.TextAt("FileCopyDstSubDir", 3289, kPartPathSize);
  e.MasksById("[Exclude masks]", 4321);
  e.MasksById("[Exclude writers]", 4329);
  e.MasksById("[Copy masks]", 4313);
  return JRV_OK;
}

JRV_STATUS CopyPartition(Entry& e) {
  constexpr uint32_t kMin = 8621, kMasksAt = 8620;
  if (e.block.Length() < kMin) return kShortBlock;
  CPartition* source = e.PartChecked(0, 8);
  if (!source) return JRV_OK;
  e.PartBlock(source, true);
  CPartition* target = e.PartChecked(164, 172);
  if (!target) return JRV_OK;
  e.PartBlock(target, false);
  const uint32_t f = e.block.U32(344);
  e.Title("[Parameters]");
  e.Num64("NewStart", e.block.U64(328));
  e.Num64("Size", e.block.U64(336));
  e.CopyFlags(f, 348);
  e.Flag("Begin", !(f & (1u << 4)));
  static constexpr Entry::FlagBit kOnlyWhenSet[] = {
      {12, "NoBootFixups"},      {14, "bPartCopyMetaID"}, {21, "CopyOverDynamicPart"},
      {22, "CopyOverBasicPart"}, {24, "KeepEncrypted"},   {30, "SaveDstIndexFile"}};
  e.FlagsWhenSet(f, kOnlyWhenSet);
  const bool byFiles = f & (1u << 10);
  if (byFiles) {
    e.Flag("PartFilesCopy", true);
    e.Flag("PartFilesCopyKeepExisting", f & (1u << 11));
    e.TextAt("FileCopySrcSubDir", 6560, kPartPathSize);
    e.TextAt("FileCopyDstSubDir", 7584, kPartPathSize);
  }
  if (f & (1u << 30)) e.FileSection("[Target index]", 2204);
  // Three inline lists, one after the other.
  const uint32_t excludeLength = e.block.U32(8616);
  const uint32_t writersLength = e.block.U32(8612);
  const uint32_t copyLength = e.block.U32(8608);
  e.MasksInline("[Exclude masks]", kMasksAt, excludeLength);
  e.MasksInline("[Exclude writers]", uint64_t{kMasksAt} + excludeLength, writersLength);
  if (byFiles)
    e.MasksInline("[Copy masks]", uint64_t{kMasksAt} + excludeLength + writersLength, copyLength);
  return JRV_OK;
}

JRV_STATUS MountPartition(Entry& e) {
  constexpr uint32_t kMin = 349, kMountPointAt = 348;
  if (e.block.Length() < kMin) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(14, 22), true)) return JRV_OK;
  const bool unmount = e.block.U8(347) != 0;
  const char* action = getMessage(unmount ? kMessageUnmount : kMessageMount);
  e.Text("Action", action ? action : "");
  if (unmount) return JRV_OK;
  e.Num("Flags", e.block.U32(4));
  const char* fsName = getFTypeName(e.block.U8(346));
  e.Text("Mount as", fsName ? fsName : "");
  e.TextAt("Mount point", kMountPointAt, kPartPathSize);
  return JRV_OK;
}

JRV_STATUS Undelete(Entry& e) {
  if (e.block.Length() < 180) return kShortBlock;
  e.Title("[Parameters]");
  e.Num64("StartSector", e.block.U64(0));
  e.Num64("EndSector", e.block.U64(8));
  return JRV_OK;
}

JRV_STATUS SurfaceTest(Entry& e) {
  if (e.block.Length() < 4) return kShortBlock;
  CBaseObj* o = e.ObjectPlain(4, 12);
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
  e.Num("Level", e.block.U32(0));
  return JRV_OK;
}

JRV_STATUS AlignPartition(Entry& e) {
  if (e.block.Length() != 186) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(0, 8), false)) return JRV_OK;
  e.Num("heads", e.block.U32(164));
  e.Num("track size", e.block.U32(168));
  e.Flag("optimize", e.block.U32(176));
  e.Flag("use warmlix", e.block.U32(180));
  e.Flag("CheckFsPolicy", e.block.U8(184));
  e.Flag("RestartPolicy", e.block.U8(185));
  e.Num("logical sector align", e.block.U32(172));
  return JRV_OK;
}

JRV_STATUS DumpFileSystem(Entry& e) {
  if (e.block.Length() < 2007) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(0, 8), false, "[Target]")) return JRV_OK;
  e.FileLocation(164);
  return JRV_OK;
}

JRV_STATUS UnlockBitlocker(Entry& e) {
  if (e.block.Length() < 164) return kShortBlock;
  e.PartBlock(e.PartChecked(0, 8), true);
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

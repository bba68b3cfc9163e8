// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the second-generation partition and disk actions
// (codes 513 to 548), the redistribution of the main road among them. A
// block of the wrong length, or an object that does not resolve where the
// code needs it, leaves the code's lines out; the entry then ends normally.
#include <cstddef>
#include <cstdio>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_redistribute.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "mirel/mirel.h"

namespace actlog {

namespace {

const char* FsName(uint32_t type) {
  const char* name = getFTypeName(type);
  return name ? name : "";
}

JRV_STATUS MovePartition(Entry& e) {
  using R = _MOVE_PARTITION_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  // The parameters are shown even when the partition is gone.
  e.PartBlock(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true);
  const uint32_t f = e.block.U16(offsetof(R, flags));
  e.Title("[Parameters]");
  e.Num64("NewStart", e.block.U64(offsetof(R, newStart)));
  e.Num64("NewSize", e.block.U64(offsetof(R, newSize)));
  e.Flag("SurfaceTest", f & (1u << 0));
  e.Flag("MoveLeft", f & (1u << 3));
  e.Flag("MoveRight", f & (1u << 2));
  e.Flag("Autoresize", f & (1u << 4));
  return JRV_OK;
}

// A partition of a create block in its short form: no mount point line.
bool CreatePlace(Entry& e, CBaseObj* o, const char* title) {
  if (!o) return false;
  const uint32_t type = o->GetObjType();
  if (type != OBJ_TYPE_BASIC_VOLUME && type != OBJ_TYPE_EXTENDED_PARTITION) return false;
  auto* part = static_cast<CPartition*>(o);
  if (!CPartitionBase::Valid(part)) return false;
  e.Title(title);
  e.Num("DiskNumber", part->GetDiskNumber());
  e.log->PutDiskParams(part->GetDisk());
  e.Num("PartitionNumber", part->GetPartRelativeNumber());
  e.Flag("Primary", part->IsPrimary());
  e.log->PutFS(part);
  e.Blank();
  return true;
}

JRV_STATUS CreatePartition(Entry& e) {
  using R = _CREATE_PARTITION_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  CBaseObj* place = e.ObjectPlain(offsetof(R, handle), offsetof(R, id));
  if (!place) return JRV_OK;
  const uint32_t f = e.block.U8(offsetof(R, flags));
  const bool bootableKist = (f & (1u << 3)) && (f & (1u << 4));
  CreatePlace(e, place, "[Target]");
  if (bootableKist)
    CreatePlace(e, e.ObjectPlain(offsetof(R, bootHandle), offsetof(R, bootId)), "[Boot Target]");
  e.Title("[Parameters]");
  e.Num64("Start", e.block.U64(offsetof(R, start)));
  e.Num64("Size", e.block.U64(offsetof(R, size)));
  e.Flag("Create extended", f & (1u << 0));
  e.Flag("Create primary", f & (1u << 1));
  e.Flag("Create logical", f & (1u << 2));
  e.Flag("Create backup kist", f & (1u << 3));
  e.Flag("Create bootable backup kist", f & (1u << 4));
  e.Flag("Auto resize extended", f & (1u << 5));
  e.Flag("Create as is", f & (1u << 7));
  if (bootableKist) {
    e.Num64("Backup kist boot start", e.block.U64(offsetof(R, bootStart)));
    e.Num64("Backup kist boot size", e.block.U64(offsetof(R, bootSize)));
    e.Flag("Use alternate boot manager options", e.block.U32(offsetof(R, useAlternateBootOptions)));
  }
  return JRV_OK;
}

JRV_STATUS FormatPartition(Entry& e) {
  using R = _FORMAT_PARTITION_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true)) return JRV_OK;
  e.Flag("SurfaceTest", e.block.U8(offsetof(R, options)) & FORMAT_SURFACE_TEST);
  e.Text("Format as", FsName(e.block.U8(offsetof(R, fsType))));
  e.TextAt("VolumeLabel", offsetof(R, label), sizeof(R::label));
  e.Num("ClusterSize", e.block.U32(offsetof(R, clusterSize)));
  e.Num("BootSize", e.block.U32(offsetof(R, bootSectors)));
  e.Num("RootSize", e.block.U32(offsetof(R, rootEntries)));
  return JRV_OK;
}

// Where a defragmentation puts a kind of file: "first" when the first bit
// is set, else "last" when the second is, else "asis".
const char* SortPlace(uint32_t options, uint32_t firstBit, uint32_t lastBit) {
  if (options & firstBit) return "first";
  if (options & lastBit) return "last";
  return "asis";
}

JRV_STATUS Defragment(Entry& e) {
  using R = _DEFRAGMENT_PARAMS;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  // In this block the identifier comes first and the handle behind it.
  if (!e.PartThenTitle(e.PartPlain(offsetof(R, handle), offsetof(R, id)), false)) return JRV_OK;
  const uint32_t o = e.block.U32(offsetof(R, flags));
  if (o & 0x400) {
    e.Flag("Defragment $MFT", true);
    return JRV_OK;
  }
  e.Flag("Only analyze", o & 0x1000);
  e.Flag("Use old NTFS defragmentation", o & 0x800);
  e.Flag("Skip content of pagefile and hiberfil", o & 0x200);
  e.Text("Put directories", SortPlace(o, 0x40, 0x100));
  e.Text("Sort by modification time", SortPlace(o, 0x1, 0x4));
  e.Text("Sort by size", SortPlace(o, 0x8, 0x20));
  return JRV_OK;
}

JRV_STATUS ConvertFileSystem(Entry& e) {
  using R = _CONVERT_PARTITION_INFO;
  // The record and the first byte of its mask list.
  if (e.block.Length() < sizeof(R) + 1) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true)) return JRV_OK;
  e.Text("Convert to", FsName(e.block.U8(offsetof(R, fsType))));
  e.Num("ClusterSize", e.block.U32(offsetof(R, clusterSize)));
  e.MasksInline("[Exclude masks]", sizeof(R), e.block.U32(offsetof(R, excludeMasksLength)));
  return JRV_OK;
}

JRV_STATUS TrimRegions(Entry& e) {
  using R = _DISK_EXTENTS_INFO;
  constexpr uint32_t kExtentsAt = sizeof(R), kExtentSize = sizeof(_DISK_EXTENT);
  if (e.block.Length() < kExtentsAt + kExtentSize) return kShortBlock;
  CDisk* disk = e.DiskPlain(offsetof(R, handle), offsetof(R, id));
  if (!disk) return JRV_OK;
  e.DiskSection("[Target]", disk);
  e.Title("[Parameters]");
  const uint32_t count = e.block.U32(offsetof(R, count));
  e.Num("Extents number", count);
  // The count comes from the caller: the extents end where the block does.
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = kExtentsAt + uint64_t{kExtentSize} * i;
    if (!e.block.Has(at, kExtentSize)) return kShortBlock;
    e.Blank();
    char title[32];
    std::snprintf(title, sizeof title, "[Extent %u]", i + 1);
    e.Title(title);
    e.Num64("Extent start", e.block.U64(at + offsetof(_DISK_EXTENT, first)));
    e.Num64("Extent size", e.block.U64(at + offsetof(_DISK_EXTENT, count)));
  }
  return JRV_OK;
}

JRV_STATUS CompactMft(Entry& e) {
  using R = _COMPACT_MFT_PARAMS;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true)) return JRV_OK;
  const uint32_t f = e.block.U8(offsetof(R, options));
  e.Flag("Move records to head", f & 1);
  e.Flag("Truncate MFT", f & 2);
  return JRV_OK;
}

// The lines name the record's words as the log always has: its table-only
// word shows as "WipeSSD", its trim word as "WipeTrim" and its report word
// as "Write wipe sign".
JRV_STATUS ExtendedWipe(Entry& e) {
  using R = _WIPE_PARAMETERS;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  CBaseObj* o = e.ObjectPlain(offsetof(R, handle), offsetof(R, id));
  if (!o) return JRV_OK;
  e.Title("[Source]");
  bool isDisk = false;
  switch (o->GetObjType()) {
    case OBJ_TYPE_BASIC_VOLUME:
    case OBJ_TYPE_EXTENDED_PARTITION:
      if (CPartitionBase::Valid(static_cast<CPartition*>(o)))
        e.PartLines(static_cast<CPartition*>(o));
      break;
    case OBJ_TYPE_DYNAMIC_VOLUME:
      if (CDynamicVolume::Valid(static_cast<CDynamicVolume*>(o)))
        e.VolumeLines(static_cast<CPartition*>(o));
      break;
    case OBJ_TYPE_DISK:
      if (CDiskBase::Valid(static_cast<CDisk*>(o))) {
        e.DiskLines(static_cast<CDisk*>(o));
        isDisk = true;
      }
      break;
    default:
      break;
  }
  e.Blank();
  if (e.block.U32(offsetof(R, tableOnly)) != 0) {
    e.Flag("WipeSSD", true);
    return JRV_OK;
  }
  const uint32_t wholeDisk = e.block.U32(offsetof(R, wholeDisk));
  e.Num("WipeMethodNumber", e.block.U32(offsetof(R, method)));
  // The verification byte and the one after it, as one number.
  e.Num("Verify", e.block.U16(offsetof(R, verification)));
  e.Flag(wholeDisk == 0 ? "ClearFreeSpace" : "WipeAllSectors", true);
  if (e.block.U32(offsetof(R, ssdTrim)) != 0) e.Flag("WipeTrim", true);
  if (wholeDisk != 0 && isDisk && e.block.U32(offsetof(R, writeReport)) != 0)
    e.Flag("Write wipe sign", true);
  return JRV_OK;
}

JRV_STATUS Redistribute(Entry& e) {
  using R = _REDISTRIBUTE_PARTITIONS_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  if (!e.PartThenTitle(e.PartChecked(offsetof(R, handle), offsetof(R, id)), true)) return JRV_OK;
  e.Num64("NewSize", e.block.U64(offsetof(R, NewSize)));
  e.Flag("ResizeOnlyLeftPartition", e.block.U32(offsetof(R, ResizeOnlyLeftPartition)));
  return JRV_OK;
}

JRV_STATUS RegisterSnapshot(Entry& e) {
  constexpr uint32_t kGuidChars = 39, kDirAt = 207;
  if (e.block.Length() < 208) return kShortBlock;
  if (!e.PartThenTitle(e.PartPlain(160, 4), false)) return JRV_OK;
  e.TextAt("Guid", 168, kGuidChars);
  // The name runs to the length the block states, and never past the
  // block it came in.
  const uint32_t total = e.block.U32(0);
  const uint64_t nameBytes = total > kDirAt ? total - kDirAt : 0;
  if (total > e.block.Length()) {
    e.TextAt("DirName", kDirAt, e.block.Length() - kDirAt);
    return kShortBlock;
  }
  e.TextAt("DirName", kDirAt, nameBytes);
  return JRV_OK;
}

JRV_STATUS UpdateDedupBase(Entry& e) {
  using R = _DEDUP_BASE_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  // The head holds the object's handle and identifier.
  CBaseObj* o = e.ObjectPlain(offsetof(R, head), offsetof(R, head) + sizeof(uint64_t));
  if (!o) return JRV_OK;
  if (o->IsPartObj()) {
    e.PartBlock(static_cast<CPartition*>(o), true);
  } else if (o->IsDiskObj()) {
    e.DiskSection("[Source]", static_cast<CDisk*>(o), false);
  } else {
    return JRV_OK;
  }
  e.Title("[Parameters]");
  e.Num("CompressionLevel", e.block.U8(offsetof(R, serviceMode)));
  e.FileSection("[Base file info]", offsetof(R, firstFile));
  e.FileSection("[Data dir info]", offsetof(R, secondFile));
  return JRV_OK;
}

constexpr CodeRow kUpdatedRows[] = {
    {ActCode::movePartition, MovePartition},
    {ActCode::createPartition, CreatePartition},
    {ActCode::formatPartition, FormatPartition},
    {ActCode::defragment, Defragment},
    {ActCode::convertPartition, ConvertFileSystem},
    {ActCode::correctBootRecord, WritePartInfoParams},
    {ActCode::trimDiskRegions, TrimRegions},
    {ActCode::compactMFT, CompactMft},
    {ActCode::correctBootIni, WriteDiskInfo},
    {ActCode::correctBcd, WriteDiskInfoNoLines},
    {ActCode::wipeAdvanced, ExtendedWipe},
    {ActCode::redistributePartition, Redistribute},
    {ActCode::registerSnapshotStorage, RegisterSnapshot},
    {ActCode::dedupBaseUpdate, UpdateDedupBase},
};

}  // namespace

CodeWriter FindUpdatedCode(int32_t code) { return FindInRows(kUpdatedRows, code); }

}  // namespace actlog

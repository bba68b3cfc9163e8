// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's lines of the backups kept in virtual disk containers:
// the backups of disks or partitions (833), of a Hyper-V machine (836)
// and of the system state (839), their increments (834, 837) and the
// restores (835, 838).
//
// The item and target tables follow the fixed part of their block with a
// count the caller wrote: the count is measured against the block before
// any record is read, the records the block holds are shown, and a count
// beyond them makes the entry report a cut block. The password and
// credential fields of the blocks are never read.
#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/actions/actionlog_vdarcindex.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

VDArcIndexLookup g_indexLookup = nullptr;

// Named apart from the other writers' helpers, which share one
// translation unit in the unity build.
namespace vdlog {

constexpr uint32_t kNoNumber = 0xFFFFFFFF;
constexpr char kNotValid[] = "Object is not valid!!!";

// ---- shared pieces ---------------------------------------------------------------

void Priority(Entry& e, uint32_t at) {
  if (const char* word = ProcessPriorityWord(e.block.U8(at))) e.Text("ProcessPriority", word);
}

const char* RawPolicyWord(uint32_t options) {
  static const char* const kWords[] = {"Ask user", "Process", "Skip", "?"};
  return kWords[options & VDB_RAW_MASK];
}

const char* DiffMethodWord(uint32_t options) {
  static const char* const kWords[] = {"Metadata", "Volume", "Files", "Ite"};
  return (options & 0x4) ? "?" : kWords[options & 0x3];
}

// The description of the containers to make: the image's lines, and for
// the engine's own container format its label, split size and
// compression.
void ContainerDescription(Entry& e, uint32_t at) {
  constexpr uint32_t kLabelAt = 40, kLabelSize = 64, kSplitAt = 104, kCompressionAt = 124;
  constexpr uint64_t kMegabyte = 1ull << 20;
  e.Title("[Virtual drive info]");
  e.DriveDescription(at);
  if (e.block.U32(at) != VDC_QVHD) return;
  e.TextAt("Label", at + kLabelAt, kLabelSize);
  const uint64_t split = e.block.U64(at + kSplitAt);
  if (split >= kMegabyte && split != ~0ull) e.Num64("SplitSize (MB)", split / kMegabyte);
  static const char* const kCompression[] = {"None", "Fast", "Normal", "Best"};
  const uint32_t compression = e.block.U32(at + kCompressionAt);
  e.Text("Compression", kCompression[compression <= 3 ? compression : 0]);
}

// The folder that receives the containers, the archive's name and label.
void TargetArchive(Entry& e) {
  using T = _VD_BACKUP_TARGET;
  e.FileLocation(offsetof(T, folder), "Archive path", true);
  e.TextAt("Archive name", offsetof(T, name), sizeof T::name);
  e.TextAt("Archive label", offsetof(T, label), sizeof T::label);
}

// The archive an increment or a restore starts from: by its identifier
// the index file of the open archive, else the file the block names.
void BaseArchive(Entry& e) {
  constexpr uint32_t kFileAt = 8;
  const IMAGE_GUID id = e.block.U64(0);
  if (id == 0) {
    e.FileLocation(kFileAt, "Archive path", true);
    return;
  }
  const _STUB_FILE_INFO* found = g_indexLookup ? g_indexLookup(e.owner, &id) : nullptr;
  if (!found) return;
  // A copy, read as a block of its own: the record belongs to the list of
  // open archives.
  const _STUB_FILE_INFO file = *found;
  Entry index(e.owner, e.man, e.log, &file, sizeof file);
  index.FileLocation(0, "Archive path", true);
}

// How many records of `size` bytes from `at` the block holds of the
// `count` it names; a count beyond them marks the block cut.
uint32_t RecordsHeld(Entry& e, uint64_t at, uint32_t count, uint32_t size) {
  const uint64_t room = at < e.block.Length() ? e.block.Length() - at : 0;
  const uint64_t held = room / size;
  if (count <= held) return count;
  e.block.U8(at + held * size + size - 1);  // the count outruns the block
  return static_cast<uint32_t>(held);
}

void IndexedTitle(Entry& e, const char* format, uint32_t index) {
  char title[32];
  std::snprintf(title, sizeof title, format, index + 1);
  e.Blank();
  e.Title(title);
}

// What an object named in an item or target is: resolved and live as a
// partition or a disk, or of some other kind, or nothing valid.
enum class Kind { notValid, partition, disk, other };

Kind KindOf(CBaseObj* o) {
  if (!o) return Kind::notValid;
  if (Entry::PartOf(o)) return Kind::partition;
  if (Entry::DiskOf(o)) return Kind::disk;
  // A partition or disk that fails its own test is not valid; anything
  // else is of a kind that cannot be backed up or restored to.
  return o->IsPartObj() || o->IsDiskObj() ? Kind::notValid : Kind::other;
}

// ---- 833: backup of disks or partitions ------------------------------------------

namespace backup {

using R = _BACKUP_TO_VIRTUAL_DRIVES_INFO;
using I = _BACKUP_TO_VIRTUAL_DRIVES_ITEM;
constexpr uint32_t kMinLength = 3045;
constexpr uint32_t kDescriptionAt = offsetof(_VD_BACKUP_TARGET, containerKind);
static_assert(kMinLength == sizeof(R) + sizeof(I));

void Parameters(Entry& e) {
  const uint32_t flags = e.block.U8(offsetof(_VD_BACKUP_TARGET, flags));
  e.Blank();
  e.Title("[Parameters]");
  e.Text("Raw policy", RawPolicyWord(flags));
  Priority(e, offsetof(_VD_BACKUP_TARGET, priority));
  if (flags & VDB_PIN) e.Flag("Pin", true);
  if (flags & VDB_METADATA_ONLY) e.Flag("MetadataOnly", true);
}

// One item; false once an item names an object of the wrong kind.
bool Item(Entry& e, uint64_t at, bool listsOn) {
  CBaseObj* o = e.ObjectPlain(at + offsetof(I, handle), at + offsetof(I, id));
  const Kind kind = KindOf(o);
  switch (kind) {
    case Kind::notValid:
      e.Title(kNotValid);
      break;
    case Kind::partition: {
      const uint32_t flags = e.block.U8(at + offsetof(I, flags));
      if (flags & (VD_ITEM_EXCLUDED | VD_ITEM_FILE_LEVEL)) {
        if (flags & VD_ITEM_EXCLUDED) e.Flag("ExcludePartition", true);
        if (flags & VD_ITEM_FILE_LEVEL) e.Flag("Process file-level", true);
        e.Blank();
      }
      e.PartLines(Entry::PartOf(o));
      break;
    }
    case Kind::disk:
      e.DiskLines(Entry::DiskOf(o));
      break;
    case Kind::other:
      return false;
  }
  if (!listsOn) return true;
  e.MasksById("[Item exclude masks]", at + offsetof(I, excludeListId));
  e.MasksById("[Item exclude writers]", at + offsetof(I, writerListId));
  if (kind == Kind::partition) e.MasksById("[Item file masks]", at + offsetof(I, fileMaskListId));
  return true;
}

JRV_STATUS Write(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  ContainerDescription(e, kDescriptionAt);
  Parameters(e);
  e.Blank();
  e.Title("[Target]");
  TargetArchive(e);

  e.Blank();
  e.Title("[Source]");
  const uint32_t count = e.block.U32(offsetof(R, itemCount));
  e.Num("Items number", count);
  const uint32_t held = RecordsHeld(e, sizeof(R), count, sizeof(I));
  JRV_STATUS status = JRV_OK;
  for (uint32_t i = 0; i < held; ++i) {
    IndexedTitle(e, "[Source %u]", i);
    if (!Item(e, sizeof(R) + uint64_t{i} * sizeof(I), status == JRV_OK))
      status = JRV_E_BAD_OBJECT_TYPE;
  }
  e.MasksById("[Container exclude masks]", offsetof(R, excludeListId));
  e.MasksById("[Container exclude writers]", offsetof(R, writerListId));
  return status;
}

}  // namespace backup

// ---- 834, 837: increments --------------------------------------------------------

namespace increment {

using B = _VD_INCREMENT_BASE;
using R = _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO;
using I = _VIRTUAL_DRIVES_ARCHIVE_ITEM;
constexpr uint32_t kMinLength = 2769, kHvMinLength = 2709;
static_assert(kMinLength == sizeof(R) + sizeof(I));

void Name(Entry& e) {
  const std::string name = e.block.Text(offsetof(B, name), sizeof B::name);
  if (!name.empty()) e.Text("Archive increment name", name);
  e.TextAt("Archive increment label", offsetof(B, label), sizeof B::label);
}

// One item by its numbers; false when it names no disk, after which no
// lists are shown.
bool Item(Entry& e, uint64_t at, bool listsOn) {
  const uint32_t disk = e.block.U32(at + offsetof(I, diskNumber));
  const uint32_t part = e.block.U32(at + offsetof(I, partNumber));
  const uint32_t flags = e.block.U8(at + offsetof(I, flags));
  if (disk == kNoNumber) return false;
  if (part != kNoNumber && (flags & VD_ITEM_EXCLUDED)) {
    e.Flag("ExcludePartition", true);
    e.Blank();
  }
  e.Num("DiskNumber", disk);
  if (part != kNoNumber) e.Num("PartitionNumber", part);
  if (!listsOn) return true;
  e.MasksById("[Item exclude masks]", at + offsetof(I, excludeListId));
  e.MasksById("[Item exclude writers]", at + offsetof(I, writerListId));
  if (flags & VD_ITEM_FILE_LEVEL) {
    e.Flag("Process file-level", true);
    e.MasksById("[Item file masks]", at + offsetof(I, fileMaskListId));
  }
  return true;
}

JRV_STATUS Write(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  const uint32_t diff = e.block.U8(offsetof(B, diff));
  e.Title("[Parameters]");
  Name(e);
  e.Text("Diff method", DiffMethodWord(diff));
  Priority(e, offsetof(B, priority));
  if (diff & VDI_PIN) e.Flag("Pin", true);
  e.Blank();
  e.Title("[Source]");
  BaseArchive(e);

  const uint32_t count = e.block.U32(offsetof(R, itemCount));
  if (count == 0)
    e.Text("Items number", "All items");
  else
    e.Num("Items number", count);
  const uint32_t held = RecordsHeld(e, sizeof(R), count, sizeof(I));
  JRV_STATUS status = JRV_OK;
  for (uint32_t i = 0; i < held; ++i) {
    IndexedTitle(e, "[Item %u]", i);
    if (!Item(e, sizeof(R) + uint64_t{i} * sizeof(I), status == JRV_OK))
      status = JRV_E_BAD_OBJECT_TYPE;
  }
  e.MasksById("[Container exclude masks]", offsetof(R, excludeListId));
  e.MasksById("[Container exclude writers]", offsetof(R, writerListId));
  return status;
}

JRV_STATUS WriteHv(Entry& e) {
  if (e.block.Length() < kHvMinLength) return kShortBlock;
  const uint32_t diff = e.block.U8(offsetof(B, diff));
  e.Title("[Parameters]");
  e.Text("Diff method", DiffMethodWord(diff));
  if (diff & VDI_PIN) e.Flag("Pin", true);
  Priority(e, offsetof(B, priority));
  Name(e);
  e.Blank();
  e.Title("[Source]");
  BaseArchive(e);
  return JRV_OK;
}

}  // namespace increment

// ---- 835: restore of disks or partitions -----------------------------------------

namespace restore {

using R = _RESTORE_FROM_VIRTUAL_DRIVES_INFO;
using I = _VIRTUAL_DRIVES_ARCHIVE_ITEM;
using T = _RESTORE_FROM_VIRTUAL_DRIVES_TARGET;
constexpr uint32_t kMinLength = 2174;
static_assert(kMinLength == sizeof(R) + sizeof(I));
constexpr uint32_t kSizeGiven = 0x1, kNoFreeSpaces = 0x2;

const char* ModeWord(uint32_t mode) {
  switch (mode) {
    case VD_RESTORE_DISKS:
      return "Restore disks";
    case VD_RESTORE_AS_IS:
      return "Restore asis";
    case VD_RESTORE_PARTITION:
      return "Restore partition";
    default:
      return "Invalid";
  }
}

void Item(Entry& e, uint64_t at) {
  const uint32_t disk = e.block.U32(at + offsetof(I, diskNumber));
  const uint32_t part = e.block.U32(at + offsetof(I, partNumber));
  const uint32_t flags = e.block.U8(at + offsetof(I, flags));
  if (disk != kNoNumber && part != kNoNumber) {
    e.Num("DiskNumber", disk);
    e.Num("PartitionNumber", part);
    e.Blank();
    if (flags & VD_ITEM_EXCLUDED) e.Flag("ExcludePartition", true);
  } else if (disk != kNoNumber) {
    e.Num("DiskNumber", disk);
  }
  if (flags & VD_ITEM_FILE_LEVEL) {
    e.Flag("Process file-level", true);
    if (flags & VD_ITEM_NO_OVERWRITE) e.Flag("Leave existing files", true);
    e.MasksById("[Item file masks]", at + offsetof(I, fileMaskListId));
  }
  if (flags & VD_ITEM_SIZE_GIVEN) e.Num64("NewSize", e.block.U64(at + offsetof(I, size)));
}

// One target; false when it names an object of the wrong kind.
bool Target(Entry& e, uint64_t at) {
  CBaseObj* o = e.ObjectPlain(at + offsetof(T, handle), at + offsetof(T, id));
  const uint32_t flags = e.block.U8(at + offsetof(T, flags));
  const std::string folder = e.block.Text(at + offsetof(T, folder), sizeof T::folder);
  switch (KindOf(o)) {
    case Kind::partition:
      e.PartLines(Entry::PartOf(o));
      e.Blank();
      e.Num64("NewStart", e.block.U64(at + offsetof(T, position)));
      if (flags & kSizeGiven) e.Num64("NewSize", e.block.U64(at + offsetof(T, size)));
      if (!folder.empty()) e.Text("FileLevelDstDir", folder);
      return true;
    case Kind::disk:
      e.DiskLines(Entry::DiskOf(o));
      if (!(flags & (kSizeGiven | kNoFreeSpaces))) return true;
      e.Blank();
      if (flags & kSizeGiven) {
        e.Flag("ResizeProportionaly", true);
        e.Num64("NewSize", e.block.U64(at + offsetof(T, size)));
      }
      if (flags & kNoFreeSpaces) e.Flag("DeleteFreeSpaces", true);
      return true;
    case Kind::notValid:
      if (!folder.empty())
        e.Text("FileLevelDstDir", folder);
      else
        e.Title(kNotValid);
      return true;
    case Kind::other:
      return false;
  }
  return true;
}

JRV_STATUS Write(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  e.Title("[Parameters]");
  e.Text("Restore mode", ModeWord(e.block.U8(offsetof(R, mode))));
  e.Text("Raw policy", RawPolicyWord(e.block.U8(offsetof(R, raw))));
  Priority(e, offsetof(R, priority));
  e.Blank();
  e.Title("[Source]");
  BaseArchive(e);

  const uint32_t items = e.block.U32(offsetof(R, itemCount));
  e.Num("Items number", items);
  const uint32_t itemsHeld = RecordsHeld(e, sizeof(R), items, sizeof(I));
  for (uint32_t i = 0; i < itemsHeld; ++i) {
    IndexedTitle(e, "[Item %u]", i);
    Item(e, sizeof(R) + uint64_t{i} * sizeof(I));
  }

  e.Blank();
  e.Title("[Target]");
  const uint32_t targets = e.block.U32(offsetof(R, targetCount));
  e.Num("Targets number", targets);
  // The targets follow every item the count names, held or not.
  const uint64_t targetsAt = sizeof(R) + uint64_t{items} * sizeof(I);
  const uint32_t targetsHeld = RecordsHeld(e, targetsAt, targets, sizeof(T));
  JRV_STATUS status = JRV_OK;
  for (uint32_t i = 0; i < targetsHeld; ++i) {
    IndexedTitle(e, "[Target %u]", i);
    if (!Target(e, targetsAt + uint64_t{i} * sizeof(T))) status = JRV_E_BAD_OBJECT_TYPE;
  }
  e.Blank();
  return status;
}

}  // namespace restore

// ---- 836, 839: backups of a Hyper-V machine and of the system state --------------

namespace machine {

using T = _VD_BACKUP_TARGET;
constexpr uint32_t kDescriptionAt = offsetof(T, containerKind);

void Head(Entry& e, const char* firstFlag, uint32_t firstBit) {
  const uint32_t flags = e.block.U8(offsetof(T, flags));
  ContainerDescription(e, kDescriptionAt);
  e.Blank();
  e.Title("[Parameters]");
  if (flags & firstBit) e.Flag(firstFlag, true);
  if (flags & VDB_HV_PIN) e.Flag("Pin", true);
  Priority(e, offsetof(T, priority));
}

void Target(Entry& e) {
  e.Blank();
  e.Title("[Target]");
  TargetArchive(e);
}

JRV_STATUS HyperV(Entry& e) {
  using R = _BACKUP_HV_TO_VIRTUAL_DRIVES_INFO;
  constexpr uint32_t kMinLength = 2853;
  if (e.block.Length() < kMinLength) return kShortBlock;
  Head(e, "UseIteMethod", VDB_HV_USE_ITE);
  e.Blank();
  e.Title("[Source]");
  e.log->PutGuid("Hyper-V machine guid", e.block.Get<_GUID>(offsetof(R, machineGuid)));
  Target(e);
  return JRV_OK;
}

JRV_STATUS SystemState(Entry& e) {
  using R = _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO;
  constexpr uint32_t kMinLength = 2845;
  if (e.block.Length() < kMinLength) return kShortBlock;
  Head(e, "UseSystemWriters", VDB_VSS_SYSTEM_STATE);
  e.MasksById("[Container include writers]", offsetof(R, writerListId));
  Target(e);
  return JRV_OK;
}

}  // namespace machine

// ---- 838: restore of a Hyper-V machine -------------------------------------------

JRV_STATUS RestoreHyperV(Entry& e) {
  using R = _RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.Title("[Parameters]");
  Priority(e, offsetof(R, priority));
  e.Blank();
  e.Title("[Source]");
  BaseArchive(e);
  e.Blank();
  e.Title("[Target]");
  e.TextAt("Virtual machine name", offsetof(R, vmName), sizeof R::vmName);
  e.TextAt("Virtual machine path", offsetof(R, vmPath), sizeof R::vmPath);
  return JRV_OK;
}

}  // namespace vdlog

constexpr CodeRow kVDArcRows[] = {
    {ActCode::backupToVirtual, vdlog::backup::Write},
    {ActCode::backupIncToVirtual, vdlog::increment::Write},
    {ActCode::restoreFromVirtual, vdlog::restore::Write},
    {ActCode::backupHvToVirtual, vdlog::machine::HyperV},
    {ActCode::backupHvIncToVirtual, vdlog::increment::WriteHv},
    {ActCode::restoreHvFromVirtual, vdlog::RestoreHyperV},
    {ActCode::backupVssToVirtual, vdlog::machine::SystemState},
};

}  // namespace

void SetVDArcIndexLookup(VDArcIndexLookup lookup) { g_indexLookup = lookup; }
VDArcIndexLookup GetVDArcIndexLookup() { return g_indexLookup; }

CodeWriter FindVDArcCode(int32_t code) { return FindInRows(kVDArcRows, code); }

}  // namespace actlog

// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's lines of the archive actions: the restore (272) and the
// backup (274) of a partition or disk, the removal of an archive folder
// (345), the increments (370, 375) and the increment of continuous data
// protection (371). The merge of archives (281) and the save of the
// archive database (343) write no lines.
//
// Archive locations are shown through the archive's credential filter, so
// that no user part of an ftp or sftp location reaches the file. The
// password fields and the credential records of the blocks are never
// written: the restore hands them, unread, to the look-up of its archive.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_increment.h"
#include "engine/base/logfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/imgref.h"

namespace actlog {

namespace {

// The partition that holds an archive file, in one word: "Hdd0Primary2".
// The extended partition is named as such only where the backup asks.
std::string ArchivePartText(CPartition* part, bool namesExtended) {
  std::string text;
  if (part->GetDisk()) text = "Hdd" + std::to_string(part->GetDiskNumber());
  if (namesExtended && part->IsExtended()) text += "Extended";
  text += part->IsPrimary() ? "Primary" : "Logical";
  text += std::to_string(part->GetPartRelativeNumber());
  return text;
}

std::string ShownLocation(const char* location) {
  return CArchive::arcFilterCredentials(location ? location : "");
}

// ---- 272: restore ----------------------------------------------------------------

namespace restore {

using R = _RESTORE_INFO;
constexpr uint32_t kMinLength = sizeof(R) + 1;
constexpr uint32_t kRefAt = sizeof(R);
// The bits of the restore's flags that the log shows.
constexpr uint32_t kAsIs = 1u << 5, kFilesRestore = 1u << 2;
// The bit of an archive's property bits that marks a split archive.
constexpr uint32_t kSplitBit = 1u << 2;

const char* KindName(uint32_t kind) {
  switch (kind) {
    case ARCKIND_MERGED:
      return "MergedArchive";
    case ARCKIND_PARTITION:
      return "Partition";
    case ARCKIND_EXTENDED:
      return "Extended";
    case ARCKIND_DISK:
      return "Disk";
    case ARCKIND_MBR:
      return "MBR";
    case ARCKIND_FIRST_TRACK:
      return "FirstTrack";
    default:
      return "Unknown";
  }
}

// The archive the restore names: its handle, else the archive the
// manager's list finds (and keeps) for the reference behind the record.
// The look-up only finds or binds the archive; it is validated when the
// restore itself runs. Null when there is none; *cut when the reference
// runs past the block.
CArchive* FindArchive(Entry& e, bool* cut) {
  *cut = false;
  if (const uint64_t handle = e.block.U64(offsetof(R, archiveHandle)); handle != 0)
    return CArchive::FromHandle(handle);
  const uint32_t room = e.block.Length() - kRefAt;
  const uint32_t size = room >= sizeof(uint16_t) ? e.block.U16(kRefAt) : 0;
  if (room < polder::kRefFixedBytes || size < polder::kRefFixedBytes || size > room) {
    *cut = true;
    return nullptr;
  }
  const auto* ref = reinterpret_cast<const polder::imgref_*>(e.block.Data() + kRefAt);
  // The secrets go to the look-up only, from copies that are wiped after.
  char password[sizeof R::password];
  std::memcpy(password, e.block.Data() + offsetof(R, password), sizeof password);
  password[sizeof password - 1] = '\0';
  _NetCredentials credentials = e.block.Get<_NetCredentials>(offsetof(R, credentials));
  JRV_STATUS error = JRV_OK;
  CArchive* archive = arclookup::GetArcHandle(e.owner, arclookup::LocationOf(ref), ref, password,
                                              &credentials, 0, &error);
  explicit_bzero(password, sizeof password);
  explicit_bzero(&credentials, sizeof credentials);
  return archive;
}

// The partition that holds the archive file, as its own reference names it.
void ArchivePartition(Entry& e, CArchive* archive) {
  const polder::imgref_* ref = archive->GetArchiveRef();
  if (!ref) return;
  const ObjID_tag id = arclookup::LocationOf(ref);
  if (id.objType == 0) return;
  if (CPartition* part = Entry::PartOf(e.man->GetObjByID(&id, 0, nullptr)))
    e.Text("OMVLPartition", ArchivePartText(part, false));
}

std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// What the archive's information record says of it, when the record is
// at hand and the archive lies on no network location.
void ArchiveFacts(Entry& e, CArchive* archive) {
  if (!archive->IsArcInfoLoaded() || archive->UseNetStoredFile()) return;
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  if (archive->GetInfo2(info.get()) != JRV_OK) return;
  const uint32_t flags = info->flags;
  e.Flag("One2One", flags & ARCFLAG_ONE_TO_ONE);
  e.Flag("Compressed", flags & ARCFLAG_COMPRESSED);
  e.Flag("Splitted", flags & kSplitBit);
  e.Flag("Encrypted", flags & ARCFLAG_ENCRYPTED);
  e.Flag("GPT", flags & ARCFLAG_GPT_DISK);
  e.Text("Label", FieldText(info->label, sizeof info->label));
  const uint32_t kind = info->kind;
  e.Text("ArchiveType", KindName(kind));
  const _PARTITION_INFO& part = info->source.part;
  if (kind == ARCKIND_PARTITION) {
    e.Num("Type", part.PartMbrType);
    e.Num("FSType", part.FSType);
    e.Num64("Size", part.Size);
    e.Num64("UsedSize", part.UsedSize);
    e.Text("Label", FieldText(part.VolumeLabel, sizeof part.VolumeLabel));
  } else if (kind == ARCKIND_EXTENDED) {
    e.Num64("Size", part.Size);
  } else if (kind == ARCKIND_DISK && (flags & ARCFLAG_GPT_DISK)) {
    e.Flag("Retained", info->source.disk.gptRetained != 0);
  }
}

JRV_STATUS Write(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  bool cut = false;
  CArchive* archive = FindArchive(e, &cut);
  if (!archive) return cut ? kShortBlock : JRV_OK;
  e.Title("[Source]");
  e.Text("Archive", ShownLocation(archive->GetArchiveName()));
  ArchivePartition(e, archive);
  ArchiveFacts(e, archive);

  CBaseObj* target = e.ObjectPlain(offsetof(R, targetHandle), offsetof(R, targetId));
  CDisk* disk = Entry::DiskOf(target);
  CPartition* part = Entry::PartOf(target);
  if (!disk && !part) return JRV_OK;
  e.Blank();
  e.Title("[Target]");
  if (disk) e.DiskLines(disk);
  if (part) e.PartLines(part);
  e.Blank();
  e.Title("[Parameters]");
  const uint32_t flags = e.block.U16(offsetof(R, flags));
  e.Flag("Restore asis", flags & kAsIs);
  e.Flag("Enable files restore", flags & kFilesRestore);
  e.Num64("NewStart", e.block.U64(offsetof(R, start)));
  e.Num64("NewSize", e.block.U64(offsetof(R, size)));
  return JRV_OK;
}

}  // namespace restore

// ---- 274: backup -----------------------------------------------------------------

namespace backup {

using R = _BACKUP_INFO;
// The archive path follows the record: at least its end.
constexpr uint32_t kPathAt = sizeof(R), kMinLength = sizeof(R) + 1;

const char* BurnSpeedWord(uint32_t speed) {
  switch (speed) {
    case BURN_SPEED_FAST:
      return "Fast";
    case BURN_SPEED_NORMAL:
      return "Normal";
    case BURN_SPEED_SAFE:
      return "Save";
    default:
      return "Default";
  }
}

// A text that starts at a block offset the record holds; an offset of 0
// names no text.
std::string TextAtOffset(const EntryBlock& b, uint32_t offsetAt) {
  const uint32_t at = b.U32(offsetAt);
  return at == 0 ? std::string() : b.Text(at, b.Length());
}

// The base of an incremental backup: the archive the handle names, else
// the path the block carries.
std::string BaseArchiveName(Entry& e) {
  if (CArchive* base = CArchive::FromHandle(e.block.U64(offsetof(R, baseHandle))))
    return ShownLocation(base->GetArchiveName());
  return ShownLocation(TextAtOffset(e.block, offsetof(R, baseArchiveOffset)).c_str());
}

// A list of masks that starts at a block offset the record holds and runs
// at most to the block's end.
void MasksAtOffset(Entry& e, const char* title, uint32_t offsetAt) {
  const uint32_t at = e.block.U32(offsetAt);
  if (at == 0) return;
  if (at >= e.block.Length()) {
    e.block.U8(at);  // the list lies past the block: marks it cut
    return;
  }
  e.MasksInline(title, at, e.block.Length() - at);
}

void Parameters(Entry& e, uint32_t flags) {
  e.Blank();
  e.Title("[Parameters]");
  if (const char* word = ProcessPriorityWord(e.block.U8(offsetof(R, priority))))
    e.Text("ProcessPriority", word);
  e.Flag("One2One", flags & BACKUP_ONE_TO_ONE);
  if (flags & BACKUP_BURN) e.Text("BurnSpeed", BurnSpeedWord(e.block.U32(offsetof(R, burnSpeed))));
  if (flags & BACKUP_MBR)
    e.Flag("BackupMBR", true);
  else if (flags & BACKUP_FIRST_TRACK)
    e.Flag("Backup1Track", true);
  else if (flags & BACKUP_LAYOUT)
    e.Flag("BackupPartsLayout", true);
  e.Flag("SetNamesAutomatically", flags & BACKUP_AUTO_NAMES);
  e.Num("CompressionLevel", e.block.U32(offsetof(R, compression)));
  if (const uint32_t split = e.block.U32(offsetof(R, splitSize)); split != 0 && split != 0xFFFFFFFF)
    e.Num("SplitSize (MB)", split);
  // Only whether a password is set: its text is never read.
  e.Flag("Encrypted", e.block.U8(offsetof(R, password)) != 0);
  e.Flag("Incremental", flags & BACKUP_INCREMENTAL);
  // The block's bit says the archive is left unsigned.
  e.Flag("SignArchive", !(flags & BACKUP_NO_SIGNATURE));
  const uint32_t options = e.block.U8(offsetof(R, options));
  e.Flag("BurnEntireDisc", options & BACKUP_OPT_BURN_ENTIRE_DISC);
  e.TextAt("Label", offsetof(R, label), sizeof R::label);
  e.Flag("VSSBackup", options & BACKUP_OPT_VSS);
  e.Num("HBOptions", e.block.U32(offsetof(R, hotOptions)));
}

JRV_STATUS Write(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  CBaseObj* source = e.ObjectPlain(offsetof(R, sourceHandle), offsetof(R, sourceId));
  if (!source) return JRV_OK;
  const uint32_t flags = e.block.U32(offsetof(R, flags));
  e.Title("[Source]");
  e.ObjectLines(source, Entry::ShownAs(source));
  if (e.block.U64(offsetof(R, baseHandle)) != 0 || (flags & BACKUP_INCREMENTAL))
    e.Text("BaseArchive", BaseArchiveName(e));

  e.Blank();
  e.Title("[Target]");
  e.Text("Archive", ShownLocation(e.block.Text(kPathAt, e.block.Length() - kPathAt).c_str()));
  if (flags & BACKUP_BURN) e.Num("CD Burner", e.block.U32(offsetof(R, burner)));
  if (CPartition* part = e.PartPlain(offsetof(R, targetPartHandle), offsetof(R, targetPartId))) {
    e.Text("OMVLPartition", ArchivePartText(part, true));
    e.log->PutFS(part);
  }

  Parameters(e, flags);
  constexpr uint32_t kIndexPathAt = offsetof(R, indexFile) + offsetof(_STUB_FILE_INFO, path);
  if (e.block.U8(kIndexPathAt) != 0) e.FileSection("[Target index]", offsetof(R, indexFile));
  MasksAtOffset(e, "[Exclude masks]", offsetof(R, excludeOffset));
  MasksAtOffset(e, "[Exclude writers]", offsetof(R, writersOffset));
  return JRV_OK;
}

}  // namespace backup

// ---- 345: removal of an archive folder -------------------------------------------

JRV_STATUS RemoveFolder(Entry& e) {
  constexpr uint32_t kUpdateDbAt = sizeof(_STUB_FILE_INFO);
  if (e.block.Length() < kUpdateDbAt + sizeof(uint32_t)) return kShortBlock;
  e.Title("[Parameters]");
  e.FileLocation(0, "Folder Path", true);
  e.Flag("Update Archive DB", e.block.U32(kUpdateDbAt) != 0);
  return JRV_OK;
}

// ---- 370, 375: increments --------------------------------------------------------

namespace increment {

using R = _MAKE_INCREMENT_INFO;
constexpr uint32_t kMinLength = sizeof(R) + 1;
// The objects' handles stand before their identifiers.
constexpr uint32_t kSourceHandleAt = offsetof(R, head), kSourceIdAt = offsetof(R, source);
constexpr uint32_t kTargetHandleAt = offsetof(R, unused164), kTargetIdAt = offsetof(R, target);
constexpr uint32_t kListsAt = sizeof(R);

// "[Source]" or "[Target]" and the object's lines, a partition in its
// block; false (nothing written) for no object or one of another kind.
bool ObjectSection(Entry& e, CBaseObj* o, bool source) {
  if (CPartition* part = Entry::PartOf(o)) {
    e.PartBlock(part, source);
    return true;
  }
  if (CDisk* disk = Entry::DiskOf(o)) {
    e.DiskSection(source ? "[Source]" : "[Target]", disk);
    return true;
  }
  return false;
}

const char* MethodWord(uint32_t options) {
  switch ((options >> INC_METHOD_SHIFT) & INC_METHOD_MASK) {
    case 1:
      return "Volume";
    case 2:
      return "Files";
    case 3:
      return "Ite";
    default:
      return "Metadata";
  }
}

void Parameters(Entry& e, uint32_t options) {
  e.Title("[Parameters]");
  e.Text("DiffMethod", MethodWord(options));
  e.Flag("CopyToVirtual", options & INC_TO_IMAGE);
  e.Flag("CopyToVirtualPart", options & INC_POSITION);
  if ((options & (INC_TO_IMAGE | INC_POSITION)) == (INC_TO_IMAGE | INC_POSITION))
    e.Num64("Start", e.block.U64(offsetof(R, position)));
  e.Flag("PartFilesIncrement", options & INC_FILES);
  if (options & INC_FILES) {
    e.TextAt("FileIncrementSrcSubDir", offsetof(R, sourceFolder), sizeof R::sourceFolder);
    e.TextAt("FileIncrementDstSubDir", offsetof(R, targetFolder), sizeof R::targetFolder);
  }
  e.Flag("LoadSrcIndexFile", options & INC_BASE_INDEX);
  e.Flag("SaveDstIndexFile", options & INC_INDEX);
  if (options & INC_BASE_INDEX) e.FileSection("[Source index]", offsetof(R, baseIndex));
  if (options & INC_INDEX) e.FileSection("[Target index]", offsetof(R, index));
}

// The lists behind the record: the exclude masks, the writers, the target
// image's location when the target is an image, then the compare masks
// of a file-level increment.
void Masks(Entry& e, uint32_t options, bool withWriters) {
  const uint32_t excludes = e.block.U32(offsetof(R, excludeListLength));
  const uint32_t writers = e.block.U32(offsetof(R, writerListLength));
  const uint32_t compare = e.block.U32(offsetof(R, compareMaskLength));
  if ((options & INC_FILES) && compare != 0) {
    const uint64_t at = uint64_t{kListsAt} + excludes + writers +
                        ((options & INC_TO_IMAGE) ? sizeof(_VIRTUAL_DRIVE_LOCATOR) : 0);
    e.MasksInline("[File masks]", at, compare);
  }
  e.MasksInline("[Exclude masks]", kListsAt, excludes);
  if (withWriters) e.MasksInline("[Exclude writers]", uint64_t{kListsAt} + excludes, writers);
}

JRV_STATUS MakeIncrement(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  const uint32_t options = e.block.U16(offsetof(R, options));
  ObjectSection(e, e.ObjectPlain(kSourceHandleAt, kSourceIdAt), true);
  if (options & INC_TO_IMAGE) {
    if (e.DriveLocation("Drive location:", e.block.U32(offsetof(R, targetRecordOffset)))) e.Blank();
  } else if (!ObjectSection(e, e.ObjectPlain(kTargetHandleAt, kTargetIdAt), false)) {
    return JRV_OK;
  }
  Parameters(e, options);
  Masks(e, options, true);
  return JRV_OK;
}

JRV_STATUS MakeIncrementalBackup(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  ObjectSection(e, e.ObjectPlain(kSourceHandleAt, kSourceIdAt), true);
  Masks(e, e.block.U16(offsetof(R, options)), false);
  return JRV_OK;
}

}  // namespace increment

// ---- 371: increment of continuous data protection --------------------------------

JRV_STATUS MakeCdpIncrement(Entry& e) {
  using R = _MAKE_CDP_INCREMENT_INFO;
  if (e.block.Length() < sizeof(R) + 1) return kShortBlock;
  CPartition* part = e.PartPlain(offsetof(R, head), offsetof(R, partId));
  if (!part) return JRV_OK;
  e.PartBlock(part, true);
  e.TextAt("Taskname", offsetof(R, taskName), sizeof R::taskName);
  e.Blank();
  if (e.DriveLocation("Storage location:", offsetof(R, target))) e.Blank();
  e.Title("Drive info:");
  e.DriveDescription(offsetof(R, containerKind));
  e.MasksInline("[Exclude masks]", sizeof(R), e.block.U32(offsetof(R, excludeListLength)));
  return JRV_OK;
}

constexpr CodeRow kBackupRows[] = {
    {ActCode::restore, restore::Write},
    {ActCode::backup, backup::Write},
    {ActCode::mergeArchives, WriteNothing},
    {ActCode::saveArchiveDB, WriteNothing},
    {ActCode::removeFolder, RemoveFolder},
    {ActCode::makeIncrement, increment::MakeIncrement},
    {ActCode::makeCDPIncrement, MakeCdpIncrement},
    {ActCode::makeIncrementalBackup, increment::MakeIncrementalBackup},
};

}  // namespace

CodeWriter FindBackupCode(int32_t code) { return FindInRows(kBackupRows, code); }

}  // namespace actlog

// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log's data of the backup, restore and virtual-container actions.
// Blocks are read only through their records and never beyond the length
// that was checked; password fields are at most tested for emptiness, and
// every location goes through arcFilterCredentials before it is written.
#include "engine/base/maillog_backup.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/baseobj.h"
#include "engine/base/diskbase.h"
#include "engine/base/maillog_writer.h"
#include "engine/base/partbase.h"
#include "engine/base/secretmask.h"
#include "mirel/mirel.h"

namespace Logger {

namespace {

MailArchiveOpener g_opener = nullptr;

MailArchive* OpenArchive(uint64_t handle, const void* reference, uint32_t referenceLength) {
  return g_opener ? g_opener(handle, reference, referenceLength) : nullptr;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
  return true;
}

template <typename T>
const T& BackupAs(const void* block) {
  static_assert(alignof(T) == 1, "records are packed");
  return *static_cast<const T*>(block);
}

// A location text of a record, ready to be written.
template <size_t N>
std::string Location(const char (&field)[N]) {
  return arcFilterCredentials(FieldText(field).c_str());
}

// The text that starts at a block offset and ends at its terminator or at
// the end of the block; empty when the offset lies outside the block.
std::string TextAt(const void* block, uint32_t length, uint32_t offset) {
  if (offset == 0 || offset >= length) return std::string();
  return FieldText(static_cast<const char*>(block) + offset, length - offset);
}

const char* BurnSpeedText(uint32_t speed) {
  switch (speed) {
    case BURN_SPEED_NORMAL:
      return "normal";
    case BURN_SPEED_SAFE:
      return "safe";
    case BURN_SPEED_FAST:
      return "fast";
    default:
      return "default";
  }
}

const char* CompressionText(uint32_t level) {
  switch (level) {
    case 1:
      return "Fast";
    case 2:
      return "Normal";
    case 3:
      return "Best";
    default:
      return "None";
  }
}

const char* RawPolicyText(uint32_t policy) {
  switch (policy) {
    case VD_RAW_ASK:
      return "Ask user";
    case VD_RAW_PROCESS:
      return "Process";
    case VD_RAW_SKIP:
      return "Skip";
    default:
      return "?";
  }
}

const char* DiffMethodText(uint32_t method) {
  if (method & 0x4) return "?";
  switch (method) {
    case VD_DIFF_METADATA:
      return "Metadata";
    case VD_DIFF_VOLUME:
      return "Volume";
    case VD_DIFF_FILES:
      return "Files";
    default:
      return "Ite";
  }
}

const char* ScenarioText(uint32_t mode) {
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

CPartitionBase* ValidPartition(CBaseObj* obj) {
  if (!obj || !CBaseObj::Valid(obj) || !CBaseObj::IsPartObj(obj->GetObjType())) return nullptr;
  auto* part = static_cast<CPartitionBase*>(obj);
  return CPartitionBase::Valid(part) ? part : nullptr;
}

// Where an archive file lies: the partition's disk and place on it.
void OmvlAddress(MailActionWriter& w, CBaseObj* obj) {
  CPartitionBase* part = ValidPartition(obj);
  if (!part) return;
  CDiskBase* disk = part->GetDisk();
  w.startTag("omvl_address");
  w.startTag("params");
  w.paramInt("disk", 2, disk ? static_cast<int32_t>(part->GetDiskNumber()) : -1);
  w.paramInt("number", 3, static_cast<int32_t>(part->GetPartRelativeNumber()));
  w.paramBool("primary", 54, part->IsPrimary());
  w.paramBool("extended", 8, part->IsExtended());
  w.endTag();
  w.endTag();
}

// The partition that a file record names, or null when it names none.
CBaseObj* FilePartition(const _STUB_FILE_INFO& file) {
  if (file.kind == SFI_HOST_PATH) return nullptr;
  return MailActionWriter::Find(file.partHandle, file.partId);
}

// The writers by code; each gets a block that passed its length check.
struct BackupWriters {
  MailActionWriter& w;
  const void* block;
  uint32_t length;

  template <typename Item>
  const Item* ItemsAfter(size_t fixed, uint32_t count, uint32_t* usable) const {
    const size_t room = length > fixed ? (length - fixed) / sizeof(Item) : 0;
    *usable = count < room ? count : static_cast<uint32_t>(room);
    return reinterpret_cast<const Item*>(static_cast<const char*>(block) + fixed);
  }

  JRV_STATUS Restore() {
    const auto& b = BackupAs<_RESTORE_INFO>(block);
    const char* reference = static_cast<const char*>(block) + sizeof(_RESTORE_INFO);
    MailArchive* archive =
        OpenArchive(b.archiveHandle, reference, length - static_cast<uint32_t>(sizeof(b)));
    if (archive && archive->IsArcInfoLoaded() && !archive->UseNetStoredFile())
      logArchSource(w, *archive, b.size);
    return w.logObj("target", MailActionWriter::Find(b.targetHandle, b.targetId),
                    JRV_E_BAD_PARAMETER, JRV_E_BAD_PARAMETER);
  }

  std::string BaseArchiveName(const _BACKUP_INFO& b) {
    if (MailArchive* base = b.baseHandle ? OpenArchive(b.baseHandle, nullptr, 0) : nullptr)
      if (const char* name = base->GetArchiveName()) return arcFilterCredentials(name);
    return arcFilterCredentials(TextAt(block, length, b.baseArchiveOffset).c_str());
  }

  JRV_STATUS Backup() {
    const auto& b = BackupAs<_BACKUP_INFO>(block);
    const uint32_t flags = b.flags;
    w.logObj("source", MailActionWriter::Find(b.sourceHandle, b.sourceId), 0, 0);
    const std::string name = TextAt(block, length, sizeof(_BACKUP_INFO));
    const uint32_t burner = b.burner;
    logArchTarget(w, name.c_str(), (flags & BACKUP_BURN) ? &burner : nullptr,
                  MailActionWriter::Find(b.targetPartHandle, b.targetPartId));
    w.startTag("params");
    if (uint64_t{b.baseHandle} || (flags & BACKUP_INCREMENTAL))
      w.paramString("basearchive", 61, BaseArchiveName(b).c_str());
    if (flags & BACKUP_BURN) {
      const uint32_t speed = b.burnSpeed;
      w.paramInt("burnspeed", 27, static_cast<int32_t>(speed), BurnSpeedText(speed));
    }
    w.paramString("label", 7, FieldText(b.label).c_str());
    w.paramBool("one2one", 28, flags & BACKUP_ONE_TO_ONE);
    w.paramBool("backupMBR", 29, flags & BACKUP_MBR);
    w.paramBool("backup1track", 30, flags & BACKUP_FIRST_TRACK);
    w.paramBool("autonames", 31, flags & BACKUP_AUTO_NAMES);
    w.paramInt("compression", 32, static_cast<int32_t>(uint32_t{b.compression}));
    w.paramInt("splitsize", 33, static_cast<int32_t>(uint32_t{b.splitSize}));
    w.paramBool("encripted", 34, b.password[0] != '\0');
    w.paramBool("incremental", 35, flags & BACKUP_INCREMENTAL);
    w.paramBool("tempfiles", 36, !(flags & BACKUP_NO_TEMP_FILES));
    w.paramBool("signarchive", 37, !(flags & BACKUP_NO_SIGNATURE));
    w.paramBool("burnentiredisk", 38, b.options & BACKUP_OPT_BURN_ENTIRE_DISC);
    w.endTag();
    return JRV_OK;
  }

  // Split size and compression count for one container kind only.
  void ContainerOptions(const _VD_BACKUP_TARGET& t) {
    if (uint32_t{t.containerKind} != VD_CONTAINER_QVHD) return;
    constexpr uint64_t kMiB = 1 << 20;
    const uint64_t split = t.maxFileSize;
    if (split != ~uint64_t{0} && split >= kMiB) w.paramInt64("splitsizemb", 33, split / kMiB);
    const uint32_t level = t.compression;
    w.paramInt("compression", 32, static_cast<int32_t>(level), CompressionText(level));
  }

  void ContainerNames(const _VD_BACKUP_TARGET& t) {
    w.paramString("archivepath", 64, Location(t.folder.path).c_str());
    w.paramString("archivename", 57, Location(t.name).c_str());
    w.paramString("archivelabel", 65, FieldText(t.label).c_str());
  }

  JRV_STATUS BackupItem(const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item) {
    CBaseObj* obj = MailActionWriter::Find(item.handle, item.id);
    if (!obj || !CBaseObj::Valid(obj)) return JRV_E_BAD_OBJECT_TYPE;
    if (CBaseObj::IsDiskObj(obj->GetObjType()))
      return w.logDisk("source", obj, JRV_E_BAD_OBJECT_TYPE, JRV_E_BAD_OBJECT_TYPE);
    if (!ValidPartition(obj)) return JRV_E_BAD_OBJECT_TYPE;
    if (item.flags & (VD_ITEM_EXCLUDED | VD_ITEM_FILE_LEVEL)) {
      w.startTag("params");
      w.paramBool("excludepartition", 62, item.flags & VD_ITEM_EXCLUDED);
      w.paramBool("processfilelevel", 63, item.flags & VD_ITEM_FILE_LEVEL);
      w.endTag();
    }
    return w.logPartition("source", obj, JRV_E_BAD_OBJECT_TYPE, JRV_E_BAD_OBJECT_TYPE);
  }

  JRV_STATUS VdBackup() {
    const auto& b = BackupAs<_BACKUP_TO_VIRTUAL_DRIVES_INFO>(block);
    const uint32_t count = b.itemCount;
    uint32_t usable = 0;
    const auto* items = ItemsAfter<_BACKUP_TO_VIRTUAL_DRIVES_ITEM>(sizeof(b), count, &usable);
    for (uint32_t i = 0; i < usable; ++i)
      if (const JRV_STATUS rc = BackupItem(items[i])) return rc;
    const _VD_BACKUP_TARGET& t = b.target;
    if (t.folder.kind != SFI_HOST_PATH) w.logPartition("target", FilePartition(t.folder), 0, 0);
    w.startTag("params");
    ContainerNames(t);
    w.paramInt("itemscount", 73, static_cast<int32_t>(count));
    ContainerOptions(t);
    const uint32_t raw = t.flags & VDB_RAW_MASK;
    w.paramInt("rawpolicy", 66, static_cast<int32_t>(raw), RawPolicyText(raw));
    if (t.flags & VDB_PIN) w.paramBool("pin", 68, true);
    w.endTag();
    return JRV_OK;
  }

  // The Hyper-V (836) and system-state (839) backups.
  JRV_STATUS VdBackupMachine(int32_t code) {
    const auto& t = BackupAs<_VD_BACKUP_TARGET>(block);
    if (t.folder.kind != SFI_HOST_PATH) w.logPartition("target", FilePartition(t.folder), 0, 0);
    w.startTag("params");
    ContainerNames(t);
    ContainerOptions(t);
    if (code == static_cast<int32_t>(ActCode::backupHvToVirtual) && (t.flags & VDB_HV_USE_ITE))
      w.paramBool("internal", 72, true);
    w.endTag();
    return JRV_OK;
  }

  // The increments (834, 837).
  JRV_STATUS VdIncrement(int32_t code) {
    const auto& b = BackupAs<_VD_INCREMENT_BASE>(block);
    w.startTag("params");
    w.logPartition("source", FilePartition(b.base), 0, 0);
    w.paramString("archivepath", 64, Location(b.base.path).c_str());
    w.paramString("archivename", 57, Location(b.name).c_str());
    w.paramString("archivelabel", 65, FieldText(b.label).c_str());
    if (code == static_cast<int32_t>(ActCode::backupIncToVirtual)) {
      const uint32_t count = BackupAs<_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO>(block).itemCount;
      w.paramInt("itemscount", 73, static_cast<int32_t>(count), count ? nullptr : "All");
    }
    const uint32_t method = b.diff & VDI_METHOD_MASK;
    w.paramInt("diffmethod", 72, static_cast<int32_t>(method), DiffMethodText(method));
    if (b.diff & VDI_PIN) w.paramBool("pin", 68, true);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS VdRestore() {
    const auto& b = BackupAs<_RESTORE_FROM_VIRTUAL_DRIVES_INFO>(block);
    w.startTag("params");
    w.logPartition("source", FilePartition(b.archive), 0, 0);
    w.paramString("archivepath", 64, Location(b.archive.path).c_str());
    const uint32_t mode = b.mode;
    w.paramInt("scenario", 69, static_cast<int32_t>(mode), ScenarioText(mode));
    w.paramInt("itemscount", 73, static_cast<int32_t>(uint32_t{b.itemCount}));
    const uint32_t raw = b.raw & VDB_RAW_MASK;
    w.paramInt("rawpolicy", 66, static_cast<int32_t>(raw), RawPolicyText(raw));
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS VdRestoreMachine() {
    const auto& b = BackupAs<_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO>(block);
    w.startTag("params");
    w.logPartition("source", FilePartition(b.archive), 0, 0);
    w.paramString("archivepath", 64, Location(b.archive.path).c_str());
    w.paramString("vmname", 70, FieldText(b.vmName).c_str());
    w.paramString("vmpath", 71, Location(b.vmPath).c_str());
    w.endTag();
    return JRV_OK;
  }
};

}  // namespace

MailArchiveOpener SetMailArchiveOpener(MailArchiveOpener opener) {
  const MailArchiveOpener old = g_opener;
  g_opener = opener;
  return old;
}

std::string arcFilterCredentials(const char* location) {
  if (!location) return std::string();
  std::string text = location;
  const char* prefix = StartsWithNoCase(location, "ftp:/")    ? "ftp:/"
                       : StartsWithNoCase(location, "sftp:/") ? "sftp:/"
                                                              : nullptr;
  if (prefix) {
    // The user part ends at the last at sign before the host's path, so
    // that a password holding an at sign goes with it.
    const size_t from = std::strlen(prefix);
    const size_t hostStart = text.find_first_not_of('/', from);
    const size_t pathStart =
        hostStart == std::string::npos ? std::string::npos : text.find('/', hostStart);
    const size_t at =
        text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at != std::string::npos && at >= from)
      text = std::string(location, from) + "/" + text.substr(at + 1);
  }
  return ScrubUrlCredentials(text);
}

void logArchTarget(MailActionWriter& w, const char* name, const uint32_t* burner,
                   CBaseObj* partition) {
  w.startTag("target");
  w.startTag("archive");
  w.startTag("params");
  w.paramString("archivename", 57, arcFilterCredentials(name).c_str());
  if (burner) w.paramInt("burner", 58, static_cast<int32_t>(*burner));
  w.endTag();
  OmvlAddress(w, partition);
  w.endTag();
  w.endTag();
}

void logArchSource(MailActionWriter& w, MailArchive& archive, uint64_t newSize) {
  MailArchiveInfo info;
  const bool known = archive.GetInfo2(&info) == JRV_OK;
  w.startTag("source");
  w.startTag("archive");
  w.startTag("params");
  w.paramString("archivename", 57, arcFilterCredentials(archive.GetArchiveName()).c_str());
  if (known) {
    w.paramInt("archivetype", 59, static_cast<int32_t>(info.type), getArchiveTypeName(info.type));
    if (info.type == 1) {
      w.paramInt("type", 11, info.partType, getFSTypeName(info.partType));
      w.paramInt("fstype", 11, static_cast<int32_t>(info.fsType), getFTypeName(info.fsType));
      w.paramInt64("size", 5, info.size);
      w.paramInt64("usedsize", 60, info.usedSize);
      w.paramString("label", 7, info.partLabel.c_str());
      w.paramInt64("start", 4, info.start);
      w.paramInt64("newsize", 18, newSize);
    } else if (info.type == 2) {
      w.paramInt64("size", 5, info.size);
      w.paramInt64("start", 4, info.start);
      w.paramInt64("newsize", 18, newSize);
    }
  }
  w.endTag();
  if (const ObjID_tag* id = archive.GetArchivePartId())
    OmvlAddress(w, MailActionWriter::Find(0, *id));
  w.endTag();
  if (known) {
    w.startTag("params");
    w.paramString("label", 7, info.label.c_str());
    w.paramBool("one2one", 28, info.oneToOne);
    w.paramBool("backupMBR", 29, info.type == 4);
    w.paramBool("backup1track", 30, info.type == 5);
    w.paramBool("encripted", 34, info.encrypted);
    w.paramBool("compressed", 39, info.compressed);
    w.paramBool("splitted", 40, info.split);
    w.endTag();
  }
  w.endTag();
}

JRV_STATUS WriteBackupAction(MailActionWriter& w, int32_t code, const void* block,
                             uint32_t length) {
  BackupWriters writers{w, block, length};
  switch (static_cast<ActCode>(code)) {
    case ActCode::restore:
      return writers.Restore();
    case ActCode::backup:
      return writers.Backup();
    case ActCode::backupToVirtual:
      return writers.VdBackup();
    case ActCode::backupIncToVirtual:
    case ActCode::backupHvIncToVirtual:
      return writers.VdIncrement(code);
    case ActCode::restoreFromVirtual:
      return writers.VdRestore();
    case ActCode::backupHvToVirtual:
    case ActCode::backupVssToVirtual:
      return writers.VdBackupMachine(code);
    case ActCode::restoreHvFromVirtual:
      return writers.VdRestoreMachine();
    default:
      return JRV_E_BAD_PARAMETER;
  }
}

}  // namespace Logger

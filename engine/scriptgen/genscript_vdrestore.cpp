// SPDX-License-Identifier: GPL-2.0-or-later
// Increments of container backups (834, 837) and restores from container
// archives (835, 838), with the archive items and restore targets they
// name. The rules of the container backups hold: passwords only
// enciphered, network locations refused, partitions selected by place.
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

namespace vdrestorestatement {

constexpr uint32_t kWholeDisk = 0xFFFFFFFFu;
constexpr uint8_t kTargetSizeGiven = 0x1, kTargetNoFreeSpaces = 0x2;

const char* MethodWord(uint8_t method) {
  return method == VD_DIFF_VOLUME ? "volume" : method == VD_DIFF_FILES ? "files" : "metadata";
}

const char* RestoreModeWord(uint8_t mode) {
  return mode == VD_RESTORE_DISKS       ? "disks"
         : mode == VD_RESTORE_AS_IS     ? "asis"
         : mode == VD_RESTORE_PARTITION ? "partition"
                                        : "";
}

const char* RawWord(uint8_t raw) {
  return raw == VD_RAW_PROCESS ? "process" : raw == VD_RAW_SKIP ? "skip" : "";
}

// `count` records of T right after `fixed` bytes, all inside `length`.
template <class T>
const T* RecordsAfter(const void* block, uint32_t length, uint64_t fixed, uint64_t count) {
  if (fixed > length || count > (length - fixed) / sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(static_cast<const uint8_t*>(block) + fixed);
}

}  // namespace vdrestorestatement

JRV_STATUS CGenScript::VirtualDrivePutArcItem(const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item,
                                              bool backup) {
  using namespace vdrestorestatement;
  const uint8_t flags = item.flags;
  std::vector<std::string> excludes, writers, masks;
  if ((backup && (!GenScriptBlock::CustomList(model, item.excludeListId, &excludes) ||
                  !GenScriptBlock::CustomList(model, item.writerListId, &writers))) ||
      ((flags & VD_ITEM_FILE_LEVEL) &&
       !GenScriptBlock::CustomList(model, item.fileMaskListId, &masks)))
    return JRV_E_BAD_PARAMETER;
  const bool noOverwrite =
      !backup && (flags & VD_ITEM_FILE_LEVEL) && (flags & VD_ITEM_NO_OVERWRITE);
  JRV_STATUS rc = JRV_OK;
  if (!excludes.empty() || !writers.empty() || !masks.empty() || noOverwrite) {
    rc = Write("vd_archive_item_options\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", excludes);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "file_mask", masks);
    if (rc == JRV_OK && noOverwrite) rc = Write("\tnooverwrite\r\n");
  }
  if (rc == JRV_OK) rc = Write("vd_archive_item disk %u", static_cast<uint32_t>(item.diskNumber));
  if (rc == JRV_OK && item.partNumber != kWholeDisk) {
    rc = Write(" partition %u", static_cast<uint32_t>(item.partNumber));
    if (rc == JRV_OK && (flags & VD_ITEM_FILE_LEVEL)) rc = Write(" files");
    const unsigned long long size = item.size;
    if (rc == JRV_OK && (flags & VD_ITEM_SIZE_GIVEN) && size != 0)
      rc = Write(" /size = %llu", size >> 1);
    if (rc == JRV_OK && (flags & VD_ITEM_EXCLUDED)) rc = Write(" /exclude");
  }
  if (rc == JRV_OK) rc = Write("\r\n");
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveRestorePutTarget(const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& t) {
  using namespace vdrestorestatement;
  const uint32_t type = t.id.objType;
  const bool partition = GenScriptBlock::IsPartType(type), disk = type == GenScriptBlock::kDiskType;
  const std::string folder = GenScriptBlock::Field(t.folder, sizeof t.folder);
  if (!partition && !disk && folder.empty()) return JRV_E_BAD_OBJECT_TYPE;
  if (!IsNetCredentialsEmpty(&t.credentials)) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = partition ? PutPartOperation(0, t.id, false)
                  : disk    ? PutDiskOperation(0, t.id, false)
                            : Write("unselect all\r\n");
  if (rc == JRV_OK && !folder.empty()) {
    rc = Write("vd_restore_target_options\r\n");
    if (rc == JRV_OK) rc = Write("\tfiles_target_dir = \"%s\"\r\n", folder.c_str());
  }
  if (rc == JRV_OK)
    rc = Write("vd_restore_target%s", partition ? " partition" : disk ? " disk" : "");
  if (rc == JRV_OK && (partition || disk)) {
    const unsigned long long position = t.position, size = t.size;
    rc = position != 0 ? Write(" /position = %llu", position) : Write(" /position = beginning");
    if (rc == JRV_OK && (t.flags & kTargetSizeGiven))
      rc = size != 0 ? Write(" /size = %llu", size >> 1) : Write(" /size = max");
    if (rc == JRV_OK && (t.flags & kTargetNoFreeSpaces)) rc = Write(" no_freespaces");
  }
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::PutVdIncrement(const _VD_INCREMENT_BASE& b, bool hyperV,
                                      const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items, uint32_t count,
                                      const std::vector<std::string>& excludes,
                                      const std::vector<std::string>& writers) {
  using namespace vdrestorestatement;
  if (!IsNetCredentialsEmpty(&b.base.credentials)) return JRV_E_NOT_SUPPORTED;
  const std::string base = GenScriptBlock::Field(b.base.path, sizeof b.base.path);
  JRV_STATUS rc = PutSimplePath("base", b.base.kind != SFI_HOST_PATH, &b.base.partId, base.c_str(),
                                true, false);
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) rc = VirtualDrivePutArcItem(items[i], true);
  const uint8_t method = b.diff & VDI_METHOD_MASK;
  const bool pin = (b.diff & VDI_PIN) != 0;
  const std::string label = GenScriptBlock::Field(b.label, sizeof b.label);
  const bool password = b.password[0] != '\0';
  if (rc == JRV_OK &&
      (b.priority != 0 || method != 0 || pin || !label.empty() || password ||
       b.base.credentials.kind == NETCRED_SHARE || !excludes.empty() || !writers.empty())) {
    rc = Write("vd_store_increment_options\r\n");
    if (rc == JRV_OK && GenScriptBlock::PriorityName(b.priority))
      rc = Write("\tpriority %s\r\n", GenScriptBlock::PriorityName(b.priority));
    if (rc == JRV_OK && method != 0) rc = Write("\tdiffmethod %s\r\n", MethodWord(method));
    if (rc == JRV_OK && pin) rc = Write("\tpin\r\n");
    if (rc == JRV_OK && !label.empty()) rc = Write("\tlabel = \"%s\"\r\n", label.c_str());
    if (rc == JRV_OK) rc = PutPasswordLine("pwde", b.password, sizeof b.password);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", excludes);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
  }
  if (rc == JRV_OK) rc = Write("vd_store_increment%s", hyperV ? " hyperv" : "");
  const std::string name = GenScriptBlock::Field(b.name, sizeof b.name);
  if (rc == JRV_OK && !name.empty()) rc = Write(" /name = \"%s\"", name.c_str());
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveBackupIncrement(int32_t /*code*/, const void* block,
                                                   uint32_t length) {
  using namespace vdrestorestatement;
  if (!block || length < sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO))
    return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(block);
  const auto* items =
      RecordsAfter<_VIRTUAL_DRIVES_ARCHIVE_ITEM>(block, length, sizeof info, info.itemCount);
  std::vector<std::string> excludes, writers;
  if (!items || !GenScriptBlock::CustomList(model, info.excludeListId, &excludes) ||
      !GenScriptBlock::CustomList(model, info.writerListId, &writers))
    return JRV_E_BAD_PARAMETER;
  return PutVdIncrement(info.base, false, items, info.itemCount, excludes, writers);
}

JRV_STATUS CGenScript::VirtualDriveBackupHvIncrement(int32_t /*code*/, const void* block,
                                                     uint32_t length) {
  if (!block || length < sizeof(_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO))
    return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(block);
  return PutVdIncrement(info.base, true, nullptr, 0, {}, {});
}

JRV_STATUS CGenScript::PutVdArchiveOptions(uint8_t priority, uint8_t raw, const char* password,
                                           size_t passwordSize) {
  using namespace vdrestorestatement;
  if (priority == 0 && raw == 0 && password[0] == '\0') return JRV_OK;
  JRV_STATUS rc = Write("vd_archive_options\r\n");
  if (rc == JRV_OK && GenScriptBlock::PriorityName(priority))
    rc = Write("\tpriority %s\r\n", GenScriptBlock::PriorityName(priority));
  if (rc == JRV_OK && raw != 0) rc = Write("\traw %s\r\n", RawWord(raw));
  if (rc == JRV_OK) rc = PutPasswordLine("pwde", password, passwordSize);
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveRestore(int32_t code, const void* block, uint32_t length) {
  using namespace vdrestorestatement;
  if (!block || length < sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(block);
  const uint32_t itemCount = info.itemCount, targetCount = info.targetCount;
  if (itemCount == 0) return JRV_E_BAD_PARAMETER;
  const auto* items =
      RecordsAfter<_VIRTUAL_DRIVES_ARCHIVE_ITEM>(block, length, sizeof info, itemCount);
  const auto* targets = RecordsAfter<_RESTORE_FROM_VIRTUAL_DRIVES_TARGET>(
      block, length, sizeof info + uint64_t{itemCount} * sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM),
      targetCount);
  if (!items || !targets) return JRV_E_BAD_PARAMETER;
  if (!IsNetCredentialsEmpty(&info.archive.credentials)) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = JRV_OK;
  for (uint32_t i = 0; i < targetCount && rc == JRV_OK; ++i) {
    rc = VirtualDriveRestorePutTarget(targets[i]);
    if (rc == JRV_OK) rc = PutCheckErrorCall(noCheck_);
  }
  if (rc == JRV_OK) rc = PutActCode(code);
  const std::string path = GenScriptBlock::Field(info.archive.path, sizeof info.archive.path);
  if (rc == JRV_OK)
    rc = PutSimplePath("img", info.archive.kind != SFI_HOST_PATH, &info.archive.partId,
                       path.c_str(), true, false);
  for (uint32_t i = 0; i < itemCount && rc == JRV_OK; ++i)
    rc = VirtualDrivePutArcItem(items[i], false);
  if (rc == JRV_OK)
    rc = PutVdArchiveOptions(info.priority, static_cast<uint8_t>(info.raw & VDB_RAW_MASK),
                             info.password, sizeof info.password);
  if (rc == JRV_OK) rc = Write("vd_archive restore %s\r\n\r\n", RestoreModeWord(info.mode));
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveRestoreHv(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO*>(block);
  if (!IsNetCredentialsEmpty(&info.archive.credentials)) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = PutActCode(code);
  const std::string path = GenScriptBlock::Field(info.archive.path, sizeof info.archive.path);
  if (rc == JRV_OK)
    rc = PutSimplePath("img", info.archive.kind != SFI_HOST_PATH, &info.archive.partId,
                       path.c_str(), true, false);
  if (rc == JRV_OK) rc = PutVdArchiveOptions(info.priority, 0, info.password, sizeof info.password);
  if (rc == JRV_OK) rc = Write("vd_archive restore hyperv");
  const std::string vmPath = GenScriptBlock::Field(info.vmPath, sizeof info.vmPath);
  const std::string vmName = GenScriptBlock::Field(info.vmName, sizeof info.vmName);
  if (rc == JRV_OK) rc = PutSimplePath(" /path", false, nullptr, vmPath.c_str(), false, false);
  if (rc == JRV_OK) rc = Write(" /name = \"%s\"", vmName.c_str());
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

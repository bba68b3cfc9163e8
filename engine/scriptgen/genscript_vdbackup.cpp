// SPDX-License-Identifier: GPL-2.0-or-later
// Backups into virtual disk containers: of disks and partitions (833),
// of a Hyper-V machine (836) and of the system state (839), with their
// shared store options and statement tail, and the source items of 833.
//
// As for the archive statements, a password reaches the script only
// enciphered, and a target folder on a network share is refused (no
// network here, and its password would go into the script in clear).
// Partitions are selected by their disk and place: a dynamic volume has
// no selection by name in this writer, and its place selects it as well.
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/fdisk/guid2string.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"
#include "engine/scripttext/scripttext.h"

namespace vdbackupstatement {

constexpr uint64_t kNoLimit = ~uint64_t{0};

const char* RawWord(uint8_t raw) {
  return raw == VD_RAW_PROCESS ? "process" : raw == VD_RAW_SKIP ? "skip" : "";
}

const char* CompressionWord(uint32_t level) {
  switch (level) {
    case 0:
      return "none";
    case 1:
      return "fast";
    case 3:
      return "best";
    default:
      return "normal";
  }
}

const char* CipherWord(uint32_t kind) {
  switch (kind) {
    case 2:
      return "aes128";
    case 3:
      return "aes192";
    case 4:
      return "aes256";
    default:
      return "halvern";
  }
}

const char* VendorWord(uint32_t kind) {
  switch (kind) {
    case VD_CONTAINER_VMDK:
      return "VMDK";
    case VD_CONTAINER_VHD:
      return "VHD";
    case VD_CONTAINER_QVHD:
      return "QVHD";
    case VD_CONTAINER_VHDX:
      return "VHDX";
    default:
      return "";
  }
}

}  // namespace vdbackupstatement

JRV_STATUS CGenScript::PutVdStoreOptions(const _VD_BACKUP_TARGET& t, uint32_t code,
                                         const std::vector<std::string>& excludes,
                                         const std::vector<std::string>& writers,
                                         const std::vector<std::string>& includes) {
  using namespace vdbackupstatement;
  const bool store833 = code == 833;
  const uint8_t flags = t.flags;
  const uint8_t raw = store833 ? (flags & VDB_RAW_MASK) : 0;
  const bool pin = (flags & (store833 ? uint8_t{VDB_PIN} : uint8_t{VDB_HV_PIN})) != 0;
  const std::string label = GenScriptBlock::Field(t.label, sizeof t.label);
  const uint32_t container = t.containerKind;
  const bool open = t.priority != 0 || raw != 0 || pin || !label.empty() ||
                    container == VD_CONTAINER_QVHD || t.folder.credentials.kind == NETCRED_SHARE ||
                    !excludes.empty() || !writers.empty() || !includes.empty();
  if (!open) return JRV_OK;
  JRV_STATUS rc = Write("vd_store_options\r\n");
  if (rc == JRV_OK && GenScriptBlock::PriorityName(t.priority))
    rc = Write("\tpriority %s\r\n", GenScriptBlock::PriorityName(t.priority));
  if (rc == JRV_OK && raw != 0) rc = Write("\traw %s\r\n", RawWord(raw));
  if (rc == JRV_OK && pin) rc = Write("\tpin\r\n");
  if (rc == JRV_OK && store833 && (flags & VDB_METADATA_ONLY)) rc = Write("\tmetadataonly\r\n");
  if (rc == JRV_OK && !label.empty()) rc = Write("\tlabel = \"%s\"\r\n", label.c_str());
  if (rc == JRV_OK && container == VD_CONTAINER_QVHD) {
    rc = Write("\tcmp %s\r\n", CompressionWord(t.compression));
    const uint64_t limit = t.maxFileSize;
    if (rc == JRV_OK && limit != kNoLimit)
      rc = Write("\tmfs = %llu\r\n", static_cast<unsigned long long>(limit >> 10));
    if (rc == JRV_OK && t.password[0] != '\0') {
      rc = PutPasswordLine("pwde", t.password, sizeof t.password);
      if (rc == JRV_OK) rc = Write("\tcrypt %s\r\n", CipherWord(t.cipherKind));
    }
  }
  if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", excludes);
  if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
  if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "include_writer", includes);
  return rc;
}

JRV_STATUS CGenScript::PutVdStoreTail(const _VD_BACKUP_TARGET& t, uint32_t code,
                                      const GUID* machine) {
  using namespace vdbackupstatement;
  const uint8_t flags = t.flags;
  const bool dated =
      (flags & (code == 833 ? uint8_t{VDB_DATE_SUFFIX} : uint8_t{VDB_HV_DATE_SUFFIX})) != 0;
  const std::string folder = GenScriptBlock::Field(t.folder.path, sizeof t.folder.path);
  JRV_STATUS rc = PutSimplePath(" /path", t.folder.kind != SFI_HOST_PATH, &t.folder.partId,
                                folder.c_str(), false, false);
  std::string name = GenScriptBlock::Field(t.name, sizeof t.name);
  if (dated) name = ScriptText::WithDateSuffix(name);
  if (rc == JRV_OK) rc = Write(" /name = \"%s\"", name.c_str());
  if (rc == JRV_OK && machine) {
    char text[40] = {};
    if (Guid2String(machine, text, sizeof text, GUID2STRING_UPPER) == 0) return JRV_E_BAD_PARAMETER;
    rc = Write(" /id = \"%s\"", text);
  }
  const uint32_t container = t.containerKind;
  if (rc == JRV_OK && container != 0) rc = Write(" /vendor = \"%s\"", VendorWord(container));
  if (rc == JRV_OK && container == VD_CONTAINER_VMDK)
    rc = PutVmdkAdapter(t.adapterKind, t.adapterSubtype);
  if (rc == JRV_OK && (flags & 0x01) && code == 836) rc = Write(" /useite");
  if (rc == JRV_OK && (flags & 0x01) && code == 839) rc = Write(" /system");
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::PutVmdkAdapter(uint32_t kind, uint32_t subtype) {
  const char* adapter = kind == 4 ? "IDE" : kind == 8 ? "SCSI" : kind == 16 ? "SATA" : nullptr;
  if (!adapter) return JRV_OK;
  const char* sub = kind != 8      ? nullptr
                    : subtype == 1 ? "BUSLOGIC"
                    : subtype == 2 ? "LSILOGIC"
                                   : nullptr;
  JRV_STATUS rc = Write(" /adapter = \"%s\"", adapter);
  if (rc == JRV_OK && sub) rc = Write(" /subtype = \"%s\"", sub);
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveBackupPutItem(const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item) {
  using namespace vdbackupstatement;
  const uint32_t type = item.id.objType;
  const bool partition = GenScriptBlock::IsPartType(type);
  if (!partition && type != GenScriptBlock::kDiskType) return JRV_E_BAD_OBJECT_TYPE;
  const uint8_t flags = item.flags;
  std::vector<std::string> excludes, writers, masks;
  if (!GenScriptBlock::CustomList(model, item.excludeListId, &excludes) ||
      !GenScriptBlock::CustomList(model, item.writerListId, &writers) ||
      ((flags & VD_ITEM_FILE_LEVEL) &&
       !GenScriptBlock::CustomList(model, item.fileMaskListId, &masks)))
    return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc =
      partition ? PutPartOperation(0, item.id, false) : PutDiskOperation(0, item.id, false);
  if (rc == JRV_OK && !(flags & VD_ITEM_EXCLUDED) &&
      (!excludes.empty() || !writers.empty() || !masks.empty())) {
    rc = Write("vd_store_item_options\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", excludes);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "file_mask", masks);
  }
  if (rc == JRV_OK) rc = Write("vd_store_item %s", partition ? "partition" : "disk");
  if (rc == JRV_OK && (flags & VD_ITEM_EXCLUDED))
    rc = Write(" /exclude");
  else if (rc == JRV_OK && (flags & VD_ITEM_FILE_LEVEL))
    rc = Write(" files");
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveBackup(int32_t code, const void* block, uint32_t length) {
  using namespace vdbackupstatement;
  if (!block || length < sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block);
  const uint32_t count = info.itemCount;
  const uint64_t room = (length - sizeof info) / sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM);
  if (count == 0 || count > room) return JRV_E_BAD_PARAMETER;
  std::vector<std::string> excludes, writers;
  if (!GenScriptBlock::CustomList(model, info.excludeListId, &excludes) ||
      !GenScriptBlock::CustomList(model, info.writerListId, &writers))
    return JRV_E_BAD_PARAMETER;
  if (!IsNetCredentialsEmpty(&info.target.folder.credentials)) return JRV_E_NOT_SUPPORTED;
  const auto* items = reinterpret_cast<const _BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(&info + 1);
  JRV_STATUS rc = JRV_OK;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    rc = VirtualDriveBackupPutItem(items[i]);
    if (rc == JRV_OK) rc = PutCheckErrorCall(noCheck_);
  }
  if (rc == JRV_OK) rc = PutActCode(code);
  if (rc == JRV_OK) rc = PutVdStoreOptions(info.target, 833, excludes, writers, {});
  if (rc == JRV_OK) rc = Write("vd_store");
  if (rc == JRV_OK) rc = PutVdStoreTail(info.target, 833, nullptr);
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveBackupHv(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_HV_TO_VIRTUAL_DRIVES_INFO*>(block);
  if (!IsNetCredentialsEmpty(&info.target.folder.credentials)) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = PutVdStoreOptions(info.target, 836, {}, {}, {});
  if (rc == JRV_OK) rc = Write("vd_store hyperv");
  if (rc == JRV_OK) rc = PutVdStoreTail(info.target, 836, &info.machineGuid);
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveBackupVss(int32_t code, const void* block, uint32_t length) {
  using namespace vdbackupstatement;
  if (!block || length < sizeof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO*>(block);
  std::vector<std::string> includes;
  if (!GenScriptBlock::CustomList(model, info.writerListId, &includes)) return JRV_E_BAD_PARAMETER;
  if (!IsNetCredentialsEmpty(&info.target.folder.credentials)) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = PutVdStoreOptions(info.target, 839, {}, {}, includes);
  if (rc == JRV_OK) rc = Write("vd_store vss");
  if (rc == JRV_OK) rc = PutVdStoreTail(info.target, 839, nullptr);
  return rc;
}

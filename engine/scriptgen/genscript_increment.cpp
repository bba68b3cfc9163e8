// SPDX-License-Identifier: GPL-2.0-or-later
// Increments: of a disk or partition into another object or an image
// (370), the incremental backup (375) and the increment of continuous
// data protection (371).
//
// A target image is named by its virtual-drive locator. Only a locator of
// a file is written: the others name a remote host whose connection text
// carries its credentials, which would go into the script in clear, and
// this engine reaches no network. The password of an incremental backup
// goes only into the enciphered field.
#include <string>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/api/actcodes.h"
#include "engine/base/locator.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

namespace incrementstatement {

const char* MethodWord(uint32_t method) {
  return method == 1 ? "volume" : method == 2 ? "files" : method == 3 ? "ite" : "metadata";
}

const char* CdpVendorWord(uint32_t kind) {
  switch (kind) {
    case 3:
      return "VMDK";
    case 4:
      return "VHD";
    case 5:
      return "HDD";
    case 6:
      return "VDI";
    case 8:
      return "VHDX";
    default:
      return "";
  }
}

// A NUL list of `listLength` bytes at `offset`, which must end inside
// them; an empty length is no list.
bool ReadSizedList(const void* block, uint32_t length, uint64_t offset, uint32_t listLength,
                   std::vector<std::string>* texts) {
  texts->clear();
  if (listLength == 0) return true;
  if (offset + listLength > length) return false;
  return GenScriptBlock::ReadNulList(block, static_cast<uint32_t>(offset + listLength), offset,
                                     texts);
}

// "<name> = "<location>"" of a file locator; other locators name places
// the engine has no client for.
JRV_STATUS WriteLocatorPath(CGenScript* g, const char* name, const _VIRTUAL_DRIVE_LOCATOR& l) {
  if (l.kind != VDL_FILE) return JRV_E_NOT_SUPPORTED;
  return g->PutLocatorPath(name, &l, false);
}

// A drive on a remote host named with a password or a session key would
// carry them in clear in its location text; its other locators (a file,
// an agent's reference, a host reached with the user's own sign-in) hold
// no secret.
bool LocatorCarriesSecret(const _VIRTUAL_DRIVE_LOCATOR& l) {
  return l.kind == VDL_ESX && l.esx.credentialKind != ESX_CRED_SSPI;
}

}  // namespace incrementstatement

JRV_STATUS CGenScript::VirtualDriveIncrement(int32_t code, const void* block, uint32_t length) {
  using namespace incrementstatement;
  if (!block || length < sizeof(_MAKE_INCREMENT_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _MAKE_INCREMENT_INFO*>(block);
  const bool store = code == static_cast<int32_t>(Code(ActCode::makeIncrementalBackup));
  const uint16_t options = info.options;
  const bool toImage = (options & INC_TO_IMAGE) != 0, files = (options & INC_FILES) != 0;

  // Everything is read and judged before the first line.
  std::vector<std::string> excludes, writers, masks;
  const uint64_t lists = sizeof info;
  const uint32_t excludeLength = info.excludeListLength, writerLength = info.writerListLength;
  if (!ReadSizedList(block, length, lists, excludeLength, &excludes) ||
      !ReadSizedList(block, length, lists + excludeLength, writerLength, &writers))
    return JRV_E_BAD_PARAMETER;
  // The compare masks follow both lists (and the target record of an
  // image), where the builder of these blocks puts them.
  const uint64_t masksAt =
      lists + excludeLength + writerLength + (toImage ? sizeof(_VIRTUAL_DRIVE_LOCATOR) : 0);
  if (files && !ReadSizedList(block, length, masksAt, info.compareMaskLength, &masks))
    return JRV_E_BAD_PARAMETER;
  const _VIRTUAL_DRIVE_LOCATOR* record = nullptr;
  const uint32_t recordAt = info.targetRecordOffset;
  if (recordAt >= sizeof info && uint64_t{recordAt} + sizeof(_VIRTUAL_DRIVE_LOCATOR) <= length)
    record = reinterpret_cast<const _VIRTUAL_DRIVE_LOCATOR*>(static_cast<const uint8_t*>(block) +
                                                             recordAt);
  if (toImage && !record) return JRV_E_BAD_PARAMETER;
  const uint32_t sourceType = info.source.objType, targetType = info.target.objType;
  if (sourceType != 0 && sourceType != GenScriptBlock::kDiskType &&
      !GenScriptBlock::IsPartType(sourceType))
    return JRV_E_BAD_OBJECT_TYPE;
  if (!toImage && targetType != GenScriptBlock::kDiskType &&
      !GenScriptBlock::IsPartType(targetType))
    return JRV_E_BAD_OBJECT_TYPE;
  const bool datedFile =
      store && (info.flags & INC_DATE_SUFFIX) && record && record->kind == VDL_FILE;

  JRV_STATUS rc = JRV_OK;
  if (sourceType == GenScriptBlock::kDiskType) {
    rc = PutDiskOperation(code, info.source, false);
    if (rc == JRV_OK) rc = Write("select partitions all\r\n");
  } else if (GenScriptBlock::IsPartType(sourceType)) {
    rc = PutPartOperation(code, info.source, false);
  } else {
    rc = PutActCode(code);
  }
  if (rc == JRV_OK && !toImage)
    rc = targetType == GenScriptBlock::kDiskType ? PutDiskOperation(code, info.target, true)
                                                 : PutPartOperation(code, info.target, true);
  if (rc != JRV_OK) return rc;

  const uint32_t method = (options >> INC_METHOD_SHIFT) & INC_METHOD_MASK;
  const std::string sourceFolder =
      GenScriptBlock::Field(info.sourceFolder, sizeof info.sourceFolder);
  const std::string targetFolder =
      GenScriptBlock::Field(info.targetFolder, sizeof info.targetFolder);
  if ((options & (INC_BASE_INDEX | INC_INDEX)) || method != 0 || !excludes.empty() ||
      !writers.empty() || !masks.empty() ||
      (files && (!sourceFolder.empty() || !targetFolder.empty()))) {
    rc = Write("incrementoptions\r\n");
    const std::string base = GenScriptBlock::Field(info.baseIndex.path, sizeof info.baseIndex.path);
    if (rc == JRV_OK && (options & INC_BASE_INDEX))
      rc = PutSimplePath("\tbase_index", info.baseIndex.kind != SFI_HOST_PATH,
                         &info.baseIndex.partId, base.c_str(), true, false);
    const std::string index = GenScriptBlock::Field(info.index.path, sizeof info.index.path);
    if (rc == JRV_OK && (options & INC_INDEX))
      rc = PutSimplePath("\tindex", info.index.kind != SFI_HOST_PATH, &info.index.partId,
                         index.c_str(), true, datedFile);
    if (rc == JRV_OK && method != 0) rc = Write("\tdiffmethod %s\r\n", MethodWord(method));
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", excludes);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
    if (rc == JRV_OK && files) {
      if (!sourceFolder.empty())
        rc = Write("\tfiles_source_dir = \"%s\"\r\n", sourceFolder.c_str());
      if (rc == JRV_OK && !targetFolder.empty())
        rc = Write("\tfiles_target_dir = \"%s\"\r\n", targetFolder.c_str());
      if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "files_compare_mask", masks);
    }
    const std::string label = GenScriptBlock::Field(info.label, sizeof info.label);
    if (rc == JRV_OK && store && !label.empty()) rc = Write("\tlabel = \"%s\"\r\n", label.c_str());
    if (rc == JRV_OK && store) rc = PutPasswordLine("pwde", info.password, sizeof info.password);
  }
  if (rc == JRV_OK) rc = Write("increment %s%s", store ? "store" : "copy", files ? " files" : "");
  if (rc == JRV_OK && toImage) {
    if (datedFile) {
      const std::string path = GenScriptBlock::Field(record->file.path, sizeof record->file.path);
      rc = PutSimplePath(" /path", record->file.kind != SFI_HOST_PATH, &record->file.partId,
                         path.c_str(), false, true);
    } else {
      rc = WriteLocatorPath(this, " /path", *record);
    }
    const unsigned long long position = info.position;
    if (rc == JRV_OK && (options & INC_POSITION)) rc = Write(" /position = %llu", position);
  }
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::VirtualDriveIncrementCDP(int32_t code, const void* block, uint32_t length) {
  using namespace incrementstatement;
  if (!block || length < sizeof(_MAKE_CDP_INCREMENT_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _MAKE_CDP_INCREMENT_INFO*>(block);
  std::vector<std::string> excludes;
  if (!ReadSizedList(block, length, sizeof info, info.excludeListLength, &excludes))
    return JRV_E_BAD_PARAMETER;
  if (LocatorCarriesSecret(info.target)) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = PutPartOperation(code, info.partId, false);
  if (rc == JRV_OK) rc = Write("cdp_options\r\n");
  if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", excludes);
  const std::string task = GenScriptBlock::Field(info.taskName, sizeof info.taskName);
  if (rc == JRV_OK) rc = Write("cdp increment /taskname = \"%s\"", task.c_str());
  if (rc == JRV_OK) rc = PutLocatorPath(" /path", &info.target, false);
  const uint32_t container = info.containerKind;
  if (rc == JRV_OK) rc = Write(" /vendor = \"%s\"", CdpVendorWord(container));
  if (rc == JRV_OK && container == 3) rc = PutVmdkAdapter(info.adapterKind, info.adapterSubtype);
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a partition's files into a zip archive (147).
//
// The archive's password is never written: a script is a file that lives
// on after the run, and a password in it is a password in clear. A copy
// into a protected archive is refused rather than written as a copy into
// an open one.
#include <cstddef>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

JRV_STATUS CGenScript::CopyPartitionToZip(int32_t /*code*/, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(sizeof(_COPY_PARTITION_TO_ZIP_INFO))) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _COPY_PARTITION_TO_ZIP_INFO*>(block);
  if (!b.Text(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archiveText), sizeof info->archiveText).empty())
    return JRV_E_NOT_SUPPORTED;
  std::vector<std::string> masks, exclude, writers;
  if (!GenScriptBlock::CustomList(model, info->fileMasksList, &masks) ||
      !GenScriptBlock::CustomList(model, info->excludesList, &exclude) ||
      !GenScriptBlock::CustomList(model, info->excludesList2, &writers))
    return JRV_E_BAD_PARAMETER;
  const std::string source = b.Text(offsetof(_COPY_PARTITION_TO_ZIP_INFO, sourceFolder), 1024);
  const std::string target = b.Text(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archiveFolder), 1024);
  const uint8_t level = info->level;
  const ObjID_tag id = info->sourceId;

  JRV_STATUS rc = JRV_E_INCOMPATIBLE_DATA;
  // A volume that spans disks is named by its name and group; one whose
  // name does not single it out falls back to its first piece's place.
  if (id.objType == GenScriptBlock::kDynamicVolumeType) rc = PutVolumeOperation(0, id);
  if (rc != JRV_OK) rc = PutPartOperation(0, id, false);
  if (rc == JRV_OK && (level != 0 || !source.empty() || !target.empty() || !masks.empty() ||
                       !exclude.empty() || !writers.empty())) {
    rc = Write("copy_to_zip_options\r\n");
    if (rc == JRV_OK && level != 0) rc = Write("\tcmp = %u\r\n", level);
    if (rc == JRV_OK && !source.empty())
      rc = Write("\tcopy_source_dir = \"%s\"\r\n", source.c_str());
    if (rc == JRV_OK && !target.empty())
      rc = Write("\tcopy_target_dir = \"%s\"\r\n", target.c_str());
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "file_mask", masks);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
  }
  if (rc == JRV_OK) rc = Write("copy_to_zip");
  if (rc == JRV_OK)
    rc = GenScriptBlock::PutFile(this, " /path", b, offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive),
                                 false);
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

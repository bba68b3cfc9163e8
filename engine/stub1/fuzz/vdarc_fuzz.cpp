// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the archive record of backups kept in virtual disk
// containers: the input is the record as an index file holds it. The whole
// record check runs first; the walks, the rebuilt disk and partition
// records, the container paths and the dump then run over every record
// the walks reach, whatever the check said, with the stored length cut to
// the bytes held (the bound a reader guarantees).
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/stub1/vdarc/vdarcdump.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace {

// A log that keeps nothing.
class NullLog final : public CLogFile {
 public:
  NullLog() : CLogFile("fuzz.txt", 0, 0, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char*) override { return JRV_OK; }
};

void WalkDisk(const VD_Arc::_VDArcDisk* disk, uint32_t index, CLogFile* log) {
  _DISK_INFO di;
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR sel{};
  sel.diskIndex = index;
  VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(&di, disk, VD_Arc::VDHandleKind::Archived, &sel);
  VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(&di, disk, VD_Arc::VDHandleKind::Source, nullptr);
  char path[1024] = "/archive/folder/index.qfi";
  VD_Arc::VD_Arc_FormatVDArcDiskPath(disk, path, sizeof path);
  VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(disk);
  JRV_STATUS rc = JRV_OK;
  for (uint32_t j = 0; j < 64; ++j) {
    const auto* part = VD_Arc::VD_Arc_GetVDArcPart(disk, j, &rc, VD_Arc::VDRecords::All);
    if (!part) break;
    _PARTITION_INFO pi;
    sel.partIndex = j;
    VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&pi, part, VD_Arc::VDHandleKind::Archived, &sel);
    VD_Arc::VD_Arc_PutArcPartToLog(part, j, log);
  }
  VD_Arc::VD_Arc_PutArcDiskToLog(disk, index, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < VD_Arc::kVDArcFixedSize || size > (4u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  auto* arc = reinterpret_cast<VD_Arc::VDArc*>(bytes.data());
  VD_Arc::VD_Arc_CheckVDArc(arc, bytes.size());
  if (static_cast<uint32_t>(arc->length) > size) arc->length = static_cast<uint32_t>(size);
  static NullLog log;
  VD_Arc::VD_Arc_GetVDArcDisksNumber(arc);
  JRV_STATUS rc = JRV_OK;
  for (uint32_t i = 0; i < 64; ++i) {
    const auto* disk = VD_Arc::VD_Arc_GetVDArcDisk(arc, i, &rc, VD_Arc::VDRecords::All);
    if (!disk) break;
    WalkDisk(disk, i, &log);
  }
  VD_Arc::VD_Arc_PutArcCompToLog(arc, &log);
  return 0;
}

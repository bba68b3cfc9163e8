// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the increment's record builder over a parent archive
// record as an index file holds it: the builder walks the parent's disk
// and partition records by their stored lengths, once with no copy
// descriptors (everything carried over) and once with a processed
// descriptor for every partition record it reaches. The bytes of the
// parent's first mask list are also registered as a custom list, unended
// or not, and taken as the increment's exclude list.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/logfile.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace {

class NullLog final : public CLogFile {
 public:
  NullLog() : CLogFile("fuzz.txt", 0, 0, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char*) override { return JRV_OK; }
};

void Build(VD_Arc::VDArc* parent, bool described, uint64_t maskList, CLogFile* log) {
  PtrsList<VD_ArcCore::_VDDiskBDesc> disks;
  PtrsList<VD_ArcCore::_VDPartBDesc> parts;
  PtrsList<char> paths;
  paths.setNoDelete(true);
  static char name[] = "/archive/inc_0_0_1/hdd-0-000001.vhd";
  JRV_STATUS rc = JRV_OK;
  for (uint32_t i = 0; i < 16; ++i) {
    VD_Arc::_VDArcDisk* disk = VD_Arc::VD_Arc_GetVDArcDisk(parent, i, &rc, VD_Arc::VDRecords::All);
    if (!disk) break;
    paths.addToTail(name);
    if (!described) continue;
    auto* d = new VD_ArcCore::_VDDiskBDesc;
    d->arc_disk = disk;
    disks.addToTail(d);
    for (uint32_t j = 0; j < 64; ++j) {
      VD_Arc::_VDArcPart* part = VD_Arc::VD_Arc_GetVDArcPart(disk, j, &rc, VD_Arc::VDRecords::All);
      if (!part) break;
      auto* p = new VD_ArcCore::_VDPartBDesc;
      p->arc_part = part;
      p->flags =
          static_cast<uint8_t>(VD_ArcCore::VDPB_PROCESSED | (j & 1 ? VD_ArcCore::VDPB_FILES : 0));
      p->exclude_list = maskList;
      p->file_mask_list = maskList;
      parts.addToTail(p);
    }
  }
  // Once with one container more than the parent has disks, then with as
  // many.
  paths.addToTail(name);
  for (int pass = 0; pass < 2; ++pass) {
    _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO request{};
    request.excludeListId = maskList;
    VD_Arc::VDArc* arc = nullptr;
    if (VD_ArcCore::VD_ArcCoreBackup_CreateVDArc(
            nullptr, &arc, nullptr, &disks, &parts, &paths, nullptr, "/archive/inc_0_0_1/inc_1.qfi",
            true, &request, false, false, log, parent, 1, "*.tmp\0") == JRV_OK) {
      VD_Arc::VD_Arc_CheckVDArc(arc, arc->length);
      VD_ArcCore::VD_ArcCoreBackup_FreeVDArc(arc);
    }
    PtrsList<char>::Iterator last = paths.end();
    if (last.isValid()) paths.remove(last);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < VD_Arc::kVDArcFixedSize || size > (4u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  auto* parent = reinterpret_cast<VD_Arc::VDArc*>(bytes.data());
  // The holder of a record read from a file bounds it by the bytes held.
  if (static_cast<uint32_t>(parent->length) > size) parent->length = static_cast<uint32_t>(size);
  static NullLog log;
  uint64_t maskList = 0;
  const uint32_t l1 = parent->maskListLength1;
  if (l1 && l1 <= size - VD_Arc::kVDArcFixedSize) {
    uint32_t error = 0;
    maskList = CustomListStore::AddCustomList(bytes.data() + VD_Arc::kVDArcFixedSize, l1, &error);
  }
  Build(parent, false, maskList, &log);
  Build(parent, true, maskList, &log);
  if (maskList) CustomListStore::DestroyCustomList(&maskList);
  return 0;
}

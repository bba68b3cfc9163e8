// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_restore.h"

#include <algorithm>

#include "engine/base/baseobj.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"

namespace VD_ArcSupp {

std::vector<CDisk*> VD_ArcSupp_RestoreTargetDisks(PtrsList<VD_ArcCore::_VDTargetRDesc>* targets) {
  std::vector<CDisk*> disks;
  if (!targets) return disks;
  for (auto it = targets->begin(); it.isValid(); it++) {
    CBaseObj* object = it->object;
    if (!CBaseObj::Valid(object)) continue;
    CDisk* disk = nullptr;
    if (object->IsDiskObj())
      disk = static_cast<CDisk*>(object);
    else if (object->IsPartObj())
      disk = static_cast<CPartition*>(object)->GetDisk();
    if (disk && std::find(disks.begin(), disks.end(), disk) == disks.end()) disks.push_back(disk);
  }
  return disks;
}

JRV_STATUS RestoreMarks::Start(const std::vector<CDisk*>& disks, uint64_t archiveGuid) {
  for (CDisk* disk : disks) {
    if (!disk) continue;
    auto mark = std::make_unique<CDiskRestoreMarker>();
    if (JRV_STATUS rc = mark->Start(*disk, archiveGuid)) return rc;
    m_marks.push_back(std::move(mark));
  }
  return JRV_OK;
}

JRV_STATUS RestoreMarks::Stop() {
  JRV_STATUS first = JRV_OK;
  for (auto& mark : m_marks) {
    const JRV_STATUS rc = mark->Stop();
    if (first == JRV_OK) first = rc;
  }
  m_marks.clear();
  return first;
}

}  // namespace VD_ArcSupp

// SPDX-License-Identifier: GPL-2.0-or-later
// Identifiers and the identity of a new archive (vdarccorebackup_records.h).
#include <cstring>

#include "engine/base/random.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarccore_managerlink.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"

namespace VD_ArcCore {

void VD_ArcCoreBackup_GetNewGUID(VD_Arc::_VDGuid* guid) {
  if (!guid) return;
  // A generator of its own for every identifier: its construction seeds it.
  CStubRandom random;
  guid->Set(random.GetRandom8());
}

void VD_ArcCoreBackup_CreateArcID(CStubMan* man, CPartition* indexPart, const char* indexPath,
                                  VD_Arc::_VDArcID* id) {
  if (!id) return;
  std::memset(id, 0, sizeof *id);
  VD_ArcCoreBackup_GetNewGUID(&id->guid);
  const size_t n = indexPath ? strnlen(indexPath, sizeof id->path - 1) : 0;
  if (n) std::memcpy(id->path, indexPath, n);
  // Without a partition the path is looked up among the model's volumes;
  // a path on the host or a network share names none.
  CPartition* holder = indexPart ? indexPart : ManagerGetPartByPath(man, id->path, 1);
  if (!holder) return;
  if (CStubManBase::GetObjID(holder, &id->partId) == JRV_OK) {
    id->partIdValid = 1;
    return;
  }
  // A path made relative to a volume that cannot be named would be read
  // as a host path: keep the caller's.
  std::memset(&id->partId, 0, sizeof id->partId);
  std::memset(id->path, 0, sizeof id->path);
  if (n) std::memcpy(id->path, indexPath, n);
}

}  // namespace VD_ArcCore

// SPDX-License-Identifier: GPL-2.0-or-later
// Selection of a dynamic volume by its name and group: a volume spans
// disks, so no disk and partition number names it.
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/scripts/genscript.h"

JRV_STATUS CGenScript::PutVolumeOperation(int32_t code, const ObjID_tag& id) {
  // Without a model there is no volume to find.
  if (!manager) return JRV_E_INCOMPATIBLE_DATA;
  auto* volume = dynamic_cast<CDynamicVolume*>(manager->GetObjByID(&id, 0, nullptr));
  // Only a name no other volume has selects this one volume.
  if (!CDynamicVolume::Valid(volume) || !volume->IsDynamic() || !volume->IsVolumeUniqueByName())
    return JRV_E_INCOMPATIBLE_DATA;
  const char* name = volume->GetDynVolumeName();
  const char* group = volume->GetDynVolumeGroupName();
  if (!name || !*name || !group || !*group) return JRV_E_INCOMPATIBLE_DATA;
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("select volume \"%s\" group \"%s\"", name, group);
  return rc == JRV_OK ? Write("\r\n") : rc;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrkistcleanup.h"

#include <cstring>

#include "engine/api/actblocks_zvr.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/recovery/zvractions.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/recovery/zvrrestore.h"

namespace {

// The backup partition the delete or format takes away: the partition
// itself, or the one inside the extended partition.
CPartition* KistIn(CPartition* part) {
  if (CPartition::IsBackupKist(part)) return part;
  if (part->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION) return nullptr;
  auto* ext = static_cast<CExtendedPartition*>(part);
  for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
    if (!m->IsFreeSpace() && CPartition::IsBackupKist(m)) return m;
  return nullptr;
}

// A cleared record naming the partition as the install location.
__ZVR_OPTIONS RecordFor(CPartition* part) {
  __ZVR_OPTIONS o;
  std::memset(&o, 0, sizeof o);
  o.zvr_install_dir.kind = 1;
  o.zvr_install_dir.partHandle = HandleOf(part);
  return o;
}

}  // namespace

ZvrTakenOff ZVR_TakeOffBeforeKistGoes(CActionContext* man, CPartition* part) {
  ZvrTakenOff off;
  if (!man || !CPartition::Valid(part) || !CBaseObj::IsWriteEnable()) return off;
  CPartition* kist = KistIn(part);
  if (!kist) return off;
  CPartition* boot = kist->GetBkBootPart();
  CPartition* carrier = CPartition::Valid(boot) ? boot : kist;
  __ZVR_OPTIONS question = RecordFor(carrier);
  if (ZVR_Act_IsEnvInstalled(man, &question, sizeof question) != JRV_OK ||
      question.zvr_env_installed == 0)
    return off;
  off.carrier = carrier;
  off.useAltParams = question.useAltPrms != 0;
  off.altParams = question.AltParams;
  __ZVR_OPTIONS removal = RecordFor(carrier);
  removal.zvr_scenario_type = ZVR_SCENARIO_BOOT;
  removal.zvr_os_type = ZVR_OS_ALL;
  removal.zvr_mode = 1;
  ZVR_Act_RestoreFiles(man, &removal, sizeof removal, nullptr);
  return off;
}

JRV_STATUS ZVR_PutBackAfterKistFormat(CActionContext* man, const ZvrTakenOff& takenOff,
                                      void* options) {
  if (!takenOff.carrier) return JRV_OK;
  auto* o = static_cast<__ZVR_OPTIONS*>(options);
  if (JRV_STATUS rc = ZVR_CorrectParams(o); rc != JRV_OK) return rc;
  o->zvr_install_dir.kind = 1;
  o->zvr_install_dir.partHandle = HandleOf(takenOff.carrier);
  if (takenOff.useAltParams) {
    o->useAltPrms = 1;
    o->AltParams = takenOff.altParams;
  }
  return ZVR_Act_InstallRecoveryResource(man, o, sizeof *o, nullptr);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: restoring a partition archive onto the partition.
// Being written: every call answers "not implemented" until then.
#include "engine/stub1/model/part/part.h"

JRV_STATUS CPartition::ArcRestore(CArchive*, const ArcRestoreOptions&, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::ArcRestoreFill(CArchive*, float, float) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CPartition::ArcFillPartition(CArchive*, float, float) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CPartition::ArcRestoreOmvl(CArchive*, ArcLibraryCopy, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::OldExcludesCompatibility_ArcExcludeFiles(CArchive*) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::OldExcludesCompatibility_ExcludeSelectedFilesFromFS(PtrsList<MaskItem>*) {
  return JRV_E_NOT_IMPLEMENTED;
}

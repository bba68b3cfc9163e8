// SPDX-License-Identifier: GPL-2.0-or-later
// The check before a resize or a move, freeing clusters no file owns.
#include "engine/stub1/model/volume/leakedclusters.h"

#include "engine/base/globallogs.h"
#include "engine/stub1/model/part/part.h"

JRV_STATUS CheckFSFreeingLeakedClusters(CPartition* part) {
  JRV_STATUS rc = part->CheckFS();
  if (rc == JRV_OK || !part->IsOnlyLeakNoted()) return rc;
  if (part->IsNTFS()) {
    logprintf(
        "The NTFS volume has clusters marked in use that no file owns; they are freed before "
        "it is changed.\n");
  } else if (part->IsFAT32()) {
    logprintf(
        "The FAT volume's backup boot sector is one write behind its boot sector; it is "
        "rewritten before the volume is changed.\n");
  } else {
    return rc;
  }
  // The repair's own answer is not the judge: the check after it is.
  part->FixFS(FixFsOptions{.fixErrors = true, .automatic = true});
  return part->FixFS(FixFsOptions{.automatic = true});
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The model's link to the recovery environment's removal (recoverylink.h).
#include "engine/stub1/model/recoverylink.h"

RecoveryLink g_recoveryLink;

namespace recoverylink {

void BeforeKistGoes(CPartition* part) {
  if (g_recoveryLink.beforeKistGoes) g_recoveryLink.beforeKistGoes(part);
}

}  // namespace recoverylink

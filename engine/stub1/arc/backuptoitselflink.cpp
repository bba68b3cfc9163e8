// SPDX-License-Identifier: GPL-2.0-or-later
// The backup's link to the manager's own-location check
// (backuptoitselflink.h).
#include "engine/stub1/arc/backuptoitselflink.h"

BackupToItselfLink g_backupToItselfLink;

JRV_STATUS CheckBackupToItself(CStubMan* man, _BACKUP_INFO* info) {
  if (!g_backupToItselfLink.check) return JRV_E_NOT_IMPLEMENTED;
  return g_backupToItselfLink.check(man, info);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a backup's archive file would lie on what it backs up is the
// operation manager's question (it finds the source and the partition that
// holds the archive); the manager lies above the archive code, so a backup
// asks it through this link, which the manager fills in when it is loaded
// (engine/stub1/manager/stubman_arcsupport.cpp).
#pragma once
#include "mirel/errorcodes.h"

class CStubMan;
struct _BACKUP_INFO;

using BackupToItselfCheck = JRV_STATUS (*)(CStubMan* man, _BACKUP_INFO* info);

struct BackupToItselfLink {
  BackupToItselfCheck check = nullptr;
};

extern BackupToItselfLink g_backupToItselfLink;

// The manager's answer; JRV_E_NOT_IMPLEMENTED while no manager code is
// loaded, which a backup takes as a refusal.
JRV_STATUS CheckBackupToItself(CStubMan* man, _BACKUP_INFO* info);

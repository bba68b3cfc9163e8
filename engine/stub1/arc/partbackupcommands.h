// SPDX-License-Identifier: GPL-2.0-or-later
// The commands the settings name around a backup ("Execute on backup
// started", "... snapshot taken", "... backup done"). The host's runner
// starts nothing on this platform; the calls and the environment they
// would see are made all the same, so that a runner added later gets them.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

enum class BackupCommandStage : uint8_t { started, snapshotTaken, done };

// Runs the stage's command with its environment (the backup's result for
// `done`) and checks the outcome at the settings' error level: 0, or
// JRV_E_OPERATION_FAILED when the check finds the command failed.
JRV_STATUS RunBackupCommand(BackupCommandStage stage, JRV_STATUS result);

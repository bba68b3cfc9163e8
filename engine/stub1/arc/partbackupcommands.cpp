// SPDX-License-Identifier: GPL-2.0-or-later
// The commands around a backup and their environment.
#include "engine/stub1/arc/partbackupcommands.h"

#include <cstdio>
#include <cstring>

#include "engine/base/progresshost.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

// Starts from the `started` command and level, swaps both for the other two stages, then runs the
// command with three environment variables and turns the check's answer into a status.
JRV_STATUS RunBackupCommand(BackupCommandStage stage, JRV_STATUS result) {
  const t_Layout& layout = EngineSettings::m_Layout;
  const char* command = layout.execOnBackupStarted;
  const char* level = "BEFOREBACKUP";
  if (stage == BackupCommandStage::snapshotTaken) {
    command = layout.execOnSnapshotTaken;
    level = "AFTERSNAPSHOT";
  } else if (stage == BackupCommandStage::done) {
    command = layout.execOnBackupDone;
    level = "AFTERBACKUP";
  }
  char error[16] = "0";
  // `result` counts only for `done`; the earlier stages report "0" whatever is passed.
  if (stage == BackupCommandStage::done) std::snprintf(error, sizeof error, "%u", result);
  // The settings' text is bounded by its field, terminated or not.
  char text[sizeof layout.execOnBackupStarted + 1] = {};
  // The started field's size serves all three commands, so the other two fields must be at least
  // as long.
  std::memcpy(text, command, sizeof layout.execOnBackupStarted);
  const int status =
      JRV_ExecuteCommand(text, nullptr, "HALVERN_VSSACTIVE", "NO", "HALVERN_BACKUPLEVEL", level,
                         "HALVERN_BACKUPERROR", error, nullptr);
  const uint8_t errorLevel = layout.scriptsErrorLevel;
  // A null answer means success; a status of -1 reaches the check as 4294967295.
  return JRV_ECommandCheckResult(static_cast<uint32_t>(status), errorLevel) == nullptr
             ? JRV_OK
             : JRV_E_OPERATION_FAILED;
}

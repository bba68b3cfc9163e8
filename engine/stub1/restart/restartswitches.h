// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's switches of the work around a restart, one set per process:
// whether the work after a restart is skipped, whether this start replays
// "restart.log", and whether a locked file asked for a restart the host
// is still to be told of.
#pragma once

class CRestartSwitches {
 public:
  // The start leaves an interrupted operation where it is.
  static int DoesNoRestartWork() { return m_noRestartWork; }
  static void SetNoRestartWork(int on) { m_noRestartWork = on; }
  // The start replays "restart.log" instead of looking for interrupted work.
  static int DoesDoRestartLog() { return m_doRestartLog; }
  static void SetDoRestartLog(int on) { m_doRestartLog = on; }
  // A file that could not be locked needs a restart; the fix-ups after the
  // operations tell the host and clear it.
  static int IsFileLockRestart() { return m_fileLockRestart; }
  static void SetFileLockRestart(int on) { m_fileLockRestart = on; }

 private:
  static int m_noRestartWork;
  static int m_doRestartLog;
  static int m_fileLockRestart;
};

// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's switches of the work around a restart, one set per process:
// whether the work after a restart is skipped, whether this start replays
// "restart.log".
#pragma once

class CRestartSwitches {
 public:
  // The start leaves an interrupted operation where it is.
  static int DoesNoRestartWork() { return m_noRestartWork; }
  static void SetNoRestartWork(int on) { m_noRestartWork = on; }
  // The start replays "restart.log" instead of looking for interrupted work.
  static int DoesDoRestartLog() { return m_doRestartLog; }
  static void SetDoRestartLog(int on) { m_doRestartLog = on; }

 private:
  static int m_noRestartWork;
  static int m_doRestartLog;
};

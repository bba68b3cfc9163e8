// SPDX-License-Identifier: GPL-2.0-or-later
// Switches of the whole engine that live as long as the process and are
// reset when the engine starts: whether breaking off the action under way
// may lose data, whether questions get their default answers without the
// host being asked, whether the host must start the engine again (after
// the model gained or lost dynamic virtual drives), and whether the host
// is told that a locked file needs a restart once the apply is done.
#pragma once

class EngineSwitches {
 public:
  EngineSwitches() = delete;

  static int IsDataLossEnable() { return m_DataLoss; }
  static void SetDataLossEnable(int on) { m_DataLoss = on; }
  static int IsDefaultCritAns() { return m_defaultCritAns; }
  static void SetDefaultCritAns(int on) { m_defaultCritAns = on; }
  static int DoesNeedReInitStub() { return m_reinitStub; }
  static void SetNeedReInitStub(int on) { m_reinitStub = on; }
  static int IsFileLockRestart() { return m_FileLockRestart; }
  static void SetFileLockRestart(int on) { m_FileLockRestart = on; }

 private:
  static int m_DataLoss;
  static int m_defaultCritAns;
  static int m_reinitStub;
  static int m_FileLockRestart;
};

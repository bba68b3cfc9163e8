// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the bracket around an apply. Around the commit of the chain
// it opens one progress run listing every stored action, keeps the
// display awake, re-reads changed disks, rebuilds the engine when an
// action asked for it, runs the post-operation fix-ups and clears the
// custom lists. An apply with reboot commits nothing: with no restart
// target on this platform it only answers why it cannot restart.

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/logfile.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/hfs/powersafe.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/restart/restartlogwork.h"
#include "engine/stub1/restart/restartswitches.h"
#include "engine/stub1/restart/restarttarget.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/winrecords/regcorrect_pending.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kMessageRebuilding = 724;  // "Rebuilding partitions info..."
constexpr uint32_t kMessageAllDone = 100;     // "All operations have been finished"
constexpr uint32_t kMessageFileLockRestart = 1297;
constexpr uint8_t kLogsWriteOperation = 3;

// The operation list of a progress run: u32 byte size, u32 count, codes.
std::vector<uint32_t> OperationList(const std::vector<uint32_t>& codes) {
  std::vector<uint32_t> list;
  list.push_back(static_cast<uint32_t>(codes.size() * 4 + 8));
  list.push_back(static_cast<uint32_t>(codes.size()));
  list.insert(list.end(), codes.begin(), codes.end());
  return list;
}

void TellHost(uint32_t message) {
  MESSAGE_BOX_QUESTION box{getMessage(message), MESSAGE_BOX_NOTICE};
  CallCritAns(CRITANS_MESSAGE_BOX, &box);
}

}  // namespace

JRV_STATUS CStubMan::ApplyStepReboot(CStubMan** out) {
  if (out) *out = nullptr;
  return ApplyStepEx(true);
}

JRV_STATUS CStubMan::ApplyStep() { return ApplyStepEx(false); }

JRV_STATUS CStubMan::ApplyStepEx(bool reboot) {
  CStubMan* root = GetFirstMan();
  std::vector<uint32_t> codes;
  for (CStubMan* m = root; m; m = m->m_pNextStep) {
    for (_STUBACTION* a = m->m_actions; a; a = a->next)
      codes.push_back(static_cast<uint32_t>(a->code));
    if (m == this) break;
  }
  std::vector<uint32_t> list;
  std::unique_ptr<COperStatistic> progress;
  if (!codes.empty()) {
    if (m_pActionLog) m_pActionLog->PutStubApply();
    list = OperationList(codes);
    delete g_pOperStat;
    progress.reset(new (std::nothrow) COperStatistic);
    if (progress) {
      progress->Create(&g_progressFuncs);
      progress->SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list.data()));
      progress->Open();
      progress->DisableCancel();
    }
  }

  // A successful commit deletes this step: from here on only the root and
  // the engine's static state are used.
  JRV_STATUS result = JRV_OK;
  bool recordsLeft = false;
  if (reboot) {
    // The restart log is written by the restart saver once it exists; with
    // no restart target here nothing could replay it.
    result = CRestartTarget::RestartTargetError(false);
  } else {
    // What was written before (a repair of the check step) is on the disks
    // before the changes begin.
    ::Flush();
    if (progress) progress->EnableCancel();
    ChangePowerSafeMode(1);
    TakeCorrectionsLeft();
    uint32_t firstSkipped = 0;
    result = Commit(&firstSkipped);
    if (firstSkipped) result = firstSkipped;
    // The disks are as the actions made them, but Windows' records of a
    // moved volume could not all follow it: the apply does not end as a
    // success (what was left was told line by line, and stays kept for
    // the next start).
    recordsLeft = TakeCorrectionsLeft() != 0;
    // What is left is done after the restart; a log that cannot be written
    // is reported instead of a restart that would find nothing to do.
    if (result == JRV_E_RESTART_NEEDED) {
      if (const JRV_STATUS formed = CRestartLogWork(*GetFirstMan()).Form(nullptr)) result = formed;
    }
    ChangePowerSafeMode(0);
    if (progress) progress->DisableCancel();
  }

  CStub1Teletype(0, kMessageRebuilding);
  if (m_pMan) m_pMan->RepartLinuxDrives();
  if (!reboot && EngineSwitches::DoesNeedReInitStub() && result != JRV_E_RESTART_NEEDED &&
      result != JRV_E_RESTART_TO_ZVR && m_pMan &&
      (!m_pMan->m_pNextStep || !m_pMan->m_pNextStep->m_actions)) {
    const JRV_STATUS rc = stubInit(STUBINIT_REINIT, nullptr);
    EngineSwitches::SetNeedReInitStub(0);
    if (!m_pMan) result = rc ? rc : JRV_E_INTERNAL;
  }
  if (result == JRV_OK) DoPostOperFixUp();
  if (result == JRV_OK && recordsLeft) result = JRV_E_WINDOWS_RECORDS_LEFT;
  CustomListStore::ClearCustomLists();

  if (progress && g_pOperStat == progress.get()) {
    progress->EnableCancel();
    progress->SetMainPercent(100.0f);
    progress->SetSubOperPercent(100.0f);
    if (result == JRV_OK) CStub1Teletype(0, kMessageAllDone);
    progress->Close();
  }
  progress.reset();
  if (m_pMan)
    if (CComputer* c = m_pMan->GetComputer()) c->SaveStateToLog(nullptr, 0);
  if (result == JRV_OK && m_pMan &&
      EngineSettings::GetLayout()->logsWriteMode == kLogsWriteOperation)
    m_pMan->FlushLogs();
  return result;
}

void CStubMan::DoPostOperFixUp() {
  // The boot.ini files of every disk an operation flagged; the Linux boot
  // and dynamic-disk import corrections arrive with their handlers.
  CComputer* computer = m_pMan ? m_pMan->GetComputer() : nullptr;
  if (computer && !EngineSettings::GetLayout()->flag(LF_NO_BOOT_INI_CORRECTION))
    for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d))
      d->BootIni_CorrectErrors(0);
  if (EngineSwitches::IsFileLockRestart()) {
    TellHost(kMessageFileLockRestart);
    EngineSwitches::SetFileLockRestart(0);
  }
}

JRV_STATUS CStubMan::RepartLinuxDrives() {
  // Into the disk layer's log, which lives with the engine's other logs.
  _BIOTrace("\nRepartLinuxDrive\n");
  // The disk layer re-reads a disk after each table write it makes, so no
  // disk is left marked as changed here.
  _BIOTrace("OK\n");
  return JRV_OK;
}

bool CStubMan::DoesApplyEnable() {
  for (CStubMan* m = m_pMan; m; m = m->m_pNextStep)
    if (m->m_actions) return true;
  return false;
}

uint32_t CStubMan::GetActionsCount() {
  uint32_t n = 0;
  for (CStubMan* m = this; m; m = m->m_pNextStep)
    for (_STUBACTION* a = m->m_actions; a; a = a->next) ++n;
  return n;
}

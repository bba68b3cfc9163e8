// SPDX-License-Identifier: GPL-2.0-or-later
// The restart log: what a commit that needs a restart leaves for the next
// start, and its replay in restart-log mode.
//
// The log is a file anyone may have changed since it was written, so its
// replay carries out only what the log may hold: the custom lists and the
// archive database path in the first pass, physical actions in the second.
// Any other code is reported and skipped.
#include "engine/stub1/restart/restartlogwork.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/actblocks_zvr.h"
#include "engine/api/actcodes.h"
#include "engine/base/globallogs.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/base/restartlog.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/services/writeswitch.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kMessageAllFinished = 100;  // "All operations have been finished"
constexpr uint32_t kCustomListKind = 2;

bool FirstPassCode(uint32_t code) {
  return code == Code(ActCode::addCustomList) || code == Code(ActCode::setArchiveDBPath);
}

}  // namespace

// The recovery environment's log: its restore first, then the physical
// actions the log already held, in their order. The old records are all
// read before the file goes, so a log that cannot be read is left as it
// is; the non-physical records (custom lists, the archive path) belong to
// the replay the environment's start replaces and are not kept.
JRV_STATUS CRestartLogWork::FormRecovery(const void* recoveryBlock) {
  CRestartLog log(1);
  if (JRV_STATUS rc = log.OpenLog(); rc != JRV_OK) return rc;
  struct Kept {
    int code;
    std::vector<uint8_t> payload;
  };
  std::vector<Kept> kept;
  bool atHead = true;
  for (_RESTART_INFO* rec = nullptr;;) {
    if (JRV_STATUS rc = log.Get(&rec, 1); rc != JRV_OK) return rc;
    if (!rec) break;
    // The restore of an earlier hand-over heading the log (one started
    // again after a failure): the new restore takes its place, so that
    // the environment takes itself off once.
    const bool head = atHead;
    atHead = false;
    if (head && rec->actionCode == Code(ActCode::zvrRestoreFiles) &&
        rec->length == sizeof(__ZVR_OPTIONS) &&
        le::u32(rec->Payload() + offsetof(__ZVR_OPTIONS, zvr_scenario_type)) == ZVR_SCENARIO_REBOOT)
      continue;
    kept.push_back({static_cast<int>(rec->actionCode),
                    std::vector<uint8_t>(rec->Payload(), rec->Payload() + rec->length)});
  }
  log.RemoveLog();
  JRV_STATUS first = log.Put(static_cast<int>(Code(ActCode::zvrRestoreFiles)), recoveryBlock,
                             sizeof(__ZVR_OPTIONS));
  for (const Kept& k : kept) {
    const JRV_STATUS st =
        log.Put(k.code, k.payload.data(), static_cast<uint32_t>(k.payload.size()));
    if (first == JRV_OK) first = st;
  }
  if (first != JRV_OK) logprintf("restart.log could not be written (0x%08X)\n", first);
  return first;
}

JRV_STATUS CRestartLogWork::Form(void* recoveryBlock) {
  if (recoveryBlock) return FormRecovery(recoveryBlock);
  CRestartLog log(0);
  log.RemoveLog();
  JRV_STATUS first = JRV_OK;
  auto put = [&](int code, const void* data, uint32_t length) {
    const JRV_STATUS st = log.Put(code, data, length);
    if (first == JRV_OK) first = st;
  };
  for (uint32_t i = 0; i < CustomListStore::GetCustomListCount(); ++i) {
    uint64_t id = 0;
    uint32_t length = 0;
    const void* data = CustomListStore::GetCustomListAt(i, &id, &length);
    if (!data) continue;
    std::vector<uint8_t> block(16 + static_cast<size_t>(length));
    le::put<uint32_t>(block.data(), length + 16);
    le::put<uint32_t>(block.data() + 4, kCustomListKind);
    le::put<uint64_t>(block.data() + 8, id);
    std::memcpy(block.data() + 16, data, length);
    put(static_cast<int>(Code(ActCode::addCustomList)), block.data(),
        static_cast<uint32_t>(block.size()));
  }
  for (IRestartHost* m = &m_manager; m; m = m->NextStep()) {
    for (_STUBACTION* a = m->GetActionList(); a; a = a->next) {
      if (a->result != 0 || !CStubManBase::IsPhysicalAction(static_cast<uint32_t>(a->code)))
        continue;
      if (!a->next && m->NextStep() && m->IsSupersededByNextStep(a)) continue;
      put(a->code, a->params, a->length);
    }
  }
  if (first != JRV_OK) logprintf("restart.log could not be written (0x%08X)\n", first);
  return first;
}

JRV_STATUS CRestartLogWork::Replay() {
  const int defaults = EngineSwitches::IsDefaultCritAns();
  EngineSwitches::SetDefaultCritAns(1);
  WriteSwitch::EnableWrite();
  BrkEnable();
  CRestartLog log(0);
  JRV_STATUS error = log.OpenLog();
  // The records stay in memory; the file goes at once, so that a replay
  // that fails is not repeated at every start.
  log.RemoveLog();
  std::vector<uint32_t> codes;
  _RESTART_INFO* rec = nullptr;
  while (error == JRV_OK) {
    error = log.Get(&rec, 0);
    if (error != JRV_OK || !rec) break;
    if (!FirstPassCode(rec->actionCode)) {
      logprintf("restart.log: action %u is not replayed\n", static_cast<uint32_t>(rec->actionCode));
      continue;
    }
    std::vector<uint8_t> payload(rec->Payload(), rec->Payload() + rec->length);
    error = m_manager.ActCodes(static_cast<int32_t>(rec->actionCode), payload.data(), rec->length);
  }
  log.Reset();
  std::unique_ptr<COperStatistic> progress;
  std::vector<uint32_t> list;
  if (error == JRV_OK) {
    const uint32_t count = log.GetActCodes(nullptr, 0);
    codes.resize(count);
    log.GetActCodes(codes.data(), count);
    list = {0, count ? count : 1};
    if (count)
      list.insert(list.end(), codes.begin(), codes.end());
    else
      list.push_back(Code(ActCode::doScript));
    list[0] = static_cast<uint32_t>(list.size() * 4);
    delete g_pOperStat;
    g_pOperStat = nullptr;
    progress.reset(new (std::nothrow) COperStatistic);
    if (progress) {
      progress->Create(&g_progressFuncs);
      progress->SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list.data()));
      progress->Open();
    }
    ::Flush();
  }
  uint32_t left = static_cast<uint32_t>(codes.size());
  while (error == JRV_OK) {
    error = log.Get(&rec, 1);
    if (error != JRV_OK || !rec) break;
    std::vector<uint8_t> payload(rec->Payload(), rec->Payload() + rec->length);
    const int32_t code = static_cast<int32_t>(rec->actionCode);
    if (!m_manager.IsActSupportSafeBreak(code, payload.data(), rec->length))
      EngineSwitches::SetDataLossEnable(1);
    error = m_manager.ActCodes(code, payload.data(), rec->length);
    EngineSwitches::SetDataLossEnable(0);
    if (error != JRV_OK && g_pOperStat) g_pOperStat->SetOperError(error);
    const bool stops = error == JRV_E_NO_RESTART_TARGET || error == JRV_E_BROKEN_BY_USER ||
                       error == JRV_E_RESTART_NEEDED || error == JRV_E_RESTART_TO_ZVR;
    if (error != JRV_OK && !stops && left != 1 && CStubManBase::Settings()->flag(LF_FAULT_TOLERANT))
      error = JRV_OK;
    if (left) --left;
    if (error == JRV_OK && g_pOperStat) g_pOperStat->NextOperation();
  }
  if (error == JRV_OK) m_manager.RunPostOperationFixUps();
  if (progress && g_pOperStat == progress.get()) {
    progress->SetMainPercent(100.0f);
    progress->SetSubOperPercent(100.0f);
    if (error == JRV_OK) CStub1Teletype(0, kMessageAllFinished);
    progress->Close();
    g_pOperStat = nullptr;
  }
  CustomListStore::ClearCustomLists();
  BrkDisable();
  BrkClear();
  m_manager.FlushLogs();
  WriteSwitch::DisableWrite();
  EngineSwitches::SetDefaultCritAns(defaults);
  return error;
}

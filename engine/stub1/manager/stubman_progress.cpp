// SPDX-License-Identifier: GPL-2.0-or-later
// The progress bracket of an operation a manager runs on its own (not as
// part of an apply): a progress object with a one-operation list while it
// runs, the manager made physical and writable for it, and everything the
// opening changed undone at the close, which also tells the host how the
// operation ended.
#include <cstdlib>
#include <new>

#include "engine/base/operstatistic.h"
#include "engine/base/progressoplist.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/services/writeswitch.h"

namespace {

constexpr uint32_t kProgressAllDone = 100;      // "All operations have been finished"
constexpr uint32_t kMessageInterrupted = 1000;  // "Operation was interrupted by user"
constexpr uint32_t kListBytes = 16;

_PROGRESS_OPERATION_LIST* NewList(uint32_t operation) {
  auto* list = static_cast<_PROGRESS_OPERATION_LIST*>(std::calloc(1, kListBytes));
  if (!list) return nullptr;
  list->length = kListBytes;
  list->count = 1;
  list->codes[0] = operation;
  return list;
}

}  // namespace

void CStubMan::OpenCloseProgress(bool open, bool* createdStatistic, bool* enabledWrite,
                                 bool* forcedPhysical, _PROGRESS_OPERATION_LIST** list,
                                 uint32_t error, uint32_t operation) {
  if (!createdStatistic || !enabledWrite || !forcedPhysical || !list) return;
  if (open) {
    // A new progress object makes itself the current one (g_pOperStat),
    // which owns it until the close deletes it.
    if (!g_pOperStat) *createdStatistic = new (std::nothrow) COperStatistic != nullptr;
    if (COperStatistic* stat = g_pOperStat) {
      *list = NewList(operation);
      stat->Create(&g_progressFuncs);
      if (*list) stat->SetOperations(*list);
      stat->Open();
    }
    if (IsVirtual()) {
      SetForcePhysical(1);
      *forcedPhysical = true;
    }
    if (!CBaseObj::IsWriteEnable()) {
      WriteSwitch::EnableWrite();
      *enabledWrite = true;
    }
    return;
  }
  if (*enabledWrite) WriteSwitch::DisableWrite();
  if (*forcedPhysical) SetForcePhysical(0);
  *enabledWrite = *forcedPhysical = false;
  std::free(*list);
  *list = nullptr;
  if (!*createdStatistic) return;
  *createdStatistic = false;
  if (COperStatistic* stat = g_pOperStat) {
    stat->SetOperPercent(100.0f, nullptr);
    if (error == JRV_OK) CStub1Teletype(0, kProgressAllDone);
    if (error == JRV_E_BROKEN_BY_USER) CStub1Teletype(0, kMessageInterrupted);
    stat->Close();
    delete stat;
  }
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Running a list of adaptation actions: groups by configuration, the
// trace of each action, the break check and the progress between them.
#include "engine/stub1/p2v/p2actions.h"

#include <cstring>

#include "engine/base/logfile.h"
#include "engine/base/operstatistic.h"
#include "engine/stub1/p2v/p2actionkinds.h"
#include "engine/stub1/services/breakcheck.h"
#include "mirel/mirel.h"

namespace {

// "Performing actions..."
constexpr uint32_t kMessagePerforming = 765;

const char* Shown(const char* text) { return text != nullptr ? text : ""; }

bool IsBinaryType(int32_t type) { return type == 3 || (type >= 8 && type <= 10); }

void TraceAttributes(const _P2_ACTION& a, CLogFile* log) {
  switch (a.kind) {
    case P2_ACTION_FILE_COPY:
      LogPrint(log, "source: '%s'\n", Shown(a.source));
      LogPrint(log, "target: '%s'\n", Shown(a.target));
      LogPrint(log, "flags : '0x%x'\n", a.flags);
      break;
    case P2_ACTION_FILE_RENAME:
      LogPrint(log, "source: '%s'\n", Shown(a.source));
      LogPrint(log, "target: '%s'\n", Shown(a.target));
      LogPrint(log, "dir   : '%s'\n", Shown(a.data));
      break;
    case P2_ACTION_FILE_DELETE:
      LogPrint(log, "source: '%s'\n", Shown(a.source));
      break;
    case P2_ACTION_ADD_REG:
    case P2_ACTION_DEL_REG:
      LogPrint(log, "key   : '%s'\n", Shown(a.source));
      if (a.target != nullptr) {
        LogPrint(log, "value : '%s'\n", a.target);
        LogPrint(log, "type  : '%s'\n", getRegTypeDescription(a.regType));
        if (IsBinaryType(a.regType)) {
          // Binary data may be long: written raw, past the line formatter.
          LogPrint(log, "data  : '");
          LogPrintRaw(log, Shown(a.data), static_cast<uint32_t>(std::strlen(Shown(a.data))));
          LogPrint(log, "'\n");
        } else {
          LogPrint(log, "data  : '%s'\n", Shown(a.data));
        }
      }
      LogPrint(log, "flags : '0x%x'\n", a.flags);
      break;
    default:
      break;
  }
}

P2ActionResult RunKind(const _P2_ACTION& action, const P2ActionContext& context) {
  switch (action.kind) {
    case P2_ACTION_FILE_COPY:
      return P2FileCopy(action, context);
    case P2_ACTION_FILE_RENAME:
      return P2FileRename(action, context);
    case P2_ACTION_FILE_DELETE:
      return P2FileDelete(action, context);
    case P2_ACTION_ADD_REG:
      return P2AddReg(action, context);
    case P2_ACTION_DEL_REG:
      return P2DelReg(action, context);
    default:
      return P2Fail(JRV_E_NOT_IMPLEMENTED, nullptr);
  }
}

void TraceGroup(const _P2_ACTION& a, CLogFile* log) {
  LogPrint(log, "\n\nDevice model: '%s'\n", Shown(a.modelName));
  LogPrint(log, "Device name : '%s'\n", Shown(a.deviceId));
  LogPrint(log, "Oses string : '%s'\n", Shown(a.osList));
  if (a.infPath != nullptr) LogPrint(log, "%%INFpath%% is: '%s'\n", a.infPath);
  LogPrint(log, "\nActions:\n");
}

}  // namespace

JRV_STATUS makeP2Action(const _P2_ACTION& action, const P2ActionContext& context) {
  CLogFile* log = context.log;
  if (log != nullptr) {
    LogPrint(log, "\n%s\n", getP2ActionDescription(action.kind));
    TraceAttributes(action, log);
  }
  const P2ActionResult result = RunKind(action, context);
  if (log != nullptr) {
    const char* prefix = result.status != JRV_OK     ? "!!!Error: "
                         : result.message != nullptr ? "!!!Warning: "
                                                     : "";
    const char* text =
        result.message != nullptr ? result.message : getErrorDescription(result.status);
    LogPrint(log, "result: 0x%x (%s\"%s\")\n", result.status, prefix, Shown(text));
  }
  return result.status;
}

JRV_STATUS P2_MakeActions(const P2ActionContext& context, PtrsList<_P2_ACTION>* actions,
                          uint32_t* firstError, P2ActionTally* tally) {
  if (actions == nullptr) return JRV_E_BAD_PARAMETER;
  CLogFile* log = context.log;
  if (log != nullptr) LogPrint(log, "\nList of founded actions:\n");
  P2ActionTally counted;
  if (actions->isEmpty()) {
    if (log != nullptr) LogPrint(log, "!!!Warning: List of founded actions is empty\n");
    if (tally != nullptr) *tally = counted;
    return JRV_OK;
  }
  if (g_pOperStat != nullptr) g_pOperStat->Teletype(getMessage(kMessagePerforming));
  const uint32_t count = actions->getCount();
  uint32_t group = 0, k = 0;
  JRV_STATUS groupFailure = JRV_OK, status = JRV_OK;
  for (auto it = actions->begin(); it.isValid(); it++, ++k) {
    const _P2_ACTION& action = *it;
    if (action.configIndex != group) {
      ++group;
      groupFailure = JRV_OK;
      if (log != nullptr) TraceGroup(action, log);
    }
    if (groupFailure == JRV_OK) {
      const JRV_STATUS rc = makeP2Action(action, context);
      ++counted.ran;
      if (rc != JRV_OK) {
        ++counted.failed;
        groupFailure = rc;
        if (firstError != nullptr && *firstError == 0) *firstError = rc;
      }
    } else {
      ++counted.skipped;
    }
    // Whole percents, as the progress of the other steps shows them.
    const uint64_t percent = (uint64_t{k} + 1) * 100 / count;
    if (g_pOperStat != nullptr) g_pOperStat->SetOperPercent(static_cast<float>(percent), nullptr);
    if (SyncCheckBreak() != 0) {
      status = JRV_E_BROKEN_BY_USER;
      break;
    }
  }
  // Which actions ran, for whoever reads the log after a failure.
  if (log != nullptr)
    LogPrint(log, "\nActions run: %u of %u, failed: %u, skipped: %u\n", counted.ran, count,
             counted.failed, counted.skipped);
  if (tally != nullptr) *tally = counted;
  return status;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the action log "stubact.log". The manager decides whether an
// action is logged at all (log switched on, a physical code, a log open)
// and in which form (a step's entries carry the virtual prefix); the
// entry itself is written by the action log's writer (actions/actionlog.h).
#include "engine/base/baseobj.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/manager/stubman.h"

int CStubMan::m_DoActionLog = 1;

JRV_STATUS CStubMan::LogAction(int32_t code, const void* block, uint32_t length, uint32_t result,
                               int after) {
  if (!m_DoActionLog || code < 0 || !IsActPhysical(static_cast<uint32_t>(code))) return JRV_OK;
  if (!after && !block) return JRV_E_BAD_PARAMETER;
  CLogFile* log = m_pActionLog;
  if (!log) return JRV_OK;
  const bool isVirtual = !CBaseObj::IsWriteEnable();

  if (after) {
    actlog::WriteResultAfter(log, result, isVirtual);
    return JRV_OK;
  }
  return actlog::WriteEntry(this, log, code, block, length, result, isVirtual);
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"

CLogFile* CStubMan::m_pActionLog = nullptr;

// The action log comes first: when it cannot be written the others are
// left in memory. Of the engine's logs only the global log's result counts.
JRV_STATUS CStubMan::FlushLogs() {
  if (m_pActionLog) {
    const JRV_STATUS status = m_pActionLog->Flush(m_pMan);
    if (status != JRV_OK) return status;
  }
  const JRV_STATUS status = g_globalLog ? g_globalLog->Flush(m_pMan) : JRV_OK;
  if (g_mwLog) g_mwLog->Flush(m_pMan);
  if (g_bioLog) g_bioLog->Flush(m_pMan);
  return status;
}

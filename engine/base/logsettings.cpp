// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logsettings.h"

#include "engine/base/baseobj.h"
#include "engine/stub1/stubglobals.h"
#include "engine/stub1/stubman.h"

CStubMan* LogManager(CStubMan* given) { return given ? given : stubGetMan(0); }

uint8_t LogWriteMode(CStubMan* /*man*/) {
  // The settings record is the process's, whichever manager asks.
  const t_Layout* layout = CStubMan::GetLayout();
  const uint8_t mode = layout ? layout->logsWriteMode : LOGS_WRITE_OPERATION;
  return mode >= LOGS_WRITE_OFF && mode <= LOGS_WRITE_SESSION ? mode : LOGS_WRITE_OPERATION;
}

bool LogAggregationOn() {
  const t_Layout* layout = CStubMan::GetLayout();
  return layout && layout->aggregateLogs != 0;
}

const char* LogHostSuffix() {
  return gs_pStubInitParams ? gs_pStubInitParams->logNameSuffix : nullptr;
}

const char* LogHostFolder() {
  return gs_pStubInitParams ? gs_pStubInitParams->logsDirectory : nullptr;
}

const char* LogLayoutFolder(CStubMan* /*man*/) { return CStubMan::GetLayoutLogsDir(); }

bool LogWritingPhysical() { return stubGetMan(0) != nullptr && CBaseObj::IsWriteEnable(); }

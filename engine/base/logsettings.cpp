// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logsettings.h"

#include <cstring>

#include "engine/base/baseobj.h"
#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "mirel/settings/layout.h"

// Answers the logs' questions about the engine's state from the current manager, the settings
// record and the host's start parameters. Each call reads them anew, and a missing record gives a
// default or an empty result, so the logs can ask before the engine is initialised.
CStubManBase* LogManager(CStubManBase* given) { return given ? given : CStubManBase::Root(); }

uint8_t LogWriteMode(CStubManBase* /*man*/) {
  // The settings record is the process's, whichever manager asks.
  const t_Layout* layout = CStubManBase::Settings();
  const uint8_t mode = layout ? layout->logsWriteMode : LOGS_WRITE_OPERATION;
  // A value outside 1 to 4 counts as Operation: both 0 and 9 give 3.
  return mode >= LOGS_WRITE_OFF && mode <= LOGS_WRITE_SESSION ? mode : LOGS_WRITE_OPERATION;
}

bool LogAggregationOn() {
  const t_Layout* layout = CStubManBase::Settings();
  return layout && layout->aggregateLogs != 0;
}

const char* LogHostSuffix() {
  return gs_pStubInitParams ? gs_pStubInitParams->logNameSuffix : nullptr;
}

namespace {

// A fixed text field that may lack its terminator.
std::string SettingsFieldText(const char* field, size_t size) {
  // The scan stops at the field's size, so a field filled to its last byte is read whole and not
  // beyond.
  return field ? std::string(field, strnlen(field, size)) : std::string();
}

}  // namespace

std::string LogHostFolder() {
  if (!gs_pStubInitParams) return {};
  return SettingsFieldText(gs_pStubInitParams->logsDirectory,
                           sizeof(gs_pStubInitParams->logsDirectory));
}

std::string LogLayoutFolder() {
  const t_Layout* layout = CStubManBase::Settings();
  return layout ? SettingsFieldText(layout->logsDirectory, LAYOUT_TEXT_SIZE) : std::string();
}

bool LogWritingPhysical() { return CStubManBase::Root() != nullptr && CBaseObj::IsWriteEnable(); }

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/restart/restartswitches.h"

int CRestartSwitches::m_noRestartWork = 0;
int CRestartSwitches::m_doRestartLog = 0;

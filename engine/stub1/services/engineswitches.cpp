// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/engineswitches.h"

int EngineSwitches::m_DataLoss = 0;
int EngineSwitches::m_defaultCritAns = 0;
int EngineSwitches::m_reinitStub = 0;
int EngineSwitches::m_FileLockRestart = 0;

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/writeswitch.h"

#include "engine/base/baseobj.h"

namespace WriteSwitch {

void EnableWrite() {
  // The flag is set outright but the counter moves by one, so two calls in a row leave it two
  // higher.
  CBaseObj::m_writeEnable = 1;
  EnableLock();
}

void DisableWrite() {
  CBaseObj::m_writeEnable = 0;
  DisableLock();
}

int EnableLock() { return ++CBaseObj::m_lockEnable; }

int DisableLock() { return --CBaseObj::m_lockEnable; }

}  // namespace WriteSwitch

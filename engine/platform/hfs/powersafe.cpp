// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/powersafe.h"

#include "compat/volumes/power.h"

// Takes or releases the display-awake assertion and keeps its identifier in between; requests are
// not counted, so one release ends it however often it was asked for.
int bDisablePowerChange = 0;
uint32_t noSleepAssertionID = 0;

int ChangePowerSafeMode(int on) {
  const bool want = on != 0;
  if (want == (bDisablePowerChange != 0)) return 0;
  if (want) {
    uint32_t id = 0;
    if (!compat::volumes::power::TakeDisplayAwakeAssertion("JRV progress", &id)) return 1;
    noSleepAssertionID = id;
  } else if (!compat::volumes::power::ReleaseAssertion(noSleepAssertionID)) {
    return 1;
  }
  bDisablePowerChange = want ? 1 : 0;
  return 0;
}

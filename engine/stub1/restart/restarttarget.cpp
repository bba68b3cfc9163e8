// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/restart/restarttarget.h"

#include "engine/base/stubmanbase.h"
#include "mirel/settings/layout.h"

namespace {

constexpr uint32_t kSafeModeZvrFirst = 1;  // "ZvrOrSablewin"

}  // namespace

JRV_STATUS CRestartTarget::RestartTargetError(bool inRestartCheck) {
  uint32_t value = 0;
  const bool bs = IsRestartToBsAllowed(&value);
  const bool zvr = IsRestartToZvrAllowed(&value);
  if (bs && zvr)
    return CStubManBase::Settings()->flagBits(LF_SAFE_MODE_TYPE, 3) == kSafeModeZvrFirst
               ? JRV_E_RESTART_TO_ZVR
               : JRV_E_RESTART_NEEDED;
  if (zvr) return JRV_E_RESTART_TO_ZVR;
  if (bs) return JRV_E_RESTART_NEEDED;
  return inRestartCheck ? JRV_OK : JRV_E_NO_RESTART_TARGET;
}

// Neither the host system nor a recovery environment can be restarted
// into on this platform.
bool CRestartTarget::IsRestartToBsAllowed(uint32_t*) { return false; }
bool CRestartTarget::IsRestartToZvrAllowed(uint32_t*) { return false; }

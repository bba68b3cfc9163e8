// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the adaptation of the Windows installations on the volume
// to new hardware, done above the model (p2link.h).
#include "engine/stub1/model/p2link.h"
#include "engine/stub1/model/part/part.h"

JRV_STATUS CPartition::MakeP2Changes(int physical, _ADJUST_OS_INFO* options, void* report,
                                     int* found, const char* text) {
  if (!g_p2ChangesLink.run) return JRV_E_NOT_SUPPORTED;
  return g_p2ChangesLink.run(this, physical, options, report, found, text);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation's answer to the partition below it
// (engine/stub1/model/p2link.h).
#include "engine/stub1/model/p2link.h"
#include "engine/stub1/p2v/p2changes.h"

namespace {

JRV_STATUS AdaptWindowsOn(CPartition* part, int physical, _ADJUST_OS_INFO* options, void* report,
                          int* found, const char* text) {
  return CP2Changes(*part).Run(physical != 0 ? P2Target::Physical : P2Target::Virtual, options,
                               report, found, text);
}

bool InstallP2ChangesAnswers() {
  g_p2ChangesLink.run = &AdaptWindowsOn;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern const bool vx_stub1_answers_p2changes;
const bool vx_stub1_answers_p2changes = InstallP2ChangesAnswers();

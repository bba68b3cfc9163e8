// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of the Windows installations on a volume to new hardware
// lies above the model (engine/stub1/p2v/). The partition reaches it
// through this link, which the adaptation fills in when its code is loaded
// (engine/stub1/p2v/p2changes_answers.cpp), before any engine call. Until
// then nothing is adapted and the answer is JRV_E_NOT_SUPPORTED.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CPartition;
struct _ADJUST_OS_INFO;

struct P2ChangesLink {
  // physical nonzero: new physical hardware, else a virtual machine. The
  // arguments after it are those of CPartition::MakeP2Changes.
  JRV_STATUS(*run)
  (CPartition* part, int physical, _ADJUST_OS_INFO* options, void* report, int* found,
   const char* text) = nullptr;
};

extern P2ChangesLink g_p2ChangesLink;

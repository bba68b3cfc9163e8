// SPDX-License-Identifier: GPL-2.0-or-later
// Adapting the Windows installations on one volume to new physical or
// virtual hardware (p2changes.cpp).
#pragma once

#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

struct _ADJUST_OS_INFO;

// Which hardware the installations are adapted to.
enum class P2Target : uint8_t { Virtual, Physical };

class CP2Changes {
 public:
  explicit CP2Changes(CPartition& part) : m_part(part) {}

  // Adapts every Windows installation on the volume (version type 4 and
  // up), stopping at the first that fails. report, when given with
  // options, is a PtrsList<_AJUST_OS_INFO_REPORT_ITEM> that gets one item
  // for each installation tried; *found := 1 when one was tried. 0 while
  // writing is off; else 0 or the first error.
  JRV_STATUS Run(P2Target target, _ADJUST_OS_INFO* options, void* report, int* found,
                 const char* text);

 private:
  CPartition& m_part;
};

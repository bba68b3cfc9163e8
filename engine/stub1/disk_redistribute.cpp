// SPDX-License-Identifier: GPL-2.0-or-later
// Moving the boundary between the Mac partition and its Windows partner.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::RedistributePartitions(CPartition*, unsigned long long, int) {
  return JRV_E_NOT_IMPLEMENTED;
}

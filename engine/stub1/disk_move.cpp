// SPDX-License-Identifier: GPL-2.0-or-later
// Moving one partition of the disk with its file system.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::MovePartition(_MOVE_PARTITION_INFO*, int, int, int) {
  return JRV_E_NOT_IMPLEMENTED;
}

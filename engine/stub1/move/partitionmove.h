// SPDX-License-Identifier: GPL-2.0-or-later
// Moving one partition of a disk with its file system, resizing it on the
// way when the request asks (partitionmove.cpp says how a crash is
// survived).
#pragma once

#include "engine/stub1/model/disk/disk.h"

struct _MOVE_PARTITION_INFO;

class CPartitionMove {
 public:
  explicit CPartitionMove(CDisk& disk) : m_disk(disk) {}

  // Moves and/or resizes the partition of this disk that the request's
  // handle names; an extended partition is resized by its own rules.
  JRV_STATUS Run(_MOVE_PARTITION_INFO* info, const MoveOptions& options);

 private:
  CDisk& m_disk;
};

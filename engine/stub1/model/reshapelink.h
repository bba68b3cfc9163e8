// SPDX-License-Identifier: GPL-2.0-or-later
// The move and the resize of one partition, the merge of two and the split
// of one are operations above the model (engine/stub1/move/). The model's
// own edits that take one on the way (making a partition logical, fitting
// the last partition to the end of the disk, making room for a GPT,
// following a new geometry) and the disk's merge and split entries reach
// them through this link, which the operations fill in when their code is
// loaded (engine/stub1/move/reshape_answers.cpp), before any engine call.
// Until then the answer is "not supported" and nothing is written.
#pragma once

#include <cstdint>

#include "engine/stub1/model/disk/disk.h"

struct _MOVE_PARTITION_INFO;

// CPartitionResize::Run of the partition.
using ReshapeResize = JRV_STATUS (*)(CPartition* part, uint64_t newSize, CJrvRestartSaver* saver,
                                     ResizeOptionTestSurface testSurface,
                                     ResizeOptionChangeRegistry changeRegistry,
                                     ResizeOptionOpenProgress openProgress,
                                     ResizeOptionHotResize hot);
// CPartitionMove::Run on the disk.
using ReshapeMove = JRV_STATUS (*)(CDisk* disk, _MOVE_PARTITION_INFO* info,
                                   const MoveOptions& options);

// CPartitionMerge::Run on the disk.
using ReshapeMerge = JRV_STATUS (*)(CDisk* disk, CPartition* first, CPartition* second,
                                    const char* folder, const char* masks);
// CPartitionSplit::Run on the disk.
using ReshapeSplit = JRV_STATUS (*)(CDisk* disk, CPartition* part, CPartition** made,
                                    uint64_t firstLength, uint64_t usedInFirst, const char* moving,
                                    const char* leftOut);

struct ReshapeLink {
  ReshapeResize resize = nullptr;
  ReshapeMove move = nullptr;
  ReshapeMerge merge = nullptr;
  ReshapeSplit split = nullptr;
};

extern ReshapeLink g_reshapeLink;

namespace reshape {

JRV_STATUS Resize(CPartition* part, uint64_t newSize, CJrvRestartSaver* saver,
                  ResizeOptionTestSurface testSurface, ResizeOptionChangeRegistry changeRegistry,
                  ResizeOptionOpenProgress openProgress, ResizeOptionHotResize hot);
JRV_STATUS Move(CDisk* disk, _MOVE_PARTITION_INFO* info, const MoveOptions& options);
JRV_STATUS Merge(CDisk* disk, CPartition* first, CPartition* second, const char* folder,
                 const char* masks);
JRV_STATUS Split(CDisk* disk, CPartition* part, CPartition** made, uint64_t firstLength,
                 uint64_t usedInFirst, const char* moving, const char* leftOut);

}  // namespace reshape

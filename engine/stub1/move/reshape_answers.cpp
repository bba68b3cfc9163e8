// SPDX-License-Identifier: GPL-2.0-or-later
// The move, resize, merge and split operations' answers to the model's edits below them
// (engine/stub1/model/reshapelink.h).
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/move/partitionmerge.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/move/partitionsplit.h"

namespace {

JRV_STATUS ResizeOne(CPartition* part, uint64_t newSize, CJrvRestartSaver* saver,
                     ResizeOptionTestSurface testSurface, ResizeOptionChangeRegistry changeRegistry,
                     ResizeOptionOpenProgress openProgress, ResizeOptionHotResize hot) {
  return CPartitionResize(*part).Run(newSize, saver, testSurface, changeRegistry, openProgress,
                                     hot);
}

JRV_STATUS MoveOne(CDisk* disk, _MOVE_PARTITION_INFO* info, const MoveOptions& options) {
  return CPartitionMove(*disk).Run(info, options);
}

JRV_STATUS MergeTwo(CDisk* disk, CPartition* first, CPartition* second, const char* folder,
                    const char* masks) {
  return CPartitionMerge(*disk).Run(first, second, folder, masks);
}

JRV_STATUS SplitOne(CDisk* disk, CPartition* part, CPartition** made, uint64_t firstLength,
                    uint64_t usedInFirst, const char* moving, const char* leftOut) {
  return CPartitionSplit(*disk).Run(part, made,
                                    SplitRequest{firstLength, usedInFirst, moving, leftOut});
}

bool InstallReshapeAnswers() {
  g_reshapeLink.resize = &ResizeOne;
  g_reshapeLink.move = &MoveOne;
  g_reshapeLink.merge = &MergeTwo;
  g_reshapeLink.split = &SplitOne;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern const bool vx_stub1_answers_reshape;
const bool vx_stub1_answers_reshape = InstallReshapeAnswers();

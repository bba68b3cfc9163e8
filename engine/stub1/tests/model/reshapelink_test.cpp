// SPDX-License-Identifier: GPL-2.0-or-later
// The model's own edits (a partition made logical, the last partition
// fitted to the disk, room made for a GPT, a new geometry) reach the move
// and resize operations above the model through their link. A program that
// links the component has it filled in: a refusal comes from the operation
// itself, never the link's "not supported" of operations that were left
// out of the program.
#include <gtest/gtest.h>

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/reshapelink.h"

namespace reshapelink_test {

TEST(ReshapeLink, TheModelsEditsReachTheMoveAndResizeOperations) {
  CDisk disk;
  EXPECT_EQ(reshape::Move(&disk, nullptr, MoveOptions{}), JRV_E_BAD_PARAMETER)
      << "a move request that names nothing";
  CPartition part(OBJ_TYPE_BASIC_VOLUME);
  EXPECT_EQ(reshape::Resize(&part, 2048, nullptr, ResizeOptionTestSurface::No,
                            ResizeOptionChangeRegistry::No, ResizeOptionOpenProgress::No,
                            ResizeOptionHotResize::OfflineOnly),
            JRV_E_DISK_NOT_VALID)
      << "a resize of a partition that lies on no disk";
}

}  // namespace reshapelink_test

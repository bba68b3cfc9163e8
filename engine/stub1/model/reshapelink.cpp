// SPDX-License-Identifier: GPL-2.0-or-later
// The model's link to the move, resize, merge and split operations (reshapelink.h).
#include "engine/stub1/model/reshapelink.h"

// Each function below tests its own pointer in this shared link, then passes its arguments on in
// the same order and returns the operation's status as it is.
ReshapeLink g_reshapeLink;

namespace reshape {

// newSize is the whole new length in sectors, not the change: CDisk::ConvertToBasicGpt passes the
// old size less its cut, which can be 34 sectors of 512 bytes.
JRV_STATUS Resize(CPartition* part, uint64_t newSize, CJrvRestartSaver* saver,
                  ResizeOptionTestSurface testSurface, ResizeOptionChangeRegistry changeRegistry,
                  ResizeOptionOpenProgress openProgress, ResizeOptionHotResize hot) {
  // That conversion stops on this status before it takes any partition out of the model.
  if (!g_reshapeLink.resize) return JRV_E_NOT_SUPPORTED;
  return g_reshapeLink.resize(part, newSize, saver, testSurface, changeRegistry, openProgress, hot);
}

JRV_STATUS Move(CDisk* disk, _MOVE_PARTITION_INFO* info, const MoveOptions& options) {
  if (!g_reshapeLink.move) return JRV_E_NOT_SUPPORTED;
  return g_reshapeLink.move(disk, info, options);
}

JRV_STATUS Merge(CDisk* disk, CPartition* first, CPartition* second, const char* folder,
                 const char* masks) {
  if (!g_reshapeLink.merge) return JRV_E_NOT_SUPPORTED;
  return g_reshapeLink.merge(disk, first, second, folder, masks);
}

JRV_STATUS Split(CDisk* disk, CPartition* part, CPartition** made, uint64_t firstLength,
                 uint64_t usedInFirst, const char* moving, const char* leftOut) {
  // *made is not written on this path, so a caller must check the status before reading it.
  if (!g_reshapeLink.split) return JRV_E_NOT_SUPPORTED;
  return g_reshapeLink.split(disk, part, made, firstLength, usedInFirst, moving, leftOut);
}

}  // namespace reshape

// SPDX-License-Identifier: GPL-2.0-or-later
// What names a volume: its label (130) and serial number (177), both
// recorded in a step and written to the volume when it is applied, and the
// query of the Windows a partition holds (162). Each takes a partition
// description resolved in the checked form and installs itself in the
// dispatcher when this code is loaded.
//
// The volume itself checks a label or serial number before it writes, and
// takes the new value into the model only after the volume took it.
#include <cstddef>

#include "engine/api/actblocks_part.h"
#include "engine/boot/checkwindows.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kVolumeIdHandleAt = offsetof(_PARTITION_INFO, partHandle);
static_assert(offsetof(_PARTITION_INFO, partId) == kVolumeIdHandleAt + 8);

JRV_STATUS SetLabel130(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO),
                                             kVolumeIdHandleAt, stored, &rc);
  if (!part) return rc;
  // The volume refuses what its file system cannot hold (an empty HFS+
  // name among them) before anything is written.
  return part->ChangeLabel(static_cast<_PARTITION_INFO*>(block));
}

JRV_STATUS SetSerial177(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO),
                                             kVolumeIdHandleAt, stored, &rc);
  if (!part) return rc;
  return part->ChangeSerialNumber(static_cast<_PARTITION_INFO*>(block)->SerialNumber);
}

// The volume is probed afresh: a Windows installed or removed since the
// model was read is seen.
JRV_STATUS WindowsFlags162(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_PARTITION_INFO));
      rc != JRV_OK)
    return rc;
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, kVolumeIdHandleAt, true, &rc);
  if (!part) return rc;
  static_cast<_PARTITION_INFO*>(block)->windowsWord = CheckContainWindows(part, nullptr);
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kVolumeIdHandlers[] = {
    {ActCode::setLabel, &SetLabel130},
    {ActCode::getPartitionSerial, &SetSerial177},
    {ActCode::getWindowsVersionFlags, &WindowsFlags162},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_volumeid_handlers;
constinit const actdispatch::HandlerRows vx_stub1_volumeid_handlers{kVolumeIdHandlers};

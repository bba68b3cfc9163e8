// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the layout check of a GPT disk with a hybrid MBR, run at
// every start: the MBR entries that mirror no GPT partition are paired
// with the partitions they lie over, and the repair plan reads the boot
// sectors and headers at both candidate extents to decide which one holds
// the volume. The input is a disk image (testsupport/fuzz/fuzzimage.h)
// through the partition-table library into the engine's disk model; with
// option bit 1 the plan is carried out (the writes stay in the image's
// overlay). What must hold: no crash, no read or write outside the disk.
#include <cstdint>

#include "engine/stub1/fuzz/diskmodel_fuzz.h"

namespace {

constexpr uint8_t kOptionRepair = 0x02;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, diskmodelfuzz::kMaxSectors);
  if (image.bytes() < 64 * 512) return 0;
  diskmodelfuzz::Model model(&image, "layoutcheck-fuzz");
  CDisk* disk = model.disk();
  if (!disk) return 0;
  // The check reads the volumes only where the engine may write the disk.
  CBaseObj::m_writeEnable = 1;
  disk->CheckLayout((image.options() & kOptionRepair) ? 1 : 0);
  CBaseObj::m_writeEnable = 0;
  return 0;
}

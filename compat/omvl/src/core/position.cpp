// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/position.h"

#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "prim/byteorder.h"

namespace omvl {

// Turns the place a FAT, NTFS or exFAT boot sector records into a count of the file system's own
// sectors, and works out its new value after a move. The read comes first, since both calculations
// divide by its unit and refuse a result whose present flag is unset.
RecordedPosition ReadRecordedPosition(const BlockDev& dev, FsKind kind) {
  RecordedPosition pos;
  uint8_t s[512];
  if (dev.read(0, s, sizeof s) != 0) return pos;
  if (IsFatKind(kind) || kind == FsKind::Ntfs) {
    uint32_t bps = le::u16(s + 0x0B);
    // Zero fails the lower bound, so the mask test only has to refuse sizes that aren't powers of
    // two, such as 768.
    if (bps < 256 || bps > 4096 || (bps & (bps - 1))) return pos;
    pos.unit = bps;
    pos.sector = le::u32(s + 0x1C);
  } else if (kind == FsKind::ExFat) {
    uint32_t shift = s[108];
    if (shift < 9 || shift > 12) return pos;
    pos.unit = 1u << shift;
    pos.sector = le::u64(s + 64);
  }
  // Kinds matched by neither branch still have unit 0 here.
  pos.present = pos.unit != 0;
  return pos;
}

bool DiskStartBytes(OMVL::CRWBlock* block, uint64_t* bytes) {
  uint64_t sector = 0;
  uint32_t returned = 0;
  if (block->IoControl(OMVL::RWBLOCK_IOCTL_DISK_START, nullptr, 0, &sector, sizeof sector,
                       &returned) != 0 ||
      returned != sizeof sector)
    return false;
  const uint32_t size = block->GetSectorSize();
  // Dividing first keeps the product below from wrapping.
  if (!size || sector > UINT64_MAX / size) return false;
  *bytes = sector * size;
  return true;
}

bool PositionAt(const RecordedPosition& pos, uint64_t startBytes, uint64_t* value) {
  if (!pos.present || startBytes % pos.unit != 0) return false;
  *value = startBytes / pos.unit;
  return true;
}

bool MovedPosition(const RecordedPosition& pos, int64_t shiftBytes, uint64_t* moved) {
  if (!pos.present || shiftBytes % static_cast<int64_t>(pos.unit) != 0) return false;
  int64_t delta = shiftBytes / static_cast<int64_t>(pos.unit);
  // With 512-byte units, a shift of -1048576 gives delta -2048: sector 2048 becomes 0, while
  // sector 63 is refused.
  if (delta < 0 && static_cast<uint64_t>(-delta) > pos.sector) return false;
  *moved = pos.sector + static_cast<uint64_t>(delta);
  return true;
}

}  // namespace omvl

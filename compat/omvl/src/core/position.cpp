// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/position.h"

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "prim/byteorder.h"

namespace omvl {

RecordedPosition ReadRecordedPosition(const BlockDev& dev, FsKind kind) {
  RecordedPosition pos;
  uint8_t s[512];
  if (dev.read(0, s, sizeof s) != 0) return pos;
  if (IsFatKind(kind) || kind == FS_NTFS) {
    uint32_t bps = le::u16(s + 0x0B);
    if (bps < 256 || bps > 4096 || (bps & (bps - 1))) return pos;
    pos.unit = bps;
    pos.sector = le::u32(s + 0x1C);
  } else if (kind == FS_EXFAT) {
    uint32_t shift = s[108];
    if (shift < 9 || shift > 12) return pos;
    pos.unit = 1u << shift;
    pos.sector = le::u64(s + 64);
  }
  // Zero means the volume does not say where it is; it stays so.
  pos.present = pos.unit && pos.sector;
  return pos;
}

bool MovedPosition(const RecordedPosition& pos, int64_t shiftBytes, uint64_t* moved) {
  if (!pos.present || shiftBytes % static_cast<int64_t>(pos.unit) != 0) return false;
  int64_t delta = shiftBytes / static_cast<int64_t>(pos.unit);
  if (delta < 0 && static_cast<uint64_t>(-delta) >= pos.sector) return false;
  *moved = pos.sector + static_cast<uint64_t>(delta);
  return true;
}

}  // namespace omvl

// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the working geometry reaches the partition-table library's item
// of an MBR disk, whose rules on where partitions may start and how they
// round follow it. A disk laid out on 1 MiB boundaries (as today's tools
// make them) is then checked and edited by those boundaries, not by the
// physical cylinders its partitions never followed.
#include <cstring>

#include "engine/api/actblocks_copy.h"
#include "engine/base/errmap.h"
#include "engine/base/handles.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"

JRV_STATUS CDisk::PassGeometryToFDiskItem() {
  if (!m_item || !IsMBR() || IsDynamic()) return JRV_OK;
  if (!m_working.heads || !m_working.sectorsPerTrack) return JRV_OK;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (m_item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr) !=
          0 ||
      info.Type != FDISK::FDISK_ITEM_MBR_DISK)
    return JRV_OK;
  FDISK::FDISK_ALIGNMENT alignment{};
  alignment.Heads = m_working.heads;
  alignment.SectorsPerTrack = m_working.sectorsPerTrack;
  const uint32_t raw = m_item->IoCtl(FDISK::FDISK_IOCTL_SET_ALIGNMENT, &alignment, sizeof alignment,
                                     nullptr, 0, nullptr);
  return raw ? MapOMVLError(raw) : JRV_OK;
}

namespace {

// The lowest start the partition may take: behind the block in front of
// it, else the first usable place of its level.
uint64_t LowestStart(CDisk* disk, CPartition* part, uint64_t cylinder) {
  CPartition* prev = part->GetPrevPartition();
  CExtendedPartition* ext = part->IsPrimary() ? nullptr : disk->GetExtended();
  uint64_t low;
  if (prev)
    low = prev->IsFreeSpace() ? prev->GetStart() : prev->GetEnd() + 1;
  else if (ext)
    low = ext->GetStart();
  else
    low = disk->CorrectPrimaryStart(disk->GetFirstUsableSector());
  if (!part->IsPrimary()) {
    uint64_t r = disk->CorrectLogicalStart(low);
    if (r < low) r = disk->CorrectLogicalStart(low + cylinder);
    low = r;
  }
  return low;
}

// The highest end: up to the block behind it, else the end of its level.
uint64_t HighestEnd(CDisk* disk, CPartition* part) {
  CPartition* next = part->GetNextPartition();
  CExtendedPartition* ext = part->IsPrimary() ? nullptr : disk->GetExtended();
  if (!next) return ext ? ext->GetEnd() : disk->GetLastUsableSector();
  if (next->IsFreeSpace()) return next->GetEnd();
  if (part->IsPrimary()) return next->GetStart() - 1;
  // A logical partition's boot record takes the track in front of the next.
  const uint64_t track = disk->GetTrackSize();
  const uint64_t before = next->GetStart() > track + 1 ? next->GetStart() - track - 1 : 0;
  return before > part->GetEnd() ? before : part->GetEnd();
}

}  // namespace

JRV_STATUS CDisk::AlignPartitionToGeometry(CPartition* part, uint32_t heads,
                                           uint32_t sectorsPerTrack, int offset,
                                           const GeometryAlignOptions& options) {
  if (!part || !CPartition::Valid(part) || !heads || !sectorsPerTrack) return JRV_E_BAD_PARAMETER;
  if (part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) return JRV_OK;
  const uint32_t savedHeads = GetHeads();
  const uint32_t savedTrack = GetTrackSize();
  SetGeometry(heads, sectorsPerTrack);
  const uint64_t start = part->GetStart();
  const uint64_t size = part->GetSize();
  const uint64_t c = static_cast<uint64_t>(heads) * sectorsPerTrack;
  const int64_t shift = offset;
  JRV_STATUS st = JRV_OK;
  // Live moves need a hot-processing service this platform does not have.
  if ((start + shift) % c != 0 && !options.live) {
    const uint64_t low = LowestStart(this, part, c);
    const uint64_t high = HighestEnd(this, part);
    if (high < part->GetEnd() || high < low) {
      st = JRV_E_NOT_SUPPORTED;
    } else {
      auto at = [&](uint64_t cylinder) -> int64_t {
        return static_cast<int64_t>(cylinder * c) - shift;
      };
      int64_t newStart = at(start / c);
      uint64_t newSize = size;
      if (newStart < static_cast<int64_t>(low)) {
        newStart = at(start / c + 1);
        const uint64_t s = static_cast<uint64_t>(newStart);
        if (s + size >= high) newSize = s >= high ? 0 : high - s + 1;
      }
      if (newSize != 0) {
        if (!part->IsMoveEnable() || (newSize != size && !part->IsResizeEnable())) {
          st = JRV_E_INTERNAL;
        } else {
          const bool correcting = IsBoundariesCorrectionEnabled();
          if (offset != 0) SetBoundariesCorrectionEnabled(0);
          _MOVE_PARTITION_INFO move{};
          move.flags = MOVE_RESIZE;
          move.newStart = static_cast<uint64_t>(newStart);
          move.newSize = newSize;
          move.handle = HandleOf(part);
          st = reshape::Move(this, &move,
                             MoveOptions{.correctRegistry = true, .warmlix = options.live});
          SetBoundariesCorrectionEnabled(correcting);
        }
      }
    }
  }
  SetGeometry(savedHeads, savedTrack);
  CTableCommit(*this).Commit();
  return st;
}

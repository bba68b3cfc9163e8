// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the working geometry reaches the partition-table library's item
// of an MBR disk, whose rules on where partitions may start and how they
// round follow it. A disk laid out on 1 MiB boundaries (as today's tools
// make them) is then checked and edited by those boundaries, not by the
// physical cylinders its partitions never followed.
#include <cstring>

#include "engine/base/errmap.h"
#include "engine/fdisk/src/fdiskitem.h"
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::PassGeometryToFDiskItem() {
  if (!m_item || !IsMBR() || IsDynamic()) return JRV_OK;
  if (!m_working.heads || !m_working.sectorsPerTrack) return JRV_OK;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (m_item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr) != 0 ||
      info.Type != FDISK::FDISK_ITEM_MBR_DISK)
    return JRV_OK;
  FDISK::FDISK_ALIGNMENT alignment{};
  alignment.Heads = m_working.heads;
  alignment.SectorsPerTrack = m_working.sectorsPerTrack;
  const uint32_t raw = m_item->IoCtl(FDISK::FDISK_IOCTL_SET_ALIGNMENT, &alignment,
                                     sizeof alignment, nullptr, 0, nullptr);
  return raw ? MapOMVLError(raw) : JRV_OK;
}

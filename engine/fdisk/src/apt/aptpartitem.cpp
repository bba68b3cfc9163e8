// SPDX-License-Identifier: GPL-2.0-or-later
// An Apple map entry or free block in the tree: its record and what only a
// map entry decides (free by its type, the map's own entry, the error
// mark); the control codes are every partition item's, the table work the
// disk item's.
#include <cstring>

#include "engine/fdisk/src/apt/aptitem.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

CAptPartItem::CAptPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CTableRecordItem(mm, parent, manager), m_error(false) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.PartitionStyle = PARTITION_STYLE_APT;
}

void CAptPartItem::Init(const PARTITION_INFORMATION_EX* record) {
  std::memcpy(&m_record, record, sizeof m_record);
  m_error = false;
}

bool CAptPartItem::IsFree() const {
  return std::memcmp(m_record.Apt.Type, kAptFreeType, sizeof kAptFreeType) == 0;
}

bool CAptPartItem::IsMap() const {
  return std::memcmp(m_record.Apt.Type, kAptMapType, sizeof kAptMapType) == 0;
}

void CAptPartItem::GetRecordEx(PARTITION_INFORMATION_EX* entry) const {
  std::memcpy(entry, &m_record, sizeof m_record);
}

void CAptPartItem::FillInfo(FDISK_ITEM* info) const {
  info->Type = FDISK_ITEM_APT_PARTITION;
  std::memcpy(&info->AptPartition, &m_record, sizeof m_record);
}

}  // namespace FDISK

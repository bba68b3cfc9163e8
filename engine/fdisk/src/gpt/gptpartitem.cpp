// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT partition or free block in the tree: its record and what only a
// GPT entry decides (the read-only attribute, the error mark); the control
// codes are every partition item's, the table work the disk item's.
#include <cstring>

#include "engine/fdisk/src/gpt/gptitem.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

CGptPartItem::CGptPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CTableRecordItem(mm, parent, manager), m_error(false) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.PartitionStyle = PARTITION_STYLE_GPT;
}

void CGptPartItem::Init(const PARTITION_INFORMATION_EX* record) {
  std::memcpy(&m_record, record, sizeof m_record);
  m_error = false;
}

bool CGptPartItem::IsFree() const { return IsGuidZero(m_record.Gpt.PartitionType); }

void CGptPartItem::GetRecordEx(PARTITION_INFORMATION_EX* entry) const {
  std::memcpy(entry, &m_record, sizeof m_record);
}

bool CGptPartItem::IsLocked() const {
  return (static_cast<uint64_t>(m_record.Gpt.Attributes) & kGptAttributeReadOnly) != 0 || m_error;
}

void CGptPartItem::FillInfo(FDISK_ITEM* info) const {
  info->Type = FDISK_ITEM_GPT_PARTITION;
  std::memcpy(&info->GptPartition, &m_record, sizeof m_record);
}

}  // namespace FDISK

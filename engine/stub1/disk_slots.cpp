// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the four MBR table slots that partitions take, and the placement
// of extended boot records.
#include "engine/stub1/disk.h"

namespace {

// MBR entries store start and size as 32-bit sector counts, so this is the first value that no
// longer fits.
constexpr uint64_t k2Pow32 = 1ull << 32;

}  // namespace

bool CDisk::AreMbrSlotsUsed() {
  if (IsMBRAbsent()) return false;
  if (IsDynamic()) return !IsLvm() && IsMBR() && IsRetained();
  return IsMBR() || (IsGPT() && IsRetained());
}

// JRV_OK does not mean a slot was taken: when the table is full the partition gets PART_NO_SLOT
// instead. Adding a partition that already sits in its slot changes nothing.
JRV_STATUS CDisk::AddPartitionSlot(CPartition* part) {
  if (!part) return JRV_E_BAD_PARAMETER;
  if (!AreMbrSlotsUsed()) return JRV_OK;
  if (part->GetStart() >= k2Pow32 || part->GetSize() >= k2Pow32) return JRV_OK;
  if (part->IsFreeSpace() && !IsDynamic()) return JRV_OK;
  const uint8_t own = part->GetSlotNumber();
  if (IsDynamic() && own == PART_NO_SLOT) return JRV_OK;
  if (own < 4 && m_primarySlots[own] == part) return JRV_OK;
  // Counted from the pointers because m_usedSlots leaves out free blocks, which can hold slots on
  // a dynamic disk.
  uint32_t occupied = 0;
  for (CPartition* slot : m_primarySlots)
    if (slot) ++occupied;
  if (occupied >= m_mbrSlotCount) {
    part->SetSlotNumber(PART_NO_SLOT);
    return JRV_OK;
  }
  // The partition's own number wins if that slot is empty; otherwise the lowest empty one is
  // taken. With slots 0 and 2 filled, a partition numbered 2 gets 1.
  uint8_t slot = own;
  if (slot >= 4 || m_primarySlots[slot]) {
    slot = 0;
    while (slot < 4 && m_primarySlots[slot]) ++slot;
  }
  if (slot >= 4) {
    part->SetSlotNumber(PART_NO_SLOT);
    return JRV_OK;
  }
  m_primarySlots[slot] = part;
  if (!part->IsFreeSpace()) ++m_usedSlots;
  part->SetSlotNumber(slot);
  return JRV_OK;
}

// The partition keeps its slot number, so adding it again tries the same slot first.
JRV_STATUS CDisk::DeletePrimarySlotByPart(CPartition* part) {
  if (!part || !AreMbrSlotsUsed() || (part->IsFreeSpace() && !IsDynamic()))
    return JRV_E_BAD_PARAMETER;
  for (CPartition*& slot : m_primarySlots) {
    if (slot != part) continue;
    slot = nullptr;
    if (!part->IsFreeSpace() && m_usedSlots) --m_usedSlots;
    return JRV_OK;
  }
  return JRV_E_BAD_PARAMETER;
}

JRV_STATUS CDisk::DeletePrimarySlotByNum(uint8_t number) {
  if (number >= 4 || !m_primarySlots[number] || !AreMbrSlotsUsed()) return JRV_E_BAD_PARAMETER;
  CPartition* part = m_primarySlots[number];
  if (part->IsFreeSpace() && !IsDynamic()) return JRV_E_BAD_PARAMETER;
  m_primarySlots[number] = nullptr;
  if (!part->IsFreeSpace() && m_usedSlots) --m_usedSlots;
  return JRV_OK;
}

// Mode 2 places the record near the end of the range, other modes near its start; 0 means an empty
// range. With only m_eprOffset set to 63, range 100 to 200 gives 137 in mode 2, else 163.
uint64_t CDisk::SetEPRPosition(uint64_t start, uint64_t end, uint32_t mode) {
  if (end == 0 || start >= end) return 0;
  if (mode == 2) {
    const uint64_t r = end - 1;
    if (m_noEprAlignment) return r;
    if (m_eprToCylinderStart) {
      const uint64_t c = GetCylinderStart(r);
      if (c >= start) return c;
    }
    if (m_eprOffset && end >= m_eprOffset && end - m_eprOffset >= start) return end - m_eprOffset;
    return r;
  }
  if (m_noEprAlignment) return start;
  if (m_eprToCylinderStart) {
    const uint64_t c = GetCylinderStart(start);
    if (c >= start) return c;
    const uint64_t n = GetNextCylinderStart(start);
    return n > start && n < end ? n : start;
  }
  // The first comparison keeps the sum from wrapping past 64 bits.
  if (m_eprOffset && start <= ~0ull - m_eprOffset && start + m_eprOffset < end)
    return start + m_eprOffset;
  return start;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the four MBR table slots that partitions take, and the placement
// of extended boot records.
#include "engine/api/primaryslots.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"

namespace {

// MBR table entries hold start and length as 32-bit sector counts, so a partition that starts at
// or spans 2^32 sectors cannot be described by a slot.
constexpr uint64_t kSlotsTwoPow32 = 1ull << 32;

}  // namespace

// Gate for adding and deleting slots: a GPT disk qualifies only while retained, and a dynamic disk
// only as a retained MBR disk without LVM.
bool CDisk::AreMbrSlotsUsed() {
  if (IsMBRAbsent()) return false;
  if (IsDynamic()) return !IsLvm() && IsMBR() && IsRetained();
  return IsMBR() || (IsGPT() && IsRetained());
}

// JRV_OK does not mean a slot was given; only a null part is an error. When the table is full the
// part is marked PART_NO_SLOT, while the earlier returns leave its number untouched.
JRV_STATUS CDisk::AddPartitionSlot(CPartition* part) {
  if (!part) return JRV_E_BAD_PARAMETER;
  if (!AreMbrSlotsUsed()) return JRV_OK;
  if (part->GetStart() >= kSlotsTwoPow32 || part->GetSize() >= kSlotsTwoPow32) return JRV_OK;
  if (part->IsFreeSpace() && !IsDynamic()) return JRV_OK;
  const uint8_t own = part->GetSlotNumber();
  if (IsDynamic() && own == PART_NO_SLOT) return JRV_OK;
  if (own < 4 && m_primarySlots[own] == part) return JRV_OK;
  // Counted afresh because m_usedSlots leaves out free-space blocks, which can hold slots on a
  // dynamic disk.
  uint32_t occupied = 0;
  for (CPartition* slot : m_primarySlots)
    if (slot) ++occupied;
  if (occupied >= m_mbrSlotCount) {
    part->SetSlotNumber(PART_NO_SLOT);
    return JRV_OK;
  }
  uint8_t slot = own;
  // The part's own number is preferred; if taken or invalid, the lowest empty slot serves. With
  // slots 0 and 2 held, a part asking for 2 gets 1.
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

JRV_STATUS CDisk::DeletePrimarySlotByPart(CPartition* part) {
  if (!part || !AreMbrSlotsUsed() || (part->IsFreeSpace() && !IsDynamic()))
    return JRV_E_BAD_PARAMETER;
  for (CPartition*& slot : m_primarySlots) {
    if (slot != part) continue;
    // The part keeps its slot number, so a later AddPartitionSlot tries the same place first.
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

JRV_STATUS CDisk::GetPrimarySlots(_PRIMARY_SLOTS* slots) {
  if (!slots) return JRV_E_BAD_PARAMETER;
  for (int i = 0; i < 4; ++i) slots->partHandle[i] = HandleOf(m_primarySlots[i]);
  return JRV_OK;
}

// Every handle is resolved before anything changes, so an unknown one leaves the model untouched.
// Handle 0 empties a slot.
JRV_STATUS CDisk::SetPrimarySlots(_PRIMARY_SLOTS* slots) {
  if (!slots) return JRV_E_BAD_PARAMETER;
  // Partitions may change places among the slots or leave them; a
  // partition that holds no slot now cannot be brought in this way.
  CPartition* wanted[4] = {};
  for (int i = 0; i < 4; ++i) {
    const uint64_t handle = slots->partHandle[i];
    if (handle == 0) continue;
    for (CPartition* present : m_primarySlots)
      if (present && HandleOf(present) == handle) wanted[i] = present;
    if (!wanted[i]) return JRV_E_BAD_PARTITION_ID;
  }
  // Kept because the loop below overwrites the slots. If A, B, C becomes B, A, C is found only
  // here and loses its number.
  CPartition* former[4];
  for (int i = 0; i < 4; ++i) former[i] = m_primarySlots[i];
  m_usedSlots = 0;
  for (int i = 0; i < 4; ++i) {
    m_primarySlots[i] = wanted[i];
    if (!wanted[i]) continue;
    wanted[i]->SetSlotNumber(static_cast<uint8_t>(i));
    if (!wanted[i]->IsFreeSpace()) ++m_usedSlots;
  }
  // A partition dropped from the slots no longer names one.
  for (CPartition* p : former)
    if (p && GetPartitionSlot(p) == PART_NO_SLOT) p->SetSlotNumber(PART_NO_SLOT);
  const JRV_STATUS rc = CTableCommit(*this).Commit();
  BootIni_SetCorrect(1);
  return rc;
}

uint8_t CDisk::GetPartitionSlot(CPartition* part) const {
  if (!part) return PART_NO_SLOT;
  for (uint8_t i = 0; i < 4; ++i)
    if (m_primarySlots[i] == part) return i;
  return PART_NO_SLOT;
}

// The number is 1-based: primaries in slot order without the extended partition, then logical ones
// in chain order. With slots primary, extended, primary, the second logical partition gets 4.
// Unsuitable parts give 1.
uint32_t CDisk::GetBootIniPartitionNumber(CPartition* part) {
  if (!part || part->IsExtended() || part->IsFreeSpace()) return 1;
  _PRIMARY_SLOTS slots{};
  if (GetPrimarySlots(&slots) != JRV_OK) return 1;
  auto counts = [](CPartition* slot) {
    return slot && CPartition::Valid(slot) && !slot->IsExtended();
  };
  uint32_t number = 1;
  if (part->IsPrimary()) {
    for (CPartition* slot : m_primarySlots) {
      if (slot == part) return number;
      if (counts(slot)) ++number;
    }
    return number;
  }
  for (CPartition* slot : m_primarySlots)
    if (counts(slot)) ++number;
  CExtendedPartition* ext = part->GetExtendedPartition();
  if (!ext) return number;
  for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p)) {
    if (p == part) return number;
    if (!p->IsFreeSpace()) ++number;
  }
  return number;
}

// Picks a sector in [start, end), near the end for mode 2 and near the start otherwise; an empty
// range gives 0. With only an offset of 63 set, 1000 to 5000 yields 4937 in mode 2, else 1063.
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
    // Unlike mode 2, this branch does not fall back to m_eprOffset when no cylinder start fits.
    const uint64_t n = GetNextCylinderStart(start);
    return n > start && n < end ? n : start;
  }
  // The first comparison keeps start + m_eprOffset from wrapping past 64 bits.
  if (m_eprOffset && start <= ~0ull - m_eprOffset && start + m_eprOffset < end)
    return start + m_eprOffset;
  return start;
}

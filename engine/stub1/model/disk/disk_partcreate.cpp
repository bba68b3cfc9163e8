// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: a new partition carved out of a free block, and the undelete of a
// partition found by a search, at exactly the sectors given.
//
// These only change the model; the caller commits. Every refusal leaves
// the model as it was: all checks come before the partition is added.
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/winrecordslink.h"

namespace {

// The flags of a new entry: in the primary area or not, no slot chosen.
uint8_t NewEntryFlags(bool primary) {
  return static_cast<uint8_t>((primary ? PART_FLAG_PRIMARY : 0) |
                              (PART_NO_SLOT << PART_SLOT_SHIFT));
}

bool IsExtendedType(uint8_t type) {
  const uint8_t plain = CPartition::GetTypeUnHidden(type);
  return plain == 0x05 || plain == 0x0F;
}

// The placement lies outside the block or the disk.
bool OutsideBlock(uint64_t start, uint64_t end, uint64_t fbS, uint64_t fbE, uint64_t diskSize) {
  return start >= fbE || start < fbS || end <= fbS || end > fbE || end < start ||
         start >= diskSize || end >= diskSize;
}

}  // namespace

bool CDisk::FitIntoBlock(CPartition* block, uint64_t& start, uint64_t size, int correctEnd,
                         uint64_t& end) {
  const uint64_t fbS = block->GetStart();
  const uint64_t fbE = block->GetEnd();
  const uint64_t cyl = GetCylinderSize();
  auto endOf = [&](uint64_t s, uint64_t n) {
    const uint64_t e = s + n - 1;
    return correctEnd ? CorrectPartitionEnd(e) : e;
  };
  if (start < fbS) start = fbS;
  end = endOf(start, size);
  if (end > fbE) {
    if (start > fbS) {
      if (start - fbS >= size) return false;
      size -= start - fbS;
      end = endOf(start, size);
    }
    if (end <= fbE + cyl) {
      end = fbE;  // an overshoot of at most one cylinder is cut
    } else if (start + size - 1 > fbE) {
      if (start <= fbS) {
        start = fbS;
        end = fbE;
      } else if (size <= fbE + 1) {
        start = fbE + 1 - size;
        end = fbE;
      }
    }
  }
  if (start + size - 1 > end && start + size - 1 < fbE) end = start + size - 1;
  if (OutsideBlock(start, end, fbS, fbE, GetSize())) return false;
  return !(IsMBR() && start < GetTrackSize());
}

JRV_STATUS CDisk::CreatePartition(uint8_t type, uint64_t start, uint64_t size, CPartition* block,
                                  CPartition** out, const PartitionPlacement& placement) {
  if (!block) block = GetPartByAddress(start);
  if (!block || !block->IsFreeSpace() || block->IsError()) return JRV_E_BAD_PARTITION_ID;
  if (IsMBR() && m_usedSlots >= 4) return JRV_E_NO_FREE_ENTRY;
  if (CPartition::GetTypeUnHidden(type) == 0) return JRV_E_INCOMPATIBLE_DATA;
  if (size == 0) return JRV_E_NO_FREE_SPACE;

  if (start == 0) start = placement.atBlockStart ? block->GetStart() : block->GetEnd() - size + 1;
  start = block->CorrectNewStart(start, 0);
  if (IsExtendedType(type)) {
    if (ValidExtended()) return JRV_E_EXTENDED_EXISTS;
    // The extended partition begins no earlier than cylinder 1.
    const uint64_t cylinderOne = GetAbsoluteSector(1, 0, 1);
    if (start < cylinderOne) {
      const uint64_t cut = cylinderOne - start;
      size = size > cut ? size - cut : 0;
      start = cylinderOne;
      if (size == 0) return JRV_E_NO_FREE_SPACE;
    }
  }
  uint64_t end = 0;
  if (!FitIntoBlock(block, start, size, placement.correctEnd ? 1 : 0, end))
    return JRV_E_NO_FREE_SPACE;
  return CreatePartition1(type, start, end - start + 1, out, placement.clearBoot ? 1 : 0);
}

JRV_STATUS CDisk::CreatePartition1(uint8_t type, uint64_t start, uint64_t size, CPartition** out,
                                   int clearBoot) {
  if (size == 0) return JRV_E_NO_FREE_SPACE;
  const uint64_t end = start + size - 1;
  CPartition* fb = GetPartByAddress(start);
  if (!fb || !fb->IsFreeSpace()) return JRV_E_NO_FREE_SPACE;

  bool accepted = fb->GetStart() <= start && end <= fb->GetEnd();
  if (!accepted && IsMBR() && m_firstUsable == 1 && start == 0 && fb->GetStart() == 1)
    accepted = true;
  if (!accepted && end > fb->GetEnd() && !fb->IsPrimary()) {
    // A logical partition may reach into the place of the next extended
    // boot record when that record can move behind it.
    CExtendedPartition* ext = ValidExtended();
    CPartition* after = ext ? ext->GetNextPartition(fb) : nullptr;
    const uint64_t limit = after ? after->GetStart() : (ext ? ext->GetEnd() + 1 : 0);
    accepted = limit > end + 1 && SetEPRPosition(end + 1, limit, 2) != 0;
  }
  if (!accepted) {
    logprintf("JRV Error: %s:%u\n", "disk", static_cast<unsigned>(__LINE__));
    return JRV_E_NO_FREE_SPACE;
  }

  tag_Partition t{};
  t.type = type;
  SetSizes(start, end, &t);
  t.flags = NewEntryFlags(fb->IsPrimary());
  CPartition* made = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (IsMBR()) {
    CExtendedPartition* ext = ValidExtended();
    if (!fb->IsPrimary() && !ext) return JRV_E_NO_FREE_SPACE;
    if (fb->IsPrimary() && m_usedSlots > 3) return JRV_E_NO_FREE_ENTRY;
    if (IsExtendedType(type) && ext) return JRV_E_EXTENDED_EXISTS;
    rc = fb->IsPrimary() ? AddPartition(&t, &made) : ext->AddPartition(&t, &made);
    if (rc == JRV_OK && made) made->SetType(made->GetCorrectedTypeByType(made->GetType()));
  } else if (IsGPT()) {
    if (fb->IsPrimary()) rc = AddPartition(&t, &made);
  } else {
    return JRV_OK;
  }
  if (rc == JRV_OK && made && clearBoot && IsWriteEnable() && !made->IsExtended())
    made->ClearBootRecord();
  if (rc == JRV_OK && out) *out = made;
  return rc;
}

JRV_STATUS CDisk::UndeletePartition(uint8_t type, uint64_t start, uint64_t size, CPartition* block,
                                    CPartition** out) {
  CPartition* fb = block ? block : GetPartByAddress(start);
  if (!fb) return JRV_E_BAD_PARTITION_ID;
  if (IsMBR() && m_usedSlots > 3) return JRV_E_NO_FREE_ENTRY;
  if (!fb->IsFreeSpace() || fb->IsError()) return JRV_E_BAD_PARTITION_ID;
  if (CPartition::GetTypeUnHidden(type) == 0) return JRV_E_INCOMPATIBLE_DATA;
  if (size == 0) return JRV_E_NO_FREE_SPACE;
  const uint64_t end = start + size - 1;
  if (OutsideBlock(start, end, fb->GetStart(), fb->GetEnd(), GetSize())) return JRV_E_NO_FREE_SPACE;
  if (IsMBR() && start < m_physical.sectorsPerTrack) return JRV_E_NO_FREE_SPACE;
  tag_Partition t{};
  t.type = type;
  SetSizes(start, end, &t);
  t.flags = NewEntryFlags(true);
  CPartition* made = nullptr;
  const JRV_STATUS rc = AddPartition(&t, &made);
  // The Windows on the partition brought back gets its boot entries in
  // the stores of this disk (silent: the undelete stands either way); the
  // search reads the volume the model now knows is there.
  if (rc == JRV_OK && made && IsWriteEnable()) {
    RefreshFileSystem(made);
    winrecords::AfterUndelete(made);
  }
  if (rc == JRV_OK && out) *out = made;
  return rc;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the reconciliation of the model with the table on the disk, for
// the disks whose table tells more than the model's items: a dynamic disk
// (the partitions outside its dynamic area) and a GPT disk with a hybrid
// MBR (which MBR entry mirrors which partition).
#include <cstring>
#include <vector>

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/layoutview.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "prim/guid.h"

namespace {

// The GPT type of the dynamic disk's metadata partition.
const _GUID kLdmMetadataGuid = [] {
  _GUID g{};
  static const uint8_t b[16] = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
  std::memcpy(&g, b, 16);
  return g;
}();

bool EntryUsed(const FDISK::PARTITION_INFORMATION_EX& e, uint32_t style) {
  if (style == FDISK::PARTITION_STYLE_GPT) return !prim::IsEmptyGUID(&e.Gpt.PartitionType);
  return e.Mbr.PartitionType != 0;
}

bool OemOfDynamicMbr(uint8_t type) {
  switch (type) {
    case 0x27:
    case 0xDE:
    case 0x12:
    case 0x84:
    case 0xA0:
    case 0xFE:
    case 0x0A:
      return true;
    default:
      return false;
  }
}

}  // namespace

JRV_STATUS CDisk::CorrectPartitionsListEx() {
  JRV_STATUS rc = CorrectPartitionsList();
  if (rc != JRV_OK) return rc;
  if (IsAPT() || (IsMBR() && !IsDynamic()) || (IsGPT() && !IsDynamic() && !IsRetained()))
    return JRV_OK;

  FDISK::DRIVE_LAYOUT_INFORMATION_EX* view = nullptr;
  const bool mbrView = !IsDynamic();  // the hybrid MBR of a retained GPT disk
  rc = ReadLayoutView(this, mbrView, &view);
  if (rc != JRV_OK) return rc;
  const uint32_t style = view->PartitionStyle;
  const uint32_t ss = GetSectorSize();

  // Dynamic disks: the table's entries that no model partition covers.
  std::vector<uint32_t> collected;
  if (IsDynamic()) {
    for (uint32_t i = 0; i < view->PartitionCount; ++i) {
      const FDISK::PARTITION_INFORMATION_EX& e = view->Entry(i);
      if (!EntryUsed(e, style)) continue;
      const uint64_t offset = e.StartingOffset;
      const uint64_t length = e.PartitionLength;
      if (length < ss || offset > ~0ull - length) continue;
      const uint64_t first = offset / ss;
      const uint64_t last = (offset + length) / ss - 1;
      if (!IsLvm() && first <= m_lastUsable && last >= m_firstUsable) continue;
      if (DoesAreaHaveIntersection(first, last)) continue;
      if (style == FDISK::PARTITION_STYLE_GPT) {
        if (prim::AreGUIDsEqual(&e.Gpt.PartitionType, &kLdmMetadataGuid)) continue;
      } else if (IsLvm()) {
        const uint8_t t = e.Mbr.PartitionType;
        if (t == 0x8E || t == 0x05 || t == 0x0F) continue;
      } else if (!OemOfDynamicMbr(e.Mbr.PartitionType)) {
        continue;
      }
      collected.push_back(i);
    }
  }

  // MBR layouts: which table entry each model partition is.
  if (style == FDISK::PARTITION_STYLE_MBR) {
    const uint8_t shift = Log2(ss);
    const bool keepFree = IsDynamic() && !IsLvm() && IsRetained();
    std::vector<bool> cleared(view->PartitionCount, false);
    // The protective entry of a hybrid MBR runs from sector 1 and may
    // cover the first GPT partition (which it then mirrors), or the first
    // partition may have an entry of its own. A free block in front of it
    // (a small gap under a small cylinder) changes neither.
    CPartition* firstUsed = IsGPT() ? GetFirstNotFreePartition() : nullptr;
    for (CPartition* p = GetNextPartitionEx(nullptr); p; p = GetNextPartitionEx(p)) {
      if (p->IsFreeSpace() && !keepFree) continue;
      const bool coverable = p == firstUsed;
      bool matched = false;
      for (uint32_t i = 0; i < view->PartitionCount; ++i) {
        const FDISK::PARTITION_INFORMATION_EX& e = view->Entry(i);
        if (cleared[i] || e.Mbr.PartitionType == 0) continue;
        const uint64_t es = static_cast<uint64_t>(e.StartingOffset) >> shift;
        const uint64_t eEnd =
            (static_cast<uint64_t>(e.StartingOffset) + e.PartitionLength - 1) >> shift;
        if ((es != p->GetStart() && !(coverable && es == 1)) || eEnd != p->GetEnd()) continue;
        p->SetActivePartition(e.Mbr.BootIndicator & 1);
        const uint8_t type = e.Mbr.PartitionType;
        if (type != 0x42 || p->IsDynamic()) p->SetType(type);
        if (e.Mbr.BootIndicator & 1) {
          m_activeMbrEntry[0] = es;
          m_activeMbrEntry[1] = static_cast<uint64_t>(e.PartitionLength) >> shift;
        }
        if (keepFree && p->IsFreeSpace()) {
          p->SetSlotNumber(static_cast<uint8_t>((e.PartitionNumber - 1) & 7));
          AddPartitionSlot(p);
        }
        cleared[i] = true;
        matched = true;
        break;
      }
      if (!matched && IsGPT() && !IsDynamic()) p->SetSlotNumber(PART_NO_SLOT);
    }

    // Retained GPT disk: an MBR entry that mirrors no partition but cuts
    // into one makes that partition an error. A protective entry (0xEE)
    // is not one: no system writes through it, and the recovery
    // environment's one-time start leaves the whole-disk one beside its
    // own active entry.
    if (IsGPT() && IsRetained()) {
      for (uint32_t i = 0; i < view->PartitionCount; ++i) {
        const FDISK::PARTITION_INFORMATION_EX& e = view->Entry(i);
        if (cleared[i] || e.Mbr.PartitionType == 0 || e.Mbr.PartitionType == 0xEE) continue;
        const uint64_t s = static_cast<uint64_t>(e.StartingOffset) >> shift;
        const uint64_t en = s + (static_cast<uint64_t>(e.PartitionLength) >> shift);
        for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
          const uint64_t ps = p->GetStart();
          const uint64_t pz = p->GetSize();
          if ((ps <= s && s < ps + pz) || (s <= ps && en >= ps + pz) || (ps < en && en < ps + pz))
            p->MarkError(1);
        }
      }
    }
  }

  // Dynamic disks: the collected entries become partitions.
  JRV_STATUS first = JRV_OK;
  for (uint32_t i : collected) {
    const FDISK::PARTITION_INFORMATION_EX& e = view->Entry(i);
    tag_Partition t{};
    const uint64_t startSector = static_cast<uint64_t>(e.StartingOffset) / ss;
    const uint64_t lastSector =
        (static_cast<uint64_t>(e.StartingOffset) + e.PartitionLength) / ss - 1;
    t.type = style == FDISK::PARTITION_STYLE_GPT ? 0x0C : e.Mbr.PartitionType;
    uint8_t flags = PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
    if (style != FDISK::PARTITION_STYLE_GPT && (e.Mbr.BootIndicator & 1))
      flags |= PART_FLAG_BOOTABLE;
    t.flags = flags;
    SetSizes(startSector, lastSector, &t);
    CPartition* part = nullptr;
    const JRV_STATUS added = AddPartition(&t, &part);
    if (added != JRV_OK) {
      if (first == JRV_OK) first = added;
      continue;
    }
    if (CPartition::Valid(part)) {
      _PARTITION_INFO info{};
      part->GetInfo(&info);
      if (IsGPT() && style == FDISK::PARTITION_STYLE_GPT) {
        part->SetVolumeTypeGUID(&e.Gpt.PartitionType);
        part->SetVolumeGUID(&e.Gpt.PartitionId);
      }
      if (part->GetFileSystem()) part->GetFileSystem()->CreateFileSystem(&info, nullptr);
    }
  }
  FreeLayoutView(view);
  return first;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the actions the user may ask of a partition right now, as
// four words of bits. Computed afresh on every call: a base by kind and
// file system, an adjustment by table style, restriction rules that only
// clear bits, and last the redistribution bit (the product's main road),
// which needs the partner and everything between to be movable.
#include <cstring>

#include "engine/platform/volumes/mountable.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/actflagbits.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "prim/guid.h"

namespace {

using Bits = ActFlagBits;

// Indices into ACT_FLAGS::word. Below, "word 0 bit 7" means bit 7 of flags->word[0]; put writes a
// bit either way, while set and clear take a list of bits.
constexpr int W0 = 0, W1 = 1, W2 = 2;

bool IsFatType(uint32_t t) { return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32; }

// The neighbour, skipping at most one free block.
CPartition* Neighbour(CPartition* p, bool next) {
  CPartition* n = next ? p->GetNextPartition() : p->GetPrevPartition();
  // Only one free block is stepped over, so the result can be null, and callers have to test it.
  if (n && n->IsFreeSpace()) n = next ? n->GetNextPartition() : n->GetPrevPartition();
  return n;
}

// Kinds that take no part in the word 1 bit 21 and word 2 bit 7 tests of PartitionBaseActions,
// neither as this partition nor, for bit 21, as the one after it. ApplyMsrOemEtc names the same
// kinds except IsBackupKist, which has its own rule.
bool SmallSystemKind(CPartition* p) {
  return p->IsOEM() || p->IsMsr() || p->IsGptProtective() || p->IsBackupKist();
}

// Bits of a free block. Most hang on one condition, that the block is not the disk's remainder
// over 2 TB; bit 28 of word 0, which GetActionFlags sets beforehand for every kind, is withdrawn
// here.
void FreeBlockBase(CPartition* p, CDisk* disk, Bits& b) {
  const bool usable = disk->GetOver2TbRemainderPartition() != p;
  for (auto [w, bit] :
       {std::pair{W0, 0}, {W0, 14}, {W2, 10}, {W1, 16}, {W0, 29}, {W0, 2}, {W0, 3}, {W0, 11}})
    b.put(w, bit, usable);
  b.clear(W0, {28});
  b.clear(W2, {2});
  b.put(W0, 7, usable && disk->IsSSD());
  b.set(W1, {8});
  if (disk->IsMBR() || disk->IsGPT()) {
    b.put(W0, 10, usable);
    b.put(W2, 5, b.get(W0, 10));
  }
  // The slot test concerns primary space only. A block inside the extended partition leaves here
  // and keeps its bits even when the table is full.
  if (!p->IsPrimary()) return;
  if (disk->FindEmptySlotForNewPartition() == 0) {
    b.clear(W0, {0, 14, 10, 29});
    b.clear(W2, {10, 5});
    b.clear(W1, {16});
  } else if (disk->IsMBR()) {
    // Needs an MBR disk with a slot left and no extended partition yet; if one exists, this bit is
    // off while word 0 bit 0 can still be on.
    b.put(W0, 1, usable && !disk->GetExtended());
  }
}

// Only sets bits, with no regard to the kind of partition or whether it is mounted. The caller
// narrows bits 24 and 27 of word 0 afterwards, and the Apply rules take back the rest. A file
// system not listed adds nothing.
void FileSystemBits(CPartition* p, Bits& b) {
  switch (p->GetFSType()) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
      b.set(W2, {6});
      b.set(W0, {20, 24, 25, 16, 12, 26, 27, 4, 5});
      b.set(W1, {9, 12, 2, 3});
      break;
    case FS_NTFS:
      b.set(W2, {6});
      b.set(W0, {20, 24, 25, 16, 12, 26, 27, 4, 5});
      b.set(W1, {4, 9, 5, 12, 13, 14, 2, 3});
      break;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
      b.set(W0, {20, 24, 25, 16, 12, 26, 27, 4, 5});
      b.set(W1, {4, 9});
      break;
    case FS_LSWAP:
    case FS_LSWAP2:
      b.set(W0, {16, 12});
      b.set(W1, {9});
      break;
    case FS_HFSPLUS:
      b.set(W2, {6});
      b.set(W0, {20, 25, 24, 26, 27, 4, 5, 16, 12});
      b.set(W1, {4, 9, 5});
      break;
    case FS_EXFAT:
      b.set(W2, {6});
      b.set(W0, {25, 20, 26, 27, 4, 5});
      b.set(W1, {4, 9, 5});
      break;
    case FS_REFS:
    case FS_XFS:
      b.set(W0, {26, 27, 4, 5});
      break;
    default:
      break;
  }
}

// The number to ask IsFSMountable about. NTFS tries 21 and falls back to 4; the caller passes the
// answer to IsFSMountable again, so the fallback is tested too.
uint32_t MountHint(CPartition* p) {
  if (p->IsNTFS()) return IsFSMountable(21) ? 21 : 4;
  return p->GetFSType();
}

}  // namespace

// Bits of an ordinary partition: neither in error, free nor extended, since GetActionFlags handles
// those first. What follows the IsFormatted test needs a file system; an unformatted partition
// keeps only the bits set before it.
void CPartition::PartitionBaseActions(ACT_FLAGS* flags, CDisk* disk) {
  Bits b{flags};
  const bool dyn = disk->IsDynamic();
  b.put(W0, 30, !dyn);
  b.set(W1, {8});
  b.set(W0, {2, 3});
  b.put(W0, 7, disk->IsSSD());
  b.set(W1, {0});
  b.set(W0, {14, 13, 15, 8, 10});
  b.put(W0, ACT_W0_MOVE, GetPartType(false) != 0);
  b.set(W2, {8, 9, 10});
  const bool mountable = IsFormatted() && IsFSMountable(MountHint(this)) != 0;
  // These two bits exclude each other: word 1 bit 11 for a mounted volume, word 0 bit 19 for one
  // that is mountable but not mounted. If it is not mountable, both are off.
  b.put(W1, 11, mountable && IsMounted(0));
  b.put(W0, 19, mountable && !b.get(W1, 11));

  if (IsPrimary() && !IsError() && IsResizeEnable()) {
    CPartition* next = Neighbour(this, true);
    CPartition* prev = Neighbour(this, false);
    // A primary partition gets bit 22 if it borders the extended partition, with at most one free
    // block between, or if the disk has no extended partition at all.
    const bool nearExtended = (next && next->IsExtended()) || (prev && prev->IsExtended());
    b.put(W0, 22, nearExtended || !disk->GetExtended());
  }
  // A logical partition gets bit 21 only at an end of the chain, where at least one side has no
  // neighbour.
  if (!IsPrimary() && !IsError()) b.put(W0, 21, !Neighbour(this, true) || !Neighbour(this, false));
  if (GetSize() <= disk->GetMinimalPartitionSize()) b.clear(W0, {22});
  if (disk->FindEmptySlotForNewPartition() == 0) {
    b.clear(W0, {21});
    CExtendedPartition* ext = disk->GetExtended();
    // With no slot left, bit 21 comes back only if the extended partition holds little beyond
    // whole multiples of this one. With sizes 1000 and 300 the remainder is 100, so a minimum of
    // 200 sets the bit and a minimum of 100 does not. The GetSize() test also keeps the modulo
    // from dividing by zero.
    if (!IsPrimary() && ext && GetSize() &&
        ext->GetSize() % GetSize() < disk->GetMinimalPartitionSize())
      b.set(W0, {21});
  }

  // Space that could be freed around the partition: free blocks directly on either side plus what
  // it can shrink by. With 50 free before, 30 after, size 500 and minimum size 400, room is 180.
  // Without resizing, only the 80 of free space counts.
  uint64_t room = 0;
  if (CPartition* prev = GetPrevPartition(); prev && prev->IsFreeSpace()) room += prev->GetSize();
  if (CPartition* next = GetNextPartition(); next && next->IsFreeSpace()) room += next->GetSize();
  if (IsResizeEnable()) room += GetSize() - GetMinSize(nullptr, 1);
  b.put(W1, 16, room >= disk->GetMinimalPartitionSize());

  if (!IsFormatted()) return;
  const uint32_t fs = GetFSType();
  const bool ownMergeable = IsFatType(fs) || fs == FS_NTFS || fs == FS_HFSPLUS;
  if (!SmallSystemKind(this)) {
    CPartition* next = disk->GetNextNotFreePartition(this);
    if (next && SmallSystemKind(next)) next = nullptr;
    if (next && ownMergeable) {
      const uint32_t nfs = next->GetFSType();
      const bool nextMergeable = next->IsFormatted() && (IsFatType(nfs) || nfs == FS_NTFS ||
                                                         nfs == FS_HFSPLUS || nfs == FS_EXFAT);
      // The span runs from this partition's start to the next one's end, both included, so free
      // space between them counts as well. Start 100 and end 1099 give 1000, which must fit the
      // largest size this file system allows.
      if (nextMergeable && !next->IsProtectedByBitlocker())
        b.put(W1, 21, next->GetEnd() - GetStart() + 1 <= GetMaxFSSize(false));
    }
    if (ownMergeable)
      b.put(W2, 7, GetSize() >= static_cast<uint64_t>(m_info.minSize) + m_info.minFsSize);
  }
  // Has to precede the next lines, which only narrow or extend what it set: bit 27 also needs a
  // mounted volume, bit 24 a nonzero formatInfo[1], and bit 26 brings three more bits with it.
  FileSystemBits(this, b);
  b.put(W0, 27, b.get(W0, 27) && IsMounted(0));
  b.put(W0, 24, b.get(W0, 24) && static_cast<uint32_t>(m_info.formatInfo[1]) != 0);
  if (b.get(W0, 26)) {
    b.set(W1, {20});
    b.set(W2, {4, 5});
  }
}

// Runs after the base for every kind, errors and free blocks included, and may override it. On GPT
// it clears bits 21 and 22 of word 0, so the tests for them in PartitionBaseActions matter only on
// other styles.
void CPartition::StyleActions(ACT_FLAGS* flags, CDisk* disk) {
  Bits b{flags};
  const bool dyn = disk->IsDynamic();
  const bool noSlot = disk->FindEmptySlotForNewPartition() == 0;
  if (disk->IsMBR()) {
    if (IsFreeSpace()) return;
    if (!IsError() && !dyn) {
      b.put(W0, 18, IsPrimary());
      b.put(W0, 17, IsHideEnable());
    }
    if (IsPrimary() && noSlot) {
      b.clear(W1, {16});
      b.clear(W2, {7});
    }
  } else if (disk->IsGPT()) {
    if (IsFreeSpace()) {
      if (disk->IsRetained() && noSlot && GetStart() < (1ull << 32)) {
        b.clear(W0, {0, 14, 10, 29});
        b.clear(W2, {5});
      }
    } else {
      b.put(W2, 2, !dyn);
      if (disk->IsRetained()) {
        if (!IsError() && !dyn) {
          b.set(W0, {18});
          b.put(W0, 17, IsHideEnable());
        }
      } else {
        b.clear(W0, {28});
      }
      if (IsGptProtective() || IsOEM()) b.clear(W0, {28});
      if (prim::AreGUIDsEqual(GetVolumeTypeGUID(), &GptType::BasicData)) b.set(W2, {16, 19, 17});
      b.set(W2, {18});
    }
    if (noSlot) {
      b.clear(W1, {16});
      b.clear(W2, {7});
    }
    b.clear(W0, {21, 22});
  }
}

JRV_STATUS CPartition::ApplyBackupKist(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  if (!IsBackupKist() &&
      !IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true, .askComputer = true}))
    return JRV_OK;
  Bits b{flags};
  b.clear(W0, {13, 15, 14, 8, 17, 25, 19, 20, 28});
  b.clear(W2, {8, 9, 10, 4, 5, 6, 7});
  b.clear(W1, {21, 3});
  if (IsDynamic()) b.clear(W0, {9, 16, 30});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyReadOnly(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  if (!IsReadOnly()) return JRV_OK;
  Bits b{flags};
  b.clear(W0, {0, 1, 30, 2, 3, 4, 5, 29, 9, 10, 11, 14, 16, 17, 18, 20, 21, 22, 24, 25, 28});
  b.clear(W1, {0, 1, 2, 3, 4, 12, 13, 14, 21, 16, 18, 19, 24, 25, 26, 27, 28, 29, 31, 7});
  b.clear(W2, {7, 0, 1, 2, 3, 5, 6});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyNoPhysicalPartition(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  if (!GetPhysicalPartition()) Bits{flags}.clear(W2, {6, 7});
  return JRV_OK;
}

// FileSystemBits grants word 2 bit 6 and word 0 bit 24 by file system alone; for these kinds they
// are taken back here.
JRV_STATUS CPartition::ApplyMsrOemEtc(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  if (!(IsMsr() || IsOEM() || IsGptProtective())) return JRV_OK;
  Bits b{flags};
  b.clear(W2, {6, 7});
  b.clear(W0, {24});
  b.clear(W1, {21});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyMbrAbsent(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  if (!disk->IsMBRAbsent()) return JRV_OK;
  Bits b{flags};
  b.clear(W0, {0, 1, 30, 29, 13, 14, 15, 10, 9, 11, 16, 12, 21, 22});
  // A CoreStorage logical volume keeps these two bits even though its disk has no MBR.
  if (!IsCoreStorageLogicalVolume()) {
    b.clear(W0, {8});
    b.clear(W2, {4});
  }
  b.clear(W2, {5, 7});
  b.clear(W1, {16, 19, 21, 2});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyCommitDisabled(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  if (disk->IsCommitEnabled()) return JRV_OK;
  Bits b{flags};
  b.clear(W0, {0, 1, 30, 29, 9, 10, 11, 14, 16, 17, 18, 21, 22, 24, 28});
  b.clear(W1, {0, 16, 19, 21, 24, 25, 26, 29});
  b.clear(W2, {0, 1, 2, 3, 5, 6, 7});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyFsOptChanged(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  CFileSystem* logical = GetFileSystem();
  CFileSystem* physical = GetPhysicalFileSystem();
  if (!logical || !physical || logical == physical) return JRV_OK;
  const _PARTITION_INFO& a = logical->Record();
  const _PARTITION_INFO& c = physical->Record();
  // If either file system is absent, or both are the same object, there is nothing to compare.
  if (a.FSType != c.FSType ||
      static_cast<uint32_t>(a.formatInfo[2]) != static_cast<uint32_t>(c.formatInfo[2]))
    Bits{flags}.clear(W2, {7});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyDynamicDisk(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  // Meant for a partition that is not dynamic itself but lies on a dynamic disk.
  if (!disk->IsDynamic() || IsDynamic()) return JRV_OK;
  Bits b{flags};
  b.clear(W1, {16, 21, 19});
  b.clear(W0, {0, 1, 30, 9, 16, 12, 22, 21, 10, 11, 29, 28, 18, 17});
  b.clear(W2, {7});
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyBitlockerRestrictions(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  if (!IsProtectedByBitlocker()) return JRV_OK;
  Bits b{flags};
  b.clear(W0, {2, 3, 4, 5, 9, 10, 11, 20, 21, 22, 24, 25});
  b.clear(W1, {0, 1, 4, 10, 12, 13, 14, 17, 18, 19, 21, 26, 29});
  b.clear(W2, {2, 3, 6, 7});
  // Second tier: a volume still locked loses further bits on top of those cleared for every
  // protected one.
  if (!IsBitlockerUnlocked()) {
    b.clear(W0, {8, 12, 13, 14, 15, 16, 26, 27});
    b.clear(W1, {2, 3, 5, 9, 16, 20, 27, 28, 30, 31});
    b.clear(W2, {4, 5, 8, 9, 10});
  }
  // Copies bit 4 as it stands now, so this must stay after the clears: a locked volume ends with
  // both bits off.
  b.put(W2, 24, b.get(W2, 4));
  return JRV_OK;
}

JRV_STATUS CPartition::ApplyCoreStorageRestrictions(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  if (!IsCoreStoragePhysicalVolume()) return JRV_OK;
  // Unlike the other rules, this lists what may stay. A bit newly used in words 0 or 1, or below
  // bit 11 of word 2, is dropped for such a volume unless its mask is extended.
  const uint32_t keep0 =
      (1u << 0) | (1u << 1) | (1u << 6) | (1u << 7) | (1u << 23) | (1u << 29) | (1u << 31);
  const uint32_t keep1 =
      (1u << 6) | (1u << 7) | (1u << 8) | (1u << 15) | (1u << 17) | (1u << 22) | (1u << 23);
  const uint32_t keep2 = 0xFFFFF800u;  // bits 11 to 31
  flags->word[0] = flags->word[0] & keep0;
  flags->word[1] = flags->word[1] & keep1;
  flags->word[2] = flags->word[2] & keep2;
  return JRV_OK;
}

// Runs after the rules, so it reads this partition's final resize bit, and the bit it sets escapes
// the CoreStorage mask. An error from another partition is returned with the flags untouched.
JRV_STATUS CPartition::RedistributionAction(ACT_FLAGS* flags, CDisk* disk) {
  if (IsError() || IsFreeSpace() || IsExtended()) return JRV_OK;
  if (!(IsFormatted() || IsCoreStoragePhysicalVolume()) || IsOEM() || !disk->IsOnline())
    return JRV_OK;
  PtrsList<CPartition> between;
  between.setNoDelete(true);
  CPartition* partner = RedistributionPartner(this, &between);
  if (!partner) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  bool allMovable = true;
  for (uint32_t i = 0; i < between.getCount() && rc == JRV_OK; ++i) {
    ACT_FLAGS f{};
    // The 0 keeps the call from entering RedistributionAction again, which would otherwise recurse
    // from partition to partition.
    rc = between.getAt(i)->GetActionFlags(&f, 0);
    if (rc == JRV_OK && !Bits{&f}.get(W0, ACT_W0_MOVE)) allMovable = false;
  }
  ACT_FLAGS pf{};
  if (rc == JRV_OK) rc = partner->GetActionFlags(&pf, 0);
  if (rc != JRV_OK) return rc;
  Bits b{flags};
  Bits p{&pf};
  // Apple's disk management can stand in for this partition's own resize bit only; the partner
  // needs both its resize and move bits. With nothing in between, allMovable stays true.
  const bool ownResize = b.get(W0, ACT_W0_RESIZE) || IsResizeAvailableByAppleDiskManagment(0);
  if (ownResize && allMovable && p.get(W0, ACT_W0_RESIZE) && p.get(W0, ACT_W0_MOVE) &&
      (disk->IsMBR() || disk->IsGPT()))
    b.set(W1, {ACT_W1_REDISTRIBUTE});
  return JRV_OK;
}

JRV_STATUS CPartition::GetActionFlags(ACT_FLAGS* flags, int redistribution) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  Bits b{flags};
  // Cleared before the disk is looked up, so a partition without a disk returns an error and no
  // bits.
  b.zero();
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  b.set(W1, {10, 17, 18});
  b.set(W0, {28});
  if (IsError()) {
    b.zero();
    b.set(W0, {30});
    b.set(W1, {8, 17, 18});
  } else if (IsFreeSpace()) {
    FreeBlockBase(this, disk, b);
  } else if (IsExtended()) {
    b.set(W1, {8});
    b.set(W0, {2, 3, 9, 30, 16});
    b.put(W0, 7, disk->IsSSD());
    b.clear(W0, {17, 8, 13, 15});
  } else {
    PartitionBaseActions(flags, disk);
  }
  StyleActions(flags, disk);
  if (!IsMoveEnable()) b.clear(W0, {ACT_W0_MOVE});
  if (!IsResizeEnable()) b.clear(W0, {ACT_W0_RESIZE, 12});

  using Rule = JRV_STATUS (CPartition::*)(ACT_FLAGS*);
  static constexpr Rule kRules[] = {&CPartition::ApplyBackupKist,
                                    &CPartition::ApplyReadOnly,
                                    &CPartition::ApplyNoPhysicalPartition,
                                    &CPartition::ApplyMsrOemEtc,
                                    &CPartition::ApplyMbrAbsent,
                                    &CPartition::ApplyCommitDisabled,
                                    &CPartition::ApplyFsOptChanged,
                                    &CPartition::ApplyDynamicDisk,
                                    &CPartition::ApplyBitlockerRestrictions,
                                    &CPartition::ApplyCoreStorageRestrictions};
  // The first rule to fail ends the run, and its status is returned.
  for (Rule rule : kRules)
    if (JRV_STATUS rc = (this->*rule)(flags)) return rc;
  return redistribution ? RedistributionAction(flags, disk) : JRV_OK;
}

bool CPartition::IsActionEnable(partActionFlag action) {
  static constexpr struct {
    int word, bit;
  } kBits[] = {{0, 0},  {W1, 20}, {W0, 21}, {W0, 22}, {W0, 13}, {W0, 15},
               {W0, 9}, {W0, 16}, {W2, 8},  {W2, 9},  {W2, 10}, {W0, 26}};
  // Actions 1 to 11 index the table directly, and entry 0 is never read: action 4 reads word 0 bit
  // 13.
  if (action < 1 || action > 11) return false;
  ACT_FLAGS f{};
  GetActionFlags(&f, 0);
  return Bits{&f}.get(kBits[action].word, kBits[action].bit);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the disk's allowed actions (ACT_FLAGS) and the feasibility tests
// behind them: room for a new partition, a new partition by shrinking the
// Mac HFS+ volume, the layout inside the cylinder geometry, and the style
// conversions to basic MBR, basic GPT and a hybrid GPT.
//
// The flags only answer what the host may offer; every operation still
// checks its own preconditions. A disk that is offline answers nothing but
// its two offline bits, so that nothing is ever offered on a disk the
// engine cannot read.
#include <cstring>

#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

namespace {

// Disks of at least this many sectors, shifted right by 3, may always be
// migration targets (about 2.2 TiB of 512-byte sectors).
constexpr uint64_t kMigrateAnySizeShifted = 0x23333332;

// Partition bits the disk reads from its partitions.
constexpr uint32_t kW0PartCreate = 1u << 0;
// The masks that ActionFlagsFromPartitions tests sit at the same word and bit as the disk flags
// they feed: bit 8 of a partition's word 0 decides bit 8 of the disk's word 0.
constexpr uint32_t kW0PartFsAware = 1u << 8;
constexpr uint32_t kW0PartBit13 = 1u << 13;
constexpr uint32_t kW0PartBit15 = 1u << 15;
constexpr uint32_t kW0PartOther = 1u << 16;
constexpr uint32_t kW1PartBit3 = 1u << 3;
constexpr uint32_t kW1PartCopy = 1u << 20;
constexpr uint32_t kW2PartBit24 = 1u << 24;

void Set(ACT_FLAGS* f, int word, int bit, bool on) {
  uint32_t w = f->word[word];
  if (on)
    w |= 1u << bit;
  else
    w &= ~(1u << bit);
  f->word[word] = w;
}

bool Get(const ACT_FLAGS* f, int word, int bit) { return (f->word[word] >> bit) & 1u; }

void Clear(ACT_FLAGS* f, int word, std::initializer_list<int> bits) {
  for (int b : bits) Set(f, word, b, false);
}

void Raise(ACT_FLAGS* f, int word, std::initializer_list<int> bits) {
  for (int b : bits) Set(f, word, b, true);
}

// Without a layout the switch counts as off, and the size limit in ActionFlagsOfBasicDisk applies.
bool MigrateToAllDisks() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_MIGRATE_TO_ALL_DISKS);
}

}  // namespace

// The bits raised here are provisional: ActionFlagsFromPartitions and the state checks at the end
// of GetActionFlags take some away again, so this has to run before them.
void CDisk::ActionFlagsOfBasicDisk(ACT_FLAGS* f) {
  Raise(f, 0, {13, 14, 15, 2, 3, 0});
  Raise(f, 1, {28, 3});
  if (IsMBR()) {
    Raise(f, 1, {24, 25, 27});
    Set(f, 2, 0, CanConvertToBasicGPT(this));
  } else {
    // With a primary count of 4, a plain GPT disk of five partitions is tested as three primaries
    // plus logical partitions.
    Set(f, 1, 29, CanConvertToBasicMbr(this, 4));
    if (IsRetained()) {
      Raise(f, 1, {24, 27});
      Set(f, 2, 0, CanConvertToBasicGPT(this));
    } else {
      Set(f, 1, 31, true);
      Set(f, 1, 7, IsUefiBoot() != 0);
      Set(f, 2, 1, CanConvertToRetainedGPT(this));
    }
  }
  CComputer* computer = GetComputer();
  // These two bits need a second disk in the computer. Word 2 bit 3 below copies bit 10, so it
  // depends on the second disk too.
  if (computer && computer->GetDisksNumber() > 1) Raise(f, 0, {8, 10});
  Raise(f, 2, {8, 9, 10});
  Set(f, 2, 3, Get(f, 0, 10));
  // The limit counts sectors, not bytes. A disk of 4,724,464,016 sectors shifts to 590,558,002,
  // which equals the limit, and loses the bit; one of 4,724,464,024 shifts to 590,558,003 and
  // keeps it. The layout switch lifts the limit.
  if ((GetSize() >> 3) <= kMigrateAnySizeShifted && !MigrateToAllDisks()) Set(f, 2, 3, false);
}

void CDisk::ActionFlagsOfDynamicDisk(ACT_FLAGS* f) {
  Raise(f, 0, {2, 3});
  if (!IsLvm()) Set(f, 1, 26, CanConvertToBasicMbr(this, 4));
  // A dynamic disk that is neither MBR nor GPT stops here with bits 2 and 3 of word 0 and, unless
  // it is LVM, the answer on conversion to MBR.
  if (!IsMBR() && !IsGPT()) return;
  Raise(f, 2, {8, 9, 10});
  if (IsLvm()) return;
  Raise(f, 1, {28, 3});
  if (IsMBR() && IsRetained()) Raise(f, 1, {24, 27});
  if (IsGPT() && !IsRetained()) {
    Set(f, 1, 31, true);
    Set(f, 1, 7, IsUefiBoot() != 0);
  }
}

// Folds the partitions' own flags into the disk's in two ways. For copy, bit24 and bit3 one
// partition that has the bit is enough; for a, b and c one partition that lacks it is enough to
// take it from the disk.
void CDisk::ActionFlagsFromPartitions(ACT_FLAGS* f) {
  bool a = Get(f, 0, 13), b = Get(f, 0, 15), c = Get(f, 0, 8);
  bool copy = false, bit24 = false, bit3 = false;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p)) {
    ACT_FLAGS own{};
    p->GetActionFlags(&own, 0);
    const uint32_t w0 = own.word[0], w1 = own.word[1], w2 = own.word[2];
    if (w1 & kW1PartCopy) copy = true;
    if (w2 & kW2PartBit24) bit24 = true;
    if (w1 & kW1PartBit3) bit3 = true;
    // Such a partition can still contribute to the three bits above, but it cannot veto the three
    // below.
    if (p->IsBackupKist()) continue;
    if (!(w0 & kW0PartBit13)) a = false;
    if (!(w0 & kW0PartBit15)) b = false;
    if (!(w0 & kW0PartFsAware)) c = false;
  }
  Set(f, 1, 20, copy);
  Set(f, 2, 24, bit24);
  // The bit can only be narrowed here: it stays if it was raised before and some partition has it.
  // A disk without partitions therefore loses it.
  if (Get(f, 1, 3)) Set(f, 1, 3, bit3);
  // Bit 13 is raised by ActionFlagsOfBasicDisk alone, so on a dynamic disk the vetoes are not
  // applied and the three bits stay as they were.
  if (Get(f, 0, 13)) {
    Set(f, 0, 13, a);
    Set(f, 0, 15, b);
    Set(f, 0, 8, c);
  }
}

JRV_STATUS CDisk::GetActionFlags(ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  std::memset(flags, 0, sizeof *flags);
  Set(flags, 1, 8, true);
  if (!IsOnline()) {
    Set(flags, 1, 30, true);
    return JRV_OK;
  }
  Raise(flags, 1, {10, 17, 18});
  Set(flags, 0, 6, IsSSD_Wipe());
  Set(flags, 0, 7, IsSSD());
  // Such a disk keeps just the bits set so far; its partitions are not asked.
  if (IsAPT()) return JRV_OK;

  if (!IsDynamic() && (IsMBR() || IsGPT())) ActionFlagsOfBasicDisk(flags);
  if (IsDynamic()) ActionFlagsOfDynamicDisk(flags);
  ActionFlagsFromPartitions(flags);

  // The checks from here on clear bits, apart from word 0 bit 8 further down, so they must follow
  // the steps that raise them.
  if (IsEmpty()) {
    Clear(flags, 2, {8, 9});
    Clear(flags, 1, {3, 25, 27, 28, 31, 7});
  }
  if (IsReadOnly()) {
    Clear(flags, 0, {0, 2, 3, 10, 14});
    Clear(flags, 1, {3, 18, 24, 25, 26, 27, 28, 29, 31, 7});
    Clear(flags, 2, {0, 1, 3});
  }
  if (!IsCommitEnabled()) {
    Clear(flags, 0, {0, 10, 14});
    Clear(flags, 1, {3, 24, 25, 27, 28, 29, 31, 7});
    Clear(flags, 2, {0, 1});
  }
  if (IsMBRAbsent()) {
    Clear(flags, 0, {13, 15});
    // This assigns the bit instead of masking it: a CoreStorage disk gets it even when the
    // computer has a single disk, and another disk without an MBR loses it.
    Set(flags, 0, 8, IsCoreStorage());
    Clear(flags, 0, {0, 10, 14});
    Clear(flags, 1, {24, 25, 26, 29});
    Clear(flags, 2, {0, 1, 3});
  }
  return JRV_OK;
}

// Computes the whole flag set anew at each call, walking the partitions, so a caller with several
// questions does better to call GetActionFlags once. An action not listed answers false.
bool CDisk::IsActionEnable(diskActionFlag action) {
  ACT_FLAGS f{};
  GetActionFlags(&f);
  switch (action) {
    case DISK_ACTION_COPY:
      return Get(&f, 1, 20);
    case DISK_ACTION_VC_BACKUP:
      return Get(&f, 2, 8);
    case DISK_ACTION_VC_INCREMENT:
      return Get(&f, 2, 9);
    case DISK_ACTION_VC_RESTORE:
      return Get(&f, 2, 10);
    case DISK_ACTION_5:
      return Get(&f, 0, 13);
    case DISK_ACTION_VC_REARRANGE:
      return Get(&f, 0, 15);
  }
  return false;
}

// Answers two questions in one walk: whether some free space accepts a new partition and, if
// otherFlag is given, whether some entry has the kW0PartOther bit. The walk ends early once both
// are true.
bool CDisk::CanCreateNewPart(int* otherFlag) {
  bool result = false;
  bool other = false;
  const bool wantOther = otherFlag != nullptr;
  if (!IsDynamic() && (IsMBR() || IsGPT())) {
    const bool slotFree = FindEmptySlotForNewPartition() != 0;
    for (CPartition* p = GetFirstPartitionEx(); p && !(result && other);
         p = GetNextPartitionEx(p)) {
      // A primary entry needs a free table slot; space inside the extended partition does not, so
      // it is still examined when the table is full.
      if (p->IsPrimary() && !slotFree) continue;
      const bool wantCreate = !result && p->IsFreeSpace();
      const bool wantFlag = !other && wantOther;
      if (!wantCreate && !wantFlag) continue;
      ACT_FLAGS own{};
      if (p->GetActionFlags(&own, 0) != JRV_OK) continue;
      if (wantCreate && (own.word[0] & kW0PartCreate)) result = true;
      if (wantFlag && (own.word[0] & kW0PartOther)) other = true;
    }
  }
  // Written on each call with a non-null pointer, so a dynamic disk reports 0.
  if (otherFlag) *otherFlag = other ? 1 : 0;
  return result;
}

bool CDisk::CanCreateNewPartDueToMacHfsResize(CPartition** hfsPartition) {
  if (!IsGPT() || IsDynamic() || !FindEmptySlotForNewPartition()) return false;
  CPartition* hfs = nullptr;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->IsHFS()) {
      hfs = p;
      break;
    }
  // The HFS partition must be the last one in use, so that the space it gives up is at the end.
  if (!hfs || GetNextNotFreePartitionEx(hfs)) return false;
  _PARTITION_INFO info{};
  if (hfs->GetInfo(&info) != JRV_OK) return false;
  const uint64_t room = static_cast<uint64_t>(info.maxSize) - static_cast<uint64_t>(info.minSize);
  // Whole GiB, rounded down: with 512-byte sectors, 33,554,432 sectors of room make exactly 16 and
  // pass, while one sector less makes 15 and fails.
  const uint64_t freeGiB = (room * static_cast<uint32_t>(info.sectorSize)) >> 30;
  if (freeGiB < 16) return false;
  if (hfsPartition) *hfsPartition = hfs;
  return true;
}

bool CDisk::IsCHSValid() {
  CPartition* last = GetLastNotFreePartition();
  if (!last) return true;
  return last->GetEnd() <= GetAbsoluteSector(GetCylinders(), 0, 0);
}

bool CanConvertToBasicMbr(CDisk* disk, uint8_t primaryCount) {
  if (!disk) return false;
  // A basic or LVM disk must be GPT to pass; a dynamic disk that is not LVM passes with any style.
  if ((!disk->IsDynamic() || disk->IsLvm()) && !disk->IsGPT()) return false;
  if (disk->IsDynamic() && !disk->IsMbrConversionAllowed()) return false;
  if (disk->IsOver2Tb()) {
    CPartition* last = disk->GetLastNotFreePartition();
    // MBR entries hold 32-bit sector numbers. A larger disk is still accepted as long as its last
    // partition ends below sector 2^32.
    if (last && last->GetEnd() >= (1ull << 32)) return false;
  }
  const uint32_t count = disk->GetPartitionsNumber();
  if (!disk->IsDynamic() && disk->IsGPT() && disk->IsRetained())
    return count <= (primaryCount < 4 ? primaryCount : 4u);

  // The number of partitions that stay primary. Five partitions with a primary count of 4 keep
  // three, since one table slot must go to the extended partition; four partitions keep all four.
  const uint32_t keep = count > 4 && primaryCount > 3 ? 3 : primaryCount;
  uint32_t seen = 0;
  constexpr uint32_t kAllocatedEx = 3;
  for (CPartition* p = disk->GetFirstPartition(kAllocatedEx); p;
       p = disk->GetNextPartition(p, kAllocatedEx)) {
    if (seen++ < keep) continue;
    CExtendedPartition* ext = p->IsPrimary() ? nullptr : p->GetExtendedPartition();
    CPartition* before = ext ? ext->GetPrevNotFreePartition(p) : disk->GetPrevNotFreePartition(p);
    // Ends are inclusive, so two adjacent partitions have a gap of 1. A logical partition needs a
    // boot record in front of it, which is why the space before each one past the first `keep` is
    // measured.
    const uint64_t gap = before ? p->GetStart() - before->GetEnd() : p->GetStart();
    const uint64_t cylinder = p->GetCylinderSize();
    if (gap >= cylinder) {
      if (!p->IsResizeEnable()) return false;
      continue;
    }
    if (!p->IsMoveEnable()) return false;
    if (!p->IsResizeEnable() && (disk->CorrectLogicalStart(p->GetStart()) != p->GetStart() ||
                                 disk->CorrectPartitionEnd(p->GetEnd()) == p->GetEnd()))
      return false;
  }
  return true;
}

bool CanConvertToBasicGPT(CDisk* disk) {
  if (!disk) return false;
  const uint64_t s = disk->GetSectorSize();
  // Sectors wanted behind the last partition: 34 for 512-byte sectors (17,407 rounds down to
  // 16,896, plus 512, divided by 512) and 6 for 4096-byte sectors. The mask works only if the
  // sector size is a power of two.
  const uint64_t needed = (((s + 16895) & ~(s - 1)) + s) / s;
  const bool hybrid = disk->IsGPT() && disk->IsRetained();
  if (!disk->IsMBR() && !hybrid && !disk->IsDynamic()) return false;
  if (!disk->IsGptConversionAllowed()) return false;
  CPartition* last = disk->GetLastNotFreePartitionEx();
  if (!last) return true;
  if (disk->GetEnd() - last->GetEnd() >= needed) return true;
  // With too little room at the end, the last partition has to be able to give some up.
  return last->IsResizeEnable();
}

bool CanConvertToRetainedGPT(CDisk* disk) {
  if (!disk) return false;
  CPartition* first = disk->GetFirstNotFreePartitionEx();
  return first && first->IsMsr() && disk->GetNotFreePartitionsNumber() > 1;
}

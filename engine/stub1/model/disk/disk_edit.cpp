// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: editing the layout in the model: deleting partitions (with the
// user's confirmation for service, protective, bootable and BitLocker
// partitions), deleting the extended partition or all partitions, making a
// logical partition primary and a primary one logical, and creating the
// extended partition.
//
// Questions are asked only while a step is simulated (writing off); the
// same calls replayed with writing on do the real work and ask nothing.
// A conversion holds commits back between taking the partition out of one
// list and putting it into the other, so that no table written in between
// names it twice or in a half state; the disk keeps its old table
// meanwhile, and the new one is reached through a sector 0 that names
// every partition directly, so that no crash leaves it out of the table. A
// refusal found before anything changed leaves the model untouched; a
// failure after the partition was locked or the commit held releases both.
#include <cstring>

#include "engine/api/actblocks_copy.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/recoverylink.h"
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/model/table/disk_allprimary.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "mirel/mirel.h"

namespace {

// Questions of the deletion and their records.
constexpr uint32_t kWarnNotBootable = 4;  // "Hard disk will be not bootable at all!"
constexpr uint32_t kMsgServicePartition = 33;
constexpr uint32_t kMsgGptProtective = 39;
constexpr uint32_t kMsgBitlocker = 48;

bool AskText(uint32_t message) {
  MESSAGE_BOX_QUESTION record{getMessage(message), MESSAGE_BOX_YES_NO};
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) != 0;
}

// The questions before a deletion; 0 to go on.
JRV_STATUS AskBeforeDelete(CPartition* part, int ask) {
  if (ask && (part->IsOEM() || part->IsGptProtective() || part->IsMsr())) {
    if (!AskText(part->IsGptProtective() ? kMsgGptProtective : kMsgServicePartition))
      return JRV_E_BROKEN_BY_USER;
  }
  if (ask) {
    uint32_t warning = part->IsBootable() ? kWarnNotBootable : 0;
    if (CallCritAns(CRITANS_WARNING, &warning) == 0) return JRV_E_BROKEN_BY_USER;
  }
  if (part->IsProtectedByBitlocker()) {
    if (!ask) return JRV_E_BITLOCKER_DELETE;
    if (!AskText(kMsgBitlocker)) return JRV_E_BROKEN_BY_USER;
  }
  return JRV_OK;
}

// The primary flag and slot bits of a partition's tag.
void SetPrimaryArea(CPartition* part, bool primary) {
  tag_Partition t{};
  part->GetParams(&t);
  uint8_t flags = static_cast<uint8_t>(t.flags & 0x1F);
  flags = primary ? (flags | PART_FLAG_PRIMARY) : (flags & ~PART_FLAG_PRIMARY);
  t.flags = static_cast<uint8_t>(flags | (PART_NO_SLOT << PART_SLOT_SHIFT));
  part->SetParams(&t);
}

// Sets both ends of a partition's tag.
void SetArea(CDisk* disk, CPartition* part, uint64_t first, uint64_t last) {
  tag_Partition t{};
  part->GetParams(&t);
  disk->SetSizes(first, last, &t);
  part->SetParams(&t);
}

// The end of a primary/logical conversion's hold: the partition changes
// between the chain and sector 0, so sector 0 first names every partition
// directly, and only then does the commit write the new chain and sector
// 0. When that first write fails the disk keeps its old table and nothing
// more is written.
JRV_STATUS CommitAcrossTheChain(CDisk* disk, CPartition* part) {
  bool stepped = false;
  const JRV_STATUS st = WriteEveryPartitionAsPrimary(disk, &stepped);
  if (st == JRV_OK) return CTableCommit(*disk).EnableCommitAndCommitEx(part, nullptr);
  disk->EnableCommit(1);
  if (CPartition::Valid(part)) part->ExcludeFromCommit(0);
  return st;
}

}  // namespace

JRV_STATUS CDisk::DeletePartition(uint32_t index) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
    if (n++ != index) continue;
    const JRV_STATUS rc = DeletePartition(p, DeleteOptions{.ask = true, .prepare = true});
    if (rc != JRV_OK) JrvError(rc, "disk", __LINE__);
    return rc;
  }
  return JRV_E_INCOMPATIBLE_DATA;
}

void CDisk::ReleaseSlotOf(CPartition* part) {
  if (DeletePrimarySlotByPart(part) != JRV_OK) DeletePrimarySlotByNum(part->GetSlotNumber());
}

JRV_STATUS CDisk::DeletePartition(CPartition* part, const DeleteOptions& options) {
  const int ask = options.ask ? 1 : 0;
  if (!CPartition::Valid(part)) return JRV_E_BAD_PARTITION_ID;
  if (!IsWriteEnable()) {
    const JRV_STATUS rc = AskBeforeDelete(part, ask);
    if (rc != JRV_OK) return rc;
  }
  // Only the user's own delete: the engine's internal deletes (a layout
  // repair that writes the same partitions back, a copy that replaces its
  // destination and corrects on its own) must keep the entries.
  DeletedBootEntries entries;
  const bool noted = ask && IsWriteEnable() && DeletedBootEntriesOf(part, &entries);
  if (options.prepare) {
    const JRV_STATUS rc = part->LockToWrite(WriteLock::Plain);
    if (rc != JRV_OK) {
      JrvError(rc, "disk", __LINE__);
      return rc;
    }
    part->UnLock();
    if (const JRV_STATUS dismounted = part->Dismount()) return dismounted;
  }
  // The recovery environment that a hidden backup partition may carry is
  // taken off by the recovery actions while the partition is still there;
  // a disk without such a partition has nothing to clean up.
  if (IsWriteEnable()) {
    recoverylink::BeforeKistGoes(part);
    if (IsMBRAbsent() && part->GetStart() == 0) part->ClearBootRecord();
    if (part->IsProtectedByBitlocker()) part->DisableBitlockerProtection();
  }

  JRV_STATUS rc;
  if (part->IsPrimary() || part == m_extended || part->GetExtendedPartition() == nullptr) {
    ReleaseSlotOf(part);
    if (part == m_extended) m_extended = nullptr;
    RemoveEntry(part);
    delete part;
    rc = CorrectPartitionsList();
  } else {
    rc = part->GetExtendedPartition()->DeletePartition(part);
    if (rc != JRV_OK) {
      JrvError(rc, "disk", __LINE__);
      return rc;
    }
  }
  if (rc == JRV_OK) StopBeingRetainedWhenNoHybridLeft();
  if (rc == JRV_OK && noted) m_deletedBootEntries.push_back(entries);
  return rc;
}

void CDisk::StopBeingRetainedWhenNoHybridLeft() {
  if (!IsGPT() || !IsRetained()) return;
  bool protective = false;
  uint32_t kept = 0;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
    if (p->IsGptProtective()) protective = true;
    if (p->IsRetained()) ++kept;
  }
  if (protective && kept > 1) return;
  m_retained = 0;
  std::memset(m_primarySlots, 0, sizeof m_primarySlots);
  m_usedSlots = 0;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p))
    p->SetSlotNumber(PART_NO_SLOT);
}

JRV_STATUS CDisk::DeleteExtended() {
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return JRV_E_INCOMPATIBLE_DATA;
  // Each pass must shrink the member list, so the loop ends even when a
  // member cannot be deleted.
  for (CPartition* p = ext->GetFirstNotFreePartition(); p; p = ext->GetFirstNotFreePartition()) {
    if (ext->DeletePartition(p) != JRV_OK) break;
  }
  const JRV_STATUS rc = DeletePartition(ext, DeleteOptions{.prepare = true});
  if (rc != JRV_OK) {
    JrvError(rc, "disk", __LINE__);
    return rc;
  }
  m_extended = nullptr;
  return JRV_OK;
}

void CDisk::DeleteAllPartitions(int dismount) {
  if (dismount) Dismount();
  DeletePartitionsList();
}

JRV_STATUS CDisk::CreateExtended(uint64_t start, uint64_t size) {
  CPartition* block = nullptr;
  if (start != 0) {
    block = GetPartByAddress(start);
  } else {
    for (CPartition* p = GetFirstPartition(); p && !block; p = GetNextPartition(p))
      if (p->IsFreeSpace()) block = p;
  }
  if (!block) return JRV_E_INCOMPATIBLE_DATA;
  return CreatePartition(GetExtendedType(start, size), start, size, block, nullptr,
                         PartitionPlacement{.atBlockStart = true, .clearBoot = true});
}

JRV_STATUS CDisk::MakePartitionPrimary(CPartition* part) {
  CExtendedPartition* ext = ValidExtended();
  if (!CPartition::Valid(part) || part->IsPrimary() || !ext) return JRV_E_INCOMPATIBLE_DATA;
  // Only the first or the last logical partition can leave the chain.
  const bool wasFirst = ext->GetFirstNotFreePartition() == part;
  const bool wasLast = ext->GetLastNotFreePartition() == part;
  if (!wasFirst && !wasLast) return JRV_E_INCOMPATIBLE_DATA;
  if (!part->IsActionEnable(CPartition::ACTION_MAKE_PRIMARY)) return JRV_E_NOT_SUPPORTED;

  JRV_STATUS rc = part->LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, "disk", __LINE__);
    return rc;
  }
  const bool held = CTableCommit(*this).DeletePartitionAndDisableCommit(part, nullptr) == JRV_OK;
  ext->DeleteFreeBlocksList();
  CPartition* next = ext->GetNextNotFreePartition(part);
  const uint64_t start = part->GetStart();
  const uint64_t size = part->GetSize();
  const uint64_t sectorSize = part->GetSectorSize();

  ext->RemoveEntry(part);
  ext->CorrectPartitionsList();
  part->SetExtendedPartition(nullptr);
  if (wasFirst) {
    if (next) {
      // The chain now begins with the boot record in front of the next
      // logical partition; without room for a placement there, right
      // behind the partition that left.
      uint64_t chainStart = SetEPRPosition(part->GetEnd() + 1, next->GetStart(), 2);
      if (chainStart <= part->GetEnd() || chainStart >= next->GetStart())
        chainStart = part->GetEnd() + 1;
      rc = ext->SetStart(chainStart, held ? 0 : 1);
    } else
      rc = DeleteExtended();
  } else {
    rc = ext->SetEnd(start - 1, held ? 0 : 1);
  }
  SetPrimaryArea(part, true);
  const JRV_STATUS added = AddPartition(part);
  if (rc == JRV_OK) rc = added;
  if (held) {
    const JRV_STATUS committed = CommitAcrossTheChain(this, part);
    if (rc == JRV_OK) rc = committed;
  }
  part->UnLockEx();
  if (rc == JRV_OK && IsWriteEnable())
    part->Reg_Correct_PartMovRsz(start * sectorSize, size * sectorSize);
  BootIni_SetCorrect(1);
  return rc;
}

JRV_STATUS CDisk::PlaceAsLogical(CPartition* part, bool replay, uint64_t& start, uint64_t& end,
                                 bool& move) {
  CPartition* next = GetNextPartition(part);
  if (next && next->IsFreeSpace()) next = GetNextPartition(next);
  CPartition* prev = GetPrevPartition(part);
  if (prev && prev->IsFreeSpace()) prev = GetPrevPartition(prev);

  const uint64_t ownCylinder = GetCylinderStart(part->GetStart());
  uint64_t s = prev ? GetNextCylinderStart(prev->GetEnd()) : ownCylinder;
  if (s < ownCylinder) s = ownCylinder;
  s = CorrectLogicalStart(s);
  const uint64_t ownEnd = GetCylinderEnd(part->GetEnd());
  uint64_t f = next ? GetPrevCylinderEnd(next->GetStart()) : ownEnd;
  if (f > ownEnd) f = ownEnd;
  f = CorrectPartitionEnd(f);

  move = !((s < part->GetStart() && !replay) || s == part->GetStart() || !part->IsMoveEnable());
  if (!move) s = part->GetStart();
  if (f <= s) return JRV_E_NO_FREE_SPACE;
  start = s;
  end = f;
  return JRV_OK;
}

JRV_STATUS CDisk::WidenExtendedAround(CPartition* part) {
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return JRV_E_INCOMPATIBLE_DATA;
  uint64_t first = ext->GetStart();
  uint64_t last = ext->GetEnd();
  if (ext->GetEnd() < part->GetStart()) {
    last = CorrectPartitionEnd(part->GetEnd());
  } else if (ext->GetStart() > part->GetEnd()) {
    first = CorrectExtendedStart(part->GetStart());
  } else {
    first = CorrectExtendedStart(part->GetStart());
    last = CorrectPartitionEnd(part->GetEnd());
  }
  // Never narrower than before, and always holding the whole partition.
  if (first > ext->GetStart()) first = ext->GetStart();
  if (last < ext->GetEnd()) last = ext->GetEnd();
  if (last < part->GetEnd()) last = part->GetEnd();
  SetArea(this, ext, first, last);
  return JRV_OK;
}

JRV_STATUS CDisk::MakePartitionLogical(CPartition* part, int replay) {
  if (!CPartition::Valid(part) || !IsMBR() || !part->IsPrimary() || part == m_extended)
    return JRV_E_INCOMPATIBLE_DATA;
  if (!replay && !part->IsActionEnable(CPartition::ACTION_MAKE_LOGICAL)) return JRV_E_NOT_SUPPORTED;

  uint64_t start = 0, end = 0;
  bool move = false;
  JRV_STATUS rc = PlaceAsLogical(part, replay != 0, start, end, move);
  if (rc != JRV_OK) return rc;
  uint64_t size = end - start + 1;
  if (replay && size > part->GetSize()) size = part->GetSize();

  if (!replay) {
    rc = part->LockToWriteEx();
    if (rc != JRV_OK) {
      JrvError(rc, "disk", __LINE__);
      return rc;
    }
  }
  bool held = false;
  auto finish = [&](JRV_STATUS status) {
    if (held) {
      const JRV_STATUS committed = CommitAcrossTheChain(this, part);
      if (status == JRV_OK) status = committed;
    }
    if (!replay) part->UnLockEx();
    return status;
  };

  // The volume is resized and moved while it is still a primary partition,
  // before commits are held back: each of them writes its own entry (a move
  // under its restart record), so that the table names the volume where
  // it lies at every moment. Held back meanwhile, sector 0 would keep
  // naming the old place while the data left it.
  if (IsWriteEnable()) RefreshFileSystem(part);
  if (size != part->GetSize() && part->GetObjType() == OBJ_TYPE_BASIC_VOLUME) {
    if (part->GetMinSize(nullptr, 1) > size) return finish(JRV_E_NO_FREE_SPACE);
    rc = reshape::Resize(part, size, nullptr, ResizeOptionTestSurface::No,
                         OptionIf<ResizeOptionChangeRegistry>(!replay),
                         ResizeOptionOpenProgress::No, ResizeOptionHotResize::OfflineOnly);
    if (part->GetFileSystem()) part->GetFileSystem()->Record().Size = part->GetSize();
    if (rc != JRV_OK) return finish(rc);
  }
  if (move) {
    _MOVE_PARTITION_INFO request{};
    request.newStart = start;
    request.newSize = size;
    request.handle = HandleOf(part);
    const bool correcting = IsBoundariesCorrectionEnabled();
    SetBoundariesCorrectionEnabled(0);
    rc = reshape::Move(this, &request, MoveOptions{.correctRegistry = !replay});
    SetBoundariesCorrectionEnabled(correcting);
    if (rc != JRV_OK) return finish(rc);
    if (IsWriteEnable()) RefreshFileSystem(part);
  }
  held = !replay && CTableCommit(*this).DeletePartitionAndDisableCommit(part, nullptr) == JRV_OK;

  if (!replay) ReleaseSlotOf(part);
  SetPrimaryArea(part, false);
  RemoveEntry(part);
  CorrectPartitionsList();
  if (!ValidExtended()) {
    rc = CreateExtended(start, part->GetSize());
    if (rc != JRV_OK) {
      // Back where it was: the partition stays primary.
      SetPrimaryArea(part, true);
      AddPartition(part);
      return finish(rc);
    }
  }
  WidenExtendedAround(part);
  CExtendedPartition* ext = ValidExtended();
  ext->CorrectPartitionsList();
  rc = ext->AddPartition(part);
  CorrectPartitionsList();
  if (part->IsBootable()) part->MakeNotBootable(0);
  rc = finish(rc);
  BootIni_SetCorrect(1);
  return rc;
}

JRV_STATUS CDisk::MakePartitionLogical2(CPartition* part) {
  if (!CPartition::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
  if (!part->IsResizeEnable()) return JRV_E_BAD_PARAMETER;
  if (!part->IsPrimary()) return JRV_OK;
  CPartition* before = GetPrevNotFreePartition(part);
  CExtendedPartition* ext = ValidExtended();
  CPartition* last = ext && before == ext ? ext->GetLastNotFreePartition() : nullptr;
  const bool onCylinder = GetCylinderStart(part->GetStart()) == part->GetStart();
  if (!last || onCylinder) return MakePartitionLogical(part, 1);

  uint64_t c = GetCylinderStart(part->GetStart());
  if (c == part->GetStart()) c = GetCylinderStart(c ? c - 1 : 0);
  JRV_STATUS rc = JRV_OK;
  if (last->GetStart() + last->GetSize() > c) {
    if (c <= last->GetStart()) return JRV_E_NO_FREE_SPACE;
    if (IsWriteEnable()) RefreshFileSystem(last);
    last->EmulateLock();
    rc = reshape::Resize(last, c - last->GetStart(), nullptr, ResizeOptionTestSurface::No,
                         ResizeOptionChangeRegistry::No, ResizeOptionOpenProgress::No,
                         ResizeOptionHotResize::LiveFirst);
    last->EmulateUnLock();
  }
  if (rc != JRV_OK) return rc;
  ReleaseSlotOf(part);
  SetPrimaryArea(part, false);
  RemoveEntry(part);
  CorrectPartitionsList();
  SetArea(this, ext, ext->GetStart(), part->GetEnd());
  rc = ext->AddPartition(part);
  CorrectPartitionsList();
  return rc;
}

void CDisk::RefreshFileSystem(CPartition* part) {
  _PARTITION_INFO info{};
  part->GetInfo(&info);
  if (part->GetFileSystem()) part->GetFileSystem()->CreateFileSystem(&info, nullptr);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The exported block-device access (rwblockexport.h). A partition's block
// is lent with the partition locked, so that nothing of the engine writes
// it while the borrower reads; the lock goes with the block's return.
#include "engine/stub1/rwb/rwblockexport.h"

#include <map>

#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

// A block lent: the partition (by handle) it came from, and its loans not
// yet given back. Borrowers of the same kind share the partition's one
// block, so one block may be lent more than once.
struct BlockLoans {
  uint64_t partition = 0;
  uint32_t loans = 0;
};

// The blocks lent: each loan comes back to the partition that lent it, and
// a block that was not lent here is ignored.
std::map<const void*, BlockLoans>& Lent() {
  static std::map<const void*, BlockLoans> lent;
  return lent;
}

CStubManBase* LendingManager() {
  CStubManBase* man = CStubManBase::Root();
  return CStubManBase::Valid(man) ? man : nullptr;
}

// The partition of the root manager's model that the selector names: by
// drive letter, by volume number on a disk, or by a sector inside it.
CPartition* Selected(CStubManBase& man, const t_VolumeHandle& s) {
  const uint32_t kind = s.kind;
  if (kind != VOLSEL_BY_LETTER && kind != VOLSEL_BY_VOLUME_NUMBER && kind != VOLSEL_BY_SECTOR)
    return nullptr;
  auto* computer = static_cast<CComputer*>(man.GetComputer());
  if (!computer) return nullptr;
  if (kind == VOLSEL_BY_LETTER)
    return computer->GetPartByLetter(static_cast<uint16_t>(uint32_t{s.disk}));
  CDisk* disk = computer->GetDiskByNumber(s.disk);
  if (!disk) return nullptr;
  const uint64_t where = s.where;
  if (kind == VOLSEL_BY_VOLUME_NUMBER) return disk->GetVolumeByNumber(static_cast<uint32_t>(where));
  return disk->GetPartByAddress(static_cast<uint32_t>(where));
}

void NoteLoan(const void* block, CPartition* part) {
  BlockLoans& lent = Lent()[block];
  lent.partition = HandleOf(part);
  ++lent.loans;
}

}  // namespace

OMVL::CRWBlock* GetRWBlock(const t_VolumeHandle* selector) {
  CStubManBase* man = selector ? LendingManager() : nullptr;
  if (!man) return nullptr;
  CPartition* part = Selected(*man, *selector);
  if (!part) return nullptr;
  part->EnableLock();
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{
      .readOnly = uint32_t{selector->first} != 0, .lock = uint32_t{selector->second} != 0});
  if (!block || part->GetLastError() != JRV_OK)
    part->DisableLock();
  else
    NoteLoan(block, part);
  return block;
}

void ReleaseRWBlock(void* block) {
  if (!block || !LendingManager()) return;
  const auto it = Lent().find(block);
  if (it == Lent().end()) return;
  CBaseObj* o = ObjectFromHandle(it->second.partition);
  if (--it->second.loans == 0) Lent().erase(it);
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) return;
  auto* part = static_cast<CPartition*>(o);
  part->ReleaseVolumeRWBlock();
  part->DisableLock();
}

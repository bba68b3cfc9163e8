// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the identity that recognises a disk again (the MBR ID at byte 440
// of sector 0, the disk GUID), new unique MBR IDs, and the predicates on
// UEFI boot and the restart buffer in the first track.
//
// An MBR ID is never 0 nor one of the tags of the restart records, which
// stand at the same place while an operation runs: a disk carrying such an
// ID would be taken for one with an interrupted operation.
#include <cstring>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/random.h"
#include "engine/base/stubmanbase.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/writeswitch.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

// Holds the outcome of the latest IsRestartBufferEnable call on whichever disk: the disk number
// plus BaseDrv, or 0 when that disk can't hold the buffer.
uint32_t g_RestartDrv = 0;

namespace {

constexpr uint32_t kDrawsPerDisk = 5000;
constexpr uint64_t kFirstTrackEnd = 63;

bool IsReservedMbrId(uint32_t id) {
  return id == 0 || id == kRestartSaverTag || id == kLegacyRestartTag;
}

// The computer of the disk's operation manager, or null.
CComputer* ComputerOf(CDisk* disk) {
  CStubManBase* man = CStubManBase::Of(disk->GetStubMan());
  if (!man) return nullptr;
  return static_cast<CComputer*>(man->GetComputer());
}

}  // namespace

uint32_t CDisk::SetMbrID(uint32_t mbrId, int commit) {
  if (IsMBRAbsent() || IsReadOnly()) return JRV_OK;
  if (mbrId == 0) {
    // An ID of 0 asks for a new one, but a GPT disk that isn't retained is left as it is.
    if (IsGPT() && !IsRetained()) return JRV_OK;
    mbrId = GetUniqueMbrID();
  }
  if (GetMbrID() == mbrId) return JRV_OK;
  // The MBR ID always goes to the real disk, also from a simulated step.
  CStubMan* man = GetStubMan();
  // Remembers whether writing was off, so that the switch is only turned back if it was turned
  // here. No return may be added before that point, or a simulated step would go on with real
  // writes.
  const bool wasOff = man && !IsWriteEnable();
  if (wasOff) WriteSwitch::EnableWrite();
  JRV_STATUS rc;
  {
    BreakGuard guard;
    CDiskSectors sectors(this);
    FDISK::CSectorZero zero;
    // The sector is read first so that its other bytes survive; if the read fails, nothing is
    // written.
    rc = zero.Read(sectors);
    if (rc == JRV_OK) {
      // Only the four bytes of the ID change.
      zero.SetDiskSignature(mbrId);
      rc = zero.Write(sectors);
    }
  }
  if (rc == JRV_OK && commit) rc = CTableCommit(*this).Commit();
  if (wasOff) WriteSwitch::DisableWrite();
  return rc;
}

uint32_t CDisk::GetUniqueMbrID() {
  CComputer* computer = ComputerOf(this);
  if (!computer) return kNoUniqueMbrId;
  uint32_t disks = 0;
  for (CDisk* d = computer->GetNextDisk(nullptr); d; d = computer->GetNextDisk(d)) ++disks;
  std::vector<uint32_t> taken;
  // The list holds this disk's current ID as well, so a new ID always differs from the old one.
  for (CDisk* d = computer->GetNextDisk(nullptr); d; d = computer->GetNextDisk(d))
    taken.push_back(d->GetMbrID());
  CStubRandom random;
  // The number of draws is bounded so the search ends even if no draw fits: three disks allow
  // 15000.
  const uint64_t draws = static_cast<uint64_t>(disks ? disks : 1) * kDrawsPerDisk;
  for (uint64_t i = 0; i < draws; ++i) {
    const uint32_t id = random.GetRandom4();
    if (IsReservedMbrId(id)) continue;
    bool used = false;
    for (uint32_t t : taken) used = used || t == id;
    if (!used) return id;
  }
  return kNoUniqueMbrId;
}

int CDisk::IsMbrIDUnique(uint32_t mbrId, int skipOwn) {
  bool skipSelf = false;
  // An ID of 0 means the disk's own, which must not be compared with itself.
  if (mbrId == 0) {
    mbrId = GetMbrID();
    skipSelf = true;
  } else {
    skipSelf = skipOwn && mbrId == GetMbrID();
  }
  // A disk without an ID can't be recognised by it, so the answer is no. Without a computer to
  // search, the answer below is yes.
  if (mbrId == 0) return 0;
  CComputer* computer = ComputerOf(this);
  if (!computer) return 1;
  for (CDisk* d = computer->GetNextDisk(nullptr); d; d = computer->GetNextDisk(d)) {
    if (d == this && skipSelf) continue;
    const uint32_t other = d->GetMbrID();
    if (other != 0 && other == mbrId) return 0;
  }
  return 1;
}

int CDisk::IsGUIDUnique(const _GUID* guid, int skipOwn) {
  bool skipSelf = false;
  if (!guid) {
    guid = &m_diskGuid;
    skipSelf = true;
  } else {
    skipSelf = skipOwn && prim::AreGUIDsEqual(guid, &m_diskGuid);
  }
  // As with a zero MBR ID, an empty GUID is never unique. Other disks with an empty one are
  // skipped in the loop.
  if (prim::IsEmptyGUID(guid)) return 0;
  CComputer* computer = ComputerOf(this);
  if (!computer) return 1;
  for (CDisk* d = computer->GetNextDisk(nullptr); d; d = computer->GetNextDisk(d)) {
    if (d == this && skipSelf) continue;
    if (prim::IsEmptyGUID(d->GetDiskGUID())) continue;
    if (prim::AreGUIDsEqual(d->GetDiskGUID(), guid)) return 0;
  }
  return 1;
}

void CDisk::FixEmptyMbrID(int includeGpt) {
  if (!(IsEmpty() || IsRemovable()) || !IsOnline()) return;
  if (IsMBRAbsent() || IsReadOnly() || IsDynamic()) return;
  // A GPT disk takes part only if the caller asks for it or the disk is retained.
  if (!IsMBR() && !(IsGPT() && (includeGpt || IsRetained()))) return;
  if (GetMbrID() != 0) return;
  logprintf("Fix emptry MBR ID for disk %u\n", m_diskNumber);
  // The ID is drawn here because SetMbrID, given 0, would return without writing on a GPT disk
  // that isn't retained, even when includeGpt asks for it.
  SetMbrID(GetUniqueMbrID(), 1);
}

int CDisk::IsDiskUnique(const DiskUniqueQuery& query, PtrsList<CDisk>* list, CDisk** duplicate) {
  CComputer* computer = ComputerOf(this);
  if (!computer) return 1;
  // The record must start zeroed, since GetInfo also reads a second disk's handle and input flags
  // from it.
  _DISK_INFO info{};
  if (GetInfo(&info) != JRV_OK) return 1;
  int unique = 0;
  CDisk* second = nullptr;
  CDisk* found = computer->GetDiskByID(&info.id,
                                       DiskIdQuery{.useNumber = true,
                                                   .emptyOnly = query.emptyOnly,
                                                   .stopAfterIdentity = query.stopAfterIdentity},
                                       nullptr, &unique, list, &second);
  if (found == this && unique) return 1;
  // The search may return this disk as either of the two matches; the caller gets the other one.
  if (!unique && second && duplicate) *duplicate = second == this ? found : second;
  return 0;
}

int CDisk::IsRestartRecordEnable() {
  CStubManBase* man = CStubManBase::Of(GetStubMan());
  const bool ok = man && CBaseObj::Valid(man) && EngineSettings::IsRestartEnable() && !IsLvm() &&
                  (IsMBR() || (IsGPT() && !IsDynamic()));
  return ok ? 1 : 0;
}

int CDisk::IsRestartBufferEnable() {
  // Cleared first, so that a refusal doesn't leave the number of a disk accepted earlier.
  g_RestartDrv = 0;
  CStubManBase* man = CStubManBase::Of(GetStubMan());
  bool ok = man && CBaseObj::Valid(man) && EngineSettings::IsRestartEnable();
  ok = ok && !IsLvm() && (IsMBR() || (IsGPT() && !IsDynamic()));
  // Beyond the conditions for a restart record, the buffer needs room in the first track: the
  // track must have at least 63 sectors and the first partition must not start before sector 63. A
  // start of 63 passes, 34 doesn't.
  ok = ok && GetTrackSize() >= kFirstTrackEnd;
  if (ok) {
    if (CPartition* first = GetFirstNotFreePartition()) {
      // Where there is a physical partition behind the first one, its start has to leave the track
      // free as well.
      CPartition* physical = first->GetPhysicalPartition();
      ok = CPartition::Valid(first) && first->GetStart() >= kFirstTrackEnd &&
           (!physical || physical->GetStart() >= kFirstTrackEnd);
    }
  }
  if (ok) g_RestartDrv = m_diskNumber + BaseDrv;
  return ok ? 1 : 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// The newest member of a merged chain of partition archives.
#include "engine/stub1/manager/mergedchaintip.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/archivemembertable.h"

namespace restoreplan {
namespace {

// Finds the member of a compound archive that no other member names as its base, and passes the
// compound's restore parameters on to a member. The members' GUIDs are collected first and then
// compared pair by pair; a set that does not form one single chain gives null instead of a guess.
struct Member {
  CArchive* archive = nullptr;
  uint64_t guid = 0, base = 0;
};

// All or nothing: one member that cannot be read fails the whole set, since a gap would make an
// older member look like the newest.
bool ReadMembers(CArchive* compound, std::vector<Member>* out) {
  ArchiveMemberTable members;
  if (compound->GetChildren(&members.table, &members.count, 1) != JRV_OK || !members.table)
    return false;
  for (uint32_t i = 0; i < members.count; ++i) {
    CArchive* member = CArchive::FromHandle(members.table[i]);
    _GET_ARCHIVE_INFO info{};
    if (!member || !member->IsArcPart(1) || member->GetInfo2(&info) != JRV_OK) return false;
    out->push_back({member, (uint64_t{info.guidHigh} << 32) | uint32_t{info.guidLow},
                    (uint64_t{info.baseGuidHigh} << 32) | uint32_t{info.baseGuidLow}});
  }
  return !out->empty();
}

}  // namespace

CArchive* MergedChainTip(CArchive* compound) {
  std::vector<Member> members;
  if (!compound || !ReadMembers(compound, &members)) return nullptr;
  // Every member but the full backup names another member as its base;
  // exactly one is named by none.
  CArchive* tip = nullptr;
  uint32_t bases = 0;
  for (const Member& m : members) {
    bool named = false, hasBase = false;
    for (const Member& other : members) {
      if (&other == &m) continue;
      named = named || other.base == m.guid;
      hasBase = hasBase || m.base == other.guid;
    }
    if (!hasBase) ++bases;
    if (named) continue;
    if (tip) return nullptr;
    tip = m.archive;
  }
  // A loop shows up only here: with guid/base pairs 1/2, 2/1 and 3/2, member 3 is the only one not
  // named, yet no member lacks a base, so bases is 0.
  return bases == 1 ? tip : nullptr;
}

JRV_STATUS HandOverParameters(CArchive* compound, CArchive* member) {
  const _RESTORE_INFO* stored = compound->GetRestoreInfo();
  // Nothing stored counts as success and leaves the member as it was.
  if (!stored) return JRV_OK;
  _RESTORE_INFO own;
  std::memcpy(&own, stored, sizeof own);
  own.length = sizeof own;
  // The copy still carries the compound's values, so its handle must be replaced before the member
  // takes it.
  own.archiveHandle = HandleOf(member);
  const JRV_STATUS rc = member->SetRestoreInfo(&own, sizeof own);
  explicit_bzero(&own, sizeof own);
  return rc;
}

}  // namespace restoreplan

// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the partition members of a disk archive still stand where they
// stood on a disk: the restore as is of a disk archive and the compound
// restore both judge a disk member this way before anything is restored.
#pragma once
#include <cstdint>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/manager/stubman.h"

class CDisk;

// Clears `matched` at the first partition member (an extended-partition
// member through its own members) that does not stand as archived; the
// lookups' targets are not used.
struct AsIsMemberCheck {
  CStubMan* man;
  CDisk* disk;
  bool* matched;

  void Archive(CArchive* member) {
    if (!member || !*matched) return;
    if (member->IsArcPart(1)) {
      CPartition* found = nullptr;
      (void)man->ArcAsIsGetPart(member, disk, &found, matched, nullptr);
    } else if (member->IsArcExtended(1)) {
      Children(member);
    }
  }
  void Children(CArchive* parent) {
    uint64_t* table = nullptr;
    uint32_t count = 0;
    if (parent->GetChildren(&table, &count, 1) != JRV_OK) return;
    for (uint32_t i = 0; i < count && *matched; ++i) Archive(CArchive::FromHandle(table[i]));
    delete[] table;
  }
};

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/copy/tablerebuild.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"

namespace {

// The added partition takes what the table and the model say of the one
// it stands for.
void TakeOver(CPartition* from, CPartition* added, bool gpt, const RebuildOptions& options) {
  _PARTITION_INFO info{};
  from->GetInfo(&info);
  if (gpt) {
    added->SetVolumeTypeGUID(from->GetVolumeTypeGUID());
    if (options.volumeGuids) added->SetVolumeGUID(from->GetVolumeGUID());
  }
  added->CorrectInfo(&info);
}

// A model that answers success without the partition refused it all the
// same.
JRV_STATUS Refusal(JRV_STATUS rc) { return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA; }

// Whether the partition's sectors are already another's on `to`: the
// model would take both, but no table can hold them.
// A logical partition is weighed against the others and the primaries
// (the walk that puts the logical ones in place of their extended
// partition), an extended partition against the primaries.
bool Taken(CDisk* to, CPartition* p) {
  const bool extended = p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
  for (CPartition* q = extended ? to->GetFirstPartition() : to->GetNextPartitionEx(nullptr); q;
       q = extended ? to->GetNextPartition(q) : to->GetNextPartitionEx(q))
    if (!q->IsFreeSpace() && q->GetStart() <= p->GetEnd() && p->GetStart() <= q->GetEnd())
      return true;
  return false;
}

JRV_STATUS AddLogicals(CExtendedPartition* from, CExtendedPartition* to, CDisk* disk,
                       const RebuildOptions& options) {
  JRV_STATUS first = JRV_OK;
  for (CPartition* l = from->GetFirstNotFreePartition(); l; l = from->GetNextNotFreePartition(l)) {
    if (!options.keep(l)) continue;
    if (Taken(disk, l)) {
      if (first == JRV_OK) first = JRV_E_INCOMPATIBLE_DATA;
      continue;
    }
    tag_Partition params{};
    l->GetParams(&params);
    CPartition* logical = nullptr;
    const JRV_STATUS rc = to->AddPartition(&params, &logical);
    if (rc == JRV_OK && logical) {
      TakeOver(l, logical, false, options);
    } else if (first == JRV_OK) {
      first = Refusal(rc);
    }
  }
  return first;
}

}  // namespace

JRV_STATUS AddPartitionsLike(CDisk* from, CDisk* to, const RebuildOptions& options) {
  const bool gpt = from->IsGPT();
  JRV_STATUS first = JRV_OK;
  for (CPartition* p = from->GetFirstPartition(); p; p = from->GetNextPartition(p)) {
    if (p->IsFreeSpace() || !options.keep(p)) continue;
    if (Taken(to, p)) {
      if (first == JRV_OK) first = JRV_E_INCOMPATIBLE_DATA;
      continue;
    }
    tag_Partition params{};
    p->GetParams(&params);
    CPartition* added = nullptr;
    JRV_STATUS rc = to->AddPartition(&params, &added);
    if (rc != JRV_OK || !added) {
      if (first == JRV_OK) first = Refusal(rc);
      continue;
    }
    if (p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) {
      rc = AddLogicals(static_cast<CExtendedPartition*>(p), static_cast<CExtendedPartition*>(added),
                       to, options);
    } else {
      TakeOver(p, added, gpt, options);
    }
    if (first == JRV_OK) first = rc;
  }
  return first;
}

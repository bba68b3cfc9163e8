// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/part/redistributionpartner.h"

#include "engine/stub1/model/part/part.h"

CPartition* RedistributionPartner(CPartition* left, PtrsList<CPartition>* between) {
  CPartition* first = left->GetNextPartition();
  // A CoreStorage volume's own Apple_Boot partition right behind it stays
  // with it: it is neither moved along nor a partner.
  CPartition* setAside =
      left->IsCoreStoragePhysicalVolume() && first && first->IsAppleBoot() ? first : nullptr;
  CPartition* candidate = nullptr;
  for (CPartition* p = first; p; p = p->GetNextPartition()) {
    if (p->IsFreeSpace() || p == setAside) continue;
    if (p->IsAppleBoot() || p->IsMsr()) {
      if (between) between->addToTail(p);
      continue;
    }
    candidate = p;
    break;
  }
  if (!candidate || candidate->IsError() || candidate->IsFreeSpace() || candidate->IsExtended() ||
      !candidate->IsFormatted() || candidate->IsOEM())
    return nullptr;
  return candidate;
}

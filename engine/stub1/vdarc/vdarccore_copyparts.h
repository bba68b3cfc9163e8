// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of single archive partitions: each selected container
// partition, or chosen files of it, is copied onto its restore target with
// one call of the copy engine. The target is the request's one explicit
// target, or the partition's default location on the real disks (where it
// lay when it was backed up).
//
// Like every engine operation it runs twice for one action: while a step
// is planned (writing disabled) it only changes the step's model; when the
// step is applied it copies. The first failure ends it; partitions
// restored before it stay restored.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CComputer;
class CDisk;
class CLogFile;
class CPartition;
struct _STUB_FILE_INFO;

namespace VD_ArcCore {

// Finds where an archive partition lay when it was backed up: the
// partition (or free space) of `computer` that holds its start, the disks
// of `skip` left out, and the start sector to aim at (start may be null).
// The partition is returned also when a check of it fails. 0 or the
// reason it was not found.
using DefaultLocationLookup = JRV_STATUS (*)(CComputer* computer, PtrsList<CDisk>* skip,
                                             VD_Arc::_VDArcPart* arcPart, CPartition** found,
                                             unsigned long long* start, bool strict);

// The arguments of VD_ArcCore_CopyParts.
struct CopyPartsOptions {
  CComputer* computer = nullptr;               // the model of the step
  CLogFile* log = nullptr;                     // task log; null: nothing is logged
  PtrsList<_VDPartSelect>* selects = nullptr;  // the selected container partitions, in order
  RawPolicy raw_policy = RawPolicy::Ask;
  uint8_t unused = 0;  // accepted from the callers and not used
  bool metadata_only = false;
  // Where default locations are looked up: target_computer when given,
  // else computer with container_disks left out.
  CComputer* target_computer = nullptr;
  PtrsList<CDisk>* container_disks = nullptr;
  _VDTargetRDesc* target = nullptr;             // the explicit target; null: default locations
  const _STUB_FILE_INFO* index_file = nullptr;  // read for deduplicated partitions
  bool* bitlocker_lost = nullptr;               // may be null
  // Needed only without an explicit target.
  DefaultLocationLookup default_location = nullptr;
};

// 0 or the first failure's code: 0x1100F without a computer, 0x1100B when a
// target refuses the lock, 0x1114B for a deduplicated partition with the
// dedup setting off, 0x1100A when a default location is needed and no
// lookup is given; the lookup's and the copy engine's codes unchanged.
JRV_STATUS VD_ArcCore_CopyParts(const CopyPartsOptions& options);

}  // namespace VD_ArcCore

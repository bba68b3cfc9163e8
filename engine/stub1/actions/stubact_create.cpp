// SPDX-License-Identifier: GPL-2.0-or-later
// Partition creation (515): a free block of a disk becomes a primary,
// logical or extended partition, optionally the hidden backup partition.
// Before a logical (primary) partition is made, the extended partition may
// grow over (give up) the free block so that the block lies on the level
// asked for; a logical wanted on a disk without an extended partition gets
// one around the block. The new partition is left unformatted.
//
// The phases run in order and stop at the first failure; what an earlier
// phase changed in the model stays, as the disk operations leave it.
#include <algorithm>
#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/records/storedaction.h"

namespace {

using blockfield::Get;
using blockfield::Put;

// New partitions get this MBR type; the disk maps it on a GPT disk.
constexpr uint8_t kNewPartitionType = 6;
// ResizeExtended modes: the start back to the preceding partition, the
// start forward to the first logical, the end back to the last logical,
// the end forward to the following partition.
constexpr uint32_t kStartBack = 1, kStartToFirst = 2, kEndToLast = 4, kEndForward = 8;

struct Request {
  uint64_t start = 0;
  uint64_t size = 0;
  uint8_t flags = 0;
  bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

// The working state of one creation: F the free block, D its disk, X the
// extended partition (null without one).
struct Work {
  CPartition* free = nullptr;
  CDisk* disk = nullptr;
  CExtendedPartition* ext = nullptr;
};

bool Inside(CPartition* block) { return block && !block->IsPrimary(); }

// Phase: with "Auto resize extended", free room beside the extended
// partition moves to the level asked for.
JRV_STATUS AutoResizeExtended(Work& w, const Request& r) {
  if (!r.has(CREATE_AUTO_RESIZE_EXTENDED) || !w.ext) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  if (r.has(CREATE_LOGICAL) && Inside(w.free)) {
    if (w.free == w.ext->GetLastPartition()) {
      rc = w.ext->ResizeExtended(0, 0, kEndForward);
      w.free = w.ext->GetLastPartition();
    } else if (w.free == w.ext->GetFirstPartition()) {
      rc = w.ext->ResizeExtended(0, 0, kStartBack);
      w.free = w.ext->GetFirstPartition();
    }
  } else if (r.has(CREATE_PRIMARY) && !Inside(w.free)) {
    CPartition* before = w.disk->GetPrevNotFreePartition(w.free);
    CPartition* after = w.disk->GetNextNotFreePartition(w.free);
    if (before == w.ext) {
      rc = w.ext->ResizeExtended(0, 0, kEndToLast);
      w.free = w.disk->GetNextPartition(w.ext);
    } else if (after == w.ext) {
      rc = w.ext->ResizeExtended(0, 0, kStartToFirst);
      w.free = w.disk->GetPrevPartition(w.ext);
    }
  }
  if (rc != JRV_OK) return rc;
  return w.free ? JRV_OK : JRV_E_BAD_PARTITION_ID;
}

// Phase: a logical wanted in a block outside the extended partition.
JRV_STATUS BringBlockIntoExtended(Work& w, const Request& r) {
  CPartition* before = w.disk->GetPrevNotFreePartition(w.free);
  CPartition* after = w.disk->GetNextNotFreePartition(w.free);
  JRV_STATUS rc = JRV_OK;
  if (w.ext && before == w.ext) {
    rc = w.ext->ResizeExtended(0, 0, kEndForward);
    w.free = w.ext->GetLastPartition();
    return rc;
  }
  if (w.ext && after == w.ext) {
    rc = w.ext->ResizeExtended(0, 0, kStartBack);
    w.free = w.ext->GetFirstPartition();
    return rc;
  }
  // A logical partition cannot come from a block that does not touch the
  // disk's one extended partition.
  if (w.ext) return JRV_E_BAD_PARAMETER;
  if (r.has(CREATE_AS_IS)) {
    uint64_t eprAt = 0, logicalAt = 0;
    if (r.start != 0) {
      eprAt = w.disk->SetEPRPosition(w.free->GetStart(), r.start, 2);
      if (eprAt == 0) eprAt = w.disk->CorrectExtendedStart(r.start);
      logicalAt = r.start;
    } else {
      eprAt = w.disk->SetEPRPosition(w.free->GetStart(), w.free->GetEndEx(), 1);
      logicalAt = eprAt + 1;
    }
    const uint64_t size = logicalAt - eprAt + r.size;
    CPartition* made = nullptr;
    rc = w.disk->CreatePartition1(w.disk->GetExtendedType(eprAt, size), eprAt, size, &made, 0);
  } else {
    uint64_t start = w.disk->CorrectExtendedStart(w.free->GetStart());
    if (start < w.free->GetStart()) start = w.disk->GetNextCylinderStart(start);
    rc = w.disk->CreateExtended(start, w.free->GetEnd() - start + 1);
  }
  if (rc != JRV_OK) return rc;
  w.ext = w.disk->GetExtended();
  w.free = w.ext ? w.ext->GetFirstPartition() : nullptr;
  return JRV_OK;
}

// Phase: a primary wanted in a block inside the extended partition, which
// is cut at the side the block lies on.
JRV_STATUS TakeBlockOutOfExtended(Work& w, const Request& r) {
  const bool first = w.free == w.ext->GetFirstPartition();
  const bool last = w.free == w.ext->GetLastPartition();
  bool atEnd = false;
  if (first && last)
    atEnd = !r.has(CREATE_PRIMARY_CUTS_AT_START);
  else if (last)
    atEnd = true;
  else if (!first)
    return JRV_E_BAD_PARAMETER;  // a block in the middle
  JRV_STATUS rc = JRV_OK;
  if (atEnd) {
    if (r.has(CREATE_AS_IS)) {
      CPartition* lastUsed = w.ext->GetLastNotFreePartition();
      if (!lastUsed) return JRV_E_INCOMPATIBLE_DATA;
      rc = w.ext->SetEnd(lastUsed->GetEnd(), 1);
    } else {
      rc = w.ext->ResizeExtended(0, 0, kEndToLast);
    }
    w.free = w.disk->GetNextPartition(w.ext);
  } else {
    rc = w.ext->ResizeExtended(0, 0, kStartToFirst);
    w.free = w.disk->GetPrevPartition(w.ext);
  }
  return rc;
}

// Phase: the partition itself, in the block as the phases above left it.
JRV_STATUS MakePartition(Work& w, const Request& r, CPartition** made) {
  uint64_t start = std::max(r.start, w.free->GetStart());
  uint64_t size = r.size;
  if (start + size - 1 > w.free->GetEnd()) size = w.free->GetEnd() - start + 1;
  const uint8_t type =
      r.has(CREATE_EXTENDED) ? w.disk->GetExtendedType(start, size) : kNewPartitionType;
  // A block inside the extended partition: a logical partition. (A block
  // is inside only where the disk has an extended partition.)
  if (Inside(w.free) && w.ext) {
    if (r.has(CREATE_AS_IS)) return w.disk->CreatePartition1(type, start, size, made, 1);
    start = w.disk->CorrectLogicalStart(start);
    // A small overhang (no more than the smallest partition) is the
    // alignment's and is cut; a larger one is for the extended partition
    // to refuse.
    if (start + size > w.free->GetEnd() &&
        start + size - w.free->GetEnd() <= w.disk->GetMinimalPartitionSize())
      size = w.free->GetEnd() - start + 1;
    return w.ext->CreatePartition(
        type, start, size, w.free, made,
        PartitionPlacement{.correctEnd = true, .atBlockStart = true, .clearBoot = true});
  }
  if (r.has(CREATE_AS_IS)) return w.disk->CreatePartition1(type, start, size, made, 1);
  return w.disk->CreatePartition(
      type, start, size, w.free, made,
      PartitionPlacement{.correctEnd = true, .atBlockStart = true, .clearBoot = true});
}

JRV_STATUS Create515(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_CREATE_PARTITION_INFO)) return JRV_E_PARAM_TOO_SMALL;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  Work w;
  w.free = man->PartitionIn(block, offsetof(_CREATE_PARTITION_INFO, handle), true, &rc);
  if (!w.free) return rc;
  w.disk = w.free->GetDisk();
  if (!w.disk) return JRV_E_DISK_NOT_VALID;
  const auto& info = *static_cast<const _CREATE_PARTITION_INFO*>(block);
  Request r;
  r.start = info.start;
  r.size = info.size;
  r.flags = info.flags;
  // The recovery environment on a bootable backup partition comes with
  // the environment's installer, which this engine does not have yet:
  // refused before anything changes.
  if (r.has(CREATE_BACKUP_KIST) && r.has(CREATE_BOOTABLE_BACKUP_KIST)) return JRV_E_NOT_IMPLEMENTED;
  if (r.start == 0) r.start = w.free->GetStart();
  if (r.start == 0) r.start = w.free->CorrectNewStart(0, 0);
  w.ext = w.disk->GetExtended();

  if ((rc = AutoResizeExtended(w, r)) != JRV_OK) return rc;
  if (r.has(CREATE_LOGICAL) && !Inside(w.free))
    rc = BringBlockIntoExtended(w, r);
  else if (r.has(CREATE_PRIMARY) && Inside(w.free) && w.ext)
    rc = TakeBlockOutOfExtended(w, r);
  if (rc != JRV_OK) return rc;
  if (!w.free || !w.free->IsFreeSpace()) return JRV_E_BAD_PARTITION_ID;

  CPartition* made = nullptr;
  if ((rc = MakePartition(w, r, &made)) != JRV_OK) return rc;
  if ((rc = CTableCommit(*w.disk).Commit()) != JRV_OK) return rc;
  if (r.has(CREATE_BACKUP_KIST) && made) {
    char label[sizeof info.kistLabel + 1] = {};
    std::memcpy(label, info.kistLabel, sizeof info.kistLabel);
    if ((rc = made->ConvertToBK(reinterpret_cast<const uint8_t*>(label))) != JRV_OK) return rc;
  }
  Put<uint64_t>(block, offsetof(_CREATE_PARTITION_INFO, newHandle), made ? HandleOf(made) : 0);
  w.disk->BootIni_SetCorrect(1);
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kCreateHandler[] = {
    {ActCode::createPartition, &Create515},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_create_handler;
constinit const actdispatch::HandlerRows vx_stub1_create_handler{kCreateHandler};

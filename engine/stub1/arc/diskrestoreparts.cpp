// SPDX-License-Identifier: GPL-2.0-or-later
// The children of a disk archive, and the range arithmetic of a disk
// restore.
#include "engine/stub1/arc/diskrestoreparts.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/arc/archive.h"
#include "polder/hdarchive.h"
#include "polder/imgref.h"

namespace {

constexpr uint32_t kMsgOpeningArchive = 723;

// Owns a handle table until Release, so each early return below frees what GetChildren handed out.
struct HandleTable {
  uint64_t* handles = nullptr;
  uint32_t count = 0;
  ~HandleTable() { delete[] handles; }
  uint64_t* Release() {
    uint64_t* out = handles;
    handles = nullptr;
    return out;
  }
};

}  // namespace

namespace diskrestore {

Range Intersection(Range a, Range b) {
  // Equal ranges come back as they are, so two equal empty ranges keep their start instead of
  // becoming {0, 0}.
  if (a == b) return a;
  const uint64_t start = std::max(a.start, b.start);
  const uint64_t end = std::min(a.start + a.length, b.start + b.length);
  // Ends are exclusive here. {10, 5} and {15, 5} give start 15 and end 15 and share nothing, while
  // {10, 5} and {14, 5} give {14, 1}. The test also keeps the subtraction below from wrapping.
  if (a.length == 0 || b.length == 0 || end <= start) return {};
  return {start, end - start};
}

uint64_t ClipToEnd(uint64_t start, uint64_t count, uint64_t last) {
  // Must come before the subtraction, which would wrap for a start past the last sector. With
  // start 90, count 20 and last 99 the result is 10.
  if (start > last) return 0;
  return std::min(count, last - start + 1);
}

}  // namespace diskrestore

void GetIntersection(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength,
                     uint64_t* outStart, uint64_t* outLength) {
  if (!outStart || !outLength) return;
  const diskrestore::Range shared = diskrestore::Intersection({aStart, aLength}, {bStart, bLength});
  *outStart = shared.start;
  *outLength = shared.length;
}

JRV_STATUS GetArchivePartitions(CArchive* disk, uint64_t** table, uint32_t* count) {
  if (!disk || !table || !count) return JRV_E_BAD_PARAMETER;
  *table = nullptr;
  *count = 0;
  HandleTable own;
  if (JRV_STATUS rc = disk->GetChildren(&own.handles, &own.count, 0)) return rc;
  // The count itself stands for "no extended partition found"; the loop ends at the first child
  // that is one.
  uint32_t extendedAt = own.count;
  for (uint32_t i = 0; i < own.count && extendedAt == own.count; ++i) {
    CArchive* child = CArchive::FromHandle(own.handles[i]);
    if (child && child->IsArcExtended(1)) extendedAt = i;
  }
  if (extendedAt == own.count) {
    *count = own.count;
    *table = own.Release();
    return JRV_OK;
  }
  HandleTable logical;
  CArchive* extended = CArchive::FromHandle(own.handles[extendedAt]);
  // The handle was already resolved to a non-null child in the loop above. On failure the caller
  // keeps the null table and zero count set at the top.
  if (JRV_STATUS rc = extended->GetChildren(&logical.handles, &logical.count, 0)) return rc;
  const uint32_t total = own.count + logical.count;
  std::unique_ptr<uint64_t[]> merged(new (std::nothrow) uint64_t[total]);
  if (!merged) return JRV_E_NO_MEMORY;
  // The extended child stays in the list, followed by its logicals: own children P1, E, P2 with
  // logicals L1, L2 become P1, E, L1, L2, P2. Both source tables are freed on return, as only the
  // handle values are copied.
  uint64_t* out = std::copy(own.handles, own.handles + extendedAt + 1, merged.get());
  out = std::copy(logical.handles, logical.handles + logical.count, out);
  std::copy(own.handles + extendedAt + 1, own.handles + own.count, out);
  *count = total;
  *table = merged.release();
  return JRV_OK;
}

namespace {

// The child's file name as the host is shown it: without the credentials
// a network path may carry.
std::string ShownChildName(CArchive* arc) {
  const polder::imgref_* ref = arc->GetArchiveRef();
  const char* fileName = ref ? imgRef_GetFileName(ref) : nullptr;
  return fileName ? CArchive::arcFilterCredentials(fileName) : std::string();
}

}  // namespace

JRV_STATUS diskrestore::CheckMemberFiles(const uint64_t* children, uint32_t count) {
  for (uint32_t i = 0; children && i < count; ++i) {
    CArchive* member = CArchive::FromHandle(children[i]);
    const polder::imgref_* ref = member ? member->GetArchiveRef() : nullptr;
    if (!ref || ref->kind == ARCREF_OPTICAL_PART || ref->kind == ARCREF_REMOVABLE ||
        ref->kind == ARCREF_REMOVABLE2)
      continue;
    if (member->Open(1, 1) != JRV_OK) continue;
    const JRV_STATUS same = member->CheckMemberIdentity(member);
    // Closed before the result is looked at, so no path leaves the member open, not even while the
    // host is being asked.
    member->Close(0);
    if (same == JRV_OK) continue;
    std::string shown = ShownChildName(member);
    // Any answer but 0 moves on to the next child and records nothing about this one.
    if (CallCritAns(CRITANS_CHILD_UNOPENED, shown.data()) == 0) return JRV_E_BROKEN_BY_USER;
  }
  return JRV_OK;
}

// JRV_OK alone does not mean a child was opened: callers must also test the out pointer, as
// RestoreChild does before it restores and closes the child.
JRV_STATUS LoadArchive(CArchive* disk, uint64_t child, int ask, CArchive** out) {
  if (!out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  CArchive* arc = CArchive::FromHandle(child);
  if (!disk || !arc) return JRV_E_BAD_PARAMETER;
  const polder::imgref_* ref = arc->GetArchiveRef();
  // A child that a later optical disc of the session holds.
  if (ref && ref->kind == ARCREF_OPTICAL_PART) return JRV_E_FROM_OPTICAL_DISC;
  std::string shown = ShownChildName(arc);
  if (ask)
    CStub1Teletype(0, kMsgOpeningArchive, polder::CHDArchive::getFileNameFromPath(shown.c_str()));
  CArchive* opened = nullptr;
  const JRV_STATUS rc = disk->ReloadChildren(arc, &opened, static_cast<uint32_t>(ask));
  // Returned before the question below, so a user who has already stopped the restore is not asked
  // again.
  if (rc == JRV_E_BROKEN_BY_USER) return rc;
  if (rc != JRV_OK) {
    // The host decides: stop the whole restore, or go on without it.
    if (CallCritAns(CRITANS_CHILD_UNOPENED, shown.data()) == 0) return JRV_E_BROKEN_BY_USER;
    return JRV_OK;
  }
  *out = opened;
  return JRV_OK;
}

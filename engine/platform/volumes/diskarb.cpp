// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/diskarb.h"

#include "compat/volumes/claims.h"
#include "compat/volumes/pause.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/lockedset.h"

using compat::volumes::Status;

namespace {
// Turns each mount, unmount and claim into a darequest_ that is answered before it is waited for.
// The work runs first, BioDAStatusOf turns its Status into 0 or a BIO_DA_ code, BioDACallback
// stores that code, and WaitForDAResponse then only looks at done. LockedDisksSet is shared with
// the volume locking and also tells whether a session is open.
constexpr int kUnclaimAttempts = 5;
}  // namespace

const char* BioDAOperationTypeString(uint32_t op) {
  switch (op) {
    case DA_OP_MOUNT:
      return "Mount";
    case DA_OP_UNMOUNT:
      return "Unmount";
    case DA_OP_CLAIM:
      return "Claim";
    default:
      return "(wrong op)";
  }
}

void BioDACallback(uint32_t status, darequest_* request) {
  request->status = status;
  request->done = 1;
}

void WaitForDAResponse(darequest_* request) {
  _BIOTrace("Waiting for Disk Arbitration response about \"%s\".\n",
            BioDAOperationTypeString(request->op));
  BioTraceLevel level;
  _BIOTrace("Disk Arbitration call %s.\n", request->done ? "resolved" : "not resolved");
  // A fresh request has status 0, which callers read as success, so an unanswered one must be
  // overwritten here.
  if (!request->done) request->status = BIO_DA_ERROR;
  _BIOTrace("Finished. Ticks: %u.\n", 0u);
}

uint32_t BioDAStatusOf(Status status) {
  switch (status) {
    case Status::Ok:
      return 0;
    case Status::NotMounted:
      return BIO_DA_NOT_MOUNTED;
    case Status::Exclusive:
      return BIO_DA_EXCLUSIVE;
    // Leaves the switch to share the general error with a value outside the enumeration.
    case Status::Failed:
      break;
  }
  return BIO_DA_ERROR;
}

// LockDevice inserts into the set without a null check of its own and relies on this test.
bool BioHaveSession() { return LockedDisksSet != nullptr; }

uint32_t BioDARunRequest(uint32_t op, const char* what, const std::function<Status()>& work) {
  _BIOTrace("%s %s...\n", op == DA_OP_MOUNT ? "Mount" : "Unmount", what);
  darequest_ request;
  request.op = op;
  {
    BioTraceLevel level;
    // The work runs here, once and to its end, so a request on the stack outlives its answer.
    BioDACallback(BioDAStatusOf(work()), &request);
    WaitForDAResponse(&request);
  }
  _BIOTrace("Finished. Result 0x%x (%s).\n", request.status, request.status ? "fail" : "success");
  return request.status;
}

uint32_t BioDADiskClaim(const std::string& device) {
  _BIOTrace("BioDADiskClaim...\n");
  BioTraceLevel level;
  if (compat::volumes::IsDeviceClaimed(device)) {
    _BIOTrace("Disk is already claimed. Check if we can unclaim it...\n");
    // A claim still there after the unclaim attempts is taken to be someone else's.
    if (BioDADiskUnclaim(device) != 0) {
      _BIOTrace("Can not unclaim disk. It's claimed by someone else.\n");
      _BIOTrace("Finished. Result 0x%x (%s).\n", BIO_DA_ERROR, "fail");
      return BIO_DA_ERROR;
    }
  }
  darequest_ request;
  request.op = DA_OP_CLAIM;
  BioDACallback(BioDAStatusOf(compat::volumes::ClaimDevice(device)), &request);
  WaitForDAResponse(&request);
  _BIOTrace("Finished. Result 0x%x (%s).\n", request.status, request.status ? "fail" : "success");
  return request.status;
}

uint32_t BioDADiskUnclaim(const std::string& device) {
  _BIOTrace("Unclaim disk...\n");
  BioTraceLevel level;
  // An unclaimed device skips the loop and counts as success; otherwise the pauses add up to 5 x
  // 500 = 2500 microseconds.
  for (int i = 0; i < kUnclaimAttempts && compat::volumes::IsDeviceClaimed(device); ++i) {
    compat::volumes::UnclaimDevice(device);
    compat::volumes::PauseMicroseconds(500);
  }
  if (compat::volumes::IsDeviceClaimed(device)) {
    _BIOTrace("Finished. FAIL.\n");
    return BIO_DA_ERROR;
  }
  _BIOTrace("Finished. OK.\n");
  return 0;
}

// Only a trace: a line that cannot be made is left out.
void BIO_PrintLockedSet(const std::set<std::string>* set) {
  if (!set || set->empty()) return;
  GuardedVoid([&] {
    std::string joined;
    for (const std::string& path : *set) {
      if (!joined.empty()) joined += ", ";
      joined += path;
    }
    _BIOTrace("Locked Set: { %s }\n", joined.c_str());
  });
}

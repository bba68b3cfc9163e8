// SPDX-License-Identifier: GPL-2.0-or-later
// The disk-arbitration requests of the volume locking: one request per
// unmount, mount or claim, answered with a status that stays inside the
// platform layer (callers see engine codes; the trace shows the status).
// The volume stand-in answers at once, so waiting only checks the answer.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "compat/volumes/status.h"

enum : uint32_t {
  DA_OP_MOUNT = 0,
  DA_OP_UNMOUNT = 1,
  DA_OP_CLAIM = 2,
};

enum : uint32_t {
  BIO_DA_ERROR = 0xF8DA0001,      // general error, also an unanswered request
  BIO_DA_EXCLUSIVE = 0xF8DA0004,  // someone else holds the device
  BIO_DA_NOT_MOUNTED = 0xF8DA0007,
};

struct darequest_ {
  uint32_t op = 0;      // DA_OP_*
  uint32_t done = 0;    // set by the callback
  uint32_t status = 0;  // 0, or the refusal
};

// "Mount", "Unmount", "Claim" or "(wrong op)".
const char* BioDAOperationTypeString(uint32_t op);

// The completion of a request: its status, and done.
void BioDACallback(uint32_t status, darequest_* request);

// Waits for a request's answer; an unanswered one fails with BIO_DA_ERROR.
void WaitForDAResponse(darequest_* request);

// The status of a stand-in answer.
uint32_t BioDAStatusOf(compat::volumes::Status status);

// True between I86Init and I86Close: only then are volumes locked,
// mounted and unmounted.
bool BioHaveSession();

// Runs an unmount or mount of a "partition" or "disk" as one request, with
// its trace lines; returns the status.
uint32_t BioDARunRequest(uint32_t op, const char* what,
                         const std::function<compat::volumes::Status()>& work);

// Claims the device for this process (a claim of its own is renewed);
// 0 or the refusal.
uint32_t BioDADiskClaim(const std::string& device);

// Gives up this process's claim; 0 or BIO_DA_ERROR.
uint32_t BioDADiskUnclaim(const std::string& device);

// Traces "Locked Set: { ... }" for a set that is not empty.
void BIO_PrintLockedSet(const std::set<std::string>* set);

// SPDX-License-Identifier: GPL-2.0-or-later
// The disk layer's view of the test hooks (see disktesthooks.h). Every answer
// comes without a system call while no hook is set, the product's case.
#pragma once
#include <cstdint>

#include "compat/disks/disktesthooks.h"

namespace compat::disks::detail {

// 0 when no size is set for the file open on fd.
uint32_t HookedBlockSize(int fd);

bool WritableOpenDenied(int fd);

// The errno that this open of the file must fail with, 0 when none; counts
// the open.
int OpenFault(int fd);

// Tells the observer of the file, if any, about a transfer.
void NoteTransfer(int fd, bool write, uint64_t offset, uint64_t length);

// The first byte of [offset, end) that a fault of this kind stops in this
// transfer, or end. Counts the transfer against the faults it touches.
uint64_t FaultLimit(int fd, testhooks::FaultKind kind, uint64_t offset, uint64_t end);

// The end of the lost-write range that holds offset in this transfer, or
// offset when none does; next is set to the start of the next lost range
// after offset (or end).
uint64_t LostRangeAt(int fd, uint64_t offset, uint64_t end, uint64_t* next);

// Tells the flush observer of the file, if any, about a flush.
void NoteFlush(int fd);

// Whether this flush of the file fails; counts the flush. A failing flush
// that loses writes puts back the old bytes it kept; any other flush
// forgets them.
bool FlushFails(int fd);

// True when the old bytes of each write must be kept until the next flush
// (a flush fault that loses writes is set).
bool KeepsOldBytes(int fd);

// Keeps the bytes [offset, offset + length) held before a write.
void KeepOldBytes(int fd, uint64_t offset, const uint8_t* bytes, uint64_t length);

// True when any hook is set for the file.
bool Hooked(int fd);

}  // namespace compat::disks::detail

// SPDX-License-Identifier: GPL-2.0-or-later
// The engine driver of the helper: the only part of the daemon that talks
// to the disk engine, through its three entry points stubInit, stubAct and
// stubDone, and only ever from one serial queue, the engine queue.
//
// A scan (stub_reload) re-initialises the engine, walks every disk and
// publishes one DiskRecord per disk that carries a Mac partition followed
// by a Windows partition the system can work on. An operation
// (stub_redistribute, stub_fixlayout) queues its actions in the step that
// the last scan left open, applies them, and ends with exactly one call of
// its result handler; a new scan must follow it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/api/restartquestion.h"
#include "helper/stub/diskrecord.h"

// percent -1: stage begins; otherwise the running stage's main percentage.
using StubProgressHandler = std::function<void(int stage, int percent)>;
// The operation's end: the engine's code (0 success) and its text (empty
// on success).
using StubResultHandler = std::function<void(uint32_t result, const std::string& text)>;
// A volume cannot be unmounted (its mount point, may be empty): 1 force,
// 2 retry, anything else cancel.
using StubQuestionHandler = std::function<int(const std::string& volume)>;

// An operation that a crash or power cut interrupted, which the engine
// finds on a disk as it starts (during a scan): the disk, what was cut off
// (RESTART_KIND_*: a move of a partition's data, a resize of a file
// system, a partition's entry still to be written, a redistribution
// between its steps, an action kept in the first track), and whether it
// belongs to a redistribution.
struct StubInterrupted {
  uint32_t disk = 0;
  uint32_t kind = 0;
  bool redistribution = false;
};
// 1 finishes the operation now (a redistribution is carried to its end),
// 0 undoes what can be undone, anything else leaves it on the disk for a
// later scan; such a disk is published with DISK_FLAG_PENDING.
using StubInterruptedHandler = std::function<int(const StubInterrupted&)>;

// The handler the next scans ask; without one (or an empty one) the driver
// finishes every interrupted operation.
void stub_set_interrupted_handler(StubInterruptedHandler handler);

// Queues work on the engine queue (made on first use) and returns.
void stub_async(std::function<void()> work);

// The disk scan. Runs on the engine queue only; a call from anywhere else
// is a programming error that stops the process.
void stub_reload();

// A copy of the published records and their number, or null when there are
// none. Waits while a scan runs.
std::unique_ptr<DiskRecord[]> stub_copy_dual_disks(uint32_t* count);

// Whether a scan has ended and the engine flushed its logs since the start.
bool stub_flushed_logs();

// Moves the boundary of disk `number` so that its Mac partition becomes
// newMacSize bytes (rounded down to whole MiB). Runs on the engine queue
// and ends with one call of onResult. onQuestion may be empty.
void stub_redistribute(uint32_t number, uint64_t newMacSize, StubProgressHandler onProgress,
                       StubResultHandler onResult, StubQuestionHandler onQuestion);

// Repairs the layout of disk `number` as its record asks (the Windows
// partition's type, or the hybrid MBR against the GPT). Runs on the engine
// queue and ends with one call of onResult.
void stub_fixlayout(uint32_t number, StubResultHandler onResult);

// The folder where the engine writes its logs ("/var/log/" by default);
// taken at the next scan.
void stub_set_log_folder(const std::string& folder);

// The engine the driver calls: the real entry points unless a test puts
// its own in place (null restores the real ones).
struct StubEngineCalls {
  uint32_t (*init)(uint32_t flags, void* initBlock);
  uint32_t (*act)(uint64_t handle, uint32_t code, void* block, uint32_t length);
  uint32_t (*done)();
};
void stub_use_engine(const StubEngineCalls* calls);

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
#include <vector>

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
// between its steps, an archive's restore onto a partition, an action kept
// in the first track), and whether it belongs to a redistribution. A cut
// restore stays whatever the answer, until the restore is run again.
// The disk of an interrupted operation when the engine does not say which.
inline constexpr uint32_t kStubUnknownDisk = 0xFFFFFFFFu;
struct StubInterrupted {
  uint32_t disk = 0;
  uint32_t kind = 0;
  bool redistribution = false;
  // A cut-off restore (RESTART_KIND_RESTORE): the archive and the sectors
  // it was restored onto (first 0: the whole disk), when the engine said.
  uint64_t archiveGuid = 0;
  uint64_t firstSector = 0, lastSector = 0;
};
// 1 finishes the operation now (a redistribution is carried to its end),
// 0 undoes what can be undone, anything else leaves it on the disk for a
// later scan; such a disk is published with DISK_FLAG_PENDING.
using StubInterruptedHandler = std::function<int(const StubInterrupted&)>;

// The handler the next scans ask; without one (or an empty one) the driver
// finishes every interrupted operation.
void stub_set_interrupted_handler(StubInterruptedHandler handler);

// After a scan that finished an interrupted operation on disk `number`
// (kStubUnknownDisk when the engine did not say which): 0 when no operation waits
// there any more, else JRV_E_RESTART_PENDING with the engine's text in
// *text. Runs on the engine queue.
uint32_t stub_interrupted_outcome(uint32_t number, std::string* text);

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

// What the last scan saw of one disk, offered or not.
struct StubScannedDisk {
  uint32_t number = 0;  // engine disk number
  std::string path;     // the block device or image file
  std::string name;     // the model, or the image file's name
  uint64_t size = 0;    // bytes
  uint32_t sectorSize = 0;
  bool offered = false;  // a record was published for it
  std::string refusal;   // why it is not offered; empty when it is
  // The Mac and the Windows partition as the disk numbers them (GPT entry
  // numbers, 0 when there is none) and their file systems ("HFS+", "NTFS",
  // empty when unknown).
  uint32_t macPartition = 0, windowsPartition = 0;
  std::string macFileSystem, windowsFileSystem;
  // A disk whose tables disagree: what "fix layout" changes on it, a line
  // for each entry, or why it cannot tell which table is right.
  std::vector<std::string> layoutRepair;
};

// Every disk of the last scan, in engine disk number order. Waits while a
// scan runs.
std::vector<StubScannedDisk> stub_copy_scanned_disks();

// The records the application is sent: the published ones, then one
// DISK_FLAG_REFUSED record for each disk the last scan saw and does not
// offer, with why. Waits while a scan runs.
std::vector<DiskRecord> stub_copy_sent_disks();

// The record that tells the application why a disk is not offered; a
// reason longer than the two label fields is cut, and says so.
DiskRecord RefusedDiskRecord(const StubScannedDisk& disk);

// The size in bytes the Mac partition of disk `number` gets for a request
// of `bytes`: rounded up to whole sectors, then to whole 4 KiB units.
// JRV_E_NO_SUCH_DISK for a disk the last scan did not offer for a
// redistribution, JRV_E_OUT_OF_RANGE for a request outside the record's
// limits (*made is then left alone). Waits while a scan runs.
uint32_t stub_redistribution_size(uint32_t number, uint64_t bytes, uint64_t* made);

// Moves the boundary of disk `number` so that its Mac partition becomes
// newMacSize bytes, rounded as stub_redistribution_size says; a request
// that it refuses ends the operation with its code before anything is
// queued. Runs on the engine queue and ends with one call of onResult.
// onQuestion may be empty.
void stub_redistribute(uint32_t number, uint64_t newMacSize, StubProgressHandler onProgress,
                       StubResultHandler onResult, StubQuestionHandler onQuestion);

// Lines the engine reports while a redistribution runs (a volume unmounted
// to work on it and mounted again afterwards, the steps of a move); an
// empty handler takes none. Held for the operations that follow.
using StubMessageHandler = std::function<void(const std::string& line)>;
void stub_set_message_handler(StubMessageHandler onMessage);

// Repairs the layout of disk `number` as its record asks (the Windows
// partition's type, or the hybrid MBR against the GPT). Runs on the engine
// queue and ends with one call of onResult.
void stub_fixlayout(uint32_t number, StubResultHandler onResult);

// Ends the engine (stubDone) when a scan started it, on the engine queue,
// and waits for that: the daemon's last call before it leaves, so that the
// engine closes its logs and gives its disks back.
void stub_done();

// The folder where the engine writes its logs ("/var/log/" by default);
// taken at the next scan.
void stub_set_log_folder(const std::string& folder);

// The engine's working folder, where it keeps its settings (layout.ini);
// the process's working folder when none is set. Taken at the next scan.
void stub_set_state_folder(const std::string& folder);

// The engine the driver calls: the real entry points unless a test puts
// its own in place (null restores the real ones).
struct StubEngineCalls {
  uint32_t (*init)(uint32_t flags, void* initBlock);
  uint32_t (*act)(uint64_t handle, uint32_t code, void* block, uint32_t length);
  uint32_t (*done)();
};
void stub_use_engine(const StubEngineCalls* calls);

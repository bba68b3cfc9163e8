// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's own state and machinery, shared by the scan, the operations
// and the question and progress callbacks. Everything here is touched only
// on the engine queue, except the published records, which the disks lock
// guards.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <semaphore>
#include <string>
#include <vector>

#include "compat/dispatch/serialqueue.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_redistribute.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/progressfunctions.h"
#include "helper/stub/stub.h"

namespace stubdriver {

// Engine codes the driver uses, as the driver names them.
inline constexpr uint32_t ACT_GET_SETTINGS = Code(ActCode::getSettings);
inline constexpr uint32_t ACT_SAVE_SETTINGS = Code(ActCode::saveSettings);
inline constexpr uint32_t ACT_DISK_INFO = Code(ActCode::getDiskInfo);
inline constexpr uint32_t ACT_CHECK_LAYOUT = Code(ActCode::checkDiskLayout);
inline constexpr uint32_t ACT_PART_INFO = Code(ActCode::getPartitionInfo);
inline constexpr uint32_t ACT_CHECK_MAC = Code(ActCode::checkFilesystem);
inline constexpr uint32_t ACT_SET_PART_TYPE = Code(ActCode::setPartitionType);
inline constexpr uint32_t ACT_SET_CRITANS = Code(ActCode::setCritAns);
inline constexpr uint32_t ACT_OPEN_STEP = Code(ActCode::openStep);
inline constexpr uint32_t ACT_APPLY = Code(ActCode::applyStep);
inline constexpr uint32_t ACT_ERROR_TEXT = Code(ActCode::getErrorDescription);
inline constexpr uint32_t ACT_SET_PROGRESS = Code(ActCode::setProgressFunc);
inline constexpr uint32_t ACT_OBJECT_ID = Code(ActCode::getObjectID);
inline constexpr uint32_t ACT_CHECK_WINDOWS = Code(ActCode::checkAndRepairFileSystem);
inline constexpr uint32_t ACT_PC_HANDLE = Code(ActCode::buildPcHandle);
inline constexpr uint32_t ACT_FLUSH_LOGS = Code(ActCode::flushLogs);
inline constexpr uint32_t ACT_NEIGHBOUR = Code(ActCode::getNeighbourPartition);
inline constexpr uint32_t ACT_WORKING_FOLDER = Code(ActCode::setCurrentDirectory);
inline constexpr uint32_t ACT_REDISTRIBUTE_INFO = Code(ActCode::getRedistributeInfo);
inline constexpr uint32_t ACT_REDISTRIBUTE = Code(ActCode::redistributePartition);

// The blocks the driver fills are the engine API's records; these are the
// ones the API has no record of.
// The disk signature of a sector 0 that holds a restart record ("RSav").
constexpr uint32_t kRestartRecordTag = 0x76615352;
// A disk's first partition, logicals counted, free blocks not.
constexpr uint8_t kNeighbourFirstPartition = NBQ_NEXT | NBQ_SKIP_FREE | NBQ_INTO_EXTENDED;
constexpr uint32_t kActionResizable = 1u << 16;
constexpr uint32_t kSettingsSize = 14100, kSettingsFlagsAt = 43;
constexpr uint32_t kVolumeGroupSize = 40;
constexpr uint32_t kObjectIdSize = sizeof(ObjID_tag);
// The check policy "once" (bits 14 to 16 hold 1) with bit 7 (go on past a
// failing operation) clear.
constexpr uint32_t kSettingsPolicyMask = 0x1C080, kSettingsPolicyOnce = 0x4000;
constexpr uint64_t kMsrLargest = 1000000000;

// The handles the scan keeps beside a disk's record, by engine disk number.
struct HandleEntry {
  uint64_t mac = 0;        // the Mac partition
  uint64_t macVolume = 0;  // the Mac partition, or the matched CoreStorage logical volume
  uint64_t windows = 0;
};

using ObjectId = std::array<uint8_t, kObjectIdSize>;

struct StubState {
  uint64_t step = 0;  // the open step; first argument of every stubAct
  PCHandle__ pcHandle{};
  bool engineInitialised = false;
  std::vector<HandleEntry> handles;
  // The identifiers of the objects behind the kept handles, taken while
  // the handles were live: a step applied later in the scan (a layout
  // check) ends the objects the handles name, and the engine finds them
  // again in the open step by these.
  std::map<uint64_t, ObjectId> ids;
};

// The engine queue, made once on first use.
vxdispatch::SerialQueue& _s_stub_get_queue();
StubState& _s_stub_state();
const StubEngineCalls& Engine();

// stubAct with the open step; failures are logged with the engine's text.
uint32_t _s_stub_act(uint32_t code, void* block, uint32_t size);
// Opens a step; on success it becomes the open step.
uint32_t _s_stub_openstep();
// Keeps the identifier of a live handle's object.
void RememberIdentifier(uint64_t handle);
// Writes the identifier of the object whose handle is at handleAt into
// the block behind the handle, so that a step other than the one the
// handle came from finds the object too: the one remembered, else the
// engine's. Left empty when the engine names none.
void WithIdentifier(uint8_t* block, uint32_t handleAt);
// The same for a record whose identifier follows its first handle.
inline void WithIdentifier(_PARTITION_INFO& info) {
  WithIdentifier(reinterpret_cast<uint8_t*>(&info), offsetof(_PARTITION_INFO, partHandle));
}
template <class Record>
void WithIdentifier(Record& record) {
  static_assert(offsetof(Record, handle) == 0 && offsetof(Record, id) == 8);
  WithIdentifier(reinterpret_cast<uint8_t*>(&record), 0);
}
// The engine's text for a result, or "<error>".
std::string ErrorText(uint32_t result);
// The settings with the check policy at "once" and the engine stopping at
// the first failing operation (written back only when they differ).
uint32_t SetCheckPolicy();

// The published records and what the scan saw of every disk (the disks
// lock guards both).
std::counting_semaphore<1>& DisksLock();
std::vector<DiskRecord>& Published();
std::vector<StubScannedDisk>& Scanned();
// Finds the published record of a disk number; false when there is none.
bool FindPublished(uint32_t number, DiskRecord* out);

// Question record and the result handler of the running operation; the
// handler of interrupted operations, which scans ask.
struct CritansInfo {
  StubQuestionHandler handler;
  bool cancelled = false;
  StubInterruptedHandler interrupted;
};
CritansInfo& _s_critans_info();
void ReleaseQuestionHandler();
int32_t _s_stub_critans(uint32_t question, void* parameter);
// Puts the question callback in place before the engine starts: the
// engine asks about interrupted operations while it starts.
void InstallQuestionCallback();
void RemoveQuestionCallback();

// The progress table; with null handlers it is emptied.
struct ProgressHandlers {
  std::function<void(uint32_t operation)> operation;
  std::function<void(uint32_t percent)> percent;
  std::function<void(const std::string& line)> text;  // the engine's lines (teletype)
  // The layout repair's lines (what it changes, or why it changes nothing);
  // without this handler they go to text like the others.
  std::function<void(const std::string& line)> layoutRepair;
};
PROGRESS_FUNCTIONS* stub_progress_get_functions(uint32_t* size, const ProgressHandlers* handlers);

void _s_stub_operation_prepare(StubResultHandler onResult);
void _s_stub_operation_start();

}  // namespace stubdriver

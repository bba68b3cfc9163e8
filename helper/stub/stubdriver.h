// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's own state and machinery, shared by the scan, the operations
// and the question and progress callbacks. Everything here is touched only
// on the engine queue, except the published records, which the disks lock
// guards.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <semaphore>
#include <string>
#include <vector>

#include "compat/dispatch/serialqueue.h"
#include "engine/base/progressfunctions.h"
#include "helper/stub/stub.h"

namespace stubdriver {

// Engine codes the driver uses.
enum : uint32_t {
  ACT_GET_SETTINGS = 7,
  ACT_SAVE_SETTINGS = 8,
  ACT_DISK_INFO = 17,
  ACT_CHECK_LAYOUT = 36,
  ACT_PART_INFO = 174,
  ACT_CHECK_MAC = 181,
  ACT_SET_PART_TYPE = 183,
  ACT_SET_CRITANS = 257,
  ACT_OPEN_STEP = 258,
  ACT_APPLY = 262,
  ACT_ERROR_TEXT = 286,
  ACT_SET_PROGRESS = 289,
  ACT_OBJECT_ID = 313,
  ACT_CHECK_WINDOWS = 327,
  ACT_PC_HANDLE = 386,
  ACT_FLUSH_LOGS = 526,
  ACT_NEIGHBOUR = 527,
  ACT_WORKING_FOLDER = 528,
  ACT_REDISTRIBUTE_INFO = 543,
  ACT_REDISTRIBUTE = 544,
};

// Block sizes and the offsets the driver reads and writes.
constexpr uint32_t kPcHandleSize = 1049, kPcDisksAt = 25;
constexpr uint32_t kDiskInfoSize = 3110, kDiskHandleAt = 4, kDiskSectorSizeAt = 360,
                   kDiskSectorsAt = 368, kDiskPropertiesAt = 402, kDiskMbrSignatureAt = 414,
                   kDiskModelAt = 2774, kDiskModelSize = 40, kDiskPathAt = 2854;
constexpr uint32_t kDiskPropertyGpt = 1u << 2;
// The disk signature of a sector 0 that holds a restart record ("RSav").
constexpr uint32_t kRestartRecordTag = 0x76615352;
constexpr uint32_t kNeighbourSize = 28, kNeighbourDiskAt = 8, kNeighbourOutAt = 16,
                   kNeighbourModeAt = 24;
constexpr uint8_t kNeighbourFirstPartition = 14;
constexpr uint32_t kPartInfoSize = 2589, kPartHandleAt = 4, kPartPrevAt = 352, kPartNextAt = 360,
                   kPartFsTypeAt = 368, kPartTableNumberAt = 381, kPartSectorsAt = 385,
                   kPartSectorSizeAt = 497, kPartMountPointAt = 791, kPartFlagsAt = 1126,
                   kPartActionFlagsAt = 1154, kPartLabelAt = 1187, kPartMbrTypeAt = 1451,
                   kPartGptTypeAt = 1485, kPartGptTypeNameAt = 1509, kPartVolumeGroupAt = 2381;
constexpr uint32_t kPartFlagFormatted = 1u << 4, kPartFlagError = 1u << 7, kPartFlagDirty = 1u << 19,
                   kPartFlagCsLogical = 1u << 24, kPartFlagCsPhysical = 1u << 25;
constexpr uint32_t kActionResizable = 1u << 16;
constexpr uint32_t kRedistSize = 204, kRedistMinAt = 172, kRedistMaxAt = 180,
                   kRedistNewSizeAt = 188;
constexpr uint32_t kLayoutCheckSize = 168, kLayoutRepairAt = 164;
constexpr uint32_t kCheckWindowsSize = 168, kCheckWindowsRepairAt = 164;
constexpr uint32_t kSettingsSize = 14100, kSettingsFlagsAt = 43;
constexpr uint32_t kVolumeGroupSize = 40;
constexpr uint32_t kObjectIdSize = 156;
// The check policy "once" (bits 14 to 16 hold 1) with bit 7 (go on past a
// failing operation) clear.
constexpr uint32_t kSettingsPolicyMask = 0x1C080, kSettingsPolicyOnce = 0x4000;
constexpr uint64_t kMsrLargest = 1000000000;
constexpr uint32_t kLayoutHasErrors = 0x1114C;

// The handles the scan keeps beside a disk's record, by engine disk number.
struct HandleEntry {
  uint64_t mac = 0;        // the Mac partition
  uint64_t macVolume = 0;  // the Mac partition, or the matched CoreStorage logical volume
  uint64_t windows = 0;
};

using ObjectId = std::array<uint8_t, kObjectIdSize>;

struct StubState {
  uint64_t step = 0;  // the open step; first argument of every stubAct
  uint8_t pcHandle[kPcHandleSize] = {};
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
};
PROGRESS_FUNCTIONS* stub_progress_get_functions(uint32_t* size, const ProgressHandlers* handlers);

void _s_stub_operation_prepare(StubResultHandler onResult);
void _s_stub_operation_start();

}  // namespace stubdriver

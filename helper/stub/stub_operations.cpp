// SPDX-License-Identifier: GPL-2.0-or-later
// The operations: a redistribution and a layout repair queue their actions
// in the step the last scan left open, then apply them on the real disks
// and report the result once.
//
// Nothing reaches a disk before the apply: the checks (181, 327) and the
// redistribution (544) are stored in their own steps, so a failure of the
// preparation leaves the disks as they were, and a Mac check that finds
// damage ends the apply before the boundary moves (the settings make the
// engine stop at the first failing operation).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compat/prefs/preferences.h"
#include "helper/stub/gpttypes.h"
#include "helper/stub/stubdriver.h"
#include "mirel/errorcodes.h"

namespace stubdriver {

namespace {

const char kPreferenceDomain[] = "org.vantryx.vantryx.helper";

StubResultHandler& ResultCallback() {
  static StubResultHandler callback;
  return callback;
}

void Fail(const StubResultHandler& onResult, uint32_t rc) {
  if (onResult) onResult(rc, ErrorText(rc));
}

}  // namespace

// The settings with the check policy at "once" and the engine stopping at
// the first failing operation; written back only when they differ.
uint32_t SetCheckPolicy() {
  std::vector<uint8_t> settings(kSettingsSize, 0);
  uint32_t rc = _s_stub_act(ACT_GET_SETTINGS, settings.data(), kSettingsSize);
  if (rc != 0) return rc;
  const uint32_t flags = le::u32(&settings[kSettingsFlagsAt]);
  if ((flags & kSettingsPolicyMask) == kSettingsPolicyOnce) return 0;
  le::put<uint32_t>(&settings[kSettingsFlagsAt],
                    (flags & ~kSettingsPolicyMask) | kSettingsPolicyOnce);
  return _s_stub_act(ACT_SAVE_SETTINGS, settings.data(), kSettingsSize);
}

namespace {

uint64_t DiskHandle(uint32_t number) { return _s_stub_state().pcHandle.disks[number]; }

// Why a disk number the last scan did not publish cannot be worked on: the
// disk is busy (another program works on it, so what the scan saw of it
// may be half-changed), or there is no such disk to offer.
uint32_t Unpublished(uint32_t number) {
  const uint8_t count = _s_stub_state().pcHandle.diskCount;
  if (number >= count || number >= kPcHandleDisks) return JRV_E_NO_SUCH_DISK;
  _DISK_INFO disk{};
  disk.handle = DiskHandle(number);
  return _s_stub_act(ACT_DISK_INFO, &disk, sizeof disk) == JRV_E_DISK_BUSY ? JRV_E_DISK_BUSY
                                                                           : JRV_E_NO_SUCH_DISK;
}

// The handles of a published disk; false for a number the last scan did
// not publish (its handles, if any, belong to a disk that was refused).
bool PublishedHandles(uint32_t number, DiskRecord* record, HandleEntry* handles) {
  if (!FindPublished(number, record)) return false;
  const std::vector<HandleEntry>& table = _s_stub_state().handles;
  if (number >= table.size()) return false;
  *handles = table[number];
  return true;
}

uint32_t QueueRedistribution(uint32_t number, uint64_t size, const HandleEntry& h, bool autofix) {
  _DISK_INFO disk{};
  disk.handle = DiskHandle(number);
  uint32_t rc = _s_stub_act(ACT_DISK_INFO, &disk, sizeof disk);
  if (rc != 0) return rc;
  const uint32_t sectorSize = disk.bytesPerSector;
  // A disk without a sector size cannot be measured in sectors.
  if (sectorSize == 0) return JRV_E_DISK_NOT_VALID;

  _PARTITION_INFO mac{};
  mac.partHandle = h.macVolume;
  WithIdentifier(mac);
  if ((rc = _s_stub_act(ACT_CHECK_MAC, &mac, sizeof mac)) != 0) return rc;
  if ((rc = _s_stub_openstep()) != 0) return rc;

  _FIX_FS_PARAMS win{};
  win.handle = h.windows;
  WithIdentifier(win);
  win.options = autofix ? FIXFS_FIX_ERRORS : 0;
  if ((rc = _s_stub_act(ACT_CHECK_WINDOWS, &win, sizeof win)) != 0) return rc;
  if ((rc = _s_stub_openstep()) != 0) return rc;

  _REDISTRIBUTE_PARTITIONS_INFO redist{};
  redist.handle = h.mac;
  WithIdentifier(redist);
  redist.NewSize = size / sectorSize;
  return _s_stub_act(ACT_REDISTRIBUTE, &redist, sizeof redist);
}

StubMessageHandler& MessageHandler() {
  static StubMessageHandler handler;
  return handler;
}

uint32_t InstallProgress(const StubProgressHandler& onProgress) {
  ProgressHandlers handlers;
  handlers.text = MessageHandler();
  handlers.operation = [onProgress](uint32_t operation) {
    std::printf("STUBOPER: %lu ==> %d\n", static_cast<unsigned long>(operation),
                static_cast<int>(operation));
    std::fflush(stdout);
    if (onProgress) onProgress(static_cast<int>(operation), -1);
  };
  handlers.percent = [onProgress](uint32_t percent) {
    std::printf("perc=%d%%\n", static_cast<int>(percent));
    std::fflush(stdout);
    if (onProgress) onProgress(0, static_cast<int>(percent));
  };
  uint32_t size = 0;
  PROGRESS_FUNCTIONS* table = stub_progress_get_functions(&size, &handlers);
  return _s_stub_act(ACT_SET_PROGRESS, table, size);
}

void Redistribute(uint32_t number, uint64_t newMacSize, const StubProgressHandler& onProgress,
                  const StubResultHandler& onResult, const StubQuestionHandler& onQuestion) {
  // The size the Mac partition gets, in whole 4 KiB units; a request
  // outside the published limits, or for a disk the scan did not offer,
  // ends here before anything is queued.
  uint64_t size = 0;
  DiskRecord record{};
  HandleEntry handles;
  uint32_t rc = 0;
  if (!PublishedHandles(number, &record, &handles)) rc = Unpublished(number);
  // An interrupted operation is finished before anything else is done.
  if (rc == 0 && (record.flags & DISK_FLAG_PENDING)) rc = JRV_E_RESTART_PENDING;
  if (rc == 0) rc = stub_redistribution_size(number, newMacSize, &size);
  std::printf("stub: redistr disk %d to %llu\n", static_cast<int>(number),
              static_cast<unsigned long long>(size));
  std::fflush(stdout);
  if (rc != 0) return Fail(onResult, rc);
  std::fprintf(stderr, "check left...\n");
  if (onProgress) onProgress(0, -1);
  const bool autofix = vxprefs::GetBool(kPreferenceDomain, "autofix").value_or(false);
  if (onQuestion) {
    _s_critans_info().handler = onQuestion;
    auto callback = &_s_stub_critans;
    if ((rc = _s_stub_act(ACT_SET_CRITANS, reinterpret_cast<void*>(callback), sizeof(void*))) != 0)
      return Fail(onResult, rc);
  }
  if ((rc = SetCheckPolicy()) != 0) return Fail(onResult, rc);
  if ((rc = QueueRedistribution(number, size, handles, autofix)) != 0) return Fail(onResult, rc);
  _s_stub_act(ACT_FLUSH_LOGS, nullptr, 0);
  if ((rc = InstallProgress(onProgress)) != 0) return Fail(onResult, rc);
  _s_stub_operation_prepare(onResult);
}

void FixLayout(uint32_t number, const StubResultHandler& onResult) {
  std::printf("stub: fixlayout of disk %d\n", static_cast<int>(number));
  std::fflush(stdout);
  DiskRecord record{};
  HandleEntry handles;
  if (!PublishedHandles(number, &record, &handles)) return Fail(onResult, Unpublished(number));
  if (record.flags & DISK_FLAG_PENDING) return Fail(onResult, JRV_E_RESTART_PENDING);
  uint32_t rc = 0;
  if (record.flags & DISK_FLAG_MSR_TYPE) {
    // The Windows partition carries the reserved type: only its type changes.
    _PARTITION_INFO part{};
    part.partHandle = handles.windows;
    WithIdentifier(part);
    if ((rc = _s_stub_act(ACT_PART_INFO, &part, sizeof part)) != 0) return Fail(onResult, rc);
    part.PartMbrType = 0;
    std::memcpy(&part.PartGptType, &GptType::BasicData, sizeof GptType::BasicData);
    rc = _s_stub_act(ACT_SET_PART_TYPE, &part, sizeof part);
  } else {
    // What the repair says it changes, or why it changes nothing: a result
    // that is not success carries it, so that the user reads why.
    auto lines = std::make_shared<std::vector<std::string>>();
    ProgressHandlers handlers;
    handlers.layoutRepair = [lines](const std::string& line) { lines->push_back(line); };
    uint32_t size = 0;
    PROGRESS_FUNCTIONS* table = stub_progress_get_functions(&size, &handlers);
    rc = _s_stub_act(ACT_SET_PROGRESS, table, size);
    _DISK_LAYOUT_CHECK check{};
    check.handle = DiskHandle(number);
    WithIdentifier(check);
    check.repair = 1;
    if (rc == 0) rc = _s_stub_act(ACT_CHECK_LAYOUT, &check, sizeof check);
    if (rc != 0) {
      PROGRESS_FUNCTIONS* empty = stub_progress_get_functions(&size, nullptr);
      _s_stub_act(ACT_SET_PROGRESS, empty, size);
      return Fail(onResult, rc);
    }
    return _s_stub_operation_prepare([lines, onResult](uint32_t code, const std::string& text) {
      std::string said = text;
      if (code != 0)
        for (const std::string& line : *lines) said += (said.empty() ? "" : "\n") + line;
      if (onResult) onResult(code, said);
    });
  }
  if (rc != 0) return Fail(onResult, rc);
  _s_stub_operation_prepare(onResult);
}

// Runs work on the engine queue: at once when the caller is on it.
void OnEngineQueue(std::function<void()> work) {
  if (_s_stub_get_queue().IsCurrent())
    work();
  else
    stub_async(std::move(work));
}

}  // namespace

void _s_stub_operation_prepare(StubResultHandler onResult) {
  ResultCallback() = std::move(onResult);
  _s_stub_operation_start();
}

void _s_stub_operation_start() {
  _s_critans_info().cancelled = false;
  uint32_t rc = _s_stub_act(ACT_APPLY, nullptr, 0);
  _s_stub_state().step = 0;
  // The engine ends an apply with "aborted" when it needs a restart that
  // the driver declined; only a cancelled question is the user's abort.
  if (rc == JRV_E_BROKEN_BY_USER && !_s_critans_info().cancelled) rc = JRV_E_RESTART_NEEDED;
  _s_stub_act(ACT_FLUSH_LOGS, nullptr, 0);
  uint32_t size = 0;
  PROGRESS_FUNCTIONS* empty = stub_progress_get_functions(&size, nullptr);
  _s_stub_act(ACT_SET_PROGRESS, empty, size);
  if (const StubResultHandler& onResult = ResultCallback())
    onResult(rc, rc == 0 ? std::string() : ErrorText(rc));
}

}  // namespace stubdriver

using namespace stubdriver;

void stub_redistribute(uint32_t number, uint64_t newMacSize, StubProgressHandler onProgress,
                       StubResultHandler onResult, StubQuestionHandler onQuestion) {
  OnEngineQueue([number, newMacSize, onProgress = std::move(onProgress),
                 onResult = std::move(onResult), onQuestion = std::move(onQuestion)] {
    Redistribute(number, newMacSize, onProgress, onResult, onQuestion);
  });
}

void stub_set_message_handler(StubMessageHandler onMessage) {
  // Read on the engine queue when an operation installs its table.
  OnEngineQueue([onMessage = std::move(onMessage)] { MessageHandler() = onMessage; });
}

void stub_fixlayout(uint32_t number, StubResultHandler onResult) {
  OnEngineQueue([number, onResult = std::move(onResult)] { FixLayout(number, onResult); });
}

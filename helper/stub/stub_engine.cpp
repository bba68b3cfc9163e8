// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's common machinery: the engine queue, the wrapper around
// stubAct that logs every failure with the engine's own text, the opening
// of steps, and the published records behind the disks lock.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/stub1/manager/stubentry.h"
#include "helper/stub/stubdriver.h"
#include "mirel/errorcodes.h"

namespace stubdriver {

namespace {

// g_engine is never null: stub_use_engine falls back to this table when it is given no other, so
// Engine() can dereference it unchecked.
const StubEngineCalls kRealEngine{&stubInit, &stubAct, &stubDone};
const StubEngineCalls* g_engine = &kRealEngine;

}  // namespace

vxdispatch::SerialQueue& _s_stub_get_queue() {
  static std::once_flag once;
  static vxdispatch::SerialQueue* queue = nullptr;
  // Never destroyed: work may still be queued while the process ends.
  std::call_once(once,
                 [] { queue = new vxdispatch::SerialQueue("org.vantryx.vantryx.stub-queue"); });
  return *queue;
}

StubState& _s_stub_state() {
  static StubState state;
  return state;
}

const StubEngineCalls& Engine() { return *g_engine; }

// Calls the engine directly and not through _s_stub_act, which itself comes here for the text of a
// failure; a lookup that fails would otherwise log itself. A result of 0, a failed lookup and an
// empty text all give "<error>".
std::string ErrorText(uint32_t result) {
  const char* text = nullptr;
  // The size argument carries the code; the block receives a text pointer.
  if (result != 0 && Engine().act(_s_stub_state().step, ACT_ERROR_TEXT, &text, result) == 0 &&
      text && *text)
    return text;
  return "<error>";
}

// Runs the action in the step that is current at the time of the call and returns the engine's
// code unchanged; a failure is logged, but handling it stays with the caller.
uint32_t _s_stub_act(uint32_t code, void* block, uint32_t size) {
  const uint32_t rc = Engine().act(_s_stub_state().step, code, block, size);
  if (rc != 0) {
    const std::string text = code == ACT_ERROR_TEXT ? "<error>" : ErrorText(rc);
    std::printf("act(0x%08x) error: 0x%08x \"%s\"\n", code, rc, text.c_str());
    std::fflush(stdout);
  }
  return rc;
}

uint32_t _s_stub_openstep() {
  _STEP_HANDLE block{};
  const uint32_t rc = _s_stub_act(ACT_OPEN_STEP, &block, sizeof block);
  // A failed open keeps the previous step number, so a caller that ignores the result goes on in
  // that step.
  if (rc == 0) _s_stub_state().step = block.handle;
  return rc;
}

namespace {

// An identifier of nothing but zero bytes counts as none. The id may have been written even when
// the answer is false.
bool QueryIdentifier(uint64_t handle, ObjectId* id) {
  _OBJECT_ID_QUERY query{};
  query.handle = handle;
  if (handle == 0 || _s_stub_act(ACT_OBJECT_ID, &query, sizeof query) != 0) return false;
  std::memcpy(id->data(), &query.id, kObjectIdSize);
  return std::any_of(id->begin(), id->end(), [](uint8_t b) { return b != 0; });
}

}  // namespace

// Keeps the identifier seen during the scan, so that WithIdentifier can later fill it in without
// asking the engine. A failed query leaves an earlier entry as it was.
void RememberIdentifier(uint64_t handle) {
  ObjectId id{};
  if (QueryIdentifier(handle, &id)) _s_stub_state().ids[handle] = id;
}

// The identifier goes directly behind the 8-byte handle: with handleAt 16 it starts at byte 24.
// The block must have room for it there. When neither the remembered ids nor the engine know one,
// the block stays unchanged.
void WithIdentifier(uint8_t* block, uint32_t handleAt) {
  const uint64_t handle = le::u64(block + handleAt);
  const std::map<uint64_t, ObjectId>& ids = _s_stub_state().ids;
  ObjectId id{};
  if (auto it = ids.find(handle); it != ids.end())
    id = it->second;
  else if (!QueryIdentifier(handle, &id))
    return;
  std::memcpy(block + handleAt + 8, id.data(), kObjectIdSize);
}

// Not recursive: code that holds it must not call FindPublished or the copy functions, which would
// wait forever. stub_reload holds it for the whole walk, so readers on other threads wait until
// the scan ends.
std::counting_semaphore<1>& DisksLock() {
  static std::counting_semaphore<1> lock(1);
  return lock;
}

std::vector<DiskRecord>& Published() {
  static std::vector<DiskRecord> records;
  return records;
}

std::vector<StubScannedDisk>& Scanned() {
  static std::vector<StubScannedDisk> disks;
  return disks;
}

// Hands out a copy, since the next scan clears the list once the lock is free. out is untouched
// when the number is not found.
bool FindPublished(uint32_t number, DiskRecord* out) {
  DisksLock().acquire();
  bool found = false;
  for (const DiskRecord& r : Published())
    if (r.number == number) {
      *out = r;
      found = true;
      break;
    }
  DisksLock().release();
  return found;
}

}  // namespace stubdriver

using namespace stubdriver;

void stub_async(std::function<void()> work) { _s_stub_get_queue().Async(std::move(work)); }

// With no records the count is 0 and the pointer null.
std::unique_ptr<DiskRecord[]> stub_copy_dual_disks(uint32_t* count) {
  DisksLock().acquire();
  const std::vector<DiskRecord>& records = Published();
  *count = static_cast<uint32_t>(records.size());
  std::unique_ptr<DiskRecord[]> copy;
  if (!records.empty()) {
    copy = std::make_unique<DiskRecord[]>(records.size());
    std::memcpy(copy.get(), records.data(), records.size() * sizeof(DiskRecord));
  }
  DisksLock().release();
  return copy;
}

void stub_done() {
  _s_stub_get_queue().Sync([] {
    StubState& st = _s_stub_state();
    // The flag makes a second call, or one before any scan, do nothing.
    if (!st.engineInitialised) return;
    ReleaseQuestionHandler();
    const uint32_t rc = Engine().done();
    st.engineInitialised = false;
    std::printf("engine done: 0x%08x\n", rc);
    std::fflush(stdout);
  });
}

std::vector<StubScannedDisk> stub_copy_scanned_disks() {
  DisksLock().acquire();
  std::vector<StubScannedDisk> copy = Scanned();
  DisksLock().release();
  return copy;
}

std::vector<DiskRecord> stub_copy_sent_disks() {
  DisksLock().acquire();
  std::vector<DiskRecord> sent = Published();
  for (const StubScannedDisk& d : Scanned())
    if (!d.offered && !d.refusal.empty()) sent.push_back(RefusedDiskRecord(d));
  DisksLock().release();
  return sent;
}

// made is written only on success. FindPublished takes and releases the lock itself, so it must
// run before the lock is acquired below.
uint32_t stub_redistribution_size(uint32_t number, uint64_t bytes, uint64_t* made) {
  DiskRecord record{};
  if (!FindPublished(number, &record) || (record.flags & DISK_FLAG_BAD_LAYOUT))
    return JRV_E_NO_SUCH_DISK;
  uint32_t sectorSize = 0;
  DisksLock().acquire();
  for (const StubScannedDisk& d : Scanned())
    if (d.number == number) sectorSize = d.sectorSize;
  DisksLock().release();
  // Also guards the divisions below against a zero sector size.
  if (sectorSize == 0) return JRV_E_DISK_NOT_VALID;
  if (bytes < record.leftMinSize || bytes > record.leftMaxSize) return JRV_E_OUT_OF_RANGE;
  // The engine makes whole 4 KiB units; a sector larger than that is a unit
  // of its own.
  const uint64_t unit = sectorSize < 4096 ? 4096 : sectorSize;
  // Both divisions round up. With 512-byte sectors, 1000000 bytes are 1954 sectors; at 8 per unit
  // that is 245 units, or 1003520 bytes. Were the maximum 1000000, the step below would take one
  // unit off, giving 999424.
  const uint64_t sectors = (bytes + sectorSize - 1) / sectorSize;
  const uint64_t perUnit = unit / sectorSize;
  uint64_t size = (sectors + perUnit - 1) / perUnit * perUnit * sectorSize;
  // As the engine does: a unit below the maximum rather than one past it.
  if (size > record.leftMaxSize && size - unit >= record.leftMinSize) size -= unit;
  *made = size;
  return 0;
}

// kStubUnknownDisk matches a pending operation on any published disk. text is set only when one
// waits.
uint32_t stub_interrupted_outcome(uint32_t number, std::string* text) {
  bool waiting = false;
  DisksLock().acquire();
  for (const DiskRecord& r : Published())
    if ((r.flags & DISK_FLAG_PENDING) && (number == kStubUnknownDisk || r.number == number))
      waiting = true;
  DisksLock().release();
  if (!waiting) return 0;
  *text = ErrorText(JRV_E_RESTART_PENDING);
  return JRV_E_RESTART_PENDING;
}

// Keeps the pointer, not a copy: the table must outlive its use.
void stub_use_engine(const StubEngineCalls* calls) { g_engine = calls ? calls : &kRealEngine; }

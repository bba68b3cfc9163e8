// SPDX-License-Identifier: GPL-2.0-or-later
// The allocated-data copy, in byte units: both blocks are switched to a
// block size of 1 for its duration so that runs, pieces and the source's
// size need no rounding, and switched back on every path.
#include "engine/stub1/vdrive/copyallocateddata.h"

#include <algorithm>
#include <memory>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kCopyAllocatedMessage = 2992;
constexpr float kFirstPercent = 0.01f;
// Progress is reported once this many percent have gathered: copied
// pieces by 2, skipped runs by 1 so a sparse source still moves the bar.
constexpr uint64_t kCopiedStep = 2, kSkippedStep = 1;

// The progress of the copy, reported to the current progress object.
class CopyProgress {
 public:
  explicit CopyProgress(uint64_t total) : m_total(total) {}

  bool Active() const { return g_pOperStat != nullptr; }

  void Start() {
    if (!Active()) return;
    if (const char* text = getMessage(kCopyAllocatedMessage)) g_pOperStat->Teletype(text);
    stub1SetSubOperPercent(kFirstPercent);
    stub1SetOperPercent(kFirstPercent, 0.0f, 100.0f);
  }

  // Bytes just copied or skipped; false when the user broke the copy off.
  bool Advance(uint64_t bytes, uint64_t step) {
    if (!Active()) return true;
    m_pending += bytes;
    if (m_done + m_pending == m_total || m_pending * 100 / m_total >= step) {
      m_done += m_pending;
      m_pending = 0;
      // Whole percents.
      const uint64_t whole = m_done * 100 / m_total;
      const auto percent = static_cast<float>(whole);
      stub1SetSubOperPercent(percent);
      stub1SetOperPercent(percent, 0.0f, 100.0f);
    }
    return SyncCheckBreak() == 0;
  }

 private:
  uint64_t m_total;
  uint64_t m_done = 0;
  uint64_t m_pending = 0;
};

// The next run of `drive` from `position` up to `end`: its length in
// bytes (never past the end) and whether the drive holds data there.
JRV_STATUS NextRun(VIMRWBlock* drive, uint64_t position, uint64_t end, uint64_t unit,
                   uint64_t buffer, uint64_t* run, bool* held) {
  *run = end - position;
  *held = true;
  if (unit == 0) return JRV_OK;
  const uint64_t first = position / unit;
  const uint64_t units = (end + unit - 1) / unit - first;
  const uint64_t count = std::min(units, (buffer + unit - 1) / unit);
  uint64_t length = 0;
  int allocated = 1;
  if (JRV_STATUS rc = drive->QueryAllocatedBlocks(first, count, &length, &allocated)) return rc;
  // A run of nothing would be asked for again and again.
  if (length == 0) return JRV_E_INTERNAL;
  // The run counts from the start of the unit that holds `position`.
  *run = std::min((first + length) * unit, end) - position;
  *held = allocated != 0;
  return JRV_OK;
}

JRV_STATUS CopyPieces(VIMRWBlock* target, VIMRWBlock* source, uint64_t position, uint64_t run,
                      uint8_t* buffer, uint32_t bufferSize, CopyProgress& progress) {
  for (uint64_t offset = 0; offset < run;) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(bufferSize, run - offset));
    const uint64_t at = position + offset;
    if (uint32_t rc = source->ReadBlocks(at, buffer, piece)) return MapOMVLError(rc);
    if (uint32_t rc = target->WriteBlocks(at, buffer, piece)) return MapOMVLError(rc);
    offset += piece;
    if (!progress.Advance(piece, kCopiedStep)) return JRV_E_BROKEN_BY_USER;
  }
  return JRV_OK;
}

struct Copy {
  VIMRWBlock* target;
  VIMRWBlock* source;
  uint8_t* buffer;
  uint32_t bufferSize;
  bool keepTargetData;
  CopyProgress& progress;
};

// A run the source holds, less what the target's own container holds
// when that is to be kept.
JRV_STATUS CopyRun(const Copy& c, uint64_t position, uint64_t run) {
  if (!c.keepTargetData)
    return CopyPieces(c.target, c.source, position, run, c.buffer, c.bufferSize, c.progress);
  const uint64_t unit = c.target->GetAllocationBlockSize();
  const uint64_t end = position + run;
  for (uint64_t at = position; at < end;) {
    uint64_t part = 0;
    bool held = false;
    if (JRV_STATUS rc = NextRun(c.target, at, end, unit, c.bufferSize, &part, &held)) return rc;
    if (!held) {
      if (JRV_STATUS rc =
              CopyPieces(c.target, c.source, at, part, c.buffer, c.bufferSize, c.progress))
        return rc;
    } else if (!c.progress.Advance(part, kSkippedStep)) {
      return JRV_E_BROKEN_BY_USER;
    }
    at += part;
  }
  return JRV_OK;
}

JRV_STATUS CopyBytes(VIMRWBlock* target, VIMRWBlock* source, bool keepTargetData) {
  const uint64_t total = source->GetNumberOfBlocks();
  const uint64_t unit = source->GetAllocationBlockSize();
  const auto bufferSize =
      static_cast<uint32_t>(std::min<uint64_t>(kCopyAllocatedPiece, std::max<uint64_t>(total, 1)));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]);
  if (!buffer) return JRV_E_NO_MEMORY;
  CopyProgress progress(total);
  progress.Start();
  const Copy copy{target, source, buffer.get(), bufferSize, keepTargetData, progress};
  for (uint64_t position = 0; position < total;) {
    uint64_t run = 0;
    bool copied = true;
    if (JRV_STATUS rc = NextRun(source, position, total, unit, bufferSize, &run, &copied))
      return rc;
    if (copied) {
      if (JRV_STATUS rc = CopyRun(copy, position, run)) return rc;
    } else if (!progress.Advance(run, kSkippedStep)) {
      return JRV_E_BROKEN_BY_USER;
    }
    position += run;
  }
  return JRV_OK;
}

}  // namespace

JRV_STATUS CopyAllocatedData(VIMRWBlock* target, VIMRWBlock* source,
                             const CopyAllocatedOptions& options) {
  if (!target || !source) return JRV_E_BAD_PARAMETER;
  // Without the target's allocation its own data cannot be told apart.
  if (options.keepTargetData && target->GetAllocationBlockSize() == 0) return JRV_E_NOT_IMPLEMENTED;
  const uint32_t targetBlock = target->GetBlockSize();
  const uint32_t sourceBlock = source->GetBlockSize();
  target->SetBlockSize(1);
  source->SetBlockSize(1);
  const JRV_STATUS rc = CopyBytes(target, source, options.keepTargetData);
  target->SetBlockSize(targetBlock);
  source->SetBlockSize(sourceBlock);
  return rc;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionWipe: the partition side of wiping. The partition stays locked
// for writing from before its wipe bitmap is read until the last pass has
// written, so that nothing allocates a cluster the bitmap calls free while
// the wipe overwrites it.
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/wipe/diskspeed.h"
#include "engine/stub1/wipe/partwipe.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "engine/wiper/wipefactory.h"
#include "mirel/errorcodes.h"

namespace {

// Passed to JrvError as the source name for each failure recorded here, together with a line
// number.
constexpr const char* kPartWipeSource = "jrv/jrvsdk/stub1/part";
// The action codes the read/write statistic carries for the two wipes.
constexpr uint8_t kWipeExFlagAll = 0x01, kWipeExFlagVerify = 0x02, kWipeExFlagFsFree = 0x08,
                  kWipeExFlagTrim = 0x10;

// WipeExFunc gets only a buffer and a length, so the byte to fill with reaches it through this
// variable. WipeEx sets it before each control call.
uint8_t g_currentWipeMask = 0;

// Callback that WipeEx places in its FSCTL_WIPE_FREE_SPACE record. It fills the whole buffer it is
// handed with the current mask, so a mask of 0xFF gives a block of 0xFF bytes.
uint32_t WipeExFunc(uint8_t* buffer, uint32_t length) {
  std::memset(buffer, g_currentWipeMask, length);
  return 0;
}

// Records a failure and hands the code back unchanged, so a call can be wrapped in place. The line
// is a parameter because __LINE__ must expand at the caller to tell the failing steps apart.
JRV_STATUS Traced(JRV_STATUS rc, int line) {
  if (rc != JRV_OK) JrvError(rc, kPartWipeSource, line);
  return rc;
}

// The wiper a request names: the trim, the custom patterns or a method.
JRV_STATUS MakeWiper(CBaseObj* object, OMVL::CRWBlock* block, IWipeBitmap* bitmap, bool trim,
                     int method, uint8_t verify, uint32_t patternCount, uint8_t* patterns,
                     uint32_t* passes, IWiper** wiper) {
  // Trim is tested first and so wins over any method, the custom patterns included. This wiper
  // gets no block.
  if (trim) return CreateWiperSSDTrim(object, bitmap, verify, wiper);
  if (method == WIPE_METHOD_CUSTOM)
    return CreateWiperEx(block, bitmap, patternCount, patterns, passes, verify, wiper);
  return CreateWiper(method, block, bitmap, 0, verify, wiper);
}

}  // namespace

// The casts test the object's real class, so classes derived from these three pass as well. Both
// request overloads ask this before they look at their parameters.
bool CPartitionWipe::TakesRequests() const {
  return dynamic_cast<const CBasicVolume*>(&m_part) ||
         dynamic_cast<const CDynamicVolume*>(&m_part) ||
         dynamic_cast<const CExtendedPartition*>(&m_part);
}

JRV_STATUS CPartitionWipe::Wipe(const PartitionWipeOptions& options, int method, uint8_t verify,
                                uint32_t patternCount, uint8_t* patterns, uint32_t* passes) {
  // The outcome is kept and returned as it is; marking the volume below never changes it. A user
  // break counts like success there because sectors may already be overwritten by then.
  const JRV_STATUS rc = WipeSectors(options, method, verify, patternCount, patterns, passes);
  // A whole wipe of a dynamic volume that ran, even one the user stopped,
  // leaves no file system on any piece.
  if (dynamic_cast<CDynamicVolume*>(&m_part) && (rc == JRV_OK || rc == JRV_E_BROKEN_BY_USER) &&
      options.allSectors && !m_part.IsFreeSpace())
    m_part.MarkUnformatted();
  return rc;
}

JRV_STATUS CPartitionWipe::WipeSectors(const PartitionWipeOptions& options, int method,
                                       uint8_t verify, uint32_t patternCount, uint8_t* patterns,
                                       uint32_t* passes) {
  CPartition& part = m_part;
  const bool allSectors = options.allSectors;
  const bool trim = options.trim;
  // Leaves before the lock is taken, so there is nothing to undo on this path.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  logprintf("CPartition::Wipe:entry arg3=%u arg4=%u arg5=%u\n", trim ? 1u : 0u,
            static_cast<unsigned>(method), static_cast<unsigned>(verify));
  JRV_STATUS rc = part.LockToWrite(WriteLock::Plain);
  if (rc != JRV_OK) {
    JrvError(rc, kPartWipeSource, __LINE__);
    logprintf("CPartition::Wipe:return arg0=0x%08X\n", rc);
    return rc;
  }
  // The statistic is filled only when the partition has a valid disk; the wipe itself goes on
  // without one.
  if (CDisk* disk = part.GetDisk(); CDiskBase::Valid(disk)) {
    RWStat = rwstat_{};
    RWStat.readDrive = RWStat.writeDrive = static_cast<uint8_t>(disk->GetDiskBIOSNumber());
    // The size is counted in sectors, so it is multiplied by the sector size to give bytes.
    RWStat.totalBytes = part.GetFSSize() * part.GetSectorSize();
    RWStat.flags = static_cast<uint16_t>(RWStat.flags & ~RWSTAT_ATTACH_TO_PROGRESS);
    RWStat.startTime = static_cast<uint32_t>(GetTime());
    RWStat.tag = method == WIPE_METHOD_CUSTOM ? Code(ActCode::wipe) : Code(ActCode::wipeAdvanced);
  }
  // The bitmap first: its check and its read of the cluster bitmap open
  // the volume read-only, which a writing loan of the block would refuse.
  IWipeBitmap* bitmap = nullptr;
  // The check bit leads to a file system check only together with the free-only bit; a whole wipe
  // does not depend on the file system's state. A volume that fails its check sets rc here, and
  // every later step up to the cleanup is skipped.
  rc = Traced(CreateWipeBitmap(
                  &part, allSectors ? WIPE_BITMAP_CHECK : WIPE_BITMAP_CHECK | WIPE_BITMAP_FREE_ONLY,
                  &bitmap),
              __LINE__);
  OMVL::CRWBlock* block = nullptr;
  if (rc == JRV_OK) {
    block = part.GetVolumeRWBlock(static_cast<uint32_t>(0));
    if (!block) rc = Traced(part.GetLastError(), __LINE__);
  }
  IWiper* wiper = nullptr;
  if (rc == JRV_OK)
    rc = Traced(MakeWiper(&part, block, bitmap, trim, method, verify, patternCount, patterns,
                          passes, &wiper),
                __LINE__);
  if (rc == JRV_OK) rc = Traced(wiper->Wipe(), __LINE__);
  // Cleanup runs on success and failure alike. The wiper was built over the bitmap and the block,
  // so it goes before both.
  DestroyWiper(wiper);
  // Needed even when CreateWipeBitmap failed, since the factory stores the object in the output
  // before calling its Init.
  DestroyWipeBitmap(bitmap);
  if (block) {
    // Flushed before the block is given back, also after a failed or stopped wipe.
    block->Flush();
    part.ReleaseVolumeRWBlock();
  }
  // Runs only after the sector pass succeeded, and after the block was released. The partition's
  // lock is still held; WipeEx takes and drops its own inside it.
  if (rc == JRV_OK && !allSectors && options.fsFreeSpace) {
    if (method == WIPE_METHOD_CUSTOM) {
      rc = WipeEx(patternCount, patterns, passes);
    } else {
      // Methods other than the custom one have no pattern table to pass on, so the file system's
      // free space gets a single pass of zeros.
      uint8_t zero = 0x00;
      uint32_t one = 1;
      rc = WipeEx(1, &zero, &one);
    }
  }
  part.UnLock();
  logprintf("CPartition::Wipe:return arg0=0x%08X\n", rc);
  return rc;
}

JRV_STATUS CPartitionWipe::GetWipeEstimationTime(_WIPE_PARAMETERS* params, long long& time) {
  if (!params) return JRV_E_BAD_PARAMETER;
  CPartition& part = m_part;
  CDisk* disk = part.GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  RWBLOCK_PERFORMANCE_INFO performance{};
  // Fetched before the lock is taken, so a failure here can return directly.
  JRV_STATUS rc = CDiskSpeed(*disk).GetDiskRWBlockPerformanceInfo(&performance);
  if (rc != JRV_OK) return rc;
  rc = part.LockToWriteEx();
  if (rc != JRV_OK) return Traced(rc, __LINE__);
  OMVL::CRWBlock* block = part.GetVolumeRWBlock(static_cast<uint32_t>(0));
  if (!block) rc = part.GetLastError();
  IWipeBitmap* bitmap = nullptr;
  // The fake bitmap is derived from the partition's used size, without a file system check or a
  // read of the cluster bitmap. That is why the block can already be on loan here, unlike in
  // WipeSectors.
  if (rc == JRV_OK)
    rc = CreateWipeBitmap(
        &part, params->wholeDisk != 0 ? WIPE_BITMAP_FAKE : WIPE_BITMAP_FAKE | WIPE_BITMAP_FREE_ONLY,
        &bitmap);
  IWiper* wiper = nullptr;
  if (rc == JRV_OK)
    rc = params->ssdTrim != 0
             ? CreateWiperSSDTrim(&part, bitmap, params->verification, &wiper)
             : CreateWiper(static_cast<int32_t>(static_cast<uint32_t>(params->method)), block,
                           bitmap, 0, params->verification, &wiper);
  // A separate variable because int64_t and long long can be different types, and a reference to
  // one does not bind to the other. It starts from the caller's value.
  int64_t estimate = time;
  if (rc == JRV_OK) rc = wiper->GetEstimationTime(&performance, estimate);
  // Without a wiper the caller's time stays untouched.
  if (wiper) time = estimate;
  DestroyWiper(wiper);
  DestroyWipeBitmap(bitmap);
  if (block) part.ReleaseVolumeRWBlock();
  part.UnLockEx();
  return rc;
}

JRV_STATUS CPartitionWipe::WipeEx(uint32_t patternCount, uint8_t* patterns, uint32_t* passes) {
  CPartition& part = m_part;
  // Free space and unformatted partitions have no file system to ask, so they count as done.
  if (!CBaseObj::IsWriteEnable() || part.IsFreeSpace() || !part.IsFormatted()) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  // Each pattern gets its own handler, volume loan and lock. Patterns {0x00, 0xFF} with passes {1,
  // 2} make three control calls: one with 0x00, then two with 0xFF. The first failure ends both
  // loops.
  for (uint32_t i = 0; i < patternCount && rc == JRV_OK; ++i) {
    BreakGuard guard;
    std::unique_ptr<OMVLBasicMessagesHandler> handler(new (std::nothrow) OMVLBasicMessagesHandler(
        static_cast<int16_t>(passes[i]), false, 0.0f, 100.0f));
    if (!handler) return JRV_E_NO_MEMORY;
    OMVL::COMVL* volume = part.GetVolumeOMVL(static_cast<uint32_t>(0));
    if (!volume) return part.GetLastError();
    rc = part.LockToWrite(WriteLock::Plain);
    // Remembered apart from rc, which a later step may set to an error while the lock still has to
    // be dropped.
    const bool locked = rc == JRV_OK;
    if (!locked) JrvError(rc, kPartWipeSource, __LINE__);
    if (rc == JRV_OK) rc = handler->Init(nullptr, true, nullptr, nullptr);
    OMVL::OMVL_WIPE_FREE_SPACE record{handler.get(), 1, &WipeExFunc};
    for (uint32_t pass = 0; pass < passes[i] && rc == JRV_OK; ++pass) {
      g_currentWipeMask = patterns[i];
      rc = MapOMVLError(volume->FsIoControl(OMVL::FSCTL_WIPE_FREE_SPACE, &record, sizeof record,
                                            nullptr, 0, nullptr));
    }
    if (locked) part.UnLock();
    part.ReleaseVolumeOMVL();
  }
  return rc;
}

void CPartitionWipe::TranslateWipeExParams(const _WIPEPARAMS* params, uint32_t& count,
                                           uint8_t** patterns, uint32_t** passes) {
  // The outputs are cleared first, so every early return leaves a count of zero and null arrays.
  count = 0;
  if (patterns) *patterns = nullptr;
  if (passes) *passes = nullptr;
  if (!params || !patterns || !passes) return;
  // Zero group passes means the group runs once.
  const uint32_t repeat = params->groupPasses != 0 ? static_cast<uint32_t>(params->groupPasses) : 1;
  // The record holds four sets; a larger count names bytes it does not hold.
  const uint32_t n = std::min<uint32_t>(params->setCount, 4);
  // Three group passes over two sets give six entries, in the order set 0, set 1, set 0, set 1,
  // set 0, set 1.
  const uint32_t total = repeat * n;
  // At least one element is allocated, so a request with no sets still yields non-null arrays.
  // Callers read null as out of memory.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[total ? total : 1]());
  std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[total ? total : 1]());
  if (!bytes || !counts) return;
  for (uint32_t i = 0; i < repeat; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      bytes[i * n + j] = params->patterns[j];
      counts[i * n + j] = params->passes[j];
    }
  // The count and both arrays are handed over only once everything is filled; until then the smart
  // pointers free them.
  count = total;
  *patterns = bytes.release();
  *passes = counts.release();
}

JRV_STATUS CPartitionWipe::Wipe(_WIPEPARAMS* params) {
  if (!TakesRequests()) return JRV_E_NOT_SUPPORTED;
  if (!params) return JRV_E_BAD_PARAMETER;
  uint32_t count = 0;
  uint8_t* patterns = nullptr;
  uint32_t* passes = nullptr;
  TranslateWipeExParams(params, count, &patterns, &passes);
  // Takes over the new[] arrays at once, so each return below frees them. They must outlive the
  // Wipe call, which uses the raw pointers.
  std::unique_ptr<uint8_t[]> ownPatterns(patterns);
  std::unique_ptr<uint32_t[]> ownPasses(passes);
  if (!patterns || !passes) return JRV_E_NO_MEMORY;
  const uint8_t flags = params->flags;
  logprintf("WipeMethodNumber=%u Verify=%u %s=1 WipeTrim=%u\n", 255u,
            (flags & kWipeExFlagVerify) ? 100u : 0u,
            (flags & kWipeExFlagAll) ? "WipeAllSectors" : "ClearFreeSpace",
            (flags & kWipeExFlagTrim) ? 1u : 0u);
  // Verification is all or nothing here: 100 or 0. Flags 0x0A, for example, give a free-space wipe
  // with verification 100 that also clears the file system's own free space.
  return Wipe(PartitionWipeOptions{.allSectors = (flags & kWipeExFlagAll) != 0,
                                   .fsFreeSpace = (flags & kWipeExFlagFsFree) != 0,
                                   .trim = (flags & kWipeExFlagTrim) != 0},
              WIPE_METHOD_CUSTOM, (flags & kWipeExFlagVerify) ? 100 : 0, count, patterns, passes);
}

JRV_STATUS CPartitionWipe::Wipe(_WIPE_PARAMETERS* params) {
  if (!TakesRequests()) return JRV_E_NOT_SUPPORTED;
  if (!params) return JRV_E_BAD_PARAMETER;
  logprintf("WipeMethodNumber=%u Verify=%u %s=1 WipeTrim=%u\n",
            static_cast<uint32_t>(params->method), static_cast<unsigned>(params->verification),
            params->wholeDisk != 0 ? "WipeAllSectors" : "ClearFreeSpace",
            params->ssdTrim != 0 ? 1u : 0u);
  // The file system's free space is always requested, but WipeSectors looks at that option only
  // when not all sectors are wiped.
  return Wipe(
      PartitionWipeOptions{
          .allSectors = params->wholeDisk != 0, .fsFreeSpace = true, .trim = params->ssdTrim != 0},
      static_cast<int32_t>(static_cast<uint32_t>(params->method)), params->verification, 0, nullptr,
      nullptr);
}

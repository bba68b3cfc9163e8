// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: defragmenting an NTFS or FAT volume through the file-system
// library, defragmenting and compacting the NTFS master file table, and
// the map of the volume's cluster usage that the host draws.
//
// The library's calls run under a break guard: a user break reaches the
// library only through the messages handler, never as a failed read or
// write in the middle of a move.
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/clustermap.h"
#include "engine/platform/omvl/defraghandler.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"

namespace {

// Runs the library's defragmenter on a volume, sends two master-file-table controls, and packs the
// cluster bitmap into a map of three bits per element. A defragmentation borrows the volume block,
// writable if it can and read-only otherwise, and without DEFRAG_FAST the cluster bitmap as well;
// both go back on a shared exit path. The table requests share one routine that holds the write
// lock while it uses the volume object. Library answers become status codes through MapOMVLError.
constexpr char kSource[] = "jrv/jrvsdk/stub1/part";
constexpr uint32_t kReportEntries = 50, kReportEntryBytes = 278;
constexpr uint32_t kRequestReport = 0x52505254, kRequestBadClusters = 0x42414442,
                   kRequestMove = 0x4D4F5645;
constexpr uint32_t kModeSkipSwap = 1u << 0, kModeFast = 1u << 29;
constexpr uint32_t kFsctlCompactMft = 155, kFsctlDefragMft = 158;
constexpr uint32_t kMapBitsPerElement = 3;

#pragma pack(push, 1)
// The input of the master-file-table controls: the handler the library
// reports through, and the compaction's flags.
struct MftControl {
  OMVL::IMessage* handler;
  le::U32 flags;
  // Only the compaction sends this field: the defragmentation's length ends after flags, at byte
  // 12 of 16 with 8-byte pointers.
  le::U32 reserved;
};
#pragma pack(pop)

// The library's sort bits from the request's flags; the "as is" flags set
// none.
uint32_t SortBits(uint32_t flags) {
  // Each request flag maps to its own bit and nothing here excludes opposites; largest first with
  // directories last gives 0x04 | 0x20 = 0x24.
  uint32_t sort = 0;
  if (flags & DEFRAG_SORT_TIME_ASCENDING) sort |= 1u << 0;
  if (flags & DEFRAG_SORT_TIME_DESCENDING) sort |= 1u << 1;
  if (flags & DEFRAG_SORT_LARGEST_FIRST) sort |= 1u << 2;
  if (flags & DEFRAG_SORT_LARGEST_LAST) sort |= 1u << 3;
  if (flags & DEFRAG_SORT_DIRS_FIRST) sort |= 1u << 4;
  if (flags & DEFRAG_SORT_DIRS_LAST) sort |= 1u << 5;
  return sort;
}

// Rounds up to whole bytes: 3 elements take 9 bits, and (9 + 7) / 8 = 2 bytes. The caller passes a
// 32-bit count, so the product cannot overflow.
uint64_t PackedBytes(uint64_t elements) { return (kMapBitsPerElement * elements + 7) / 8; }

}  // namespace

JRV_STATUS CPartition::Defragment(_DEFRAGMENT_PARAMS* request) {
  if (!request) return JRV_E_BAD_PARAMETER;
  if (!IsFormatted()) return JRV_OK;
  if (!IsNTFS() && !IsFAT()) return JRV_E_NOT_SUPPORTED;
  const uint32_t flags = request->flags;
  // Leaves before the write check because DefragmentMFT makes that check itself.
  if (flags & DEFRAG_MFT_ONLY) return DefragmentMFT(request);
  if (!IsWriteEnable()) return JRV_OK;

  OMVL::OMVL_FS_DEFRAG options{};
  options.size = sizeof options;
  options.mode = (flags & DEFRAG_SKIP_SWAP) ? kModeSkipSwap : 0;
  options.sort = SortBits(flags);
  options.reportCapacity = kReportEntries;
  options.reportRequest = kRequestReport;
  options.badClustersRequest = kRequestBadClusters;
  options.moveRequest = kRequestMove;
  // Allocated before the volume is borrowed, so that a failure can return with nothing to give
  // back. The 50 entries of 278 bytes make 13900 bytes.
  std::unique_ptr<uint8_t[]> report(new (std::nothrow) uint8_t[kReportEntries * kReportEntryBytes]);
  if (!report) return JRV_E_NO_MEMORY;

  bool readOnly = false;
  // A writable loan is tried first. With the read-only one the run still goes ahead, but readOnly
  // changes how the handler is built and how a stopped run is reported.
  OMVL::CRWBlock* block = GetVolumeRWBlock(RWBlockLoan{.lock = true});
  if (!block) {
    readOnly = true;
    block = GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true});
  }
  if (!block) return m_lastError ? m_lastError : JRV_E_INTERNAL;

  const auto letter = static_cast<uint8_t>(GetLetter());
  const uint64_t mapSize = request->value;
  const bool reportAlways = (flags & DEFRAG_QUIET) == 0;
  std::unique_ptr<OMVLDefragMessagesHander> handler;
  // Set only after GetVolumeBitmap succeeded, so that the exit path releases the bitmap exactly
  // when it was taken.
  bool bitmapTaken = false;
  JRV_STATUS rc = JRV_OK;
  if (flags & DEFRAG_FAST) {
    options.mode = uint32_t(options.mode) | kModeFast;
    handler.reset(new (std::nothrow)
                      OMVLDefragMessagesHander(letter, mapSize, readOnly, reportAlways));
  } else {
    // The safe handler is built on the volume's bitmap; if that cannot be had, no handler is made
    // and the library is not called.
    uint8_t* bits = nullptr;
    rc = GetVolumeBitmap(nullptr, &bits, nullptr);
    bitmapTaken = rc == JRV_OK;
    if (rc == JRV_OK)
      handler.reset(new (std::nothrow) OMVLDefragSafeMessagesHandler(bits, letter, mapSize,
                                                                     readOnly, reportAlways));
  }
  if (rc == JRV_OK && !handler) rc = JRV_E_NO_MEMORY;
  if (rc == JRV_OK) rc = handler->Init(nullptr, true, nullptr, nullptr);
  if (rc == JRV_OK) {
    // Covers the library call and ends with this block, before the volume and the bitmap are
    // released.
    BreakGuard guard;
    uint32_t count = 0;
    const int32_t type = FsCodeMap::ConvertOmvlFsType(GetFSType(), 0);
    const uint32_t answer =
        OMVL::DefragFs(uint32_t(type), OMVL_GetMemoryManager(), block, OMVL_GetStringsService(),
                       OMVL_GetTimeService(), handler.get(), &options,
                       reinterpret_cast<OMVL::OMVL_DEFRAG_REPORT*>(report.get()),
                       kReportEntries * kReportEntryBytes, &count, nullptr);
    rc = MapOMVLError(answer);
    // A read-only run the library stopped by itself needs the volume
    // unlocked: after a restart.
    if (answer == OMVL::OMVL_E_BROKEN_BY_USER && readOnly && !handler->IsDefragBroken())
      rc = JRV_E_RESTART_NEEDED;
  }
  // Reached by every path that got a block. The handler goes before the bitmap, because the safe
  // one was given a pointer to its bits.
  ReleaseVolumeRWBlock();
  report.reset();
  handler.reset();
  if (bitmapTaken) ReleaseVolumeBitmap();
  return rc;
}

// Sends one control to the volume object under the write lock. Once the lock is held no step
// returns early, so UnLockEx runs whatever fails.
JRV_STATUS CPartition::RunMftControl(uint32_t code, uint32_t flags) {
  JRV_STATUS rc = LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kSource, __LINE__);
    return rc;
  }
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
  rc = handler ? handler->Init(nullptr, true, nullptr, nullptr) : JRV_E_NO_MEMORY;
  if (rc == JRV_OK) {
    if (OMVL::COMVL* volume = GetVolumeOMVL(0)) {
      {
        BreakGuard guard;
        MftControl input{};
        input.handler = handler.get();
        input.flags = flags;
        const uint32_t length = code == kFsctlDefragMft ? sizeof(void*) + 4 : sizeof input;
        rc = MapOMVLError(volume->FsIoControl(code, &input, length, nullptr, 0, nullptr));
      }
      ReleaseVolumeOMVL();
    } else {
      rc = m_lastError ? m_lastError : JRV_E_CANT_INIT_VOLUME_OMVL;
    }
  }
  handler.reset();
  UnLockEx();
  return rc;
}

JRV_STATUS CPartition::DefragmentMFT(_DEFRAGMENT_PARAMS*) {
  if (!IsWriteEnable()) return JRV_OK;
  return RunMftControl(kFsctlDefragMft, 0);
}

JRV_STATUS CPartition::CompactMFT(_COMPACT_MFT_PARAMS* request) {
  if (!IsNTFS() || !IsWriteEnable()) return JRV_OK;
  // Only the two low option bits pass: options of 6 reach the library as 2, and a null request as
  // 0.
  const uint32_t flags = request ? request->options & 3u : 0;
  return RunMftControl(kFsctlCompactMft, flags);
}

// Doubles as a size query: a bufferSize that is 0 or too small is replaced by the size needed,
// with JRV_E_PARAM_TOO_SMALL. The bitmap is fetched first, so even a query fails when it cannot be
// read.
JRV_STATUS CPartition::GetClustersMap(_GET_CLUSTERS_MAP* map) {
  if (!IsFormatted()) return JRV_E_UNKNOWN_FS_TYPE;
  if (!map) return JRV_E_BAD_PARAMETER;
  uint64_t clusters = 0, count = 0;
  uint8_t* bits = nullptr;
  JRV_STATUS rc = GetVolumeBitmap(&clusters, &bits, &count);
  if (rc != JRV_OK) return rc;

  // Widened to 64 bits so that three bits per element cannot overflow. For 1000 elements, packed
  // is (3000 + 7) / 8 = 375 bytes, and needed adds the header.
  const uint64_t wanted = uint32_t(map->wanted);
  const uint64_t packed = PackedBytes(wanted);
  const uint64_t needed = sizeof(_GET_CLUSTERS_MAP) + packed;
  if (uint64_t(map->bufferSize) == 0 || uint64_t(map->bufferSize) < needed) {
    map->bufferSize = needed;
    rc = JRV_E_PARAM_TOO_SMALL;
  } else {
    map->elements = wanted;
    map->mapSize = 20 + packed;
    map->reader = 0;
    auto reducer = std::unique_ptr<CompressingReduce>(new (std::nothrow) CompressingReduce);
    if (!reducer) {
      rc = JRV_E_NO_MEMORY;
    } else {
      uint8_t* data = reinterpret_cast<uint8_t*>(map) + sizeof(_GET_CLUSTERS_MAP);
      // An empty map or bitmap leaves the data as it was.
      if (reducer->SetSource(bits, count) == 0 && reducer->SetImage(data, wanted) == 0)
        (*reducer)(0, count);
    }
  }
  ReleaseVolumeBitmap();
  return rc;
}

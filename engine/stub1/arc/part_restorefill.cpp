// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the block restore of a partition archive, sector for sector
// onto the partition's volume.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "engine/base/globallogs.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/archchildref.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/arcmessages.h"
#include "engine/stub1/arc/clusterruns.h"
#include "engine/stub1/arc/restorerules.h"
#include "engine/stub1/arc/volumewriter.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"

namespace {

constexpr uint32_t kMsgRestorePrimary = 701, kMsgRestoreLogical = 702;
// A target may lack the last few sectors of the archived file system
// (the NTFS boot sector copy and alignment slack).
constexpr uint64_t kSizeSlack = 4;

// Whether a target of `sectors` holds the archived file system.
bool TargetHolds(uint64_t sectors, const _PARTITION_INFO& source) {
  const uint64_t fsSize = source.volumeFsSize, volumeSize = source.volumeSize;
  if (sectors + kSizeSlack >= fsSize) return true;
  return volumeSize < fsSize && sectors + kSizeSlack >= volumeSize;
}

// Where one archived block goes on a target of `sectors`.
enum class BlockPlace { inside, beyond, straddles };

// Start and size are compared in sectors: a cluster block counts
// clusters, each of `clusterSectors`. A block wholly past the end is the
// tail of a larger source (skipped); one that reaches across the end
// would lose data if cut, so it is an error.
BlockPlace PlaceOf(uint64_t start, uint64_t sectors, uint64_t targetSectors) {
  if (start >= targetSectors) return BlockPlace::beyond;
  if (sectors > targetSectors - start) return BlockPlace::straddles;
  return BlockPlace::inside;
}

// Writes what one archived block holds. A bitmap block keeps only its
// used clusters: the free ones between them come back from the archive
// as filler, and writing them would only put that filler over whatever
// the target's free clusters hold, at the cost of their bytes. So each
// run of used clusters is written on its own; a block without a bitmap is
// written whole.
template <class Write>
JRV_STATUS WriteHeldClusters(const polder::imgblk_& block, const uint8_t* bitmap,
                             const uint8_t* buffer, uint32_t sector, Write&& write) {
  const uint64_t clusterSectors = block.GetClusterSize();
  const uint64_t start = block.GetStartSct();
  if (!block.IsBitmap() || !bitmap)
    return write(start, static_cast<uint32_t>(uint64_t{block.clusters} * clusterSectors), buffer);
  return clusterruns::ForEachUsedRun(bitmap, block.clusters, [&](uint32_t first, uint32_t count) {
    const uint64_t offset = uint64_t{first} * clusterSectors;
    return write(start + offset, static_cast<uint32_t>(uint64_t{count} * clusterSectors),
                 buffer + offset * sector);
  });
}

}  // namespace

JRV_STATUS CPartition::ArcRestoreFill(CArchive* arc, float low, float high) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  if (JRV_STATUS rc = LockToWrite(WriteLock::Plain)) return rc;
  JRV_STATUS rc = ArcOpenPartitionArchive(&arc, static_cast<uint32_t>(IsWriteEnable()), 1);
  const bool opened = rc == JRV_OK;
  _GET_ARCHIVE_INFO info{};
  if (rc == JRV_OK) rc = arc->GetInfo2(&info);
  if (rc == JRV_OK && info.source.part.sectorSize != GetSectorSize()) rc = JRV_E_BAD_SECTOR_SIZE;
  if (rc == JRV_OK && IsWriteEnable()) {
    CStub1Teletype(0, IsPrimary() ? kMsgRestorePrimary : kMsgRestoreLogical,
                   GetPartRelativeNumber(), GetDiskNumber(),
                   CArchive::arcFilterCredentials(info.name).c_str());
    stub1PutStatPercentLimits(low, low);
    // The target is marked unfinished just before its first block is
    // written: by then the archive is open and known to fit, so a restore
    // refused for those reasons leaves no mark. Once data is written, only
    // a restore that ends well takes the mark away.
    CRestoreRecord record;
    const polder::IMGHDR* header = arc->GetHeader();
    const uint64_t guid =
        header ? header->Guid() : (uint64_t{info.guidHigh} << 32) | uint32_t{info.guidLow};
    rc = ArcFillBlocks(arc, low, high, [&] { return record.Start(this, guid); });
    stub1PutStatPercentLimits(high, high);
    if (rc == JRV_OK) rc = ClearNtfsJournal();
    if (rc == JRV_OK && restorerules::NtfsBootCodeFits(info.source.part)) rc = UpdateNtfsBoot(1);
    if (rc == JRV_OK) rc = OldExcludesCompatibility_ArcExcludeFiles(arc);
    if (rc == JRV_OK) rc = record.Stop();
    if (rc != JRV_OK && record.IsStarted())
      logprintf(
          "The restore onto the partition at %llu of disk %u stopped midway (0x%08X); the disk "
          "keeps its restart record until the restore is run again.\n",
          static_cast<unsigned long long>(GetStart()), GetDiskNumber(), rc);
  }
  if (opened) arc->Close(0);
  UnLock();
  return rc;
}

JRV_STATUS CPartition::ArcFillPartition(CArchive* arc, float low, float high) {
  return ArcFillBlocks(arc, low, high, {});
}

JRV_STATUS CPartition::ArcFillBlocks(CArchive* arc, float low, float high,
                                     const std::function<JRV_STATUS()>& beforeFirstWrite) {
  const polder::IMGHDR* header = arc ? arc->GetHeader() : nullptr;
  const uint32_t bufferSectors = header ? uint32_t{header->buf_sectors} : 0;
  if (!header || !bufferSectors || !GetStubMan()) return JRV_E_BAD_PARAMETER;
  const uint32_t sector = header->GetSectorSize();
  if (sector != GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  CDisk* disk = GetDisk();
  if (!disk || !disk->Valid()) return JRV_E_DISK_NOT_VALID;

  stub1PutStatPercentLimits(low, low);
  const auto startTime = static_cast<uint64_t>(GetTime());
  uint64_t lastReport = startTime;
  _PROGRESS_RW_STATISTIC stat{};
  CVolumeWriter writer(this);
  if (JRV_STATUS rc = writer.GetLastError()) return rc;

  _GET_ARCHIVE_INFO info{};
  if (JRV_STATUS rc = arc->GetInfo(&info, 1)) return rc;
  const uint64_t targetSectors = writer.GetSize() / sector;
  if (!TargetHolds(targetSectors, info.source.part)) return JRV_E_NO_FREE_SPACE;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t{bufferSectors} * sector]);
  if (!buffer) return JRV_E_NO_MEMORY;
  const uint64_t sectors =
      arc->IsOneToOne() ? GetSize() : static_cast<uint64_t>(info.source.part.UsedSize);
  stat.totalBytes = std::max<uint64_t>(sectors * sector, sector);

  stub1PutStatPercentLimits(low, high);
  CStub1Teletype(0, arcmsg::kDataWriting);
  polder::imgblk_ block{};
  JRV_STATUS rc = JRV_OK;
  uint64_t done = 0;
  bool wrote = false;
  for (;;) {
    uint32_t clustersRead = 0;
    void* bitmap = nullptr;
    rc = arc->SequenceReadBlock(&block, &bitmap, buffer.get(), &stat, &clustersRead);
    if (rc == JRV_E_END_OF_ARCHIVE) {
      rc = JRV_OK;
      break;
    }
    if (rc != JRV_OK) break;
    if (block.clusters == 0) continue;
    const uint64_t clusterSectors = block.GetClusterSize();
    done += uint64_t{clustersRead} * clusterSectors * sector;
    stat.bytesProcessed = done;
    if (IsBrkEnabled() && SyncCheckBreak()) {
      rc = JRV_E_BROKEN_BY_USER;
      break;
    }
    const uint64_t count = uint64_t{block.clusters} * clusterSectors;
    const BlockPlace place = PlaceOf(block.GetStartSct(), count, targetSectors);
    if (place == BlockPlace::beyond) continue;
    if (place == BlockPlace::straddles) {
      rc = JRV_E_NO_FREE_SPACE;
      break;
    }
    if (!wrote && beforeFirstWrite && (rc = beforeFirstWrite()) != JRV_OK) break;
    wrote = true;
    rc = WriteHeldClusters(block, static_cast<const uint8_t*>(bitmap), buffer.get(), sector,
                           [&](uint64_t at, uint32_t sectors, const uint8_t* bytes) {
                             return writer.Write(at, sectors, bytes, &stat, &lastReport, startTime,
                                                 low, high);
                           });
    if (rc != JRV_OK) break;
  }
  // A block that failed its check was either the end of the read or, the
  // host having said to read on, written as it stood: either way the
  // volume is not the archived one, and the restore says why.
  rc = arc->DamageVerdict(rc);
  stub1PutStatPercentLimits(high, high);
  if (rc == JRV_OK && IsDynamic()) rc = writer.ExtendFS();
  if (rc == JRV_OK) {
    stat.bytesProcessed = stat.totalBytes;
    stub1SetOperStatistic(100.0f, &stat, low, high);
  }
  return rc;
}

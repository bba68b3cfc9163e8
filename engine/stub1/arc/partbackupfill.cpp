// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the two block writers of a partition archive. The
// file-system-aware fill stores the sectors in front of the first cluster,
// then the used clusters (less the exclusions) as bitmap blocks of one
// buffer's run each; a run without a used cluster is neither read nor
// written, and of the others only the used clusters are read, so a
// backup's time follows the used space. The sector-by-sector
// fill stores every sector of the volume.
//
// Into a null target (a size prediction) the fills read as a backup does
// but hand the container only a sample of the runs, and count what they
// gave it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/stub1/arc/arcmessages.h"
#include "engine/stub1/arc/clusterruns.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/arc/partbackupcommands.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/arc/volumereader.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "prim/byteorder.h"

namespace {

constexpr char kFillSource[] = "partbackupfill.cpp";

enum : uint32_t {
  kMsgRawData = 872,  // "Use raw data process ..."
};

// The buffer of one run, and the block header every block of a fill
// starts from.
struct FillRun {
  std::vector<uint8_t> buffer;
  polder::imgblk_ block{};

  JRV_STATUS Prepare(size_t bytes, const CArchive& arc) {
    try {
      buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      return JRV_E_NO_MEMORY;
    }
    std::memset(&block, 0, sizeof block);
    if (arc.GetCompressLevel() != 0) block.kind_flags = polder::kBlkCompressed;
    return JRV_OK;
  }
  void Aim(uint64_t start, uint32_t count, uint32_t clusterSectors) {
    block.start_sct = start;
    block.start_sct32 = static_cast<uint32_t>(start);
    block.clusters = count;
    block.cluster_sectors = clusterSectors;
    block.cluster_sectors8 = static_cast<uint8_t>(std::min<uint32_t>(clusterSectors, 0xFF));
  }
};

// The exclusion masks of a backup as the file-system library takes them,
// given back with the fill.
struct MaskLoan {
  void* list = nullptr;
  ~MaskLoan() { delete[] static_cast<char16_t*>(list); }
};

// Builds the exclusions: the user's exclude list, the archive files the
// database knows on the partition (unless the backup keeps them) and the
// excluded writers.
JRV_STATUS BuildExclusions(CPartition* part, CArchive* arc, MaskLoan* masks) {
  char* library = nullptr;
  if (!arc->IsBackupArchiveLibraryFiles()) {
    const JRV_STATUS st = part->GetArchiveLibraryFileList(&library);
    // Only the user's break ends the backup; without the list the
    // archive files are backed up as any file.
    if (st == JRV_E_BROKEN_BY_USER) return st;
  }
  constexpr char kUtf16 = 2;
  const JRV_STATUS st =
      part->GetMasksListForOmvl(arc->GetExcludeFileList(), library, arc->GetExcludeWritersList(), 1,
                                &masks->list, kUtf16, nullptr, 0);
  std::free(library);
  return st;
}

// What the cluster phase of one fill works on.
struct ClusterPhase {
  uint64_t dataStart = 0;  // D: sectors in front of cluster 0
  uint64_t clusters = 0;   // N
  const uint8_t* bitmap = nullptr;
  uint32_t clusterSectors = 1;  // K
  uint32_t runClusters = 0;     // B / K
};

// The bytes a fill will store: the sectors in front of the clusters and
// every run that holds a used cluster.
uint64_t BytesInTotal(const ClusterPhase& c, uint32_t sectorSize) {
  uint64_t total = c.dataStart * sectorSize;
  const uint64_t runBytes = uint64_t{c.clusterSectors} * sectorSize;
  for (uint64_t first = 0; first < c.clusters; first += c.runClusters) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(c.runClusters, c.clusters - first));
    if (IsBitmapFilled(c.bitmap + first / 8, count)) total += count * runBytes;
  }
  return total;
}

// The phases of ArcFillArchive over a prepared reader.
class AwareFill {
 public:
  AwareFill(CPartition* part, CNewArchive* receiver, CVolumeReader* reader, uint32_t sectorSize,
            uint32_t bufferSectors)
      : m_part(part),
        m_arc(receiver),
        m_reader(reader),
        m_sector(sectorSize),
        m_bufferSectors(bufferSectors) {}

  JRV_STATUS Run(const ClusterPhase& c, float low, float high) {
    m_stat.totalBytes = BytesInTotal(c, m_sector);
    CDisk* disk = m_part->GetDisk();
    if (!disk || !disk->Valid()) return JRV_E_DISK_NOT_VALID;
    RWStat.readDrive = static_cast<uint8_t>(0x80 + disk->GetDiskNumber());
    if (const JRV_STATUS st = m_run.Prepare(size_t{m_bufferSectors} * m_sector, *m_arc);
        st != JRV_OK)
      return st;
    stub1PutStatPercentLimits(low, high);
    m_low = low;
    m_high = high;
    JRV_STATUS st = SectorPhase(c.dataStart);
    if (st == JRV_OK) st = Clusters(c);
    const uint64_t end = c.dataStart + c.clusters * c.clusterSectors;
    if (st == JRV_OK && PartArcWriting() && !m_arc->IsNULL() && m_part->IsNTFS() &&
        m_part->GetSize() > end)
      st = TailSector(end);
    if (st == JRV_OK) m_stat.bytesProcessed = uint64_t{m_stat.totalBytes};
    return st;
  }

  _PROGRESS_RW_STATISTIC& Statistic() { return m_stat; }

 private:
  JRV_STATUS Write(const void* bitmap) {
    return CNewArchive::ArcStatWriteBlock(m_arc, m_sector, &m_run.block, bitmap,
                                          m_run.buffer.data(), &m_stat, &m_timer, m_low, m_high, 1);
  }

  // Sectors 0 to D; into a null target only the first run is compressed.
  JRV_STATUS SectorPhase(uint64_t dataStart) {
    for (uint64_t s = 0; s < dataStart; s += m_bufferSectors) {
      const auto count = static_cast<uint32_t>(std::min<uint64_t>(m_bufferSectors, dataStart - s));
      m_run.Aim(s, count, 1);
      JRV_STATUS st = m_reader->Read(s, count, m_run.buffer.data(), &m_stat);
      if (st == JRV_OK && (!m_arc->IsNULL() || s == 0)) st = Write(nullptr);
      if (st != JRV_OK) return st;
    }
    m_stat.bytesProcessed = dataStart * m_sector;
    return JRV_OK;
  }

  JRV_STATUS Clusters(const ClusterPhase& c) {
    const uint64_t end = c.dataStart + c.clusters * c.clusterSectors;
    const bool sampling = m_arc->IsNULL();
    uint32_t samples = m_arc->GetPredictBlocksCount();
    const uint64_t step = sampling ? m_arc->GetPredictSamplingStep(m_stat.totalBytes) : 1;
    if (PartArcWriting())
      CStub1Teletype(0, m_arc->IsBurnToCD() ? arcmsg::kDataBurning : arcmsg::kDataWriting);
    m_run.block.kind_flags = m_run.block.kind_flags | polder::kBlkBitmap;
    const uint8_t* bits = c.bitmap;
    uint64_t i = 0;
    uint32_t previous = 0;
    for (uint64_t s = c.dataStart; s < end;) {
      i = (i + 1) % step;
      if (SyncCheckBreak()) return JRV_E_BROKEN_BY_USER;
      // A run that ended inside a bitmap byte would shift every bitmap after it.
      if (previous % 4 != 0) return JRV_E_BAD_CLUSTER_SIZE;
      const auto count = static_cast<uint32_t>(
          std::min<uint64_t>(uint64_t{c.runClusters} * c.clusterSectors, end - s) /
          c.clusterSectors);
      // Only the last run may be shorter; its bitmap still ends on a byte.
      if (count == 0) break;
      if (IsBitmapFilled(bits, count) && i == 0) {
        m_run.Aim(s, count, c.clusterSectors);
        JRV_STATUS st = ReadUsed(s, count, c.clusterSectors, bits);
        if (st == JRV_OK) st = Write(bits);
        if (st != JRV_OK) return st;
        if (sampling) {
          m_arc->IncrementPredictSize(kPartArcBufferBytes);
          if (samples == 0) break;
          --samples;
        }
      }
      bits += count / 8;
      s += uint64_t{count} * c.clusterSectors;
      previous = count;
    }
    return JRV_OK;
  }

  // Reads the used clusters of the run of `count` clusters at `start`
  // into their places in the buffer, each stretch of them at once; the
  // free clusters between them are not read (the archive keeps only the
  // used ones) but zeroed, so that no bytes of an earlier run stay there.
  JRV_STATUS ReadUsed(uint64_t start, uint32_t count, uint32_t clusterSectors,
                      const uint8_t* bits) {
    uint8_t* buffer = m_run.buffer.data();
    const size_t clusterBytes = size_t{clusterSectors} * m_sector;
    uint32_t next = 0;  // the first cluster not yet filled
    const JRV_STATUS st =
        clusterruns::ForEachUsedRun(bits, count, [&](uint32_t first, uint32_t used) {
          std::memset(buffer + next * clusterBytes, 0, (first - next) * clusterBytes);
          next = first + used;
          return m_reader->Read(start + uint64_t{first} * clusterSectors, used * clusterSectors,
                                buffer + first * clusterBytes, &m_stat);
        });
    if (st == JRV_OK) std::memset(buffer + next * clusterBytes, 0, (count - next) * clusterBytes);
    return st;
  }

  // NTFS keeps its boot record's copy in the sector its boot record names
  // as the volume's size, past the clusters (the partition's last sector
  // as the formatters lay it out). It is not the sector right after the
  // clusters: a volume whose size is no whole number of clusters has up
  // to a cluster less one sector between them. `clustersEnd` is where the
  // clusters end.
  JRV_STATUS TailSector(uint64_t clustersEnd) {
    JRV_STATUS st = m_reader->Read(0, 1, m_run.buffer.data(), nullptr);
    if (st != JRV_OK) return st;
    const uint64_t partSectors = m_part->GetSize();
    uint64_t at = le::u64(m_run.buffer.data() + kNtfsTotalSectorsAt);
    if (at < clustersEnd || at >= partSectors) at = partSectors - 1;
    m_run.block.kind_flags = m_run.block.kind_flags & ~polder::kBlkBitmap;
    m_run.Aim(at, 1, 1);
    st = m_reader->Read(at, 1, m_run.buffer.data(), &m_stat);
    return st == JRV_OK ? Write(nullptr) : st;
  }

  // Where the NTFS boot record keeps the volume's size in sectors.
  static constexpr size_t kNtfsTotalSectorsAt = 0x28;

  CPartition* m_part;
  CNewArchive* m_arc;
  CVolumeReader* m_reader;
  uint32_t m_sector;
  uint32_t m_bufferSectors;
  FillRun m_run;
  _PROGRESS_RW_STATISTIC m_stat{};
  CTimeStat m_timer;
  float m_low = 0, m_high = 0;
};

// Log flushing waits while a simulated run builds its tree.
struct FlushPause {
  bool paused;
  explicit FlushPause(bool on) : paused(on) {
    if (paused) DisableFlush();
  }
  ~FlushPause() {
    if (paused) EnableFlush();
  }
  FlushPause(const FlushPause&) = delete;
  FlushPause& operator=(const FlushPause&) = delete;
};

void ReportEnd(_PROGRESS_RW_STATISTIC& stat, float low, float high) {
  if (PartArcWriting()) stub1SetOperStatistic(100.0f, &stat, low, high);
}

}  // namespace

JRV_STATUS CPartition::ArcFillArchive(CNewArchive* receiver, CNewArchive* paramsFrom, float low,
                                      float high) {
  const polder::IMGHDR* header = receiver ? receiver->GetRawHeader() : nullptr;
  if (!header || header->buf_sectors == 0 || !GetStubMan()) return JRV_E_BAD_PARAMETER;
  const uint32_t sector = GetSectorSize() ? GetSectorSize() : 512;
  const uint32_t bufferSectors = header->buf_sectors;
  stub1PutStatPercentLimits(low, low);
  CNewArchive* params = paramsFrom ? paramsFrom : receiver;

  MaskLoan masks;
  if (PartArcWriting() && IsActionEnable(ACTION_FS_AWARE_COPY)) {
    if (const JRV_STATUS st = BuildExclusions(this, params, &masks); st != JRV_OK) return st;
  }
  auto reader = std::make_unique<CVolumeReader>(this, 0, kVolumeTreeBackup, masks.list,
                                                params->GetExcludeWritersList(), nullptr);
  if (const JRV_STATUS st = reader->GetLastError(); st != JRV_OK) {
    JrvError(st, kFillSource, __LINE__);
    return st;
  }
  ClusterPhase c;
  c.clusterSectors = GetClusterSize() ? GetClusterSize() : 1;
  c.runClusters = bufferSectors / c.clusterSectors;
  if (c.runClusters == 0 || c.runClusters % 8 != 0) return JRV_E_BAD_CLUSTER_SIZE;

  JRV_STATUS st = JRV_OK;
  {
    const FlushPause pause(!PartArcWriting());
    if (PartArcWriting()) (void)RunBackupCommand(BackupCommandStage::snapshotTaken, JRV_OK);
    const float tree = (high - low) / 20;
    st = reader->InitFileTree(params, low, low + tree);
    low += tree;
    uint8_t* bitmap = nullptr;
    if (st == JRV_OK) st = reader->GetBitmap(&c.dataStart, &bitmap, &c.clusters);
    c.bitmap = bitmap;
    if (st == JRV_OK && PartArcWriting()) {
      st = reader->SaveIndexFile(nullptr);
      if (st == JRV_E_NOT_IMPLEMENTED) st = JRV_OK;
    }
    reader->DestroyFileTree();
  }
  AwareFill fill(this, receiver, reader.get(), sector, bufferSectors);
  if (st == JRV_OK) st = fill.Run(c, low, high);
  reader.reset();
  stub1PutStatPercentLimits(high, high);
  if (st == JRV_OK) ReportEnd(fill.Statistic(), low, high);
  return st;
}

JRV_STATUS CPartition::ArcFillArchive1(CNewArchive* arc, ArcBlockStart start, float low,
                                       float high) {
  const polder::IMGHDR* header = arc ? arc->GetRawHeader() : nullptr;
  if (!header || header->buf_sectors == 0 || !GetStubMan()) return JRV_E_BAD_PARAMETER;
  const uint32_t sector = header->GetSectorSize();
  const uint32_t bufferSectors = header->buf_sectors;
  if (PartArcWriting()) CStub1Teletype(0, kMsgRawData);
  CVolumeReader reader(this, 0, kVolumeTreeWriter, nullptr, nullptr, nullptr);
  if (const JRV_STATUS st = reader.GetLastError(); st != JRV_OK) return st;
  FillRun run;
  if (const JRV_STATUS st = run.Prepare(size_t{bufferSectors} * sector, *arc); st != JRV_OK)
    return st;
  if (PartArcWriting()) CStub1Teletype(0, arcmsg::kDataWriting);
  if (PartArcWriting()) (void)RunBackupCommand(BackupCommandStage::snapshotTaken, JRV_OK);
  stub1PutStatPercentLimits(low, high);

  _PROGRESS_RW_STATISTIC stat{};
  const uint64_t volumeBytes = reader.GetSize();
  stat.totalBytes = volumeBytes;
  CTimeStat timer;
  const uint64_t offset = start == ArcBlockStart::disk ? GetStart() : 0;
  const uint64_t sectors = volumeBytes / sector;
  JRV_STATUS st = JRV_OK;
  for (uint64_t s = 0; s < sectors && st == JRV_OK; s += bufferSectors) {
    if (SyncCheckBreak()) {
      st = JRV_E_BROKEN_BY_USER;
      break;
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(bufferSectors, sectors - s));
    st = reader.Read(s, count, run.buffer.data(), &stat);
    run.Aim(s + offset, count, 1);
    if (st == JRV_OK)
      st = CNewArchive::ArcStatWriteBlock(arc, sector, &run.block, nullptr, run.buffer.data(),
                                          &stat, &timer, low, high, 1);
  }
  if (st == JRV_OK && PartArcWriting()) {
    st = reader.SaveIndexFile(arc);
    if (st == JRV_E_NOT_IMPLEMENTED) st = JRV_OK;
  }
  stub1PutStatPercentLimits(high, high);
  if (st == JRV_OK) {
    stat.bytesProcessed = volumeBytes;
    ReportEnd(stat, low, high);
  }
  return st;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/volumewriter.h"

#include <memory>

#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/progressstub1.h"

namespace {

// The kind the library reports for the file systems a restore grows.
constexpr uint32_t kGrownKind = 0x2;

struct VolumeDeleter {
  void operator()(OMVL::COMVL* volume) const { delete volume; }
};

}  // namespace

CVolumeWriter::CVolumeWriter(CPartition* partition)
    : m_reader(partition, 0, kVolumeTreeWriter, nullptr, nullptr, nullptr),
      m_lastError(m_reader.GetLastError()) {
  if (m_lastError != JRV_OK) return;
  // An entry the model marks as an error may share its sectors with
  // another partition: nothing is ever written through it.
  if (partition->IsError()) {
    m_lastError = JRV_E_INCOMPATIBLE_DATA;
    return;
  }
  auto* volume = dynamic_cast<FDISK::CVolumeRWBlock*>(m_reader.VolumeBlock());
  if (!volume) {
    m_lastError = JRV_E_INTERNAL;
    return;
  }
  volume->SetReadWriteMode(false);
}

JRV_STATUS CVolumeWriter::Write(uint64_t start, uint32_t count, const void* buffer,
                                _PROGRESS_RW_STATISTIC* statistic, uint64_t* lastReport,
                                uint64_t startTime, float low, float high) {
  OMVL::CRWBlock* volume = m_reader.VolumeBlock();
  if (!volume || m_lastError != JRV_OK || !buffer) return JRV_E_BAD_PARAMETER;
  CTimeStat timer;
  const uint32_t sector = m_reader.SectorSize();
  volume->SetBlockSize(sector);
  const uint64_t sectors = volume->GetNumberOfBlocks();
  // A run that does not fit the volume is refused whole, never cut short.
  if (start > sectors || count > sectors - start) return JRV_E_BAD_PARAMETER;
  if (uint32_t rc = volume->WriteBlocks(start, buffer, count)) return MapOMVLError(rc);
  if (!statistic) return JRV_OK;
  statistic->writeTime =
      CTimeStat::AddSeconds(statistic->writeTime, static_cast<int64_t>(timer.get()));
  statistic->bytesWritten = statistic->bytesWritten + uint64_t{count} * sector;
  statistic->writeRate = statistic->bytesWritten / statistic->writeTime;
  if (lastReport) Report(statistic, lastReport, startTime, low, high);
  return JRV_OK;
}

void CVolumeWriter::Report(_PROGRESS_RW_STATISTIC* statistic, uint64_t* lastReport,
                           uint64_t startTime, float low, float high) {
  const auto now = static_cast<uint64_t>(GetTime());
  if (now <= *lastReport) return;
  *lastReport = now;
  const uint64_t done = statistic->bytesProcessed, total = statistic->totalBytes;
  uint64_t percent = total ? done * 100 / total : 100;
  if (percent > 100) percent = 100;
  const uint64_t seconds = now > startTime ? now - startTime : 1;
  statistic->overallRate = done / seconds;
  stub1SetOperStatistic(static_cast<float>(percent), statistic, low, high);
}

JRV_STATUS CVolumeWriter::ExtendFS() {
  OMVL::CRWBlock* block = m_reader.VolumeBlock();
  if (!block || m_lastError != JRV_OK) return JRV_E_BAD_PARAMETER;
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  std::unique_ptr<OMVL::COMVL, VolumeDeleter> volume(new (mm) OMVL::COMVL(mm));
  if (!volume) return JRV_E_NO_MEMORY;
  uint32_t kind = 0;
  if (volume->Init(OMVL_GetStringsService(), block, 0xFFFFFFFF, OMVL_GetTimeService(), &kind, 0,
                   nullptr) != 0 ||
      kind != kGrownKind)
    return JRV_OK;
  uint64_t freeClusters = 0, clusters = 0;
  uint32_t clusterSize = 0;
  if (volume->GetVolumeInfo(&freeClusters, &clusters, &clusterSize, nullptr, 0, nullptr, 0) != 0)
    return JRV_OK;
  // The library sizes an NTFS file system without the boot sector copy
  // that its volume keeps in its last sector.
  const uint64_t size = m_reader.GetSize();
  const uint64_t room = size > m_reader.SectorSize() ? size - m_reader.SectorSize() : 0;
  const uint64_t fsBytes = clusters * clusterSize;
  // Not a whole cluster more would fit: the file system fills its volume.
  if (fsBytes >= room || room - fsBytes < clusterSize) return JRV_OK;
  omvl::FsctlGrow grow{};
  grow.newSize = room;
  return MapOMVLError(
      volume->FsIoControl(OMVL::FSCTL_GROW, &grow, sizeof grow, nullptr, 0, nullptr));
}

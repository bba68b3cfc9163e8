// SPDX-License-Identifier: GPL-2.0-or-later
// CVolumeWriter: the target side of a partition restore. It writes runs of
// restored sectors straight onto the partition's volume, keeps the
// progress figures, and can grow the restored file system to the size of
// its volume.
#pragma once
#include <cstdint>

#include "engine/stub1/arc/volumereader.h"

class CVolumeWriter {
 public:
  explicit CVolumeWriter(CPartition* partition);
  CVolumeWriter(const CVolumeWriter&) = delete;
  CVolumeWriter& operator=(const CVolumeWriter&) = delete;

  // The error of the construction; 0 when the writer is usable.
  JRV_STATUS GetLastError() const { return m_lastError; }
  // The volume's size in bytes.
  uint64_t GetSize() { return m_reader.GetSize(); }

  // count sectors from `start` (relative to the volume). With a
  // statistic the write figures grow, and progress is reported at most
  // once a second: *lastReport (seconds, started by the caller at
  // `startTime`) is the time of the last report.
  JRV_STATUS Write(uint64_t start, uint32_t count, const void* buffer,
                   _PROGRESS_RW_STATISTIC* statistic, uint64_t* lastReport, uint64_t startTime,
                   float low, float high);
  // Grows an NTFS file system smaller than its volume to the volume's
  // size; 0 when there is nothing to do.
  JRV_STATUS ExtendFS();

 private:
  void Report(_PROGRESS_RW_STATISTIC* statistic, uint64_t* lastReport, uint64_t startTime,
              float low, float high);

  CVolumeReader m_reader;
  JRV_STATUS m_lastError = JRV_OK;
};
